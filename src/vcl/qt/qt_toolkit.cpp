#include "vcl/qt/qt_toolkit.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/qt/qt_message_box.h"
#include "vcl/qt/qt_widgets.h"
#include "vcl/timer.h"

namespace vcl {

namespace {

QColor ToQColor(TColor color) { return QColor::fromRgb(ColorToRGB(color)); }

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// Negative heights are character heights in pixels: the pixel size Qt means.
// Positive ones are cell heights, which Qt has no separate notion of; they are
// taken as the pixel size too.
QFont ToQFont(const TFont& font) {
  QFont f(ToQString(font.Name()));
  const int height = font.Height();
  f.setPixelSize(std::max(1, height < 0 ? -height : height));
  f.setBold(font.Style().Contains(fsBold));
  f.setItalic(font.Style().Contains(fsItalic));
  f.setUnderline(font.Style().Contains(fsUnderline));
  f.setStrikeOut(font.Style().Contains(fsStrikeOut));
  return f;
}

Qt::WindowFlags FormFlags(const TForm& form) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  const TBorderIcons icons = form.BorderIcons();
  // Without the system menu the caption bar has no buttons at all.
  if (icons.Contains(biSystemMenu)) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
    const bool resizable = form.BorderStyle() == bsSizeable || form.BorderStyle() == bsSizeToolWin;
    if (icons.Contains(biMaximize) && resizable) flags |= Qt::WindowMaximizeButtonHint;
  }
  if (form.FormStyle() == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

// How often the window is served while a command is pending. Qt keeps what
// the window system sends meanwhile (the reader of the X connection is a
// thread of its own), so a serve every tenth of a second still answers the
// window manager's ping at once to a person and paints an uncovered window
// before the eye misses it. Once the window shows busy, every serve also
// repaints the moving bar, the dearest part of a serve: four steps a second,
// the rhythm of the terminal's spinner, still show a bar that moves, and the
// ping is still answered within a quarter of a second. At the general rhythm
// (kServeDesktopAgainAfter) these wakes and repaints were most of what a held
// command cost.
constexpr std::chrono::milliseconds kQtServeEvery{100};
constexpr std::chrono::milliseconds kQtBusyServeEvery{250};

bool IsTabProperty(const char* property) {
  return std::strcmp(property, "TabOrder") == 0 || std::strcmp(property, "TabStop") == 0 ||
         std::strcmp(property, "Parent") == 0;
}

}  // namespace

QtToolkit::QtToolkit() {
  // The program decides when it ends (EndApplication), not the last window.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

QtToolkit::~QtToolkit() {
  for (auto& [component, widget] : widgets_) delete widget.data();
}

QWidget* QtToolkit::Widget(const TComponent& component) const {
  const auto it = widgets_.find(&component);
  return it != widgets_.end() ? it->second.data() : nullptr;
}

QTimer* QtToolkit::Timer(const TTimer& timer) const { return timers_.Find(timer); }

QWidget* QtToolkit::MainWindow() const {
  return Application != nullptr && Application->MainForm() != nullptr ? Widget(*Application->MainForm()) : nullptr;
}

// ---- components -------------------------------------------------------------

QWidget* QtToolkit::CreateWidget(TComponent& component) {
  if (auto* form = dynamic_cast<TForm*>(&component)) {
    return new FormWindow([this, form] {
      // The close box exists only with the system menu; without it a close
      // request (Alt+F4, the window manager) is refused. While a command is
      // pending no handler may run: the request is refused too, and the
      // person can ask again once the drive has answered.
      if (!form->HasCloseBox() || serving_) return false;
      Application->HandleEvent([form] { form->Close(); });
      return !form->Visible() || Application->Terminated();
    });
  }
  if (dynamic_cast<TPanel*>(&component) != nullptr) return new PanelWidget;
  if (dynamic_cast<TLabel*>(&component) != nullptr) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    return label;
  }
  if (auto* button = dynamic_cast<TButtonControl*>(&component)) {
    auto* push = new QPushButton;
    QObject::connect(push, &QPushButton::clicked, push,
                     [button] { Application->HandleEvent([button] { button->Click(); }); });
    return push;
  }
  if (auto* edit = dynamic_cast<TEdit*>(&component)) {
    return new EditWidget([edit] { Application->HandleEvent([edit] { edit->Click(); }); });
  }
  if (auto* combo = dynamic_cast<TComboBox*>(&component)) {
    auto* box = new QComboBox;
    // activated: only a person's pick, never the program's own selection.
    QObject::connect(box, &QComboBox::activated, box,
                     [combo](int index) { Application->HandleEvent([combo, index] { combo->PickLine(index); }); });
    return box;
  }
  if (dynamic_cast<TProgressBar*>(&component) != nullptr) {
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    return bar;
  }
  return nullptr;
}

void QtToolkit::ComponentCreated(TComponent& component) {
  if (auto* timer = dynamic_cast<TTimer*>(&component)) {
    timers_.Add(*timer);
    return;
  }
  QWidget* widget = CreateWidget(component);
  if (widget == nullptr) return;
  widgets_[&component] = widget;
  ComponentChanged(component);
}

void QtToolkit::ComponentChanged(TComponent& component) {
  if (dynamic_cast<TTimer*>(&component) != nullptr) {
    timers_.Changed(component);
    return;
  }
  QWidget* widget = Widget(component);
  if (widget == nullptr) return;
  if (auto* form = dynamic_cast<TForm*>(&component)) {
    SyncForm(*form, *widget);
  } else if (auto* control = dynamic_cast<TControl*>(&component)) {
    SyncControl(*control, *widget);
  }
}

void QtToolkit::PropertyChanged(TComponent& component, const char* property) {
  ComponentChanged(component);
  if (!IsTabProperty(property)) return;
  if (auto* control = dynamic_cast<TControl*>(&component)) {
    if (TForm* form = control->ParentForm()) RebuildTabOrder(*form);
  }
}

void QtToolkit::ComponentDestroyed(TComponent& component) {
  timers_.Remove(component);
  centred_.erase(&component);
  const auto it = widgets_.find(&component);
  if (it == widgets_.end()) return;
  delete it->second.data();
  widgets_.erase(it);
}


void QtToolkit::SyncForm(TForm& form, QWidget& widget) {
  if (widget.windowTitle() != ToQString(form.Caption())) widget.setWindowTitle(ToQString(form.Caption()));

  const Qt::WindowFlags flags = FormFlags(form);
  if (widget.windowFlags() != flags) {
    // Qt hides a window whose flags change; put it back where it was.
    const bool wasVisible = widget.isVisible();
    const QPoint place = widget.pos();
    widget.setWindowFlags(flags);
    if (wasVisible) {
      widget.move(place);
      widget.show();
    }
  }

  const QSize client(form.ClientWidth(), form.ClientHeight());
  if (form.BorderStyle() == bsSizeable || form.BorderStyle() == bsSizeToolWin) {
    widget.setMinimumSize(0, 0);
    widget.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    widget.resize(client);
  } else if (widget.minimumSize() != client || widget.maximumSize() != client) {
    widget.setFixedSize(client);
  }

  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, ToQColor(form.Color()));
  palette.setColor(QPalette::Button, ToQColor(form.Color()));
  // The text colour holds for enabled controls only: a disabled button (the
  // locked window of a run) shows its caption greyed, as the platform's
  // GrayText #6D6D6D, so a person sees that it cannot be used.
  const QColor text = ToQColor(form.Font->Color());
  const QColor grayText(0x6D, 0x6D, 0x6D);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    palette.setColor(QPalette::Active, role, text);
    palette.setColor(QPalette::Inactive, role, text);
    palette.setColor(QPalette::Disabled, role, grayText);
  }
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
  const QFont font = ToQFont(*form.Font);
  if (widget.font() != font) widget.setFont(font);

  if (form.Visible() && !widget.isVisible()) {
    if (form.Position() == poScreenCenter && !centred_[&form]) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        widget.move(area.center() - QPoint(client.width() / 2, client.height() / 2));
      }
      centred_[&form] = true;
    } else if (form.Position() == poDesigned) {
      widget.move(form.Left(), form.Top());
    }
    widget.show();
    widget.raise();
    widget.activateWindow();
  } else if (!form.Visible() && widget.isVisible()) {
    widget.hide();
  }

  if (TControl* active = form.ActiveControl(); active != nullptr && form.Visible()) {
    if (QWidget* target = Widget(*active)) target->setFocus(Qt::OtherFocusReason);
  }
}

