/*
 * Gives three Qt widgets their behaviour: a form window asks its handler before it closes, a
 * raised panel keeps its caption label filling its contents area, and a line edit calls back when
 * a left click is released inside it.
 */
#include "vcl/qt/qt_widgets.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <utility>

namespace vcl {

FormWindow::FormWindow(CloseHandler onClose) : onClose_(std::move(onClose)) {}

void FormWindow::closeEvent(QCloseEvent* event) {
  // With no handler set, or with one that returns false, the close is ignored and the window stays
  // open.
  if (onClose_ && onClose_()) {
    event->accept();
  } else {
    event->ignore();
  }
}

PanelWidget::PanelWidget() : caption_(new QLabel(this)) {
  // A panel is opaque: what lies beneath it (pCtrl over Panel1) stays hidden.
  setAutoFillBackground(true);
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setLineWidth(1);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setTextFormat(Qt::PlainText);
  caption_->lower();
}

void PanelWidget::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  caption_->setGeometry(contentsRect());
}

EditWidget::EditWidget(std::function<void()> onClick) : onClick_(std::move(onClick)) {}

void EditWidget::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
}

}  // namespace vcl
