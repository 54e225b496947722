# Long-option parser with environment fall-backs and generated help.
tavrix_library(tavrix_flags SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/flags.cc
    ${CMAKE_CURRENT_LIST_DIR}/values.cc)

tavrix_test(flags_test SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/flags_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/values_test.cc
    DEPS tavrix_flags)
