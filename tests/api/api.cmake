# The API over real sockets against the real binary.
tavrix_test(api_wire_test INTEGRATION
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_wire_test.cc
  DEPS tavrix_test_support)
