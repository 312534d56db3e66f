// Whether Qt can show windows here. Asked before the QApplication is made:
// Qt ends the whole process when its platform plugin cannot connect to a
// display, and the program would rather offer the terminal instead.
#pragma once

#include <string>

namespace vcl {

struct DisplayCheck {
  bool available = false;
  // Why not, in words for the person who started the program.
  std::string reason;
};

// Follows Qt's choice of platform: "-platform" among the arguments, else
// QT_QPA_PLATFORM, else an X display (DISPLAY) or a Wayland one
// (WAYLAND_DISPLAY). A platform that needs no display (offscreen, a frame
// buffer, VNC) is taken as available; Qt judges it itself.
DisplayCheck CheckDisplay(int argc, char** argv);

}  // namespace vcl
