// A toolkit shows the state that the component objects hold and delivers the
// user's actions and the timers' ticks back to them. Two exist: the Qt toolkit
// (a real window) and the headless toolkit (virtual clock, scripted user) that
// the tests run the whole program on.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "winapi/winapi.h"

namespace vcl {

class TApplication;
class TComponent;
class TControl;
class TForm;
class TTimer;

// Message box flags and answers, with the values the program passes and tests.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A command the drive holds this long shows the program as busy: long enough
// that the chunks of a download (milliseconds each) never make it flicker,
// short enough that a person sees it well before a desktop would offer to
// end a program that seems hung.
inline constexpr std::chrono::milliseconds kShowBusyAfter{2000};
// The serve rhythm of a toolkit that asks for none of its own (ServeDesktop).
inline constexpr std::chrono::milliseconds kServeDesktopAgainAfter{10};

// Thrown by a toolkit that cannot go on at all — a scripted test whose script
// failed. It is deliberately not a std::exception: the program's own handlers
// must not turn it into a message box, and the event dispatch passes it on.
class Halt {
 public:
  explicit Halt(std::string reason) : reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // Component life and state: called by the components whenever something a
  // person could see or use changes.
  virtual void ComponentCreated(TComponent& component) = 0;
  virtual void ComponentChanged(TComponent& component) = 0;
  virtual void ComponentDestroyed(TComponent& component) = 0;
  virtual void TitleChanged(TApplication& application) = 0;
  // The same as ComponentChanged, naming the property that changed
  // ("Caption", "Font.Height", "Items", ...).
  virtual void PropertyChanged(TComponent& component, const char* property) {
    (void)property;
    ComponentChanged(component);
  }

  // A modal message box; caption nullptr shows the default title "Error".
  // Returns IDOK, IDYES or IDNO.
  virtual int MessageBox(const std::string& text, const char* caption, unsigned flags) = 0;

  // Handles every message that is pending now and returns without waiting.
  virtual void ProcessMessages() = 0;
  // Handles at least one message, waiting in the event loop (never spinning)
  // until one arrives.
  virtual void HandleMessage() = 0;
  // Shows the main form and runs the message loop until the application is
  // terminated.
  virtual void Run(TForm* mainForm) = 0;
  // Serves the desktop while the program waits for a drive to complete a
  // command: the window answers the window manager, repaints, can be moved,
  // but no handler of the program runs. A timer that comes due ticks at the
  // next ProcessMessages or HandleMessage, once however long the wait was; a
  // click or key waits for it as well; a close request is refused. `pending`
  // is how long the command has been pending: from kShowBusyAfter on, the
  // toolkit shows that the program is busy and must not be interrupted, until
  // messages are processed again. Returns without waiting, with how long the
  // desktop can do without the next serve: a toolkit whose window system
  // queues what comes meanwhile and whose busy look needs no faster rhythm
  // asks for less, and every wake it spares is processor time a held command
  // no longer costs. The default does nothing and asks again after
  // kServeDesktopAgainAfter, as a toolkit with nothing on a screen needs.
  virtual std::chrono::milliseconds ServeDesktop(std::chrono::milliseconds pending);

  // The application's own top-level window as another copy of the program
  // sees it when it finds this one by its title. The default is a window that
  // is never minimised and does nothing when asked to come forward.
  virtual winapi::TopLevelWindow& ApplicationWindow();
  // Lets time pass without handling any message (a pause before looking
  // again for another copy's window). The default sleeps on the wall clock.
  virtual void Sleep(unsigned milliseconds);
};

}  // namespace vcl
