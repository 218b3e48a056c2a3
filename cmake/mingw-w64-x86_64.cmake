# Cross-compiles for 64-bit Windows (10 and later) with MinGW-w64 from Debian, used by
# scripts/build_windows.sh and scripts/windows_deps.sh through -DCMAKE_TOOLCHAIN_FILE.
# The posix thread model compilers are required: the win32 model of GCC 12 has no std::mutex.
# Programs are linked statically (one .exe that imports only system DLLs) and run under Wine
# when a build step or a test runs one. Libraries and headers come only from the dependency
# prefix of scripts/windows_deps.sh (KAVREL_WINDOWS_DEPS), never from the host's /usr.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVREL_MINGW_TRIPLE}-windres)

# Windows 10 API level; the same for C (SQLite, libcurl) and C++.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
# No libgcc_s, libstdc++ or libwinpthread DLL beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The dependency prefix: a -D option, else the environment, else the script's default.
if(NOT KAVREL_WINDOWS_DEPS)
  if(DEFINED ENV{KAVREL_WINDOWS_DEPS} AND NOT "$ENV{KAVREL_WINDOWS_DEPS}" STREQUAL "")
    set(KAVREL_WINDOWS_DEPS "$ENV{KAVREL_WINDOWS_DEPS}")
  else()
    set(KAVREL_WINDOWS_DEPS "$ENV{HOME}/.cache/kavrel-windows-deps")
  endif()
endif()
set(KAVREL_WINDOWS_DEPS "${KAVREL_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows dependencies built by scripts/windows_deps.sh")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVREL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${KAVREL_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the programs a build or a test starts (ctest, gtest discovery, add_test commands).
find_program(KAVREL_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(KAVREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KAVREL_WINE}")
endif()
