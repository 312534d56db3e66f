# Run first at install time: refuses a prefix that cannot hold the
# installation, before anything is installed.
#
# CMake takes a backslash in a destination for a separator and installs
# elsewhere, or fails half-way; a control character (a line break, a tab)
# cannot stand in the menu entry's Exec line. Every other character is
# written there with the escapes the Desktop Entry rules ask for.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(ASCII 92 backslash)
set(problem "")
string(FIND "${prefix}" "${backslash}" at)
if(NOT at EQUAL -1)
  set(problem "it holds a backslash, which CMake takes for a directory separator")
endif()
foreach(code RANGE 1 31)
  string(ASCII ${code} character)
  string(FIND "${prefix}" "${character}" at)
  if(NOT at EQUAL -1 AND NOT problem)
    set(problem "it holds a control character (code ${code}), which a menu entry cannot name")
  endif()
endforeach()
string(ASCII 127 delete)
string(FIND "${prefix}" "${delete}" at)
if(NOT at EQUAL -1 AND NOT problem)
  set(problem "it holds a control character (code 127), which a menu entry cannot name")
endif()
if(problem)
  message(FATAL_ERROR "Burnkit cannot be installed under the prefix \"${prefix}\": ${problem}. "
                      "Nothing was installed; choose another prefix.")
endif()
