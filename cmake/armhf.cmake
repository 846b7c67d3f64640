# Toolchain for cross-building kiv for 32-bit ARM hard-float with Debian multiarch (armhf).
#
#   dpkg --add-architecture armhf && apt-get update
#   apt-get install g++-arm-linux-gnueabihf pkgconf:armhf qemu-user libstdc++6:armhf \
#       libx11-dev:armhf libx11-xcb-dev:armhf libxcb1-dev:armhf libxinerama-dev:armhf \
#       libxft-dev:armhf libfontconfig-dev:armhf libxtst-dev:armhf libgtest-dev:armhf
#   cmake -G Ninja -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(KIV_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${KIV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KIV_CROSS_TRIPLET}-g++)
# Debian's cross compilers search the multiarch directories /usr/include/arm-linux-gnueabihf and
# /usr/lib/arm-linux-gnueabihf themselves; this makes CMake's own searches (find_package,
# find_library) look there before the architecture-independent directories.
set(CMAKE_LIBRARY_ARCHITECTURE ${KIV_CROSS_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${KIV_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for armhf")

# Run target programs (ctest, gtest discovery, the kiv binary the tests start) under user-mode
# emulation. The multiarch armhf runtime (libc6:armhf, libstdc++6:armhf) lives in the host's
# /lib/arm-linux-gnueabihf, so the loader named in the binaries exists as is and no -L prefix
# is needed; -L /usr/arm-linux-gnueabihf would pair the cross sysroot's older ld.so with the
# multiarch libc.
find_program(KIV_QEMU_ARM qemu-arm)
if(KIV_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_QEMU_ARM})
else()
    message(WARNING "qemu-arm (package qemu-user) not found: the tests cannot run here; "
                    "install it, or configure with -DBUILD_TESTING=OFF to build kiv alone")
endif()
