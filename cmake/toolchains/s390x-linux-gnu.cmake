# Debian cross build for s390x (g++-s390x-linux-gnu, qemu-user).
set(MORVANTA_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
