# The Debian package, made with `cpack -G DEB` in a build folder:
#   /opt/quira/Quira.app       the bundle, whole (its signature must hold)
#   /usr/bin/quira             a link to its executable
#   /usr/share/applications, icons/hicolor, metainfo, doc, lintian/overrides
# A packaged copy cannot write its own folder: updates come through the
# package manager (see SelfUpdate).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quira)
set(CPACK_PACKAGE_CONTACT "Quira <support@quira.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "half-hour time tracker for the desktop tray")
# The summary is the description's first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Every half hour on the dot a small panel asks what the last half hour was
spent on; one click stores the answer in one local file. A dashboard in the
browser shows the day, the week and the month; an optional account keeps the
same data online.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quira.app")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Runtime dependencies from the executable's libraries (dpkg-shlibdeps), plus
# what is loaded at run time: Qt's X11 platform plugin, the font the tray's
# mark is drawn from; xdg-open takes addresses to the browser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quira)
# The bundle (the unnamed component) and the desktop files.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};Quira;Unspecified;/"
  "${CMAKE_BINARY_DIR};Quira;desktop;/")
include(CPack)
