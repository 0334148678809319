# Installation and the Debian packages, one for each component:
#   morvanta-pso          the program and its manual page (component program)
#   libmorvanta-pso1      the shared library (library)
#   libmorvanta-pso-dev   its header, CMake package and pkg-config file (development)
#   python3-morvanta-pso  the Python module (python), where the build has it
# The library's and the Python module's install rules sit with their targets.
include(GNUInstallDirs)
install(TARGETS morvanta_pso RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES doc/morvanta_pso.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

set(CPACK_PACKAGE_NAME morvanta-pso)
set(CPACK_PACKAGE_VENDOR "morvanta_pso developers")
set(CPACK_PACKAGE_CONTACT "morvanta_pso developers <morvanta-pso@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
if(MORVANTA_PYTHON_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves where dpkg-dev
# can read them.
find_program(MORVANTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MORVANTA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# The shlibs file and the ldconfig trigger of the library's package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Component dependencies become exact versions of the other packages.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(description_end
  "It searches, with a particle swarm, for the cross (two perpendicular\nlines through a centre) that fits a set of 2-D points best, with a\nrobust score; for the same points and seed every way in gives the same\ncross to the last bit.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME morvanta-pso)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS gnuplot)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "find a cross of two perpendicular lines in 2-D points\nmorvanta_pso reads a text file of 2-D points and searches, with a\nparticle swarm, for the cross (two perpendicular lines through a centre)\nthat fits them best. It writes the cross as two line segments that\ngnuplot can draw over the points.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libmorvanta-pso${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "cross finder of morvanta_pso, shared library\n${description_end}\n.\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmorvanta-pso-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "cross finder of morvanta_pso, development files\n${description_end}\n.\nThis package holds the header, the CMake package and the pkg-config file.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-morvanta-pso)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= ${MORVANTA_PYTHON_VERSION}), python3 (<< ${MORVANTA_PYTHON_NEXT_VERSION}), python3-numpy")
# plot, and morvanta_pso.dask.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-matplotlib, python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "cross finder of morvanta_pso, Python 3 module\n${description_end}\n.\nThis package holds the module morvanta_pso, which works on numpy arrays.")
# Takes away the bytecode that imports leave beside the module.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/python/debian/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
cpack_add_component(program DISPLAY_NAME "the program")
cpack_add_component(library DISPLAY_NAME "the shared library")
cpack_add_component(development DISPLAY_NAME "the development files" DEPENDS library)
cpack_add_component(python DISPLAY_NAME "the Python module")
