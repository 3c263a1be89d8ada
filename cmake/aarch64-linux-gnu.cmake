# Cross-building for arm64 (aarch64) with Debian's cross compiler, against the
# arm64 development packages of Debian's multiarch; test programs run under
# qemu-user. KIVO_ARM64_EXTRA_PREFIX names a folder of arm64 packages that
# cannot be installed beside their amd64 twins and were unpacked instead.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
if(DEFINED ENV{KIVO_ARM64_EXTRA_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{KIVO_ARM64_EXTRA_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH $ENV{KIVO_ARM64_EXTRA_PREFIX}/usr)
endif()
# Programs from the build machine, libraries and headers from either root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The arm64 loader and C library of the multiarch install (the cross
# toolchain's older copy under /usr/aarch64-linux-gnu hangs threaded programs
# at exit under emulation).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
