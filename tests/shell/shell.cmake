# The server shell against the real binary over real sockets.
foreach(part listen http1 tls stop)
  set(labels)
  if(part STREQUAL "http1" OR part STREQUAL "stop")
    # They exercise the event loops, the listen limit and the stop.
    set(labels LABELS concurrent)
  endif()
  tavrix_test(shell_${part}_test INTEGRATION
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${part}_test.cc
    DEPS tavrix_test_support CURL::libcurl
    ${labels})
endforeach()
if(TARGET shell_tls_test)
  # A bare HTTP/2 client over TLS.
  target_link_libraries(shell_tls_test PRIVATE OpenSSL::SSL)
endif()
