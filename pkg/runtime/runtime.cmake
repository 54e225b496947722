# The request runtime: body codecs, responders, routing context and the
# operation family.
tavrix_library(tavrix_runtime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/binding.cc
    ${CMAKE_CURRENT_LIST_DIR}/body_codec.cc
    ${CMAKE_CURRENT_LIST_DIR}/context.cc
  DEPS tavrix_runtime_core tavrix_json tavrix_errors tavrix_http tavrix_docs)


tavrix_test(tavrix_runtime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/responder_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/context_test.cc
  DEPS tavrix_runtime
  LABELS concurrent)
