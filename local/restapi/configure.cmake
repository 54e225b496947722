# The service configuration: token, handlers, fixtures, cross-origin headers.
tavrix_library(tavrix_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/configure_tavrix.cc
  DEPS tavrix_operations)
target_compile_definitions(tavrix_service PRIVATE
  TAVRIX_EXAMPLE_TOKEN_SETTING="${TAVRIX_EXAMPLE_TOKEN}")


tavrix_test(tavrix_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/configure_tavrix_test.cc
  DEPS tavrix_service tavrix_embedded_spec Boost::json
  LABELS concurrent)

tavrix_test(tavrix_service_alloc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/configure_tavrix_alloc_test.cc
  DEPS tavrix_service tavrix_embedded_spec)
