# The wire records of the four operations and the action type.
tavrix_library(tavrix_records
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../models/action_type.cc
    ${CMAKE_CURRENT_LIST_DIR}/get_ping.cc
    ${CMAKE_CURRENT_LIST_DIR}/get_matches.cc
    ${CMAKE_CURRENT_LIST_DIR}/get_matches_id.cc
    ${CMAKE_CURRENT_LIST_DIR}/post_matches_id_action.cc
  DEPS tavrix_json tavrix_errors)

tavrix_test(tavrix_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cc
  DEPS tavrix_records)
