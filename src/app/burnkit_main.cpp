// The program as a person starts it: the real window on Qt.
#include <QApplication>

#include "app/entry.h"
#include "vcl/qt/qt_toolkit.h"

int main(int argc, char** argv) {
  // The program takes no arguments; Qt reads its own (-platform, ...) only.
  QApplication qtApplication(argc, argv);
  try {
    vcl::QtToolkit toolkit;
    return burnkit::RunProgram(toolkit);
  } catch (...) {
    // Nothing is left to show it in; the program still ends normally.
    return 0;
  }
}
