/*
 * Plays the program against a virtual clock and a scripted person. Components report to it as they
 * are made, changed and destroyed, which fills live_, timers_ and the change log. Each wait
 * (ProcessMessages, HandleMessage, Run, and the loop inside MessageBox) asks NextEvent for the
 * earliest running timer or scripted action. Dispatch then moves the clock to that event and ticks
 * the timer or performs the action through Application->HandleEvent. Fail keeps the first failure
 * and throws Halt, and every entry point rethrows it through ThrowIfFailed.
 */
#include "vcl/headless/headless_toolkit.h"

#include <algorithm>
#include <cstdio>

#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/timer.h"

namespace vcl {

namespace {

std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%02X", value);
  return buffer;
}

bool AnswerFits(int answer, unsigned flags) {
  // The low four bits of the flags select the button set; only the yes/no set accepts something
  // other than IDOK.
  if ((flags & 0x0Fu) == MB_YESNO) return answer == IDYES || answer == IDNO;
  return answer == IDOK;
}

}  // namespace

HeadlessToolkit::HeadlessToolkit(HeadlessOptions options) : options_(options) {}

HeadlessToolkit::~HeadlessToolkit() = default;

// answers_ and answerUsed_ grow together, so an index into one names the same answer in the other.
void HeadlessToolkit::Expect(ScriptedAnswer answer) {
  answers_.push_back(std::move(answer));
  answerUsed_.push_back(false);
}

void HeadlessToolkit::Schedule(ScriptedAction action) { pending_.push_back({std::move(action), false}); }

TForm* HeadlessToolkit::MainForm() const {
  // While the first form is being built the application has no main form yet;
  // that form is the one a message box of its constructor stands over.
  TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
  return main != nullptr ? main : firstForm_;
}

WindowState HeadlessToolkit::Window() const {
  const TForm* form = MainForm();
  return form != nullptr ? CaptureWindow(*form) : WindowState{};
}

std::vector<std::string> HeadlessToolkit::UnusedScript() const {
  std::vector<std::string> unused;
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    if (!answerUsed_[i]) unused.push_back("answer to " + DescribeBox(answers_[i].text, answers_[i].caption));
  }
  for (const auto& p : pending_) {
    if (!p.done) unused.push_back(Describe(p.action));
  }
  return unused;
}

TComponent* HeadlessToolkit::Find(const std::string& name) const {
  TComponent* elsewhere = nullptr;
  // A match owned by the main form wins; otherwise the first match in creation order.
  for (TComponent* c : live_) {
    if (c->Name() != name) continue;
    if (MainForm() != nullptr && c->Owner() == MainForm()) return c;
    if (elsewhere == nullptr) elsewhere = c;
  }
  return elsewhere;
}

void HeadlessToolkit::Fail(const std::string& reason) {
  // Only the first reason is kept, so later failures rethrow it unchanged.
  if (failure_.empty()) failure_ = reason + " (virtual time " + std::to_string(nowMs_) + " ms)";
  throw Halt(failure_);
}

void HeadlessToolkit::ThrowIfFailed() const {
  if (!failure_.empty()) throw Halt(failure_);
}

void HeadlessToolkit::AdvanceTo(std::int64_t atMs) {
  // The clock never moves back; an earlier target is ignored.
  if (atMs <= nowMs_) return;
  if (atMs > options_.timeLimitMs) {
    // Pinned to the limit: with a limit of 3600000 and a target of 3600001, the failure reads at
    // 3600000 ms.
    nowMs_ = options_.timeLimitMs;
    Fail("virtual time limit of " + std::to_string(options_.timeLimitMs) +
         " ms reached: the program keeps waiting and never ends");
  }
  nowMs_ = atMs;
  // Time has passed, so the spin count for the new moment starts at zero.
  spinsAtThisMoment_ = 0;
}

// ---- components -------------------------------------------------------------

void HeadlessToolkit::OnCreate(std::string className, std::function<void()> hook) {
  createHooks_.emplace_back(std::move(className), std::move(hook));
}

