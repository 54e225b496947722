# libFuzzer targets, one per input surface, built with clang when
# TAVRIX_BUILD_FUZZERS is ON (usually together with
# TAVRIX_SANITIZE=address,undefined). Each target `fuzz_<name>` gets two
# CTest tests with the label "fuzz":
#   fuzz_<name>             fuzzes a temporary copy of fuzz/corpus/<name> for
#                           TAVRIX_FUZZ_SECONDS seconds; any finding fails it;
#   fuzz_<name>_regressions replays fuzz/corpus/<name> and
#                           fuzz/regressions/<name> once, input by input.
# See fuzz/README.md.
if(TAVRIX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVRIX_BUILD_FUZZERS needs clang: configure a fresh build directory "
                        "with CC=clang CXX=clang++")
  endif()
  # Coverage instrumentation for every target defined from here on: the
  # fragments under local/ and pkg/ are included after this one.
  add_compile_options(-fsanitize=fuzzer-no-link)
  enable_testing()
  set(TAVRIX_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest -L fuzz")
endif()

set(TAVRIX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# tavrix_fuzzer(NAME SOURCES... [DEPS targets...])
function(tavrix_fuzzer name)
  if(NOT TAVRIX_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set(run ${TAVRIX_FUZZ_DIR}/run_fuzzer.sh)
  set(dict ${TAVRIX_FUZZ_DIR}/${name}.dict)
  if(NOT EXISTS ${dict})
    set(dict "")
  endif()
  add_test(NAME ${target}
           COMMAND ${run} fuzz $<TARGET_FILE:${target}> ${TAVRIX_FUZZ_DIR}/corpus/${name}
                   ${CMAKE_BINARY_DIR}/fuzz-findings/${name} ${TAVRIX_FUZZ_SECONDS} "${dict}")
  math(EXPR timeout "${TAVRIX_FUZZ_SECONDS} + 120")
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
  add_test(NAME ${target}_regressions
           COMMAND ${run} replay $<TARGET_FILE:${target}> ${TAVRIX_FUZZ_DIR}/corpus/${name}
                   ${TAVRIX_FUZZ_DIR}/regressions/${name})
  set_tests_properties(${target}_regressions PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# The targets are defined at the end of the top-level directory, when every
# fragment has been read, so that a target whose libraries are not part of
# the tree yet can be skipped with a message instead of breaking the build.
function(tavrix_define_fuzzers)
  set(dir ${TAVRIX_FUZZ_DIR})
  tavrix_fuzzer(options SOURCES ${dir}/options_fuzzer.cc DEPS tavrix_server_options)
  tavrix_fuzzer(json_body SOURCES ${dir}/json_body_fuzzer.cc DEPS tavrix_records)
  tavrix_fuzzer(media SOURCES ${dir}/media_fuzzer.cc DEPS tavrix_runtime_core)
  tavrix_fuzzer(routing SOURCES ${dir}/routing_fuzzer.cc DEPS tavrix_runtime_core)
  if(TARGET tavrix_service AND TARGET tavrix_embedded_spec)
    tavrix_fuzzer(pipeline SOURCES ${dir}/pipeline_fuzzer.cc
                  DEPS tavrix_service tavrix_embedded_spec Boost::headers Boost::json)
  else()
    message(STATUS "fuzz_pipeline left out: tavrix_service or tavrix_embedded_spec is not defined")
  endif()
endfunction()

if(TAVRIX_BUILD_FUZZERS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavrix_define_fuzzers)
endif()
