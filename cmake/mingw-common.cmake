# What both Windows toolchains share (cmake/mingw-i686.cmake,
# cmake/mingw-x86_64.cmake): Debian's mingw-w64 in its posix thread variant
# (the win32 one has no std::mutex or std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BURNKIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BURNKIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BURNKIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BURNKIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
