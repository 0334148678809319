# The scoring passes, one file an instruction set, and the flags each one is
# compiled with. Sets MORVANTA_KERNEL_SOURCES.
set(MORVANTA_KERNEL_SOURCES
  src/batch_kernel_sse2.cc
  src/batch_kernel_avx2.cc
  src/batch_kernel_avx512.cc
)
# Each wider pass is compiled for its own instruction set, chosen at run time
# by what the CPU has; the rest of the program runs on any x86-64.
set_source_files_properties(src/batch_kernel_avx2.cc PROPERTIES COMPILE_OPTIONS "-mavx2")
set_source_files_properties(src/batch_kernel_avx512.cc PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq")
