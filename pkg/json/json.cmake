# JSON writing, reading and the field-table machinery of the wire records.
tavrix_library(tavrix_json
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/writer.cc
    ${CMAKE_CURRENT_LIST_DIR}/reader.cc
    ${CMAKE_CURRENT_LIST_DIR}/record.cc
  DEPS tavrix_errors Boost::json)

tavrix_test(tavrix_json_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_test.cc
  DEPS tavrix_json)