void HeadlessToolkit::ComponentCreated(TComponent& component) {
  // Hooks run before the component is recorded, so one that throws leaves it out of live_ and
  // timers_.
  for (const auto& [className, hook] : createHooks_) {
    if (className == component.ClassName()) hook();
  }
  if (auto* form = dynamic_cast<TForm*>(&component)) {
    ++formsCreated_;
    if (firstForm_ == nullptr) firstForm_ = form;
  }
  live_.push_back(&component);
  if (auto* timer = dynamic_cast<TTimer*>(&component)) {
    // The slot starts as stopped, so UpdateTimer gives a running timer a fresh due time.
    timers_.push_back({timer, false, 0, 0});
    UpdateTimer(timers_.back());
  }
}

void HeadlessToolkit::ComponentChanged(TComponent& component) {
  for (auto& slot : timers_) {
    if (slot.timer == &component) UpdateTimer(slot);
  }
}

void HeadlessToolkit::PropertyChanged(TComponent& component, const char* property) {
  changes_.push_back({nowMs_, component.Name(), property, PropertyText(component, property)});
  ComponentChanged(component);
  // Set once the main form becomes visible, and never cleared.
  if (&component == MainForm() && std::string(property) == "Visible" && MainForm()->Visible()) {
    mainFormShown_ = true;
  }
}

void HeadlessToolkit::ComponentDestroyed(TComponent& component) {
  live_.erase(std::remove(live_.begin(), live_.end(), &component), live_.end());
  if (&component == firstForm_) firstForm_ = nullptr;
  // timers_ is a std::list, so removing one slot leaves pointers to the others valid.
  timers_.remove_if([&](const TimerSlot& slot) { return slot.timer == &component; });
}

void HeadlessToolkit::UpdateTimer(TimerSlot& slot) {
  // Switching a timer on, or changing its interval, starts a fresh interval;
  // anything else (its Tag, say) leaves the count where it is.
  const bool running = slot.timer->Running();
  const unsigned interval = slot.timer->Interval();
  // At 1000 ms, switching on a 500 ms timer makes it due at 1500; a later Tag write keeps 1500.
  if (running && (!slot.running || slot.interval != interval)) slot.dueMs = nowMs_ + interval;
  slot.running = running;
  slot.interval = interval;
}

void HeadlessToolkit::TitleChanged(TApplication& application) { title_ = application.Title(); }

// ---- the application window, as another copy sees it ----------------------

void HeadlessToolkit::Restore() {
  minimized_ = false;
  ++restoreCount_;
}

void HeadlessToolkit::RaiseLastActivePopup() { ++raiseCount_; }

// ---- messages ---------------------------------------------------------------

bool HeadlessToolkit::UserCanAct() const {
  const TForm* form = MainForm();
  return modalDepth_ == 0 && form != nullptr && form->Visible() && mainFormShown_;
}

std::optional<HeadlessToolkit::Event> HeadlessToolkit::NextEvent(bool timersOnly) {
  std::optional<Event> next;
  for (auto& slot : timers_) {
    if (!slot.running) continue;
    // Strict comparisons let the earlier slot win a tie, and a timer beats an action due at the
    // same moment.
    if (!next || slot.dueMs < next->atMs) next = Event{slot.dueMs, &slot, nullptr};
  }
  // Inside a message box, or before the person can reach the window, only timers count.
  if (timersOnly || !UserCanAct()) return next;
  for (auto& p : pending_) {
    if (p.done || (p.action.kind == ActionKind::CloseBoxAtRest && !AtRest(p))) continue;
    // An action whose time has passed is due now.
    const std::int64_t at = std::max(p.action.atMs, nowMs_);
    if (!next || at < next->atMs) next = Event{at, nullptr, &p};
  }
  return next;
}

bool HeadlessToolkit::AtRest(const PendingAction& closing) const {
  if (!inRun_ || handlerDepth_ != 0) return false;
  for (const auto& p : pending_) {
    if (!p.done && &p != &closing) return false;
  }
  return true;
}