void QtToolkit::SyncControl(TControl& control, QWidget& widget) {
  QWidget* parent = control.Parent() != nullptr ? Widget(*control.Parent()) : nullptr;
  if (widget.parentWidget() != parent) {
    widget.setParent(parent);
    if (parent == nullptr) widget.hide();
  }
  const QRect bounds(control.Left(), control.Top(), control.Width(), control.Height());
  if (widget.geometry() != bounds) widget.setGeometry(bounds);
  if (widget.isEnabled() != control.Enabled()) widget.setEnabled(control.Enabled());
  if (control.ParentFont()) {
    if (widget.testAttribute(Qt::WA_SetFont)) widget.setFont(QFont());
  } else {
    const QFont font = ToQFont(*control.Font);
    if (widget.font() != font || !widget.testAttribute(Qt::WA_SetFont)) widget.setFont(font);
  }
  const QString caption = ToQString(control.Caption());

  if (auto* panel = dynamic_cast<PanelWidget*>(&widget)) {
    if (panel->Caption() != caption) panel->SetCaption(caption);
    widget.setFocusPolicy(Qt::NoFocus);
  } else if (auto* label = dynamic_cast<QLabel*>(&widget)) {
    if (label->text() != caption) label->setText(caption);
    widget.setFocusPolicy(Qt::NoFocus);
  } else if (auto* push = dynamic_cast<QPushButton*>(&widget)) {
    if (push->text() != caption) push->setText(caption);
    push->setFocusPolicy(control.TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
  } else if (auto* line = dynamic_cast<QLineEdit*>(&widget)) {
    const auto& edit = static_cast<const TEdit&>(control);
    if (line->text() != ToQString(edit.Text())) line->setText(ToQString(edit.Text()));
    line->setReadOnly(edit.ReadOnly());
    line->setFocusPolicy(edit.TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Base, ToQColor(edit.Color()));
    line->setPalette(palette);
  } else if (auto* box = dynamic_cast<QComboBox*>(&widget)) {
    const auto& combo = static_cast<const TComboBox&>(control);
    const QSignalBlocker quiet(box);
    QStringList lines;
    for (const auto& item : combo.Items->Lines()) lines << ToQString(item);
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    if (shown != lines) {
      box->clear();
      box->addItems(lines);
    }
    if (box->currentIndex() != combo.ItemIndex()) box->setCurrentIndex(combo.ItemIndex());
    box->setEditable(combo.Style() == csDropDown);
    box->setFocusPolicy(combo.TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, ToQColor(combo.Color()));
    box->setPalette(palette);
  } else if (auto* bar = dynamic_cast<QProgressBar*>(&widget)) {
    const auto& progress = static_cast<const TProgressBar&>(control);
    if (bar->minimum() != progress.Min() || bar->maximum() != progress.Max()) {
      bar->setRange(progress.Min(), progress.Max());
    }
    if (bar->value() != progress.Position()) bar->setValue(progress.Position());
    bar->setFocusPolicy(Qt::NoFocus);
  }

  if (parent != nullptr && widget.isVisibleTo(parent) != control.Visible()) widget.setVisible(control.Visible());
}

void QtToolkit::RebuildTabOrder(TForm& form) {
  // Tab visits the controls of each parent by their TabOrder (ties: the order
  // they were placed), entering a panel where the panel itself stands.
  std::vector<QWidget*> chain;
  const std::function<void(const TControl&)> visit = [&](const TControl& parent) {
    std::vector<TControl*> children = parent.Controls();
    std::stable_sort(children.begin(), children.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* child : children) {
      QWidget* widget = Widget(*child);
      if (widget != nullptr && child->TabStop()) chain.push_back(widget);
      visit(*child);
    }
  };
  visit(form);
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void QtToolkit::TitleChanged(TApplication& application) {
  // The title names the application, not a window: Qt's display name would be
  // appended to every window title, so it stays unset.
  (void)application;
}

// ---- the application window, as another copy sees it ----------------------

bool QtToolkit::IsMinimized() {
  QWidget* main = MainWindow();
  return main != nullptr && main->isMinimized();
}

void QtToolkit::Restore() {
  if (QWidget* main = MainWindow()) main->showNormal();
}

// The open message box when there is one, else the main window.
QWidget* QtToolkit::LastActivePopup() const {
  QWidget* target = QApplication::activeModalWidget();
  return target != nullptr ? target : MainWindow();
}

std::string QtToolkit::LastActivePopupCaption() {
  QWidget* target = LastActivePopup();
  return target != nullptr ? target->windowTitle().toStdString() : std::string();
}

void QtToolkit::RaiseLastActivePopup() {
  QWidget* target = LastActivePopup();
  if (target == nullptr) return;
  target->show();
  target->raise();
  target->activateWindow();
}

// ---- messages ---------------------------------------------------------------

int QtToolkit::MessageBox(const std::string& text, const char* caption, unsigned flags) {
  EndServing();
  QWidget* owner = MainWindow();
  const TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
  const bool stayOnTop = main != nullptr && main->FormStyle() == fsStayOnTop;
  return ShowMessageBox(owner != nullptr && owner->isVisible() ? owner : nullptr, stayOnTop, text, caption, flags);
}

void QtToolkit::ProcessMessages() {
  EndServing();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtToolkit::HandleMessage() {
  EndServing();
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The window manager's ping, exposure and repaints, a moved window: all that
// is not a person's input is handled; clicks and keys stay queued in Qt for
// the next ProcessMessages, as they would have waited in the plain wait.
// Timer ticks are held (QtTimers) and a close request refused (FormWindow).
// Qt's own timers (a style's animation) go on.
std::chrono::milliseconds QtToolkit::ServeDesktop(std::chrono::milliseconds pending) {
  if (serving_) return kQtServeEvery;  // nothing the desktop does can wait for a second command
  serving_ = true;
  timers_.Hold(true);
  if (pending >= kShowBusyAfter && !busy_) ShowBusy();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  timers_.Hold(false);
  serving_ = false;
  return busy_ ? kQtBusyServeEvery : kQtServeEvery;
}

// What a person expects of a firmware tool that is busy with the drive: the
// progress bar keeps moving (a bar that stands still for a minute looks hung)
// and the pointer says "wait" over the window. Nothing of the program's texts
// changes; the bar gets its range and position back when the command ends.
void QtToolkit::ShowBusy() {
  busy_ = true;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  for (const auto& [component, widget] : widgets_) {
    auto* bar = qobject_cast<QProgressBar*>(widget.data());
    if (bar != nullptr && bar->isVisible()) bar->setRange(0, 0);  // Qt's "busy" bar
  }
}

void QtToolkit::EndServing() {
  if (busy_) {
    busy_ = false;
    QGuiApplication::restoreOverrideCursor();
    for (const auto& [component, widget] : widgets_) {
      auto* bar = qobject_cast<QProgressBar*>(widget.data());
      const auto* progress = dynamic_cast<const TProgressBar*>(component);
      if (bar == nullptr || progress == nullptr) continue;
      bar->setRange(progress->Min(), progress->Max());
      bar->setValue(progress->Position());
    }
  }
  timers_.DeliverOwedTicks();
}

void QtToolkit::Run(TForm* mainForm) {
  if (mainForm != nullptr) ComponentChanged(*mainForm);
  while (!Application->Terminated()) HandleMessage();
}

void QtToolkit::Sleep(unsigned milliseconds) { QThread::msleep(milliseconds); }

}  // namespace vcl
