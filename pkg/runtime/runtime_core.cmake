# The leaf pieces of the request runtime: media types and negotiation, path
# cleaning, routing, loading of the API document, and the error renderer.
tavrix_library(tavrix_runtime_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media.cc
    ${CMAKE_CURRENT_LIST_DIR}/path.cc
    ${CMAKE_CURRENT_LIST_DIR}/router.cc
    ${CMAKE_CURRENT_LIST_DIR}/document.cc
    ${CMAKE_CURRENT_LIST_DIR}/error_renderer.cc
  DEPS tavrix_http tavrix_errors tavrix_json Boost::json)
tavrix_test(runtime_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_core_test.cc
  DEPS tavrix_runtime_core)
