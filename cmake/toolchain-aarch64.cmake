# The shipped images: freestanding AArch64, libc++'s headers in front of picolibc's, our own
# __config_site (cmake/aarch64/include), picolibc's libc.a and the cross libgcc.a.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_ASM_COMPILER clang-19)
set(triple aarch64-none-elf)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(CCACHE ccache)
if(CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

set(PICOLIBC /usr/lib/picolibc/aarch64-linux-gnu)
set(AARCH64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-arm64 CACHE PATH
    "The :arm64 -dev packages (LAPACK, BLAS, LZ4), unpacked by tools/install-deps.sh")
set(flags "-nostdlibinc -ffreestanding -fno-pic -fno-exceptions -fno-rtti -fno-threadsafe-statics")
string(APPEND flags " -isystem ${CMAKE_CURRENT_LIST_DIR}/aarch64/include")
string(APPEND flags " -isystem /usr/lib/llvm-19/include/c++/v1")
string(APPEND flags " -isystem ${PICOLIBC}/include")
# lz4.h of the :arm64 sysroot; link with lapack, blas, lz4.
string(APPEND flags " -isystem ${AARCH64_SYSROOT}/usr/include")
# The C++ library's own settings come from cmake/aarch64/include/__config_site, which stands in
# front of the installed one.
string(APPEND flags " -D_DEFAULT_SOURCE")  # picolibc declares its POSIX functions only then
set(CMAKE_C_FLAGS_INIT "-nostdlibinc -ffreestanding -fno-pic -isystem ${PICOLIBC}/include")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_ASM_FLAGS_INIT "")
# The bare-metal driver does not pass -static on to the linker, which would then take LAPACK's and
# BLAS's shared libraries and leave their calls as dynamic imports that jump to 0: -Bstatic.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -nostdlib -static -Wl,-Bstatic -L${PICOLIBC}/lib -L/usr/lib/gcc-cross/aarch64-linux-gnu/12 -L${AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu -L${AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/lapack -L${AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/blas -L${CMAKE_CURRENT_LIST_DIR}/aarch64")
set(CMAKE_OBJCOPY llvm-objcopy-19 CACHE FILEPATH "")
set(CMAKE_READELF llvm-readelf-19 CACHE FILEPATH "")
