// The Qt widgets that stand for the component library's controls where Qt has
// no exact match: a form whose close box can be refused, a panel with a
// centred caption, and an edit box that reports clicks.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace vcl {

class FormWindow : public QWidget {
 public:
  // Decides whether a close request from the caption bar goes through.
  using CloseHandler = std::function<bool()>;
  explicit FormWindow(CloseHandler onClose);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CloseHandler onClose_;
};

// A raised panel whose caption sits centred beneath its child controls.
class PanelWidget : public QFrame {
 public:
  PanelWidget();
  void SetCaption(const QString& caption) { caption_->setText(caption); }
  QString Caption() const { return caption_->text(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* caption_;
};

class EditWidget : public QLineEdit {
 public:
  explicit EditWidget(std::function<void()> onClick);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onClick_;
};

}  // namespace vcl
