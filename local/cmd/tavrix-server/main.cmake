# The program.
add_executable(tavrix-server ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_include_directories(tavrix-server PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tavrix-server PRIVATE
  tavrix_server tavrix_server_options tavrix_embedded_spec tavrix_service tavrix_logger)
set_target_properties(tavrix-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
