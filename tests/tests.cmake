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
  src/line_parser_test.cc
  src/point_reader_test.cc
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
