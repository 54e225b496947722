# Error values of the request runtime and their message formats.
tavrix_library(tavrix_errors SOURCES ${CMAKE_CURRENT_LIST_DIR}/errors.cc)
tavrix_test(errors_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/errors_test.cc DEPS tavrix_errors)
