# Installation and the Debian packages, one for each component:
#   morvanta-pso          the program and its manual page (component program)
#   libmorvanta-pso1      the shared library (library)
#   libmorvanta-pso-dev   its header, CMake package and pkg-config file (development)
#   python3-morvanta-pso  the Python module (python), where the build has it
# The library's and the Python module's install rules sit with their targets;
# here the program's, and each package's documents and examples.
include(GNUInstallDirs)
install(TARGETS morvanta_pso RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The manual page and the changelog compressed as Debian has them, with no
# name or time inside (gzip -n), so that the same sources give the same bytes.
set(debian_dir ${CMAKE_BINARY_DIR}/debian)
function(morvanta_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
morvanta_gzip(${CMAKE_SOURCE_DIR}/doc/morvanta_pso.1 ${debian_dir}/morvanta_pso.1.gz)
morvanta_gzip(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${debian_dir}/changelog.Debian.gz)
add_custom_target(morvanta_documents ALL
  DEPENDS ${debian_dir}/morvanta_pso.1.gz ${debian_dir}/changelog.Debian.gz)
install(FILES ${debian_dir}/morvanta_pso.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# Each package's copyright and changelog, in /usr/share/doc/<package>.
set(package_of_program morvanta-pso)
set(package_of_library libmorvanta-pso${PROJECT_VERSION_MAJOR})
set(package_of_development libmorvanta-pso-dev)
set(package_of_python python3-morvanta-pso)
set(documented program library development)
if(MORVANTA_PYTHON_BUILT)
  list(APPEND documented python)
endif()
foreach(component IN LISTS documented)
  install(FILES cmake/debian/copyright ${debian_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_of_${component}} COMPONENT ${component})
endforeach()

# The examples where Debian keeps them, /usr/share/doc/<package>/examples:
# the data files, the plot scripts and the generator's source with the
# program; the consumer of the library with the development files; the
# Python plot script with the module.
set(examples_of ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(FILES examples/README.md examples/cross.dat examples/noisy.dat examples/plot_cross.gp
              examples/make_cross.cc
  DESTINATION ${examples_of}/${package_of_program}/examples COMPONENT program)
install(PROGRAMS examples/plot_cross.sh
  DESTINATION ${examples_of}/${package_of_program}/examples COMPONENT program)
install(FILES examples/library/CMakeLists.txt examples/library/Makefile examples/library/find_cross.cc
  DESTINATION ${examples_of}/${package_of_development}/examples COMPONENT development)
if(MORVANTA_PYTHON_BUILT)
  install(PROGRAMS examples/plot_cross.py
    DESTINATION ${examples_of}/${package_of_python}/examples COMPONENT python)
endif()

set(CPACK_PACKAGE_NAME morvanta-pso)
set(CPACK_PACKAGE_VENDOR "morvanta_pso developers")
set(CPACK_PACKAGE_CONTACT "morvanta_pso developers <morvanta-pso@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
if(MORVANTA_PYTHON_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first Debian revision of the release: its changelog is changelog.Debian.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves where dpkg-dev
# can read them; CPack picks the binaries out with `file`, and stops where
# it is missing.
find_program(MORVANTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(MORVANTA_FILE file)
if(MORVANTA_DPKG_SHLIBDEPS AND MORVANTA_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# The shlibs file and the ldconfig trigger of the library's package, written
# here: CPack's own shlibs would also look for a SONAME in the Python
# module, which as an extension has none.
configure_file(cmake/debian/shlibs.in ${debian_dir}/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  "${debian_dir}/shlibs;${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers")
# Component dependencies become exact versions of the other packages.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(description_end
  "It searches, with a particle swarm, for the cross (two perpendicular\nlines through a centre) that fits a set of 2-D points best, with a\nrobust score; for the same points and seed every way in gives the same\ncross to the last bit.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME morvanta-pso)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS gnuplot)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "find a cross of two perpendicular lines in 2-D points\nmorvanta_pso reads a text file of 2-D points and searches, with a\nparticle swarm, for the cross (two perpendicular lines through a centre)\nthat fits them best. It writes the cross as two line segments that\ngnuplot can draw over the points.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${package_of_library})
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
