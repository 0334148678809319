# libFuzzer harnesses, built by scripts/fuzz.sh with clang and the address
# and undefined-behaviour sanitizers in CMAKE_CXX_FLAGS.
foreach(harness line_parser_fuzz point_reader_fuzz)
  add_executable(${harness} fuzz/${harness}.cc)
  target_link_libraries(${harness} PRIVATE morvanta_core)
  target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
endforeach()
