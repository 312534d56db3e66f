#include "flash/run_window.h"

namespace burnkit {

void WaitTicks(const RunWindow& window, int n) {
  window.Timer1->Enabled = true;
  window.Timer1->Tag = 0;
  // HandleMessage blocks until the next message (a tick at the latest), so
  // the wait costs no CPU while the window stays responsive.
  while (window.Timer1->Tag < n) vcl::Application->HandleMessage();
  window.Timer1->Enabled = false;
}

void AbortRun(const RunWindow& window) {
  window.Form->BorderIcons = window.Form->BorderIcons + vcl::biSystemMenu;
  window.EndApplication();
}

void AbortRunAndClose(const RunWindow& window) {
  window.Form->Close();
  AbortRun(window);
}

}  // namespace burnkit
