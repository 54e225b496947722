# Installation (the program and its manual page) and the Debian package.
#
#   cmake --install build [--prefix DIR]    bin/tavrix-server, share/man/man1/tavrix-server.1.gz
#   (cd build && cpack -G DEB)              tavrix-server_<version>_<arch>.deb
include(GNUInstallDirs)

if(TARGET tavrix-server)
  install(TARGETS tavrix-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The manual page as installed: the page of this folder with the example
# token of this build in place of the default one, so that a build configured
# with another TAVRIX_EXAMPLE_TOKEN documents the token it really accepts.
# It is rewritten only when its text changes, and the page of this folder is a
# configure dependency, so editing it regenerates the installed page.
set(TAVRIX_MAN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/tavrix-server.1)
set(TAVRIX_MAN_PAGE ${CMAKE_BINARY_DIR}/man/tavrix-server.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRIX_MAN_SOURCE})
file(READ ${TAVRIX_MAN_SOURCE} _tavrix_man_text)
# Written as roff text: backslash, minus and quotes have meanings of their own.
string(REPLACE "\\" "\\e" _tavrix_man_token "${TAVRIX_EXAMPLE_TOKEN}")
string(REPLACE "-" "\\-" _tavrix_man_token "${_tavrix_man_token}")
string(REPLACE "\"" "\\(dq" _tavrix_man_token "${_tavrix_man_token}")
string(REPLACE "'" "\\(aq" _tavrix_man_token "${_tavrix_man_token}")
string(REPLACE "kite47_demo_passcode_x" "${_tavrix_man_token}" _tavrix_man_text
               "${_tavrix_man_text}")
set(_tavrix_man_old "")
if(EXISTS ${TAVRIX_MAN_PAGE})
  file(READ ${TAVRIX_MAN_PAGE} _tavrix_man_old)
endif()
if(NOT _tavrix_man_old STREQUAL _tavrix_man_text)
  file(WRITE ${TAVRIX_MAN_PAGE} "${_tavrix_man_text}")
endif()
unset(_tavrix_man_text)
unset(_tavrix_man_old)
unset(_tavrix_man_token)

# Debian installs manual pages compressed with gzip -9n (no name, no time
# stamp), so that the same page always gives the same bytes.
find_program(TAVRIX_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${TAVRIX_MAN_PAGE}.gz
  COMMAND ${TAVRIX_GZIP} -9nkf ${TAVRIX_MAN_PAGE}
  DEPENDS ${TAVRIX_MAN_PAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(tavrix_man_page ALL DEPENDS ${TAVRIX_MAN_PAGE}.gz)
install(FILES ${TAVRIX_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its Depends field is computed by dpkg-shlibdeps from the
# shared libraries the installed binary links against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tavrix-server maintainers <tavrix-server@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "practice server for the tile-claiming game's REST interface")
set(CPACK_PACKAGE_DESCRIPTION
    "tavrix-server answers the REST interface of the game server of the turn-based
tile-claiming game from fixed, built-in match data, so that a team can develop
and test its client program on its own machine. It speaks JSON over HTTP/1.1,
over HTTPS with HTTP/2 and over a Unix domain socket, behind an access token.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tavrix-server_<version>_<arch>.deb (no Debian revision is set).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A source package holds the sources only, never build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/out/" "/node_modules/")
include(CPack)
