# The program.
add_executable(tavrix-server ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_include_directories(tavrix-server PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tavrix-server PRIVATE
  tavrix_server tavrix_server_options tavrix_embedded_spec tavrix_service tavrix_logger)
set_target_properties(tavrix-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Outside the sanitizer builds the program carries the C++ runtime and
# Boost.JSON itself: only the pages it uses become resident, and start-up
# spends less time loading and relocating shared libraries. OpenSSL and
# nghttp2 stay shared, so that the system's security updates of the TLS and
# HTTP/2 code reach the server without a rebuild. The archives come right
# after the libraries that use them, so they resolve every reference and
# --as-needed drops the shared copies the targets name.
if(NOT TAVRIX_SANITIZE)
  set(_tavrix_static_archives)
  foreach(_lib boost_json boost_container)
    find_library(TAVRIX_STATIC_${_lib} NAMES lib${_lib}.a)
    if(TAVRIX_STATIC_${_lib})
      list(APPEND _tavrix_static_archives ${TAVRIX_STATIC_${_lib}})
    endif()
  endforeach()
  list(LENGTH _tavrix_static_archives _tavrix_static_count)
  if(_tavrix_static_count EQUAL 2)
    target_link_libraries(tavrix-server PRIVATE
      tavrix_httpserver tavrix_operations tavrix_runtime tavrix_json ${_tavrix_static_archives}
      ${CMAKE_DL_LIBS})
  endif()
  target_link_options(tavrix-server PRIVATE
    -static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,--gc-sections)
endif()