void HeadlessToolkit::Dispatch(const Event& event) {
  AdvanceTo(event.atMs);
  // Counts nesting and undoes it even when a handler throws, so AtRest sees whether a handler is
  // running.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } inHandler(handlerDepth_);
  if (event.timer != nullptr) {
    TTimer* timer = event.timer->timer;
    // A timer overdue by more than an interval (the clock moved on while a
    // command was pending) ticks once and counts its next interval from now,
    // as a QTimer does.
    event.timer->dueMs += event.timer->interval;
    // Interval 100, due at 200, clock at 550: 300 is still past, so it becomes 650.
    if (event.timer->dueMs <= nowMs_) event.timer->dueMs = nowMs_ + event.timer->interval;
    Application->HandleEvent([timer] { timer->Tick(); });
  } else {
    Perform(*event.action);
  }
}

void HeadlessToolkit::Perform(PendingAction& pending) {
  pending.done = true;
  const ScriptedAction& action = pending.action;
  UserActionRecord record{nowMs_, Describe(action), false};
  switch (action.kind) {
    case ActionKind::Click: {
      auto* control = dynamic_cast<TControl*>(Find(action.target));
      if (control == nullptr) Fail("the script clicks '" + action.target + "', but the window has no such control");
      // Recorded even when undelivered, as a click that did nothing.
      record.delivered = control->CanTakeUserInput();
      actions_.push_back(record);
      if (record.delivered) Application->HandleEvent([control] { control->Click(); });
      return;
    }
    case ActionKind::Pick: {
      auto* combo = dynamic_cast<TComboBox*>(Find(action.target));
      if (combo == nullptr) Fail("the script picks in '" + action.target + "', but the window has no such list");
      if (action.line < 0 || action.line >= combo->Items->Count()) {
        Fail("the script picks line " + std::to_string(action.line) + " in '" + action.target + "', which has " +
             std::to_string(combo->Items->Count()) + " lines");
      }
      record.delivered = combo->CanTakeUserInput();
      actions_.push_back(record);
      const int line = action.line;
      if (record.delivered) Application->HandleEvent([combo, line] { combo->PickLine(line); });
      return;
    }
    case ActionKind::CloseBox:
    case ActionKind::CloseBoxAtRest: {
      TForm* form = MainForm();
      record.delivered = form != nullptr && form->HasCloseBox();
      actions_.push_back(record);
      if (record.delivered) Application->HandleEvent([form] { form->Close(); });
      return;
    }
    case ActionKind::Call:
      record.delivered = true;
      actions_.push_back(record);
      // Test steps run directly, outside HandleEvent.
      action.call();
      return;
  }
}

std::chrono::milliseconds HeadlessToolkit::ServeDesktop(std::chrono::milliseconds pending) {
  ThrowIfFailed();
  ++serveDesktopCount_;
  // The command has been pending for the wall time the wait measured and the
  // virtual time that serving let pass.
  if (!serving_) {
    serving_ = true;
    servingSinceMs_ = nowMs_;
  }
  // Virtual time since serving began adds to the measured wait: serving from 2000 while now is
  // 2300 adds 300 ms.
  pending += std::chrono::milliseconds(nowMs_ - servingSinceMs_);
  if (pending >= kShowBusyAfter && !busy_) {
    busy_ = true;
    ++busyShownCount_;
  }
  // With msPerServe 0 the clock stands still.
  AdvanceTo(nowMs_ + options_.msPerServe);
  for (auto& p : pending_) {
    // Due clicks and picks stay pending until the next message call.
    if (p.done || p.action.atMs > nowMs_) continue;
    if (p.action.kind == ActionKind::Call) {
      Perform(p);
    } else if (p.action.kind == ActionKind::CloseBox) {
      // Refused, as a close box that is not there: no handler runs now.
      p.done = true;
      actions_.push_back({nowMs_, Describe(p.action) + " while a command is pending", false});
    }
  }
  return kServeDesktopAgainAfter;
}

