# Hostile clients against the real binary: raw-socket attacks (GoogleTest),
# HTTP/2 abuse, a load run and an independent TLS scan (python3 scripts).
# TAVRIX_HOSTILE_SOAK switches on the long fuzz and soak modes; the
# environment variable of the same name does so for one run.
set(TAVRIX_HOSTILE_SOAK OFF CACHE BOOL "Run the hostile tests in their long fuzz and soak modes")

if(NOT TAVRIX_BUILD_TESTS)
  return()
endif()

tavrix_test(hostile_test INTEGRATION
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_http1_test.cc
  DEPS tavrix_test_support CURL::libcurl
  LABELS concurrent integration hostile)
if(TAVRIX_HOSTILE_SOAK)
  target_compile_definitions(hostile_test PRIVATE TAVRIX_HOSTILE_SOAK=1)
endif()

# Debian's python3-h2 is installed for the system interpreter only.
set(tavrix_hostile_python /usr/bin/python3)
set(tavrix_hostile_args --server ${CMAKE_BINARY_DIR}/tavrix-server)
if(TAVRIX_SANITIZE)
  list(APPEND tavrix_hostile_args --sanitized)
endif()
if(TAVRIX_HOSTILE_SOAK)
  list(APPEND tavrix_hostile_args --soak)
endif()

add_test(NAME hostile_h2_abuse
  COMMAND ${tavrix_hostile_python} ${CMAKE_CURRENT_LIST_DIR}/h2_abuse.py ${tavrix_hostile_args})
add_test(NAME hostile_load
  COMMAND ${tavrix_hostile_python} ${CMAKE_CURRENT_LIST_DIR}/load.py ${tavrix_hostile_args})
add_test(NAME hostile_tls_scan
  COMMAND ${tavrix_hostile_python} ${CMAKE_CURRENT_LIST_DIR}/tls_scan.py ${tavrix_hostile_args}
          --out ${CMAKE_BINARY_DIR}/test-output)
set_tests_properties(hostile_h2_abuse hostile_load hostile_tls_scan
  PROPERTIES LABELS "integration;hostile" TIMEOUT 600)
# The load run owns the machine while it runs, so no other test's timing
# suffers from it and its own figures mean something.
set_tests_properties(hostile_load PROPERTIES RUN_SERIAL TRUE)
