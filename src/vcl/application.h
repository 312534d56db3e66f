// TApplication: the application object of the component layer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vcl/toolkit.h"

namespace vcl {

class TComponent;
class TForm;

// The component layer's exception class: what the entry's error box catches.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class TApplication {
 public:
  // The application shows everything through the toolkit; it does not own it.
  // Constructing it makes it the process's Application; destroying it destroys
  // its forms and clears Application again.
  explicit TApplication(Toolkit& toolkit);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize();

  const std::string& Title() const { return title_; }
  // Setting a title makes the application's window findable under it by
  // another copy of the program (FindWindowA).
  void SetTitle(const std::string& title);

  // Creates a form of class T owned by the application. `ref` is set before T's
  // constructor runs, so the constructor can reach the form through it. The
  // first form created becomes the main form. If the constructor throws, `ref`
  // is null again and the exception goes on.
  template <class T>
  void CreateForm(T*& ref);

  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ProcessMessages();
  void HandleMessage();
  // Lets the window answer the desktop while a command is pending, running
  // none of the program's handlers (Toolkit::ServeDesktop).
  // The time the desktop can do without the next serve.
  std::chrono::milliseconds ServeDesktop(std::chrono::milliseconds pending);
  int MessageBox(const std::string& text, const char* caption, unsigned flags);
  // The error box: the exception's message, the application title as caption,
  // an error icon and an OK button.
  void ShowException(const Exception& e);

  // Runs one event handler the way the message loop does: an exception it
  // raises is shown with ShowException and the loop goes on. Toolkits deliver
  // every click, pick, close and tick through this.
  void HandleEvent(const std::function<void()>& handler);

  TForm* MainForm() const { return mainForm_; }
  Toolkit& Kit() const { return toolkit_; }

 private:
  void AdoptForm(TForm* form);

  Toolkit& toolkit_;
  std::string title_;
  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
  std::vector<TForm*> forms_;
  std::unique_ptr<winapi::TitleRegistration> titleRegistration_;
};

// The application of the process; null until one is created.
extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& ref) {
  // Storage first, so that the variable names the form while its constructor
  // runs.
  void* storage = ::operator new(sizeof(T));
  T* form = static_cast<T*>(storage);
  ref = form;
  try {
    ::new (storage) T(static_cast<TComponent*>(nullptr));
  } catch (...) {
    ref = nullptr;
    ::operator delete(storage);
    throw;
  }
  AdoptForm(form);
}

}  // namespace vcl
