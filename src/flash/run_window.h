// The parts of the main window the flash run works with. The window hands
// them over when Update is clicked; the run touches nothing else of it, and
// the download sequences touch none of it.
#pragma once

#include "vcl/vcl.h"

namespace burnkit {

struct RunWindow {
  vcl::TForm* Form = nullptr;
  vcl::TComboBox* cbDrv = nullptr;
  vcl::TBitBtn* bbFlash = nullptr;
  vcl::TButton* btnExit = nullptr;
  vcl::TProgressBar* ProgressBar1 = nullptr;
  // Ticks once a second; its Tag counts the ticks of a wait.
  vcl::TTimer* Timer1 = nullptr;
  vcl::TTimer* Timer2 = nullptr;
  // The shared exit step of the application.
  void (*EndApplication)() = nullptr;
};

// Waits until Timer1 has ticked n times, handling the window's messages
// meanwhile and blocking in the event loop between them, never spinning. The
// timer runs freely until the first wait, so that one may end up to a tick
// early; every later wait restarts the stopped timer and lasts n full ticks.
void WaitTicks(const RunWindow& window, int n);

// The failure exits of a run, once its message has been shown: the system
// menu comes back and the application ends; Update and Exit stay disabled.
void AbortRun(const RunWindow& window);
// The same, closing the window first.
void AbortRunAndClose(const RunWindow& window);

}  // namespace burnkit
