# The Windows program as it ships: 32-bit, because a 64-bit program cannot
# load the 32-bit ASPI managers that people have installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BURNKIT_MINGW_PREFIX i686-w64-mingw32)
# The Wine that runs its programs (tests, by hand): the 32-bit loader.
set(BURNKIT_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
