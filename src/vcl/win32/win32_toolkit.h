// The Win32 toolkit: shows the components as native windows and common
// controls, runs their timers with SetTimer and the message loop with
// GetMessage. The application gets a hidden top-level window of its own that
// carries its title and owns the main window and every message box, so that
// another copy finds it with FindWindowA and reaches the box that is open
// with GetLastActivePopup.
//
// <windows.h> stays out of this header: its macros (MessageBox, MB_OK, TRUE,
// ...) would rename the component layer's own names in every file that
// includes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vcl/toolkit.h"

struct HWND__;
struct HFONT__;
struct HBRUSH__;

namespace vcl {

class TControl;
class TForm;

class Win32Toolkit : public Toolkit, private winapi::TopLevelWindow {
 public:
  // `instance` is the module that registers the window classes (the
  // program's HINSTANCE).
  explicit Win32Toolkit(void* instance);
  ~Win32Toolkit() override;
  Win32Toolkit(const Win32Toolkit&) = delete;
  Win32Toolkit& operator=(const Win32Toolkit&) = delete;

  // The native window of a control or form, or null.
  HWND__* Window(const TComponent& component) const;
  // The application's own hidden window (the one another copy finds).
  HWND__* ApplicationHandle() const { return appWindow_; }

  void ComponentCreated(TComponent& component) override;
  void ComponentChanged(TComponent& component) override;
  void PropertyChanged(TComponent& component, const char* property) override;
  void ComponentDestroyed(TComponent& component) override;
  void TitleChanged(TApplication& application) override;
  int MessageBox(const std::string& text, const char* caption, unsigned flags) override;
  void ProcessMessages() override;
  void HandleMessage() override;
  void Run(TForm* mainForm) override;
  std::chrono::milliseconds ServeDesktop(std::chrono::milliseconds pending) override;
  winapi::TopLevelWindow& ApplicationWindow() override { return *this; }
  void Sleep(unsigned milliseconds) override;

  // Window procedures (static trampolines find the toolkit through the
  // window's user data).
  std::intptr_t WindowMessage(HWND__* window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam, bool& handled);

 private:
  bool IsMinimized() override;
  void Restore() override;
  void RaiseLastActivePopup() override;
  std::string LastActivePopupCaption() override;
  // The system finds this copy by the application window's caption.
  void TakeTitle(const std::string& title) override;

  struct Native {
    HWND__* window = nullptr;
    // Shown once: a designed place is taken only the first time.
    bool shown = false;
    // The order the controls were made in: later ones lie above.
    unsigned sequence = 0;
    // What the native control shows now, so that a sync changes only what
    // changed.
    HFONT__* font = nullptr;
    int comboStyle = -1;
    int placedHeight = -1;
    std::vector<std::string> items;
    // A form: the control that had the focus when the form was last left.
    HWND__* lastFocus = nullptr;
  };
  struct TimerSlot {
    bool running = false;
    unsigned interval = 0;
  };

  HWND__* CreateNative(TComponent& component);
  void SyncForm(TForm& form, HWND__* window);
  void SyncControl(TControl& control, HWND__* window);
  void SyncTimer(TComponent& component);
  void RestackChildren(const TControl& parent);
  HWND__* MainWindow() const;
  TComponent* ComponentOf(HWND__* window) const;
  HFONT__* Font(const std::string& name, int height, unsigned styleBits, unsigned charset);
  HBRUSH__* Brush(std::uint32_t rgb);
  // One message as the loop handles it: dialog keys (Tab) first, then the
  // window it is for.
  void Dispatch(void* msg);
  bool MoveFocusByTab(HWND__* focus, bool backwards);
  std::vector<TControl*> TabChain(const TForm& form) const;
  void EndServing();
  void ShowBusy();

  void* instance_;
  HWND__* appWindow_ = nullptr;
  std::unordered_map<const TComponent*, Native> natives_;
  std::unordered_map<HWND__*, TComponent*> components_;
  std::unordered_map<const TComponent*, TimerSlot> timers_;
  std::unordered_map<const TComponent*, bool> centred_;
  std::map<std::tuple<std::string, int, unsigned, unsigned>, HFONT__*> fonts_;
  std::map<std::uint32_t, HBRUSH__*> brushes_;
  std::uintptr_t nextTimerId_ = 1;
  unsigned nextSequence_ = 0;
  std::unordered_map<const TComponent*, std::uintptr_t> timerIds_;
  std::unordered_map<std::uintptr_t, TComponent*> timerById_;
  bool serving_ = false;
  bool busy_ = false;
};

}  // namespace vcl
