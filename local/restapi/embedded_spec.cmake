# The embedded API document (library tavrix_embedded_spec).
#
# The document stays a readable file, swagger.json beside this fragment. At
# build time it is turned into a C++ string literal of \x escapes, which
# embedded_spec.cc includes, so the program carries the file byte for byte.
#
# This file has two roles. Included by the top-level build, it declares the
# library and the generation step. Run as a script (`cmake -DINPUT=...
# -DOUTPUT=... -P embedded_spec.cmake`) by that step, it writes the literal.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "embedded_spec.cmake: INPUT and OUTPUT must be set")
  endif()
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  set(text "// Generated from ${INPUT}; do not edit.\n")
  if(hex_length EQUAL 0)
    string(APPEND text "\"\"\n")
  else()
    # 32 bytes (64 hex digits) per line.
    math(EXPR last "${hex_length} - 1")
    foreach(offset RANGE 0 ${last} 64)
      string(SUBSTRING "${hex}" ${offset} 64 chunk)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
      string(APPEND text "\"${chunk}\"\n")
    endforeach()
  endif()
  file(WRITE "${OUTPUT}.tmp" "${text}")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(TAVRIX_SWAGGER_JSON ${CMAKE_CURRENT_LIST_DIR}/swagger.json)
set(TAVRIX_SWAGGER_INC ${CMAKE_BINARY_DIR}/generated/local/restapi/swagger_json.inc)
add_custom_command(
  OUTPUT ${TAVRIX_SWAGGER_INC}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TAVRIX_SWAGGER_JSON} -DOUTPUT=${TAVRIX_SWAGGER_INC}
          -P ${CMAKE_CURRENT_LIST_DIR}/embedded_spec.cmake
  DEPENDS ${TAVRIX_SWAGGER_JSON} ${CMAKE_CURRENT_LIST_DIR}/embedded_spec.cmake
  COMMENT "Embedding the API document"
  VERBATIM)
tavrix_library(tavrix_embedded_spec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/embedded_spec.cc ${TAVRIX_SWAGGER_INC})
target_include_directories(tavrix_embedded_spec PRIVATE ${CMAKE_BINARY_DIR}/generated)
