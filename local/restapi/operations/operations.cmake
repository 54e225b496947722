# The API object, the operations' binders, responders and helpers.
tavrix_library(tavrix_operations
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tavrix_api.cc
    ${CMAKE_CURRENT_LIST_DIR}/get_ping_parameters.cc
    ${CMAKE_CURRENT_LIST_DIR}/get_matches_parameters.cc
    ${CMAKE_CURRENT_LIST_DIR}/get_matches_id_parameters.cc
    ${CMAKE_CURRENT_LIST_DIR}/post_matches_id_action_parameters.cc
    ${CMAKE_CURRENT_LIST_DIR}/helpers_gen.cc
  DEPS tavrix_runtime tavrix_records)


tavrix_test(tavrix_operations_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tavrix_api_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/parameters_test.cc
  DEPS tavrix_operations tavrix_embedded_spec)
