# HTTP/1.1, TLS and HTTP/2 serving over the event loops. The networking
# libraries stay inside these sources.
tavrix_library(tavrix_httpserver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/serving.cc
    ${CMAKE_CURRENT_LIST_DIR}/h1.cc
    ${CMAKE_CURRENT_LIST_DIR}/h2.cc
    ${CMAKE_CURRENT_LIST_DIR}/tls.cc
  DEPS tavrix_http Boost::headers OpenSSL::SSL PkgConfig::NGHTTP2 Threads::Threads)
if(TAVRIX_SANITIZE MATCHES "thread")
  # Asio's fences are standalone atomic_thread_fence calls, which g++ warns
  # that ThreadSanitizer does not model; its locks order the handlers anyway.
  target_compile_options(tavrix_httpserver PRIVATE -Wno-tsan)
endif()
