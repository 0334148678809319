# The code built once an instruction set, the flags each file is compiled
# with, and the room that chooses among them (src/simd/). Sets
# MORVANTA_KERNEL_SOURCES.
#
# The portable code is built for every target. The x86 files are built only
# when the compiler targets x86-64, the same test src/simd/targets.h makes,
# so that no x86 flag or CPU check reaches any other target. Each x86 file
# is compiled for its own instruction set alone, chosen at run time by what
# the CPU has; the rest of the program runs on any x86-64. (SSE2, which
# every x86-64 has, needs no flag.)
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__x86_64__)
#error not x86-64
#endif
int main() { return 0; }" MORVANTA_TARGET_X86_64)

set(MORVANTA_KERNEL_SOURCES
  src/simd/targets.cc
  src/score/batch_kernel_portable.cc
)
if(MORVANTA_TARGET_X86_64)
  set(morvanta_sse2_sources
    src/score/batch_kernel_sse2.cc
  )
  set(morvanta_avx2_sources
    src/score/batch_kernel_avx2.cc
    src/certify/point_pass_avx2.cc
  )
  set(morvanta_avx512_sources
    src/score/batch_kernel_avx512.cc
    src/certify/point_pass_avx512.cc
  )
  set_source_files_properties(${morvanta_avx2_sources} PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${morvanta_avx512_sources} PROPERTIES
    COMPILE_OPTIONS "-mavx512f;-mavx512dq")
  list(APPEND MORVANTA_KERNEL_SOURCES
    ${morvanta_sse2_sources} ${morvanta_avx2_sources} ${morvanta_avx512_sources})
endif()
