# The real binary's command line: help text, failure lines, exit statuses.
tavrix_test(cli_test INTEGRATION
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cc
    DEPS tavrix_test_support)
