#include "vcl/terminal/terminal_toolkit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/terminal/window_text.h"
#include "vcl/timer.h"

namespace vcl {

namespace {

// While a command is pending nothing typed is acted on (keys are kept for
// later and Ctrl+C is refused), so a serve needs only to keep the terminal's
// input from piling up, redraw on Ctrl+L or a resize and step the spinner
// (four frames a second): a tenth of a second is quick to a person. At the
// general rhythm these wakes were most of what a held command cost a slow
// machine's processor.
constexpr std::chrono::milliseconds kTerminalServeEvery{100};

const char* AnswerName(int answer) {
  switch (answer) {
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "OK";
  }
}

}  // namespace

TerminalToolkit::TerminalToolkit(int inputFd, int outputFd)
    : inputFd_(inputFd),
      rawInput_(inputFd),
      screen_(outputFd, ::isatty(outputFd) != 0),
      resizeWatch_(screen_.Terminal(), [this] { Redraw(); }) {
  input_ = std::make_unique<QSocketNotifier>(inputFd, QSocketNotifier::Read);
  QObject::connect(input_.get(), &QSocketNotifier::activated, input_.get(), [this] { ReadInput(); });
}

TerminalToolkit::~TerminalToolkit() { screen_.Finish(); }

TForm* TerminalToolkit::MainForm() const { return Application != nullptr ? Application->MainForm() : nullptr; }

// ---- components -------------------------------------------------------------

void TerminalToolkit::ComponentCreated(TComponent& component) {
  if (auto* timer = dynamic_cast<TTimer*>(&component)) timers_.Add(*timer);
}

void TerminalToolkit::ComponentChanged(TComponent& component) {
  // Controls are drawn from their components whenever the loop comes round;
  // only timers have something of their own to follow.
  timers_.Changed(component);
}

void TerminalToolkit::ComponentDestroyed(TComponent& component) { timers_.Remove(component); }


void TerminalToolkit::TitleChanged(TApplication& /*application*/) {}

// ---- keys ---------------------------------------------------------------------

void TerminalToolkit::ReadInput() {
  char chunk[256];
  const ssize_t n = ::read(inputFd_, chunk, sizeof chunk);
  if (n > 0) {
    for (const Key& key : decoder_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)))) keys_.push_back(key);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input (or a terminal that went away): nobody can type any more.
  for (const Key& key : decoder_.Finish()) keys_.push_back(key);
  input_->setEnabled(false);
  inputEnded_ = true;
}

void TerminalToolkit::DispatchKeys() {
  while (!keys_.empty()) {
    const Key key = keys_.front();
    keys_.pop_front();
    if (!boxes_.empty()) {
      OpenBox& box = *boxes_.back();
      AnswerBox(box, key);
      if (box.answer != 0) return;
      continue;
    }
    WindowKey(key);
  }
  // Once input has ended, the window is asked to close once, as a person
  // leaving would close it; while a run holds the window, that is refused
  // and the run ends the program itself.
  if (inputEnded_ && boxes_.empty() && !closeAskedAtEnd_ && windowShown_) {
    closeAskedAtEnd_ = true;
    if (TForm* form = MainForm(); form != nullptr && form->HasCloseBox() && !Application->Terminated()) {
      Application->HandleEvent([form] { form->Close(); });
    }
  }
}

void TerminalToolkit::AnswerBox(OpenBox& box, const Key& key) {
  const bool escape = key.kind == KeyKind::Escape || key.kind == KeyKind::Interrupt;
  const char c = key.kind == KeyKind::Character ? static_cast<char>(key.character | 0x20) : 0;
  if (box.yesNo) {
    // Enter takes the default button, Yes; Escape answers No, as in the Qt toolkit.
    if (key.kind == KeyKind::Enter || c == 'y') box.answer = IDYES;
    if (escape || c == 'n') box.answer = IDNO;
  } else if (key.kind == KeyKind::Enter || escape || c == 'o' || key.character == ' ') {
    box.answer = IDOK;
  }
  if (key.kind == KeyKind::Redraw) screen_.ShowMessageBox(box.lines);
}

void TerminalToolkit::WindowKey(const Key& key) {
  TForm* form = MainForm();
  if (form == nullptr || !form->Visible() || Application->Terminated()) return;
  switch (key.kind) {
    case KeyKind::Redraw:
      screen_.Invalidate();
      return;
    case KeyKind::Up:
      MoveSelection(-1);
      return;
    case KeyKind::Down:
      MoveSelection(+1);
      return;
    case KeyKind::Interrupt:
      if (form->HasCloseBox()) Application->HandleEvent([form] { form->Close(); });
      return;
    case KeyKind::Character:
      break;
    default:
      return;
  }
  // The keys are worked out from the window as it stands now, so a button
  // that was disabled in the meantime takes no key.
  const WindowText window = DescribeWindow(*form);
  const char typed = static_cast<char>(key.character >= 'A' && key.character <= 'Z' ? key.character | 0x20 : key.character);
  for (const KeyBinding& binding : window.keys) {
    if (binding.key != typed) continue;
    switch (binding.action) {
      case KeyBinding::Action::Click: {
        TControl* control = binding.control;
        Application->HandleEvent([control] { control->Click(); });
        break;
      }
      case KeyBinding::Action::PickLine: {
        auto* list = static_cast<TComboBox*>(binding.control);
        const int line = binding.line;
        Application->HandleEvent([list, line] { list->PickLine(line); });
        break;
      }
      case KeyBinding::Action::Close:
        Application->HandleEvent([form] { form->Close(); });
        break;
    }
    return;
  }
}

