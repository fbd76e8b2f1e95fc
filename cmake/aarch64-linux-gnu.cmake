# Cross build for 64-bit Arm Linux with Debian's cross compiler. Libraries for the
# target come from Debian's multiarch packages (dpkg --add-architecture arm64, then
# e.g. libgtest-dev:arm64), which install under /usr/lib/aarch64-linux-gnu.
# Programs built here run on the build machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KURVANE_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KURVANE_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KURVANE_TARGET_TRIPLET}-g++)
# Makes find_package and find_library look in the multiarch folders of the target.
set(CMAKE_LIBRARY_ARCHITECTURE ${KURVANE_TARGET_TRIPLET})

# The cross compiler's own runtime lives in /usr/aarch64-linux-gnu; multiarch
# keeps the target's other libraries in /usr/lib/aarch64-linux-gnu, which
# CMAKE_LIBRARY_ARCHITECTURE already puts ahead of the build machine's. Tools
# (qemu, pkg-config) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KURVANE_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must report the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KURVANE_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test discovery and ctest run the target's programs through the emulator. The
# target's loader and C/C++ runtime are best taken from multiarch (libc6:arm64,
# libstdc++6:arm64), the same build that arm64 library packages need; failing
# that, from the cross compiler's own folder.
find_program(KURVANE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KURVANE_QEMU_AARCH64})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KURVANE_QEMU_AARCH64} -L /usr/${KURVANE_TARGET_TRIPLET})
endif()
