find_package(GTest QUIET)
if(NOT GTest_FOUND)
  message(WARNING "GoogleTest not found: the tests are not built (scripts/test.sh installs it)")
  return()
endif()
include(GoogleTest)

add_executable(unit_tests
  src/cross_model_test.cc
  src/swarm_test.cc
  src/driver_test.cc
)
target_link_libraries(unit_tests PRIVATE morvanta_core GTest::gtest_main)
gtest_discover_tests(unit_tests)

# Pins the calendar clock of a child process for whole-program runs.
add_library(fixed_time SHARED tests/fixed_time.cc)

add_executable(cli_tests tests/cli_test.cc tests/run_binary.cc)
target_link_libraries(cli_tests PRIVATE morvanta_core GTest::gtest_main)
target_compile_definitions(cli_tests PRIVATE
  MORVANTA_BINARY="$<TARGET_FILE:morvanta_pso>"
  MORVANTA_FIXED_TIME_LIB="$<TARGET_FILE:fixed_time>"
  MORVANTA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
add_dependencies(cli_tests morvanta_pso fixed_time)
gtest_discover_tests(cli_tests)

# Installation, the Debian package, and the example tools.
add_test(NAME install_tree
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_test.sh
          ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME debian_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_test.sh
          ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})
# Both install from the build tree, which writes its install manifest there.
set_tests_properties(install_tree debian_package PROPERTIES RESOURCE_LOCK build_install)
add_test(NAME plot_script
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/plot_test.sh
          $<TARGET_FILE:morvanta_pso> ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME make_cross
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_cross_test.sh
          $<TARGET_FILE:make_cross> ${CMAKE_CURRENT_SOURCE_DIR})