void TerminalToolkit::MoveSelection(int step) {
  TForm* form = MainForm();
  for (const KeyBinding& binding : DescribeWindow(*form).keys) {
    if (binding.action != KeyBinding::Action::PickLine) continue;
    auto* list = static_cast<TComboBox*>(binding.control);
    const int next = list->ItemIndex() + step;
    if (next >= 0 && next < list->Items->Count()) Application->HandleEvent([list, next] { list->PickLine(next); });
    return;
  }
}

// ---- the application window, as another copy sees it ----------------------

void TerminalToolkit::RaiseLastActivePopup() {
  screen_.Bell();
  if (!boxes_.empty()) {
    screen_.ShowMessageBox(boxes_.back()->lines);
  } else {
    screen_.Invalidate();
  }
}

std::string TerminalToolkit::LastActivePopupCaption() {
  if (!boxes_.empty()) return boxes_.back()->caption;
  TForm* form = MainForm();
  return form != nullptr ? form->Caption() : std::string();
}

// ---- messages ---------------------------------------------------------------

void TerminalToolkit::Refresh() {
  if (!boxes_.empty()) return;  // the window waits behind the box
  TForm* form = MainForm();
  if (form == nullptr || !form->Visible() || Application->Terminated()) return;
  windowShown_ = true;
  WindowText window = DescribeWindow(*form);
  if (busyFrame_ >= 0) {
    static constexpr char kSpinner[] = {'|', '/', '-', '\\'};
    for (auto& line : window.progress) (line += ' ') += kSpinner[busyFrame_ % 4];
  }
  screen_.ShowWindow(window);
}

void TerminalToolkit::Redraw() {
  screen_.Invalidate();
  if (!boxes_.empty()) {
    screen_.ShowMessageBox(boxes_.back()->lines);
  } else {
    Refresh();
  }
}

std::chrono::milliseconds TerminalToolkit::ServeDesktop(std::chrono::milliseconds pending) {
  if (serving_) return kTerminalServeEvery;
  serving_ = true;
  timers_.Hold(true);
  // Keys typed now are read and kept; a resize redraws at once.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  timers_.Hold(false);
  serving_ = false;
  // Ctrl+L redraws now; Ctrl+C asks to close, which no command may be cut
  // short by: it is refused, as a close box would be.
  bool redraw = false;
  std::erase_if(keys_, [&redraw](const Key& key) {
    if (key.kind == KeyKind::Redraw) redraw = true;
    return key.kind == KeyKind::Redraw || key.kind == KeyKind::Interrupt;
  });
  if (redraw) Redraw();
  // A spinner on a terminal only: into a pipe every turn would be a line.
  if (pending >= kShowBusyAfter && screen_.Terminal() && boxes_.empty()) {
    const int frame = static_cast<int>(pending / std::chrono::milliseconds(250));
    if (frame != busyFrame_) {
      busyFrame_ = frame;
      Refresh();
    }
  }
  return kTerminalServeEvery;
}

void TerminalToolkit::EndServing() {
  if (busyFrame_ >= 0) busyFrame_ = -1;  // the next Refresh draws the line without it
  timers_.DeliverOwedTicks();
}

int TerminalToolkit::MessageBox(const std::string& text, const char* caption, unsigned flags) {
  OpenBox box;
  box.lines = DescribeMessageBox(text, caption, flags);
  box.caption = caption != nullptr ? caption : "Error";
  box.yesNo = (flags & 0x0Fu) == MB_YESNO;
  EndServing();
  Refresh();  // the window as it stood when the box came up stays above it
  screen_.ShowMessageBox(box.lines);
  boxes_.push_back(&box);
  try {
    // While the box is open the window takes no key, but its timers keep
    // ticking: the loop goes on dispatching them.
    for (;;) {
      DispatchKeys();
      if (box.answer != 0) break;
      if (inputEnded_ && keys_.empty()) {
        // Nobody can answer: the box takes the answer of Escape, the one that
        // starts nothing.
        box.answer = box.yesNo ? IDNO : IDOK;
        box.answeredAtEnd = true;
        break;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
  } catch (...) {
    boxes_.pop_back();
    throw;
  }
  boxes_.pop_back();
  screen_.Say(std::string("-> ") + AnswerName(box.answer) + (box.answeredAtEnd ? " (input has ended)" : ""));
  return box.answer;
}

void TerminalToolkit::ProcessMessages() {
  EndServing();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  DispatchKeys();
  Refresh();
}

void TerminalToolkit::HandleMessage() {
  EndServing();
  Refresh();
  if (keys_.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  DispatchKeys();
  Refresh();
}

void TerminalToolkit::Run(TForm* /*mainForm*/) {
  // Once the program ends, the window is not drawn again: keys it would name
  // no longer act.
  while (!Application->Terminated()) HandleMessage();
  screen_.Finish();
}

void TerminalToolkit::Sleep(unsigned milliseconds) { QThread::msleep(milliseconds); }

}  // namespace vcl
