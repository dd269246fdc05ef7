# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, so std::thread and
# std::mutex work) and tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The libraries cross-built by scripts/build-deps.sh windows (libcurl, libzip, libsodium,
# GoogleTest, the single-header cpp-httplib, with Debian's nlohmann/json headers copied in)
# live in one prefix beside the build folders.
if(DEFINED ENV{MOSSGATE_WINDOWS_DEPS})
  set(MOSSGATE_WINDOWS_DEPS "$ENV{MOSSGATE_WINDOWS_DEPS}")
else()
  get_filename_component(MOSSGATE_WINDOWS_DEPS
    "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${MOSSGATE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the test programs and the bootstrapper run without MinGW's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian's wine64 package puts no wine64 on the PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(ZLIB_USE_STATIC_LIBS ON)  # no zlib1.dll beside the programs
# libsodium from the same prefix (autotools installs no CMake package).
set(SODIUM_LIBRARY "${MOSSGATE_WINDOWS_DEPS}/lib/libsodium.a")
set(SODIUM_INCLUDE_DIR "${MOSSGATE_WINDOWS_DEPS}/include")
