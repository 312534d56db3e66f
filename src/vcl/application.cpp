/*
 * Owns the program's forms and passes the message loop, message pump, desktop serving and message
 * boxes on to the toolkit. Constructing it makes it the process's Application. HandleEvent turns a
 * handler's exceptions into error boxes so that the loop goes on.
 */
#include "vcl/application.h"

#include "vcl/form.h"

namespace vcl {

TApplication* Application = nullptr;

TApplication::TApplication(Toolkit& toolkit) : toolkit_(toolkit) { Application = this; }

TApplication::~TApplication() {
  // Another copy must not find a window that is going away.
  titleRegistration_.reset();
  // Forms are destroyed in the reverse order of adoption, so the main form goes last.
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) delete *it;
  forms_.clear();
  mainForm_ = nullptr;
  // Clears the global only if it still names this object.
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  // The old registration is dropped first; an empty title leaves the window unregistered.
  titleRegistration_.reset();
  if (!title_.empty()) {
    titleRegistration_ = winapi::Sys().RegisterTopLevelWindow(title_, toolkit_.ApplicationWindow());
  }
  toolkit_.TitleChanged(*this);
}

void TApplication::AdoptForm(TForm* form) {
  forms_.push_back(form);
  if (mainForm_ == nullptr) mainForm_ = form;
}

void TApplication::Run() {
  // With no form created, Run returns at once without entering the toolkit's loop.
  if (mainForm_ == nullptr) return;
  mainForm_->Visible = true;
  toolkit_.Run(mainForm_);
}

void TApplication::Terminate() { terminated_ = true; }

void TApplication::ProcessMessages() { toolkit_.ProcessMessages(); }

void TApplication::HandleMessage() { toolkit_.HandleMessage(); }

std::chrono::milliseconds TApplication::ServeDesktop(std::chrono::milliseconds pending) {
  return toolkit_.ServeDesktop(pending);
}

int TApplication::MessageBox(const std::string& text, const char* caption, unsigned flags) {
  return toolkit_.MessageBox(text, caption, flags);
}

void TApplication::ShowException(const Exception& e) {
  MessageBox(e.Message(), title_.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Halt&) {
    throw;
  } catch (const Exception& e) {
    ShowException(e);
  } catch (const std::exception& e) {
    ShowException(Exception(e.what()));
  } catch (...) {
    ShowException(Exception("An unexpected error occurred."));
  }
}

}  // namespace vcl
