# The documentation page (library tavrix_docs).
tavrix_library(tavrix_docs SOURCES ${CMAKE_CURRENT_LIST_DIR}/docs_page.cc)