void HeadlessToolkit::ProcessMessages() {
  ThrowIfFailed();
  // Clearing serving_ makes the next ServeDesktop count its wait from a new start.
  busy_ = serving_ = false;
  ++processMessagesCount_;
  // Spins are counted per moment; AdvanceTo resets them.
  if (++spinsAtThisMoment_ > options_.spinLimit) {
    Fail("ProcessMessages was called " + std::to_string(options_.spinLimit) +
         " times without time passing: a loop spins on it waiting for something that only a wait "
         "(HandleMessage) can bring");
  }
  while (auto next = NextEvent(false)) {
    // Runs only events due now and never moves the clock.
    if (next->atMs > nowMs_) break;
    Dispatch(*next);
  }
}

void HeadlessToolkit::HandleMessage() {
  ThrowIfFailed();
  busy_ = serving_ = false;
  ++handleMessageCount_;
  const auto next = NextEvent(false);
  if (!next) {
    Fail(UserCanAct() ? "a wait that nothing can end: no timer is running and the script has no action left"
                      : "a wait that nothing can end: no timer is running and the window is not on the screen "
                        "for the person to act on");
  }
  Dispatch(*next);
}

void HeadlessToolkit::Run(TForm* mainForm) {
  ThrowIfFailed();
  if (mainForm != nullptr && mainForm->Visible()) mainFormShown_ = true;
  inRun_ = true;
  while (!Application->Terminated()) HandleMessage();
  inRun_ = false;
  // Snapshot of the main form as the loop ended.
  finalWindow_ = Window();
}

int HeadlessToolkit::MessageBox(const std::string& text, const char* caption, unsigned flags) {
  ThrowIfFailed();
  // A null caption is kept apart from any text, even an empty one.
  const Caption asked = caption != nullptr ? Caption(caption) : kNullCaption;
  std::size_t found = answers_.size();
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    // Takes the first unused match in Expect order, so answers with the same text and caption are
    // used in turn.
    if (!answerUsed_[i] && answers_[i].text == text && answers_[i].caption == asked) {
      found = i;
      break;
    }
  }
  if (found == answers_.size()) {
    Fail("unforeseen message box " + DescribeBox(text, asked) + ", flags " + Hex(flags));
  }
  const ScriptedAnswer answer = answers_[found];
  if (!AnswerFits(answer.answer, flags)) {
    Fail("the script answers " + std::to_string(answer.answer) + " to the message box " +
         DescribeBox(text, asked) + ", whose flags " + Hex(flags) + " offer no such button");
  }
  answerUsed_[found] = true;

  // Recorded as it comes up, so that boxes opened while it is open follow it.
  const std::size_t index = boxes_.size();
  // Recorded before its modal loop runs; the answer time is filled in once it closes.
  boxes_.push_back({text, asked, flags, answer.answer, nowMs_, nowMs_, Window()});
  const std::int64_t answerAt = nowMs_ + answer.afterMs;
  // While the box is open the person cannot reach the window, but its timers
  // keep ticking: the modal loop dispatches them.
  ++modalDepth_;
  try {
    while (auto next = NextEvent(true)) {
      // Timers due after the answer time wait, and the clock stops at answerAt.
      if (next->atMs > answerAt) break;
      Dispatch(*next);
    }
    AdvanceTo(answerAt);
  } catch (...) {
    // Keeps the depth right when Halt passes through.
    --modalDepth_;
    throw;
  }
  --modalDepth_;
  boxes_[index].answeredAtMs = nowMs_;
  return answer.answer;
}

void HeadlessToolkit::RunDueCalls() {
  for (auto& p : pending_) {
    // Only test steps run here; clicks, picks and close requests wait for a message call.
    if (!p.done && p.action.kind == ActionKind::Call && p.action.atMs <= nowMs_) Perform(p);
  }
}

void HeadlessToolkit::Sleep(unsigned milliseconds) {
  ThrowIfFailed();
  AdvanceTo(nowMs_ + milliseconds);
  RunDueCalls();
}

}  // namespace vcl
