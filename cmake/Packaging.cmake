# What a Debian package of the program holds besides the programs, and the
# package itself: cpack -G DEB in the build folder builds it.

# The command line's manual page, compressed as Debian keeps them, and its
# bash completion.
set(_manual ${PROJECT_BINARY_DIR}/proxychecker-cli.1.gz)
add_custom_command(OUTPUT ${_manual}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/proxychecker-cli.1 > ${_manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/proxychecker-cli.1
  VERBATIM)
add_custom_target(proxychecker_manual ALL DEPENDS ${_manual})
install(FILES ${_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/proxychecker-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME proxychecker-cli)

if(PROXYCHECKER_BUILD_GUI)
  install(FILES packaging/proxychecker.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES packaging/org.example.proxychecker.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME proxychecker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds working proxies in lists and on web pages")
set(CPACK_PACKAGE_DESCRIPTION "A desktop proxy checker with a Qt window and a command-line program,
proxychecker-cli. It downloads lists of proxies and the web pages on which
they are published (pages that need their scripts are read in headless
Chromium by its helper, orvane_slot), drops duplicates and checks the
candidates on many threads: the port only, or a page fetched through a
CONNECT tunnel from its own check server or from a public site.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Proxy checker developers <proxychecker@example.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (Qt, PCRE2, the C++ runtime) come
# from dpkg-shlibdeps; Qt's X11 and Wayland platform plugins are no library
# the programs link, but the window cannot open without them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when a run first downloads, so dpkg-shlibdeps does not
# see it; the programs use its protocol-list options of 7.85.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libcurl4 (>= 7.85.0)")
# The helper drives Chromium; without it pages that need their scripts are
# skipped with a message. Qt's Russian translation covers its file dialog.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, qt6-translations-l10n, libloc1, libloc-database")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
