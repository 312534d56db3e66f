#include "app/entry.h"

#include <exception>
#include <string>

#include "app/form1.h"
#include "app/single_instance.h"
#include "vcl/application.h"
#include "winapi/winapi.h"

namespace burnkit {

namespace {

constexpr char kUnexpectedError[] = "An unexpected error occurred. The program ends.";

// The error box for an exception that escaped; a failure to show it ends the
// program quietly all the same. A toolkit's Halt is not an error of the
// program and goes on to whoever runs it.
void ShowFatal(vcl::TApplication& application, const std::string& message) {
  try {
    application.ShowException(vcl::Exception(message));
  } catch (const vcl::Halt&) {
    throw;
  } catch (...) {
  }
}

// The start lock as this copy's claim to run.
class HeldStart final : public StartClaim {
 public:
  StartLock lock;
};

// Lets time pass on the wall clock and nothing else: the single-instance
// check before any toolkit exists uses only Sleep, which the base class
// provides. Nothing is shown with it.
class NoWindowsYet final : public vcl::Toolkit {
 public:
  void ComponentCreated(vcl::TComponent&) override {}
  void ComponentChanged(vcl::TComponent&) override {}
  void ComponentDestroyed(vcl::TComponent&) override {}
  void TitleChanged(vcl::TApplication&) override {}
  int MessageBox(const std::string&, const char*, unsigned) override { return vcl::IDOK; }
  void ProcessMessages() override {}
  void HandleMessage() override {}
  void Run(vcl::TForm*) override {}
};

}  // namespace

StartOutcome ClaimStart(vcl::Toolkit& toolkit) {
  // The lock outlives the application, and with it the title: a start that
  // falls between the two finds the lock held and no title, waits until the
  // lock is free and then runs itself.
  auto claim = std::make_unique<HeldStart>();
  StartOutcome outcome;
  switch (TakeTheStart(toolkit, claim->lock)) {
    case StartDecision::Run: outcome.claim = std::move(claim); break;
    case StartDecision::GiveWay: outcome.exitCode = 0; break;
    case StartDecision::Unguarded: outcome.exitCode = kNoStartLock; break;
  }
  return outcome;
}

StartOutcome ClaimStart() {
  NoWindowsYet pause;
  return ClaimStart(pause);
}

int RunProgram(vcl::Toolkit& toolkit) {
  const StartOutcome start = ClaimStart(toolkit);
  if (start.claim == nullptr) return start.exitCode;
  return RunApplication(toolkit);
}

int RunApplication(vcl::Toolkit& toolkit) {
  vcl::TApplication application(toolkit);
  try {
    application.Initialize();
    application.SetTitle(kApplicationTitle);
    application.CreateForm(Form1);
    application.Run();
  } catch (const vcl::Halt&) {
    throw;
  } catch (const vcl::Exception& e) {
    ShowFatal(application, e.Message());
  } catch (const std::exception& e) {
    // Any other error the library reports (out of memory, say) is shown the
    // same way: the program must end with a message, never crash.
    ShowFatal(application, e.what());
  } catch (...) {
    ShowFatal(application, kUnexpectedError);
  }
  return 0;
}

}  // namespace burnkit
