# A cross build with Debian's cross compiler for MORVANTA_CROSS_ARCH (a GNU
# triplet's first part: aarch64, s390x, ...), whose tests run under qemu-user
# with the target's libraries from the cross compiler's tree. Included by
# the file of each target; scripts/cross_test.sh uses them.
set(triplet ${MORVANTA_CROSS_ARCH}-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MORVANTA_CROSS_ARCH})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# Libraries, headers and packages (GoogleTest built for the target among
# them) from the target's tree and the given prefixes; programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${MORVANTA_CROSS_ARCH} -L /usr/${triplet})
