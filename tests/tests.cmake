find_package(GTest QUIET)
if(NOT GTest_FOUND)
  message(WARNING "GoogleTest not found: the tests are not built (scripts/test.sh installs it)")
  return()
endif()
include(GoogleTest)

# Each test binary carries CTest labels, and the scripts choose by label:
#   threads  tests of work shared by threads: the thread sanitizer runs
#            them (scripts/sanitize.sh thread); a cross build leaves them
#            out, as the emulator runs the target's threads in the host's
#            memory order and shows nothing the native build does not.
#   host     tests that meet the host's kernel (signals, pipes, FIFOs, odd
#            names, failing outputs) or bind the address space: a cross
#            build leaves them out, as the emulator hands the system calls
#            to the host's kernel and its own memory to the limits.
#   bulk     many whole runs each, of what other tests hold on a few cases:
#            a cross build leaves them out, a minute or more each there.
#   unit, program, library  the rest, which run everywhere.
# So a test's place is its file, never its name (scripts/cross_test.sh runs
# ctest -LE 'threads|host|bulk').

# A GoogleTest binary of the given sources and the shared test helpers,
# linked with the program's library, its tests registered one by one with
# ctest under LABELS:
#   morvanta_test(name LABELS label... SOURCES ... [DEFINITIONS ...] [DEPENDS target ...]
#                 [FIRST library ...])
# FIRST libraries come before the program's own on the link line, so that
# the shared library's API is the one a test of it calls.
function(morvanta_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;SOURCES;DEFINITIONS;DEPENDS;FIRST")
  if(NOT arg_LABELS)
    message(FATAL_ERROR "morvanta_test(${name}): every test binary has its labels")
  endif()
  add_executable(${name} ${arg_SOURCES} tests/test_util.cc)
  target_include_directories(${name} PRIVATE tests)
  target_link_libraries(${name} PRIVATE ${arg_FIRST} morvanta_cli GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # There the tests spend their time in the library, built as usual; their
    # own code builds at -O1 in half the time it takes at -O3.
    target_compile_options(${name} PRIVATE -O1)
    target_compile_definitions(${name} PRIVATE MORVANTA_EMULATED=1)
  endif()
  # A test that hangs fails in ten minutes instead of holding up the run.
  gtest_discover_tests(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT 600)
endfunction()

morvanta_test(unit_tests LABELS unit SOURCES
  src/model/cross_model_test.cc
  src/certify/cell_bound_test.cc
  src/certify/cell_plan_test.cc
  src/certify/quad_heap_test.cc
  src/search/swarm_test.cc
  src/search/periodic_swarm_test.cc
  src/search/point_proposals_test.cc
  src/search/simplex_polish_test.cc
  src/cli/program_test.cc
  src/cli/options_test.cc
  src/api/search_options_test.cc
  src/score/ordered_sum_test.cc
  src/score/chunk_join_test.cc
  src/score/point_grid_test.cc
  src/simd/registry_test.cc
  src/threads/cpu_count_test.cc
  src/threads/thread_choice_test.cc
  src/read/line_parser_test.cc
  src/read/skipped_line_reports_test.cc
  src/read/data_file_test.cc
  src/refine/clean_scene.cc
  src/refine/cross_fit_test.cc
  src/refine/point_spacing_test.cc
  src/refine/auto_settings_test.cc)

# Every scoring pass on every thread count, the frontier, the pool, the
# search on threads, and the reader of files on threads.
morvanta_test(threads_tests LABELS threads SOURCES
  src/score/frontier_test.cc
  src/score/batch_fitness_test.cc
  src/search/cross_search_test.cc
  src/certify/certified_search_test.cc
  src/certify/certified_ends_test.cc
  src/certify/search_round_test.cc
  src/search/robust_search_test.cc
  src/threads/thread_pool_test.cc
  src/threads/waitable_count_test.cc
  src/threads/claimed_items_test.cc
  src/threads/streamed_array_test.cc
  src/threads/pool_items_test.cc
  src/threads/populate_pages_test.cc
  src/threads/each_index_test.cc
  src/read/point_reader_test.cc)

# Pins the calendar clock of a child process for whole-program runs.
add_library(fixed_time SHARED tests/fixed_time.cc)

# What every test that runs the program needs to find it and pin its clock.
set(run_binary_definitions
  MORVANTA_BINARY="$<TARGET_FILE:morvanta_pso>"
  MORVANTA_FIXED_TIME_LIB="$<TARGET_FILE:fixed_time>"
  MORVANTA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(APPEND run_binary_definitions MORVANTA_EMULATOR="${emulator}")
endif()

# What runs a built program from a test script: the program itself, or in a
# cross build a wrapper that runs it in the emulator.
function(morvanta_runnable var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(wrapper ${CMAKE_BINARY_DIR}/emulated/${target})
  file(GENERATE OUTPUT ${wrapper}
    CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set(${var} ${wrapper} PARENT_SCOPE)
endfunction()

morvanta_test(cli_tests LABELS program
  SOURCES tests/cli_test.cc tests/run_binary.cc
  DEFINITIONS ${run_binary_definitions}
  DEPENDS morvanta_pso fixed_time)

# Runs recorded on x86-64, on every pass and machine; on x86-64 again as on a
# CPU without FMA, where the C library rounds some sines and cosines the
# other way.
morvanta_test(recorded_runs_tests LABELS program
  SOURCES tests/recorded_runs_test.cc tests/run_binary.cc
  DEFINITIONS ${run_binary_definitions}
  DEPENDS morvanta_pso fixed_time)
if(MORVANTA_TARGET_X86_64 AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME recorded_runs.without_fma COMMAND recorded_runs_tests)
  set_tests_properties(recorded_runs.without_fma PROPERTIES LABELS program ENVIRONMENT
    "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA;MORVANTA_EXPECT_ROUNDING=no_fma")
endif()

# The shared library against the program.
set(library_test_definitions
  ${run_binary_definitions} MORVANTA_EXAMPLES="${CMAKE_CURRENT_SOURCE_DIR}/examples")
morvanta_test(library_tests LABELS library
  SOURCES tests/library_test.cc tests/library_files.cc tests/run_binary.cc
  DEFINITIONS ${library_test_definitions}
  DEPENDS morvanta_pso fixed_time
  FIRST morvanta_pso::morvanta_pso)
morvanta_test(library_threads_tests LABELS threads
  SOURCES tests/library_threads_test.cc tests/library_methods_test.cc tests/library_files.cc
          tests/run_binary.cc
  DEFINITIONS ${library_test_definitions}
  DEPENDS morvanta_pso fixed_time
  FIRST morvanta_pso::morvanta_pso)
# The library and the program against each other, file by file, second by
# second.
morvanta_test(agreement_tests LABELS bulk
  SOURCES tests/library_agreement_test.cc tests/library_files.cc tests/run_binary.cc
  DEFINITIONS ${library_test_definitions}
  DEPENDS morvanta_pso fixed_time
  FIRST morvanta_pso::morvanta_pso)

# Hostile input and failing systems, run through the binary.
option(MORVANTA_SANITIZED
  "The build runs under sanitizers: skip the tests that need the address space or operator new" OFF)
# Makes operator new fail on request, to run out of memory anywhere.
add_library(fail_alloc SHARED tests/fail_alloc.cc)
# Makes a read() fail on request, to fail reading after some lines.
add_library(fail_read SHARED tests/fail_read.cc)
target_link_libraries(fail_read PRIVATE ${CMAKE_DL_LIBS})
if(MORVANTA_SANITIZED)
  # Preloaded into every child, the sanitizer's symbolizer included, which
  # has no sanitizer runtime to resolve instrumentation against.
  target_compile_options(fixed_time PRIVATE -fno-sanitize=all)
  target_compile_options(fail_alloc PRIVATE -fno-sanitize=all)
  target_compile_options(fail_read PRIVATE -fno-sanitize=all)
endif()

# The certified search under address-space limits, each run a child of its
# own.
morvanta_test(certified_limits_tests LABELS host
  SOURCES src/certify/certified_limits_test.cc
  DEFINITIONS MORVANTA_SANITIZED=$<BOOL:${MORVANTA_SANITIZED}>)

morvanta_test(hardening_tests LABELS host
  SOURCES
    tests/odd_files_test.cc
    tests/exhaustion_test.cc
    tests/output_failure_test.cc
    tests/interrupted_test.cc
    tests/run_binary.cc
  DEFINITIONS
    ${run_binary_definitions}
    MORVANTA_FAIL_ALLOC_LIB="$<TARGET_FILE:fail_alloc>"
    MORVANTA_FAIL_READ_LIB="$<TARGET_FILE:fail_read>"
    MORVANTA_SANITIZED=$<BOOL:${MORVANTA_SANITIZED}>
  DEPENDS morvanta_pso fixed_time fail_alloc fail_read)

# Memcheck on small whole runs: a normal one and two failing ones. The
# failing ones end with status 255 on purpose, so valgrind's report decides.
find_program(VALGRIND valgrind)
if(VALGRIND AND NOT MORVANTA_SANITIZED AND NOT CMAKE_CROSSCOMPILING)
  set(memcheck ${VALGRIND} -q --error-exitcode=1 --leak-check=full)
  set(cross_dat ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/cross.dat)
  add_test(NAME memcheck.normal_run COMMAND ${memcheck} $<TARGET_FILE:morvanta_pso> ${cross_dat})
  add_test(NAME memcheck.directory
    COMMAND ${memcheck} $<TARGET_FILE:morvanta_pso> ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
  add_test(NAME memcheck.full_stdout
    COMMAND sh -c "exec \"$0\" \"$@\" >/dev/full" ${memcheck} $<TARGET_FILE:morvanta_pso> ${cross_dat})
  set_tests_properties(memcheck.normal_run memcheck.directory memcheck.full_stdout
    PROPERTIES LABELS host)
  set_tests_properties(memcheck.normal_run PROPERTIES FAIL_REGULAR_EXPRESSION "==[0-9]+==")
  set_tests_properties(memcheck.directory PROPERTIES
    PASS_REGULAR_EXPRESSION "Can't read datafile .*: Is a directory"
    FAIL_REGULAR_EXPRESSION "==[0-9]+==")
  set_tests_properties(memcheck.full_stdout PROPERTIES
    PASS_REGULAR_EXPRESSION "Can't write to standard output: No space left on device"
    FAIL_REGULAR_EXPRESSION "==[0-9]+==")
endif()

# Installation, the Debian package, and the example tools. A cross build
# leaves out the first two: they check the host's install and packaging
# tools, and dpkg-shlibdeps knows no libraries of another architecture.
morvanta_runnable(program morvanta_pso)
morvanta_runnable(generator make_cross)
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install_tree
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_test.sh
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME debian_package
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package_test.sh
            ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})
  # Both install from the build tree, which writes its install manifest there.
  set_tests_properties(install_tree debian_package PROPERTIES RESOURCE_LOCK build_install LABELS package)
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77)
endif()
add_test(NAME plot_script
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/plot_test.sh
          ${program} ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME make_cross
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_cross_test.sh
          ${generator} ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(plot_script make_cross PROPERTIES LABELS program)

# The library's installed tree, its consumers and the installed Python module.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME library_install
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/library_install_test.sh
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
            $<TARGET_FILE:find_cross_example>)
  set_tests_properties(library_install PROPERTIES RESOURCE_LOCK build_install LABELS package)
endif()

# What each pass's object defines, and what the shared library exports, read
# by the host's nm.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME kernel_symbols
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/kernel_symbols_test.sh "$<TARGET_OBJECTS:morvanta_core>")
  add_test(NAME library_exports
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/library_exports_test.sh $<TARGET_FILE:morvanta_pso_library>)
  set_tests_properties(kernel_symbols library_exports PROPERTIES LABELS library)
endif()

# A program built against the header of version 1.0, linked with the library
# of today: it runs, and finds what a program built today finds.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(find_cross_1_0 examples/library/find_cross.cc)
  target_include_directories(find_cross_1_0 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/abi_1_0)
  target_link_libraries(find_cross_1_0 PRIVATE $<TARGET_FILE:morvanta_pso_library>)
  add_dependencies(find_cross_1_0 morvanta_pso_library)
  add_test(NAME library_abi_1_0
    COMMAND sh -c "test \"$(\"$0\" \"$2\" 1767225600)\" = \"$(\"$1\" \"$2\" 1767225600)\""
            $<TARGET_FILE:find_cross_1_0> $<TARGET_FILE:find_cross_example>
            ${CMAKE_CURRENT_SOURCE_DIR}/examples/cross.dat)
  set_tests_properties(library_abi_1_0 PROPERTIES LABELS library)

  # The same for version 1.1, whose results were smaller: a program of every
  # entry point it had, built against its header and against today's.
  foreach(abi IN ITEMS 1_1 today)
    add_executable(abi_1_1_program_${abi} tests/abi_1_1_program.cc)
    if(abi STREQUAL "1_1")
      target_include_directories(abi_1_1_program_${abi} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/abi_1_1)
    else()
      target_include_directories(abi_1_1_program_${abi} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/include ${MORVANTA_GENERATED_INCLUDE})
    endif()
    target_link_libraries(abi_1_1_program_${abi} PRIVATE $<TARGET_FILE:morvanta_pso_library>)
    add_dependencies(abi_1_1_program_${abi} morvanta_pso_library)
  endforeach()
  add_test(NAME library_abi_1_1
    COMMAND sh -c "\"$0\" \"$2\" > \"$3.old\" && \"$1\" \"$2\" > \"$3.new\" && cmp \"$3.old\" \"$3.new\""
            $<TARGET_FILE:abi_1_1_program_1_1> $<TARGET_FILE:abi_1_1_program_today>
            ${CMAKE_CURRENT_SOURCE_DIR}/examples/cross.dat ${CMAKE_CURRENT_BINARY_DIR}/abi_1_1)
  set_tests_properties(library_abi_1_1 PROPERTIES LABELS library)
endif()

# Every test carries a label, so that no test falls out of the scripts' choices.
add_test(NAME every_test_labelled
  COMMAND sh -c "\"$0\" --test-dir \"$1\" -N -LE . | grep -qx 'Total Tests: 0'"
          ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})
set_tests_properties(every_test_labelled PROPERTIES LABELS unit)
