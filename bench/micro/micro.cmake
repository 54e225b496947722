# In-process microbenchmarks of the pieces on the request path (Google
# Benchmark from Debian's libbenchmark-dev). Not part of the test suite:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_BENCHMARKS=ON
#   cmake --build build-bench --target tavrix-micro && build-bench/tavrix-micro
if(TAVRIX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(tavrix-micro
    ${CMAKE_CURRENT_LIST_DIR}/fixtures.cc
    ${CMAKE_CURRENT_LIST_DIR}/routing_bench.cc
    ${CMAKE_CURRENT_LIST_DIR}/action_body_bench.cc
    ${CMAKE_CURRENT_LIST_DIR}/match_state_bench.cc
    ${CMAKE_CURRENT_LIST_DIR}/error_renderer_bench.cc
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cc)
  target_include_directories(tavrix-micro PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tavrix-micro PRIVATE
    tavrix_service tavrix_operations tavrix_runtime tavrix_runtime_core tavrix_records
    tavrix_json tavrix_embedded_spec benchmark::benchmark benchmark::benchmark_main
    Threads::Threads)
  set_target_properties(tavrix-micro PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
