# The 32-bit Windows build (cmake/mingw-i686.cmake): what differs from the
# Linux one in the tools and libraries it builds with.

# No sanitizers in mingw-w64; the Linux build carries them.
if(BURNKIT_SANITIZE)
  message(FATAL_ERROR "BURNKIT_SANITIZE is for the Linux build; mingw-w64 has no sanitizers")
endif()

# The program and the managers import only the system's DLLs: the C++ runtime,
# libgcc and winpthread go inside, so that the folder can be copied to any
# Windows machine as it is.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7's API level and above; no min/max macros in the way of std::min.
add_compile_definitions(WINVER=0x0601 _WIN32_WINNT=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
# mingw's printf family follows the C standard (%zu, %llu) rather than msvcrt's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# nlohmann-json is a header library; Debian's CMake package for it adds
# -isystem /usr/include, which would put the host's C library in front of the
# cross compiler's. A directory holding only its headers serves instead.
set(BURNKIT_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(COPY /usr/include/nlohmann DESTINATION ${BURNKIT_JSON_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${BURNKIT_JSON_INCLUDE})

# The image builder runs at build time, so it is the host's program: the Linux
# build's, or one built for the purpose by scripts/build-windows.
set(BURNKIT_HOST_IMAGE_BUILDER "" CACHE FILEPATH "The host's burnkit_image_builder, which writes the built-in image")
if(NOT EXISTS "${BURNKIT_HOST_IMAGE_BUILDER}")
  message(FATAL_ERROR "The Windows build needs BURNKIT_HOST_IMAGE_BUILDER: the path of a Linux build's bin/burnkit_image_builder")
endif()

# Tests and their discovery run the programs under Wine, in the build's own
# prefix (scripts/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${CMAKE_BINARY_DIR}/wineprefix ${BURNKIT_WINE})

if(BURNKIT_TESTS AND NOT BURNKIT_FUZZERS)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    # Its own code, not ours: none of our warning flags.
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "")
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
endif()
