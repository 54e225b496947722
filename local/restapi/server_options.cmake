# The server's command-line options bound to the `Server` record.
tavrix_library(tavrix_server_options
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_options.cc
    DEPS tavrix_flags)

tavrix_test(server_options_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_options_test.cc
    DEPS tavrix_server_options)
