# Installation and the Debian package: the program and its manual page.
include(GNUInstallDirs)
install(TARGETS morvanta_pso RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/morvanta_pso.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME morvanta-pso)
set(CPACK_PACKAGE_VENDOR "morvanta_pso developers")
set(CPACK_PACKAGE_CONTACT "morvanta_pso developers <morvanta-pso@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find a cross of two perpendicular lines in 2-D points")
set(CPACK_PACKAGE_DESCRIPTION
  "morvanta_pso reads a text file of 2-D points and searches, with a\nparticle swarm, for the cross (two perpendicular lines through a centre)\nthat fits them best. It writes the cross as two line segments that\ngnuplot can draw over the points.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnuplot)
# The library dependencies come from the binary itself where dpkg-dev can
# read them.
find_program(MORVANTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MORVANTA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
