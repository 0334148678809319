# The scoring passes, one file an instruction set, and the flags each one is
# compiled with. Sets MORVANTA_KERNEL_SOURCES.
#
# The portable pass is built for every target. The x86 passes are built only
# when the compiler targets x86-64, the same test src/score/passes.cc makes,
# so that no x86 flag or CPU check reaches any other target.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__x86_64__)
#error not x86-64
#endif
int main() { return 0; }" MORVANTA_TARGET_X86_64)

set(MORVANTA_KERNEL_SOURCES src/score/batch_kernel_portable.cc)
if(MORVANTA_TARGET_X86_64)
  list(APPEND MORVANTA_KERNEL_SOURCES
    src/score/batch_kernel_sse2.cc
    src/score/batch_kernel_avx2.cc
    src/score/batch_kernel_avx512.cc
    src/certify/point_pass_avx2.cc
  )
  # Each wider pass is compiled for its own instruction set, chosen at run
  # time by what the CPU has; the rest of the program runs on any x86-64.
  set_source_files_properties(src/score/batch_kernel_avx2.cc PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(src/score/batch_kernel_avx512.cc PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq")
  set_source_files_properties(src/certify/point_pass_avx2.cc PROPERTIES COMPILE_OPTIONS "-mavx2")
  # The certified search's point pass on AVX2, beside its SSE2 one.
  set_source_files_properties(src/certify/cell_bound.cc PROPERTIES
    COMPILE_DEFINITIONS MORVANTA_POINT_PASS_AVX2)
endif()
