# Tests of the API document and the documentation page.
if(NOT TAVRIX_BUILD_TESTS)
  return()
endif()

# The document member by member, and the page's markup and escaping.
tavrix_test(tavrix_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cc
  DEPS tavrix_embedded_spec tavrix_docs Boost::json)

# Both endpoints of the real binary, on the wire.
tavrix_test(tavrix_docs_endpoints_test INTEGRATION
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/docs_endpoints_test.cc
  DEPS tavrix_embedded_spec tavrix_docs tavrix_test_support)

# The independent OpenAPI 2.0 validator and the browser check, both node
# scripts against the real binary. Their npm packages come from
# tests/docs/setup; without them the tests fail and say so.
find_program(TAVRIX_NODE NAMES node nodejs)
set(tavrix_docs_node_tests docs_openapi_validator docs_page_in_browser)
if(TAVRIX_NODE)
  add_test(NAME docs_openapi_validator
    COMMAND ${TAVRIX_NODE} ${CMAKE_CURRENT_LIST_DIR}/validate.mjs
            --server ${CMAKE_BINARY_DIR}/tavrix-server)
  add_test(NAME docs_page_in_browser
    COMMAND ${TAVRIX_NODE} ${CMAKE_CURRENT_LIST_DIR}/browser.mjs
            --server ${CMAKE_BINARY_DIR}/tavrix-server --out ${CMAKE_BINARY_DIR}/test-output)
else()
  foreach(test IN LISTS tavrix_docs_node_tests)
    add_test(NAME ${test} COMMAND sh -c "echo 'node not found: install Debian nodejs' >&2; exit 1")
  endforeach()
endif()
set_tests_properties(${tavrix_docs_node_tests} PROPERTIES LABELS "integration;docs" TIMEOUT 180)
