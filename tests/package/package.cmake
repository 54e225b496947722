# Checks of what users install: the Debian package built by cpack, and the
# manual page against the program's --help text. Both need the built program.
if(TAVRIX_BUILD_TESTS AND TARGET tavrix-server AND DEFINED TAVRIX_MAN_PAGE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  add_test(NAME package.deb
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_deb.py
                   --build-dir ${CMAKE_BINARY_DIR}
                   --cpack ${CMAKE_CPACK_COMMAND}
                   --man-page ${TAVRIX_MAN_PAGE}
                   --version ${PROJECT_VERSION})
  add_test(NAME package.man_page_matches_help
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_man.py
                   --binary $<TARGET_FILE:tavrix-server>
                   --man-page ${TAVRIX_MAN_PAGE}
                   --example-token=${TAVRIX_EXAMPLE_TOKEN})
  set_tests_properties(package.deb package.man_page_matches_help
                       PROPERTIES LABELS "package" TIMEOUT 300)
endif()
