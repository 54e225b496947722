# Helpers for tests that start the real binary and talk to it over sockets.
if(TAVRIX_BUILD_TESTS)
  add_library(tavrix_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cc)
  target_include_directories(tavrix_test_support PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tavrix_test_support PUBLIC Threads::Threads)
  target_compile_definitions(tavrix_test_support PRIVATE
      TAVRIX_SERVER_PATH="${PROJECT_BINARY_DIR}/tavrix-server")
endif()
