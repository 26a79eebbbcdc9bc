# Cross build for 64-bit Windows with Debian's posix-threads mingw-w64 compilers.
# VANTREL_WIN64_PREFIX names the folder holding qt5-win64/ and libarchive-win64/ (scripts/windows/deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTREL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTREL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTREL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTREL_MINGW}-windres)

if(NOT VANTREL_WIN64_PREFIX AND DEFINED ENV{VANTREL_WIN64_PREFIX})
    set(VANTREL_WIN64_PREFIX $ENV{VANTREL_WIN64_PREFIX})
endif()
if(NOT VANTREL_WIN64_PREFIX)
    message(FATAL_ERROR "VANTREL_WIN64_PREFIX must name the unpacked Windows dependencies")
endif()
# try_compile runs in its own project and needs to see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTREL_MINGW} ${VANTREL_WIN64_PREFIX}/qt5-win64 ${VANTREL_WIN64_PREFIX}/libarchive-win64)
set(CMAKE_PREFIX_PATH ${VANTREL_WIN64_PREFIX}/qt5-win64 ${VANTREL_WIN64_PREFIX}/libarchive-win64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# lrelease is a host program: the cross Qt has none, Debian's native Qt provides it.
set(Qt5LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools CACHE PATH "")
