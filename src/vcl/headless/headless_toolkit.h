// The headless toolkit: runs the program with no display on a virtual clock,
// with a scripted user. Timers fire when the virtual clock reaches their due
// time, so ten seconds of waiting cost microseconds. Anything the script did
// not foresee — a message box without a scripted answer, a wait that nothing
// can end, virtual time running past its limit — fails the run with a clear
// text: the toolkit records it and throws Halt, and throws Halt again from
// every later call, so the run ends promptly even through code that catches
// everything.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "vcl/headless/script.h"
#include "vcl/headless/window_state.h"
#include "vcl/toolkit.h"

namespace vcl {

class TTimer;

struct HeadlessOptions {
  // Virtual time past which the run fails (an endless loop with a running
  // timer would otherwise never end).
  std::int64_t timeLimitMs = 60 * 60 * 1000;
  // ProcessMessages calls at one moment of virtual time past which the run
  // fails: a loop that spins on ProcessMessages waiting for a tick never ends
  // here, since only waiting (HandleMessage) moves the clock.
  std::uint64_t spinLimit = 1'000'000;
  // Virtual time that passes each time the program serves the desktop while
  // a command is pending (ServeDesktop), so that a test can let the timers
  // come due and the person act while a drive holds a command. 0: the clock
  // stands still while a command is pending.
  std::int64_t msPerServe = 0;
};

struct MessageBoxRecord {
  std::string text;
  Caption caption;  // nullopt: the program passed a null caption
  unsigned flags = 0;
  int answer = 0;
  std::int64_t shownAtMs = 0;
  std::int64_t answeredAtMs = 0;
  WindowState window;  // the main form as it stood when the box came up
};

struct UserActionRecord {
  std::int64_t atMs = 0;
  std::string action;
  bool delivered = false;  // false: the control was hidden or disabled, or the close box absent
};

struct PropertyChange {
  std::int64_t atMs = 0;
  std::string component;
  std::string property;
  std::string value;
};

class HeadlessToolkit : public Toolkit, private winapi::TopLevelWindow {
 public:
  explicit HeadlessToolkit(HeadlessOptions options = {});
  ~HeadlessToolkit() override;

  // The script.
  void Expect(ScriptedAnswer answer);
  void Schedule(ScriptedAction action);
  // Whether the application window counts as minimised for another copy.
  void SetMinimized(bool minimized) { minimized_ = minimized; }
  // Runs `hook` whenever a component of that class ("TTimer", "TLabel"; every
  // form counts as "TForm" while it is being made) is
  // created; it may throw, as a real toolkit that cannot create a window does.
  void OnCreate(std::string className, std::function<void()> hook);

  // What happened.
  std::int64_t Now() const { return nowMs_; }
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return boxes_; }
  const std::vector<UserActionRecord>& UserActions() const { return actions_; }
  const std::vector<PropertyChange>& Changes() const { return changes_; }
  std::uint64_t ProcessMessagesCount() const { return processMessagesCount_; }
  std::uint64_t HandleMessageCount() const { return handleMessageCount_; }
  // How often the desktop was served while a command was pending, and how
  // often a command showed the program as busy (kShowBusyAfter).
  std::uint64_t ServeDesktopCount() const { return serveDesktopCount_; }
  int BusyShownCount() const { return busyShownCount_; }
  bool Busy() const { return busy_; }
  const std::string& Title() const { return title_; }
  bool MainFormShown() const { return mainFormShown_; }
  int FormsCreated() const { return formsCreated_; }
  // The main form when the message loop ended; empty if it never ran.
  const std::optional<WindowState>& FinalWindow() const { return finalWindow_; }
  // The main form now (exists == false when there is none).
  WindowState Window() const;
  // Script items never used: answers no box asked for, actions never due.
  std::vector<std::string> UnusedScript() const;
  int RestoreCount() const { return restoreCount_; }
  int RaiseCount() const { return raiseCount_; }
  // The component of that name on the main form (or anywhere), or null.
  TComponent* Find(const std::string& name) const;

  // Toolkit
  void ComponentCreated(TComponent& component) override;
  void ComponentChanged(TComponent& component) override;
  void PropertyChanged(TComponent& component, const char* property) override;
  void ComponentDestroyed(TComponent& component) override;
  void TitleChanged(TApplication& application) override;
  int MessageBox(const std::string& text, const char* caption, unsigned flags) override;
  void ProcessMessages() override;
  void HandleMessage() override;
  void Run(TForm* mainForm) override;
  // Runs no handler: timers that come due tick at the next ProcessMessages
  // or HandleMessage (once each), clicks and picks wait for it too, a close
  // request is refused; test steps (CallAt) due by now run.
  std::chrono::milliseconds ServeDesktop(std::chrono::milliseconds pending) override;
  winapi::TopLevelWindow& ApplicationWindow() override { return *this; }
  void Sleep(unsigned milliseconds) override;

 private:
  struct TimerSlot {
    TTimer* timer = nullptr;
    bool running = false;
    unsigned interval = 0;
    std::int64_t dueMs = 0;
  };
  struct PendingAction {
    ScriptedAction action;
    bool done = false;
  };
  struct Event {
    std::int64_t atMs = 0;
    TimerSlot* timer = nullptr;
    PendingAction* action = nullptr;
  };

  // TopLevelWindow
  bool IsMinimized() override { return minimized_; }
  void Restore() override;
  void RaiseLastActivePopup() override;

  [[noreturn]] void Fail(const std::string& reason);
  void ThrowIfFailed() const;
  void AdvanceTo(std::int64_t atMs);
  void UpdateTimer(TimerSlot& slot);
  std::optional<Event> NextEvent(bool timersOnly);
  void Dispatch(const Event& event);
  void Perform(PendingAction& pending);
  // Test steps (CallAt) due by now; they run even while the program sleeps.
  void RunDueCalls();
  bool UserCanAct() const;
  // In the main loop, between handlers, with nothing else scripted left.
  bool AtRest(const PendingAction& closing) const;
  TForm* MainForm() const;

  HeadlessOptions options_;
  std::int64_t nowMs_ = 0;
  std::string failure_;
  std::vector<ScriptedAnswer> answers_;
  std::vector<bool> answerUsed_;
  std::list<PendingAction> pending_;
  std::vector<TComponent*> live_;
  std::list<TimerSlot> timers_;
  std::vector<MessageBoxRecord> boxes_;
  std::vector<UserActionRecord> actions_;
  std::vector<PropertyChange> changes_;
  std::optional<WindowState> finalWindow_;
  std::string title_;
  std::uint64_t processMessagesCount_ = 0;
  std::uint64_t handleMessageCount_ = 0;
  std::uint64_t spinsAtThisMoment_ = 0;
  std::uint64_t serveDesktopCount_ = 0;
  int busyShownCount_ = 0;
  bool busy_ = false;
  bool serving_ = false;  // since the last ProcessMessages or HandleMessage
  std::int64_t servingSinceMs_ = 0;
  int modalDepth_ = 0;
  bool inRun_ = false;
  int handlerDepth_ = 0;  // events being dispatched, one inside another
  bool mainFormShown_ = false;
  bool minimized_ = false;
  int restoreCount_ = 0;
  int formsCreated_ = 0;
  TForm* firstForm_ = nullptr;  // the main form to be, while it is being built
  std::vector<std::pair<std::string, std::function<void()>>> createHooks_;
  int raiseCount_ = 0;
};

}  // namespace vcl
