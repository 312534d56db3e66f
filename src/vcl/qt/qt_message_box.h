// The application's message boxes as modal QMessageBoxes.
#pragma once

#include <QMessageBox>
#include <string>

class QWidget;

namespace vcl {

QMessageBox::Icon MessageBoxIcon(unsigned flags);
QMessageBox::StandardButtons MessageBoxButtons(unsigned flags);
// The title a box shows: its caption, or "Error" for a null caption as on the
// platform the program was written for.
QString MessageBoxTitle(const char* caption);

// Shows the box modally over `owner` (null: over no window) and returns IDOK,
// IDYES or IDNO. Escape or closing a Yes/No box answers No.
int ShowMessageBox(QWidget* owner, bool stayOnTop, const std::string& text, const char* caption,
                   unsigned flags);

}  // namespace vcl
