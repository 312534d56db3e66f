# Run at install time, when the prefix is known for certain (cmake --install
# --prefix may change it): writes the menu entry with the absolute path of the
# `burnkit` launcher and installs it. Expects BURNKIT_DESKTOP_TEMPLATE and
# BURNKIT_DESKTOP_WORK_DIR.
#
# The Desktop Entry rules for Exec: an argument with reserved characters is
# put in double quotes, inside which ", `, $ and \ are preceded by a
# backslash; a literal % is written %%. Then, as in every string value, each
# backslash is written twice. So a prefix with a blank, $HOME or `id` in its
# name starts exactly the launcher there, and nothing of it is expanded.
string(ASCII 92 backslash)
string(ASCII 36 dollar)
string(ASCII 96 backquote)
string(ASCII 34 quote)

set(launcher "${CMAKE_INSTALL_PREFIX}/bin/burnkit")
set(quoted "${launcher}")
string(REPLACE "${backslash}" "${backslash}${backslash}" quoted "${quoted}")
foreach(character "${quote}" "${backquote}" "${dollar}")
  string(REPLACE "${character}" "${backslash}${character}" quoted "${quoted}")
endforeach()
string(REPLACE "%" "%%" quoted "${quoted}")
set(BURNKIT_DESKTOP_EXEC "${quote}${quoted}${quote}")
string(REPLACE "${backslash}" "${backslash}${backslash}" BURNKIT_DESKTOP_EXEC "${BURNKIT_DESKTOP_EXEC}")

# Written in a directory of this prefix's own: installs of one build into two
# prefixes at once (the installation tests run side by side) would otherwise
# write and rename the same file under each other.
string(MD5 prefix_tag "${CMAKE_INSTALL_PREFIX}")
set(entry_dir "${BURNKIT_DESKTOP_WORK_DIR}/desktop-${prefix_tag}")
configure_file("${BURNKIT_DESKTOP_TEMPLATE}" "${entry_dir}/burnkit.desktop" @ONLY)
file(INSTALL "${entry_dir}/burnkit.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
