# What `cmake --install` puts in place for a desktop: the program, its launcher entry and its icon;
# and the Debian package of the same files that `cpack` builds in the build folder.
include(GNUInstallDirs)

install(TARGETS dorv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program finds its web-process extension from its own folder, so the two keep this layout.
install(TARGETS dorv_closed_web_process LIBRARY DESTINATION ${DORV_INSTALLED_WEB_EXTENSIONS})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dorv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dorv.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first desktop companion")
set(CPACK_PACKAGE_DESCRIPTION
    "A small, always-available panel window in which you talk to an AI model of your own choosing, with your own API keys.")
set(CPACK_PACKAGE_CONTACT "The Dorv developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the program links, and so their packages, come from dpkg-shlibdeps. The keys are
# kept by the session's secret service, which gnome-keyring is on Debian's desktops; any other
# one does as well, so it is recommended rather than required; so is GdkPixbuf's SVG loader, which
# draws the windows' icon (without it they show the window manager's own).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, librsvg2-common")
# The program is built with debug information (RelWithDebInfo), most of its size: the package ships
# it stripped. The debug information stays in the build folder's program, for a crash's backtrace
# read against the same build.
set(CPACK_STRIP_FILES ON)
include(CPack)
