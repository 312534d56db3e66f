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

// The start lock, held for as long as this copy runs.
class StartLock {
 public:
  StartLock() : handle_(winapi::CreateMutexA(nullptr, winapi::FALSE, kStartLockName)) {
    // Without the lock (it could not be created) the title check alone
    // guards, as it always has.
    takenByOther_ = handle_ != nullptr && winapi::GetLastError() == winapi::ERROR_ALREADY_EXISTS;
  }
  ~StartLock() {
    if (handle_ != nullptr) winapi::CloseHandle(handle_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  bool TakenByOther() const { return takenByOther_; }

 private:
  winapi::HANDLE handle_;
  bool takenByOther_ = false;
};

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

}  // namespace

int RunProgram(vcl::Toolkit& toolkit) {
  // A running copy is found before this copy has a title of its own, so it
  // never finds itself.
  if (HandOverToRunningCopy()) return 0;

  // Two copies started at the same moment can both pass the look-up above;
  // the lock lets only one of them go on.
  const StartLock lock;
  if (lock.TakenByOther()) {
    HandOverToStartingCopy(toolkit);
    return 0;
  }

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
