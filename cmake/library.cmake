# The cross finder as a shared library, libmorvanta_pso.so.1, with its
# header, CMake package and pkg-config file. Exports only the functions of
# include/morvanta_pso/morvanta_pso.h: the program's parts inside it stay
# hidden, so they cannot meet another copy of them in the same process.
# On Debian and its kin the libraries go into the multiarch directory
# (lib/x86_64-linux-gnu, lib/aarch64-linux-gnu, ...: the compiler's own
# library architecture), as the packages, which install under /usr, must
# have them; GNUInstallDirs does so only for a prefix of /usr.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
    "Object code libraries (lib/<multiarch> on Debian)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The core, whole, in the shared library and the Python module alike. The
# core is compiled with hidden symbols: what the header marks
# MORVANTA_PSO_API is all that is exported.
function(morvanta_library_sources target)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${MORVANTA_GENERATED_INCLUDE}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PRIVATE morvanta_core)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

add_library(morvanta_pso_library SHARED)
morvanta_library_sources(morvanta_pso_library)
set_target_properties(morvanta_pso_library PROPERTIES
  OUTPUT_NAME morvanta_pso
  EXPORT_NAME morvanta_pso
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
target_compile_features(morvanta_pso_library INTERFACE cxx_std_11)
target_link_options(morvanta_pso_library PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map)
set_property(TARGET morvanta_pso_library APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.map)
add_library(morvanta_pso::morvanta_pso ALIAS morvanta_pso_library)

install(TARGETS morvanta_pso_library EXPORT morvanta_pso_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT library NAMELINK_COMPONENT development)
install(FILES include/morvanta_pso/morvanta_pso.h
              include/morvanta_pso/types.h
              ${MORVANTA_GENERATED_INCLUDE}/morvanta_pso/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvanta_pso COMPONENT development)

set(MORVANTA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvanta_pso)
install(EXPORT morvanta_pso_targets NAMESPACE morvanta_pso::
  FILE morvanta_psoTargets.cmake DESTINATION ${MORVANTA_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/morvanta_psoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/morvanta_psoConfig.cmake INSTALL_DESTINATION ${MORVANTA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/morvanta_psoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/morvanta_psoConfig.cmake
              ${CMAKE_BINARY_DIR}/morvanta_psoConfigVersion.cmake
  DESTINATION ${MORVANTA_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from where it lies, so that the tree
# can be installed under any prefix.
set(MORVANTA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH MORVANTA_PKGCONFIG_TO_PREFIX /prefix/${MORVANTA_PKGCONFIG_DIR} /prefix)
configure_file(cmake/morvanta_pso.pc.in ${CMAKE_BINARY_DIR}/morvanta_pso.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/morvanta_pso.pc
  DESTINATION ${MORVANTA_PKGCONFIG_DIR} COMPONENT development)

# The example consumer of examples/library, built here as well, against the
# library in the build tree: the Python tests compare its full-precision
# output with the module's.
add_executable(find_cross_example examples/library/find_cross.cc)
target_link_libraries(find_cross_example PRIVATE morvanta_pso::morvanta_pso)
