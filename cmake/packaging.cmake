# Installation layout and the Debian package.
#
#   cmake --install build/release --prefix /opt/deskhand
#   cd build/release && cpack          (or scripts/package.sh)
#
# The program itself is installed by src/ (bin/deskhand); this adds what a host
# developer needs beside it: the protocol reference and the example clients.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/docs/protocol.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/python/deskhand_client.py
              ${PROJECT_SOURCE_DIR}/examples/python/example.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/python)
install(FILES ${PROJECT_SOURCE_DIR}/examples/node/deskhand-client.mjs
              ${PROJECT_SOURCE_DIR}/examples/node/example.mjs
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/node)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME deskhand)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "desktop automation child process driven by JSON lines (X11, wlroots, GNOME, KDE Plasma)")
set(CPACK_PACKAGE_DESCRIPTION
    "deskhand is started by a host application and driven over its standard input and output, one JSON request and one JSON response per line. It moves and clicks the pointer, presses keys, types any Unicode text, and reports the screen size and the active window's rectangle: on X11 through the XTest extension and EWMH window-manager hints, on wlroots compositors through their virtual input protocols, on GNOME through mutter's remote-desktop interface and a GNOME Shell extension it installs, on KDE Plasma through KWin's fake input (authorised by the desktop file it installs) and a KWin script it loads while it runs.")
set(CPACK_PACKAGE_CONTACT "deskhand maintainers <deskhand@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the prefix the package has, so that files
# written at install time (KWin's desktop file) name /usr, not the staging
# directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the binary links (the X client library,
# XTest, xcb and its EWMH helper, the C and C++ runtimes) with their minimum
# versions; without it the same packages are named outright.
find_program(DESKHAND_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DESKHAND_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libx11-6, libxtst6, libxcb1, libwayland-client0, libxkbcommon0, libsystemd0, libpipewire-0.3-0, libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
