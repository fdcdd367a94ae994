# Cross build for the device's processor: 32-bit ARM (ARMv7-A) with NEON and hard-float calls,
# with Debian's arm-linux-gnueabihf compiler and the armhf multiarch libraries
# (scripts/setup-armhf.sh installs both). Test programs run under qemu's user-mode emulator, so
# GoogleTest discovery and ctest work as in a native build.
#
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(QJ_ARMHF_TRIPLE arm-linux-gnueabihf)
set(QJ_ARMHF_CROSS_ROOT /usr/${QJ_ARMHF_TRIPLE})

set(CMAKE_C_COMPILER ${QJ_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QJ_ARMHF_TRIPLE}-g++)

set(QJ_ARMHF_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${QJ_ARMHF_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QJ_ARMHF_FLAGS}")

# Emulated runs take the whole armhf user space from the multiarch folders (libc6:armhf with its
# loader /lib/ld-linux-armhf.so.3, libstdc++6:armhf, SQLite, OpenSSL, ICU): qemu's root is "/".
# The cross compiler's own copy of the C library (/usr/arm-linux-gnueabihf) serves only the link;
# as an emulator root it would pair its loader with the multiarch libc.so.6 that the loader cache
# names, and a loader and C library of different builds crash at start-up.
#
# Without binfmt_misc the host kernel cannot run an armhf program that a test starts (the
# service, the virtual machine's stand-in, a death test run again). Every emulated test therefore
# preloads tests/arch's qj_emulated_exec, which starts such programs through the emulator named by
# QJ_TEST_EMULATOR; the variable is set for every emulated test and absent in host builds.
find_program(QJ_QEMU_ARM qemu-arm REQUIRED)
find_program(QJ_ENV env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${QJ_ENV};QJ_TEST_EMULATOR=${QJ_QEMU_ARM};${QJ_QEMU_ARM};-L;/;-E;LD_PRELOAD=${CMAKE_BINARY_DIR}/emulation/libqj_emulated_exec.so)

# Headers and libraries come from the armhf multiarch folders (/usr/lib/arm-linux-gnueabihf,
# /usr/include/arm-linux-gnueabihf) and the cross root; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${QJ_ARMHF_CROSS_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, where a folder uses it, reads the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QJ_ARMHF_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
