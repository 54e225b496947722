# The transport-neutral request and response records.
tavrix_library(tavrix_http SOURCES ${CMAKE_CURRENT_LIST_DIR}/http.cc)
