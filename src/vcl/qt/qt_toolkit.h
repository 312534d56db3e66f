// The Qt toolkit: shows the components as Qt 6 widgets, runs their timers as
// QTimers and the message loop as Qt's event loop. A QApplication must exist
// for as long as the toolkit does.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <unordered_map>

#include "vcl/qtimer_slot.h"
#include "vcl/toolkit.h"

namespace vcl {

class TControl;

class QtToolkit : public Toolkit, private winapi::TopLevelWindow {
 public:
  QtToolkit();
  ~QtToolkit() override;

  // The widget that shows a control or form, or null (for tests and the
  // message boxes' owner).
  QWidget* Widget(const TComponent& component) const;
  QTimer* Timer(const TTimer& timer) const;

  void ComponentCreated(TComponent& component) override;
  void ComponentChanged(TComponent& component) override;
  void PropertyChanged(TComponent& component, const char* property) override;
  void ComponentDestroyed(TComponent& component) override;
  void TitleChanged(TApplication& application) override;
  int MessageBox(const std::string& text, const char* caption, unsigned flags) override;
  void ProcessMessages() override;
  void HandleMessage() override;
  void Run(TForm* mainForm) override;
  std::chrono::milliseconds ServeDesktop(std::chrono::milliseconds pending) override;
  winapi::TopLevelWindow& ApplicationWindow() override { return *this; }
  void Sleep(unsigned milliseconds) override;

 private:
  bool IsMinimized() override;
  void Restore() override;
  void RaiseLastActivePopup() override;
  std::string LastActivePopupCaption() override;
  QWidget* LastActivePopup() const;

  QWidget* CreateWidget(TComponent& component);
  void SyncForm(TForm& form, QWidget& widget);
  void SyncControl(TControl& control, QWidget& widget);
  void RebuildTabOrder(TForm& form);
  QWidget* MainWindow() const;
  // Back from serving the desktop to handling messages: the busy look goes
  // and the ticks that came due meanwhile are delivered.
  void EndServing();
  void ShowBusy();

  std::unordered_map<const TComponent*, QPointer<QWidget>> widgets_;
  QtTimers timers_;
  // Serving the desktop during a command, and whether it looks busy now.
  bool serving_ = false;
  bool busy_ = false;
  std::unordered_map<const TComponent*, bool> centred_;
};

}  // namespace vcl
