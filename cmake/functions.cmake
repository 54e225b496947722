# tavrix_library(NAME SOURCES... [DEPS targets...])
# A static library whose include root is the repository root, so that headers
# are included as "pkg/json/writer.h" or "local/restapi/server.h".
function(tavrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tavrix_test(NAME [INTEGRATION] SOURCES... [DEPS targets...] [LABELS labels...])
# One GoogleTest executable, registered with CTest test by test. Tests that
# run threads against each other carry the label "concurrent"; the
# ThreadSanitizer build runs only those.
function(tavrix_test name)
  if(NOT TAVRIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "INTEGRATION" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
      TAVRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TAVRIX_BINARY_DIR="${PROJECT_BINARY_DIR}"
      TAVRIX_SERVER_PATH="${PROJECT_BINARY_DIR}/tavrix-server"
      TAVRIX_EXAMPLE_TOKEN="${TAVRIX_EXAMPLE_TOKEN}")
  # Test properties pass through a generated script as name/value pairs, so a
  # discovered test carries one label: "concurrent" when given, else the first.
  set(label_property)
  if("concurrent" IN_LIST ARG_LABELS)
    set(label_property LABELS concurrent)
  elseif(ARG_LABELS)
    list(GET ARG_LABELS 0 first_label)
    set(label_property LABELS ${first_label})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${label_property} TIMEOUT 300)
  # Tests that start the real binary need it built first.
  if(ARG_INTEGRATION)
    add_dependencies(${name} tavrix-server)
  endif()
endfunction()
