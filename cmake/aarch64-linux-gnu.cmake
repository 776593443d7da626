# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the libraries from its arm64 packages
# (libncurses-dev:arm64, under /usr/lib/aarch64-linux-gnu):
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(K3_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${K3_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${K3_CROSS_PREFIX}-g++)
# Debian's multiarch layout keeps both architectures' libraries under /usr;
# CMake finds the arm64 ones in /usr/lib/aarch64-linux-gnu, from the
# compiler's own library architecture.
set(CMAKE_LIBRARY_ARCHITECTURE ${K3_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${K3_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs built here run under qemu-user, when there is one.
find_program(K3_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(K3_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${K3_QEMU})
endif()
