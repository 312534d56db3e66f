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

}  // namespace

int RunProgram(vcl::Toolkit& toolkit) {
  // The lock outlives the application below, and with it the title: a start
  // that falls between the two finds the lock held and no title, waits until
  // the lock is free and then runs itself.
  StartLock lock;
  if (!TakeTheStart(toolkit, lock)) return 0;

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
