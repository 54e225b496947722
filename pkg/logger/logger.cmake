# The standard line logger on standard error.
tavrix_library(tavrix_logger SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger.cc)

tavrix_test(logger_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cc DEPS tavrix_logger LABELS concurrent)
