# The same sources for 64-bit Windows: not shipped (a 64-bit program cannot
# load a 32-bit ASPI manager), but its tests run under 64-bit Wine on machines
# whose kernel runs no 32-bit code, so that every Windows layer is exercised
# on each test run. The 32-bit build's own tests run in the test guest.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BURNKIT_MINGW_PREFIX x86_64-w64-mingw32)
set(BURNKIT_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
