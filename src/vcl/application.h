// TApplication: the application object of the component layer.
#pragma once

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vcl/toolkit.h"

namespace vcl {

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
  explicit TApplication(Toolkit& toolkit);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize();

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // Creates a form of class T owned by the application. `ref` is set before T's
  // constructor runs, so the constructor can reach the form through it. The
  // first form created becomes the main form.
  template <class T>
  void CreateForm(T*& ref);

  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ProcessMessages();
  void HandleMessage();
  int MessageBox(const std::string& text, const char* caption, unsigned flags);
  void ShowException(const Exception& e);

  TForm* MainForm() const { return mainForm_; }
  Toolkit& Kit() const { return toolkit_; }

 private:
  void AdoptForm(TForm* form);

  Toolkit& toolkit_;
  std::string title_;
  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
  std::vector<TForm*> forms_;
};

// The application of the process; null until one is created.
extern TApplication* Application;

}  // namespace vcl
