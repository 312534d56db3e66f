// A small program on the terminal toolkit for the tests that drive it through
// a pseudo-terminal or a pipe. What it learns it prints after the toolkit is
// gone, one "result ..." line each.
//
//   ask <flags>         a message box "Continue?\nSecond line", caption
//                       "Burnkit " (trailing blank), with those flags;
//                       prints "result answer=<n>"
//   window              a form "Probe" with a list of three lines, a button Go
//                       (a box says which line is selected), a disabled button
//                       Stop and a close box; prints "result line=<n>" at the end
//   progress <ms>       a form whose progress bar (0..60) moves 6 per tick of a
//                       timer of <ms>; at 60 a box "Done", then the end
//   ticks <n> <ms>      a form with a timer of <ms> that ends the program on its
//                       n-th tick; prints "result ticks=<n> wall-us=<w> cpu-us=<c>",
//                       the wall and processor time from the first tick to the
//                       last (the start of the process counts in neither)
#include <QCoreApplication>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "vcl/terminal/terminal_toolkit.h"
#include "vcl/vcl.h"

namespace {

using namespace vcl;

std::string result;

class ProbeForm : public TForm {
 public:
  explicit ProbeForm(TComponent* owner) : TForm(owner) {
    Caption = "Probe";
    ClientWidth = 300;
    ClientHeight = 200;
  }
};

int Ask(unsigned flags) {
  TerminalToolkit toolkit(STDIN_FILENO, STDOUT_FILENO);
  TApplication application(toolkit);
  const int answer = application.MessageBox("Continue?\nSecond line", "Burnkit ", flags);
  result = "answer=" + std::to_string(answer);
  return 0;
}

int Window() {
  TerminalToolkit toolkit(STDIN_FILENO, STDOUT_FILENO);
  TApplication application(toolkit);
  ProbeForm* form = nullptr;
  application.CreateForm(form);
  auto* list = new TComboBox(form);
  list->Parent = form;
  list->SetBounds(10, 10, 200, 21);
  list->Style = csDropDownList;
  for (const char* line : {"first drive", "second drive", "third drive"}) list->Items->Add(line);
  list->ItemIndex = 0;
  list->OnChange = [list](TObject*) { result = "line=" + std::to_string(list->ItemIndex()); };
  auto* go = new TButton(form);
  go->Parent = form;
  go->SetBounds(10, 50, 80, 30);
  go->Caption = "Go";
  go->OnClick = [list](TObject*) {
    Application->MessageBox("Selected line " + std::to_string(list->ItemIndex() + 1), "Probe", MB_OK);
  };
  auto* stop = new TButton(form);
  stop->Parent = form;
  stop->SetBounds(100, 50, 80, 30);
  stop->Caption = "Stop";
  stop->Enabled = false;
  stop->OnClick = [](TObject*) { result = "stop clicked"; };
  form->OnClose = [](TObject*, TCloseAction&) { Application->Terminate(); };
  application.Run();
  return 0;
}

int Progress(unsigned interval) {
  TerminalToolkit toolkit(STDIN_FILENO, STDOUT_FILENO);
  TApplication application(toolkit);
  ProbeForm* form = nullptr;
  application.CreateForm(form);
  auto* bar = new TProgressBar(form);
  bar->Parent = form;
  bar->SetBounds(10, 100, 200, 18);
  bar->Max = 60;
  auto* timer = new TTimer(form);
  timer->Interval = interval;
  timer->OnTimer = [bar, timer](TObject*) {
    bar->Position = bar->Position + 6;
    if (bar->Position < 60) return;
    timer->Enabled = false;
    Application->MessageBox("Done", "Probe", MB_OK);
    Application->Terminate();
  };
  application.Run();
  result = "position=" + std::to_string(bar->Position());
  return 0;
}

// This process's processor time, user and system, in microseconds.
long long CpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

int Ticks(int count, unsigned interval) {
  TerminalToolkit toolkit(STDIN_FILENO, STDOUT_FILENO);
  TApplication application(toolkit);
  ProbeForm* form = nullptr;
  application.CreateForm(form);
  auto* timer = new TTimer(form);
  timer->Interval = interval;
  std::chrono::steady_clock::time_point firstTick;
  std::chrono::steady_clock::time_point lastTick;
  long long firstCpu = 0;
  long long lastCpu = 0;
  timer->OnTimer = [&, timer, count](TObject*) {
    timer->Tag = timer->Tag + 1;
    if (timer->Tag == 1) {
      firstTick = std::chrono::steady_clock::now();
      firstCpu = CpuMicroseconds();
    }
    if (timer->Tag != count) return;
    lastTick = std::chrono::steady_clock::now();
    lastCpu = CpuMicroseconds();
    Application->Terminate();
  };
  application.Run();
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(lastTick - firstTick).count();
  result = "ticks=" + std::to_string(timer->Tag()) + " wall-us=" + std::to_string(wall) +
           " cpu-us=" + std::to_string(lastCpu - firstCpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QCoreApplication qt(argc, argv);
  const std::string mode = argv[1];
  int code = 2;
  if (mode == "ask" && argc == 3) code = Ask(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)));
  if (mode == "window") code = Window();
  if (mode == "progress" && argc == 3) code = Progress(static_cast<unsigned>(std::atoi(argv[2])));
  if (mode == "ticks" && argc == 4) code = Ticks(std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])));
  std::printf("result %s\n", result.c_str());
  return code;
}
