# Debian cross build for aarch64 (g++-aarch64-linux-gnu, qemu-user).
set(MORVANTA_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
