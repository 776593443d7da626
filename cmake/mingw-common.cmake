# Shared by the MinGW-w64 toolchain files, which set K3_MINGW_ARCH first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${K3_MINGW_ARCH})

set(K3_MINGW_PREFIX ${K3_MINGW_ARCH}-w64-mingw32)
# The POSIX thread model: its C++ library has std::mutex, which GoogleTest
# needs. Linked statically, it adds no DLL.
find_program(K3_MINGW_CXX NAMES ${K3_MINGW_PREFIX}-g++-posix ${K3_MINGW_PREFIX}-g++)
find_program(K3_MINGW_CC NAMES ${K3_MINGW_PREFIX}-gcc-posix ${K3_MINGW_PREFIX}-gcc)
set(CMAKE_C_COMPILER ${K3_MINGW_CC})
set(CMAKE_CXX_COMPILER ${K3_MINGW_CXX})
set(CMAKE_RC_COMPILER ${K3_MINGW_PREFIX}-windres)
# No link time in the PE header: the same sources link to the same file.
# (With SOURCE_DATE_EPOCH set, as scripts/package.sh sets it, ld writes
# that instead.)
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)

set(CMAKE_FIND_ROOT_PATH /usr/${K3_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built here run under Wine, when there is one.
find_program(K3_WINE wine)
if(K3_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${K3_WINE})
endif()
