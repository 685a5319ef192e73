# What a distribution package holds besides the program's own files (the
# AppStream data, the manual page, the copyright and change log), and the
# Debian package itself, made by CPack from the install rules:
#   cmake --build BUILD --target package    (or: cpack --config BUILD/CPackConfig.cmake)

# AppStream: software centres show the program from this file, named by its id.
string(REGEX REPLACE "^[a-z]+://([^/:]+).*$" "\\1" TWINPANE_HOME_HOST "${TWINPANE_HOME_PAGE}")
string(REPLACE "." ";" TWINPANE_HOME_HOST_PARTS "${TWINPANE_HOME_HOST}")
list(REVERSE TWINPANE_HOME_HOST_PARTS)
list(JOIN TWINPANE_HOME_HOST_PARTS "." TWINPANE_APPSTREAM_ID)
set(TWINPANE_PACKAGE_DATA ${CMAKE_BINARY_DIR}/package-data)
configure_file(data/twinpane.metainfo.xml.in
  ${TWINPANE_PACKAGE_DATA}/${TWINPANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${TWINPANE_PACKAGE_DATA}/${TWINPANE_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# The manual page and the change log, compressed as Debian keeps them: at the
# highest level, without a time stamp, so that the same sources give the same
# package.
configure_file(data/twinpane.1.in ${TWINPANE_PACKAGE_DATA}/twinpane.1 @ONLY)
configure_file(data/debian/changelog.in ${TWINPANE_PACKAGE_DATA}/changelog @ONLY)
configure_file(data/debian/copyright.in ${TWINPANE_PACKAGE_DATA}/copyright @ONLY)
find_program(TWINPANE_GZIP gzip REQUIRED)
foreach(Name IN ITEMS twinpane.1 changelog)
  add_custom_command(OUTPUT ${TWINPANE_PACKAGE_DATA}/${Name}.gz
    COMMAND ${TWINPANE_GZIP} -9 -n -c ${TWINPANE_PACKAGE_DATA}/${Name} > ${TWINPANE_PACKAGE_DATA}/${Name}.gz
    DEPENDS ${TWINPANE_PACKAGE_DATA}/${Name})
endforeach()
add_custom_target(twinpane_package_data ALL
  DEPENDS ${TWINPANE_PACKAGE_DATA}/twinpane.1.gz ${TWINPANE_PACKAGE_DATA}/changelog.gz)
install(FILES ${TWINPANE_PACKAGE_DATA}/twinpane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TWINPANE_PACKAGE_DATA}/copyright ${TWINPANE_PACKAGE_DATA}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/twinpane)

# The Debian package. It installs under /usr whatever the build's prefix:
# CPack runs the install rules with that prefix and a staging DESTDIR, so the
# paths they write into the desktop entry and the shell extension are the
# installed ones (the package check makes sure).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twinpane)
set(CPACK_PACKAGE_VENDOR Kestrelon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrelon <${TWINPANE_CONTACT_MAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TWINPANE_HOME_PAGE})
# The libraries the program links come from dpkg-shlibdeps; Qt's Wayland
# platform plugin is loaded, not linked, and Wayland sessions need it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "live image of any window full-screen on another monitor
Twinpane is for people with more than one monitor. It lists the desktop's
windows, one row per window with one numbered button per monitor; pressing a
button shows a live image of that window full-screen on that monitor (a
presenter's notes on the projector, a dashboard on a wall screen), fitted
with its proportions kept or at natural size. Windows of the applications
the user marks are shown on their monitors as soon as they open.
.
It runs on KDE Plasma and GNOME on Wayland (with the GNOME Shell extension
it installs), and on X11 desktops.")
include(CPack)
