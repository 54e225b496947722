# The `Server` record: listeners, serving and the orderly stop.
tavrix_library(tavrix_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server.cc
  DEPS tavrix_httpserver tavrix_logger tavrix_operations tavrix_service)
