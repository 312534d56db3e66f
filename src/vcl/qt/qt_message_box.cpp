/*
 * Maps the toolkit's message-box flags onto a QMessageBox, runs it modally, and turns Qt's result
 * back into the toolkit's ID codes. The low four bits choose the buttons and the next four choose
 * the icon. Only MB_YESNO and the error and information icons differ from the defaults, which are
 * a single OK button and no icon.
 */
#include "vcl/qt/qt_message_box.h"

#include <QWidget>

#include "vcl/toolkit.h"

namespace vcl {

namespace {
constexpr unsigned kButtonMask = 0x0F;
constexpr unsigned kIconMask = 0xF0;
}  // namespace

QMessageBox::Icon MessageBoxIcon(unsigned flags) {
  // Masking first means the button bits can never change the icon that is chosen.
  switch (flags & kIconMask) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons MessageBoxButtons(unsigned flags) {
  if ((flags & kButtonMask) == MB_YESNO) return QMessageBox::Yes | QMessageBox::No;
  return QMessageBox::Ok;
}

QString MessageBoxTitle(const char* caption) {
  return caption != nullptr ? QString::fromStdString(caption) : QStringLiteral("Error");
}

int ShowMessageBox(QWidget* owner, bool stayOnTop, const std::string& text, const char* caption,
                   unsigned flags) {
  QMessageBox box(MessageBoxIcon(flags), MessageBoxTitle(caption), QString::fromStdString(text),
                  MessageBoxButtons(flags), owner);
  // Plain text keeps a message that happens to contain markup from being rendered as rich text.
  box.setTextFormat(Qt::PlainText);
  const bool yesNo = (flags & kButtonMask) == MB_YESNO;
  if (yesNo) {
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  }
  // Over an always-on-top window the box must stay on top as well, or it
  // would open behind the window that waits for it.
  if (stayOnTop) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = box.exec();
  // A box without Yes/No always answers IDOK, however it was closed.
  if (!yesNo) return IDOK;
  return result == QMessageBox::Yes ? IDYES : IDNO;
}

}  // namespace vcl
