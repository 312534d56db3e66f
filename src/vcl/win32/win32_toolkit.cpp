#include "vcl/win32/win32_toolkit.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/timer.h"
#include "vcl/types.h"
#include "vcl/win32/message_box_style.h"

// After every header of the component layer (see win32_toolkit.h): from here
// on MB_OK, IDYES, ... are the platform's macros, with the same values.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#undef MessageBox

namespace vcl {

namespace {

constexpr char kApplicationClass[] = "TApplication";
// Posted to the application window: bring the main window back from the
// task bar (another copy restored the application).
constexpr UINT kRestoreMainWindow = WM_APP + 1;
constexpr char kPanelClass[] = "TPanel";
// The drop-down list of a combo box: rows shown before it scrolls.
constexpr int kComboListRows = 8;
// The busy bar's step, in milliseconds.
constexpr unsigned kMarqueeStep = 30;

// 0x00RRGGBB (ColorToRGB) as the platform's 0x00BBGGRR.
COLORREF ToColorRef(TColor color) {
  const std::uint32_t rgb = ColorToRGB(color);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

unsigned StyleBits(const TFontStyles& style) {
  unsigned bits = 0;
  if (style.Contains(fsBold)) bits |= 1;
  if (style.Contains(fsItalic)) bits |= 2;
  if (style.Contains(fsUnderline)) bits |= 4;
  if (style.Contains(fsStrikeOut)) bits |= 8;
  return bits;
}

bool Sizeable(const TForm& form) { return form.BorderStyle() == bsSizeable || form.BorderStyle() == bsSizeToolWin; }

// The frame a form's border and icons ask for. Without the system menu the
// caption bar carries no buttons at all (no close, no minimise).
DWORD FormStyleBits(const TForm& form) {
  DWORD style = WS_CAPTION | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  const TBorderIcons icons = form.BorderIcons();
  if (icons.Contains(biSystemMenu)) {
    style |= WS_SYSMENU;
    if (icons.Contains(biMinimize)) style |= WS_MINIMIZEBOX;
    if (icons.Contains(biMaximize) && Sizeable(form)) style |= WS_MAXIMIZEBOX;
  }
  if (Sizeable(form)) style |= WS_THICKFRAME;
  return style;
}
constexpr DWORD kFormStyleMask = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;

LRESULT CALLBACK ToolkitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* kit = reinterpret_cast<Win32Toolkit*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    kit = static_cast<Win32Toolkit*>(create->lpCreateParams);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(kit));
  }
  if (kit != nullptr) {
    bool handled = false;
    const LRESULT result = kit->WindowMessage(window, message, wParam, lParam, handled);
    if (handled) return result;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// An edit box tells nobody that it was clicked: the click is read here.
LRESULT CALLBACK EditClickProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                               DWORD_PTR data) {
  const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message == WM_LBUTTONUP) {
    RECT client;
    GetClientRect(window, &client);
    const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (PtInRect(&client, at)) {
      bool handled = false;
      reinterpret_cast<Win32Toolkit*>(data)->WindowMessage(window, WM_APP, 0, 0, handled);
    }
  }
  return result;
}

void RegisterClassOnce(HINSTANCE instance, const char* name, UINT style) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExA(instance, name, &existing) != 0) return;
  WNDCLASSEXA cls{};
  cls.cbSize = sizeof cls;
  cls.style = style;
  cls.lpfnWndProc = &ToolkitWindowProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // The program's icon from its resources, where it has one.
  cls.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
  cls.hbrBackground = nullptr;  // painted in WM_ERASEBKGND with the component's colour
  cls.lpszClassName = name;
  RegisterClassExA(&cls);
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(std::max(0, length)) + 1, '\0');
  const int read = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(0, read)));
  return text;
}

void SetTextIfChanged(HWND window, const std::string& text) {
  if (WindowText(window) != text) SetWindowTextA(window, text.c_str());
}

// The window's place in its parent's client area.
RECT PlaceInParent(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace

// ---- life ---------------------------------------------------------------------

Win32Toolkit::Win32Toolkit(void* instance)
    : instance_(instance != nullptr ? instance : static_cast<void*>(GetModuleHandleA(nullptr))) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  const auto hinstance = static_cast<HINSTANCE>(instance_);
  RegisterClassOnce(hinstance, kApplicationClass, 0);
  RegisterClassOnce(hinstance, kPanelClass, CS_HREDRAW | CS_VREDRAW);
  // Hidden and without size: it only carries the title and owns the windows.
  // Until the application sets its title it carries the module's name, so a
  // copy that looks for the title never finds itself.
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = path;
  name = name.substr(name.find_last_of("\\/") + 1);
  name = name.substr(0, name.find_last_of('.'));
  appWindow_ = CreateWindowExA(0, kApplicationClass, name.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                               0, 0, 0, 0, nullptr, nullptr, hinstance, this);
}

Win32Toolkit::~Win32Toolkit() {
  EndServing();
  for (auto& [component, native] : natives_) {
    if (IsWindow(native.window)) DestroyWindow(native.window);
  }
  for (auto& [component, id] : timerIds_) KillTimer(appWindow_, id);
  if (appWindow_ != nullptr) DestroyWindow(appWindow_);
  for (auto& [key, font] : fonts_) DeleteObject(font);
  for (auto& [rgb, brush] : brushes_) DeleteObject(brush);
}

HWND__* Win32Toolkit::Window(const TComponent& component) const {
  const auto it = natives_.find(&component);
  return it != natives_.end() ? it->second.window : nullptr;
}

TComponent* Win32Toolkit::ComponentOf(HWND__* window) const {
  const auto it = components_.find(window);
  return it != components_.end() ? it->second : nullptr;
}

HWND__* Win32Toolkit::MainWindow() const {
  return Application != nullptr && Application->MainForm() != nullptr ? Window(*Application->MainForm()) : nullptr;
}

HFONT__* Win32Toolkit::Font(const std::string& name, int height, unsigned styleBits, unsigned charset) {
  const auto key = std::make_tuple(name, height, styleBits, charset);
  const auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  HFONT font = CreateFontA(height, 0, 0, 0, (styleBits & 1) != 0 ? FW_BOLD : FW_NORMAL, (styleBits & 2) != 0,
                           (styleBits & 4) != 0, (styleBits & 8) != 0, static_cast<BYTE>(charset), OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, name.c_str());
  fonts_[key] = font;
  return font;
}

HBRUSH__* Win32Toolkit::Brush(std::uint32_t rgb) {
  const auto it = brushes_.find(rgb);
  if (it != brushes_.end()) return it->second;
  HBRUSH brush = CreateSolidBrush(rgb);
  brushes_[rgb] = brush;
  return brush;
}

// ---- components ---------------------------------------------------------------

HWND__* Win32Toolkit::CreateNative(TComponent& component) {
  const auto hinstance = static_cast<HINSTANCE>(instance_);
  // A control is made before it has a parent: it waits in the hidden
  // application window until the program places it.
  HWND parking = appWindow_;
  const DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
  if (auto* form = dynamic_cast<TForm*>(&component)) {
    RegisterClassOnce(hinstance, form->ClassName(), 0);
    // Owned by the application window: it stays above it, goes with it, and
    // GetLastActivePopup on the application window finds it.
    return CreateWindowExA(WS_EX_APPWINDOW, form->ClassName(), "", FormStyleBits(*form), CW_USEDEFAULT, CW_USEDEFAULT,
                           100, 100, appWindow_, nullptr, hinstance, this);
  }
  if (dynamic_cast<TPanel*>(&component) != nullptr) {
    return CreateWindowExA(WS_EX_CONTROLPARENT, kPanelClass, "", child | WS_CLIPCHILDREN, 0, 0, 0, 0, parking, nullptr,
                           hinstance, this);
  }
  if (dynamic_cast<TLabel*>(&component) != nullptr) {
    // SS_NOPREFIX: an ampersand in a caption is text, not a mnemonic.
    return CreateWindowExA(0, "STATIC", "", child | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, parking, nullptr, hinstance,
                           nullptr);
  }
  if (dynamic_cast<TButtonControl*>(&component) != nullptr) {
    return CreateWindowExA(0, "BUTTON", "", child | BS_PUSHBUTTON, 0, 0, 0, 0, parking, nullptr, hinstance, nullptr);
  }
  if (dynamic_cast<TEdit*>(&component) != nullptr) {
    HWND edit = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", child | ES_AUTOHSCROLL, 0, 0, 0, 0, parking, nullptr,
                                hinstance, nullptr);
    SetWindowSubclass(edit, &EditClickProc, 1, reinterpret_cast<DWORD_PTR>(this));
    return edit;
  }
  if (auto* combo = dynamic_cast<TComboBox*>(&component)) {
    const DWORD kind = combo->Style() == csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
    natives_[&component].comboStyle = static_cast<int>(combo->Style());
    return CreateWindowExA(0, "COMBOBOX", "", child | kind | WS_VSCROLL | CBS_AUTOHSCROLL, 0, 0, 0, 0, parking, nullptr,
                           hinstance, nullptr);
  }
  if (dynamic_cast<TProgressBar*>(&component) != nullptr) {
    return CreateWindowExA(0, PROGRESS_CLASSA, "", child, 0, 0, 0, 0, parking, nullptr, hinstance, nullptr);
  }
  return nullptr;
}

void Win32Toolkit::ComponentCreated(TComponent& component) {
  if (dynamic_cast<TTimer*>(&component) != nullptr) {
    const std::uintptr_t id = nextTimerId_++;
    timerIds_[&component] = id;
    timerById_[id] = &component;
    SyncTimer(component);
    return;
  }
  HWND window = CreateNative(component);
  if (window == nullptr) {
    natives_.erase(&component);
    return;
  }
  Native& native = natives_[&component];
  native.window = window;
  native.sequence = nextSequence_++;
  components_[window] = &component;
  ComponentChanged(component);
}

void Win32Toolkit::ComponentChanged(TComponent& component) {
  if (dynamic_cast<TTimer*>(&component) != nullptr) {
    SyncTimer(component);
    return;
  }
  HWND window = Window(component);
  if (window == nullptr) return;
  if (auto* form = dynamic_cast<TForm*>(&component)) {
    SyncForm(*form, window);
  } else if (auto* control = dynamic_cast<TControl*>(&component)) {
    SyncControl(*control, window);
  }
}

void Win32Toolkit::PropertyChanged(TComponent& component, const char* property) {
  ComponentChanged(component);
  // A form's font reaches the controls that follow it.
  if (std::strncmp(property, "Font.", 5) == 0) {
    if (auto* control = dynamic_cast<TControl*>(&component)) {
      const std::function<void(const TControl&)> refresh = [&](const TControl& parent) {
        for (TControl* childControl : parent.Controls()) {
          if (childControl->ParentFont()) ComponentChanged(*childControl);
          refresh(*childControl);
        }
      };
      refresh(*control);
    }
  }
}

void Win32Toolkit::ComponentDestroyed(TComponent& component) {
  centred_.erase(&component);
  if (const auto id = timerIds_.find(&component); id != timerIds_.end()) {
    KillTimer(appWindow_, id->second);
    timerById_.erase(id->second);
    timerIds_.erase(id);
    timers_.erase(&component);
    return;
  }
  const auto it = natives_.find(&component);
  if (it == natives_.end()) return;
  HWND window = it->second.window;
  components_.erase(window);
  natives_.erase(it);
  if (IsWindow(window)) DestroyWindow(window);
}

void Win32Toolkit::SyncTimer(TComponent& component) {
  const auto& timer = static_cast<const TTimer&>(component);
  TimerSlot& slot = timers_[&component];
  const UINT_PTR id = timerIds_[&component];
  const bool nowRunning = timer.Running();
  const unsigned nowInterval = timer.Interval();
  // Switching on or a new interval starts a fresh interval (SetTimer on a
  // running id starts it again); a write that changes neither does not.
  if (nowRunning && (!slot.running || slot.interval != nowInterval)) {
    SetTimer(appWindow_, id, nowInterval, nullptr);
  } else if (!nowRunning && slot.running) {
    KillTimer(appWindow_, id);
  }
  slot.running = nowRunning;
  slot.interval = nowInterval;
}

void Win32Toolkit::SyncForm(TForm& form, HWND__* window) {
  SetTextIfChanged(window, form.Caption());

  const DWORD wanted = FormStyleBits(form);
  const auto style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if ((style & kFormStyleMask) != (wanted & kFormStyleMask)) {
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>((style & ~kFormStyleMask) | wanted));
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The design gives the client area; the frame comes on top of it.
  RECT outer{0, 0, form.ClientWidth(), form.ClientHeight()};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  RECT now;
  GetWindowRect(window, &now);
  if (now.right - now.left != width || now.bottom - now.top != height) {
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  const bool topmost = form.FormStyle() == fsStayOnTop;
  if (((GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) != topmost) {
    SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  Native& native = natives_[&form];
  const bool visible = IsWindowVisible(window) != 0;
  if (form.Visible() && !visible) {
    if (form.Position() == poScreenCenter && !centred_[&form]) {
      RECT area;
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
      const int left = area.left + (area.right - area.left - width) / 2;
      const int top = area.top + (area.bottom - area.top - height) / 2;
      SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      centred_[&form] = true;
    } else if (form.Position() == poDesigned && !native.shown) {
      SetWindowPos(window, nullptr, form.Left(), form.Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    native.shown = true;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
  } else if (!form.Visible() && visible) {
    ShowWindow(window, SW_HIDE);
  }
  InvalidateRect(window, nullptr, TRUE);

  if (TControl* active = form.ActiveControl(); active != nullptr && form.Visible()) {
    if (HWND target = Window(*active); target != nullptr && IsWindowVisible(target) && IsWindowEnabled(target)) {
      SetFocus(target);
    }
  }
}

void Win32Toolkit::SyncControl(TControl& control, HWND__* window) {
  Native& native = natives_[&control];

  // A combo box's kind of list is fixed when it is made: a change makes it anew.
  if (auto* combo = dynamic_cast<TComboBox*>(&control);
      combo != nullptr && native.comboStyle != static_cast<int>(combo->Style())) {
    components_.erase(window);
    DestroyWindow(window);
    native.window = nullptr;
    native.items.clear();
    native.font = nullptr;
    window = CreateNative(control);
    native.window = window;
    components_[window] = &control;
  }

  HWND parent = control.Parent() != nullptr ? Window(*control.Parent()) : nullptr;
  if (parent == nullptr) parent = appWindow_;
  if (GetParent(window) != parent) {
    SetParent(window, parent);
    if (control.Parent() != nullptr) RestackChildren(*control.Parent());
  }

  // A combo box's window reaches down over its list; the box itself is as
  // high as its selection field, set apart.
  const bool isCombo = dynamic_cast<TComboBox*>(&control) != nullptr;
  const int height = isCombo ? control.Height() + kComboListRows * static_cast<TComboBox&>(control).ItemHeight() + 2
                             : control.Height();
  const RECT place = PlaceInParent(window);
  const int shownHeight = isCombo ? native.placedHeight : place.bottom - place.top;
  if (place.left != control.Left() || place.top != control.Top() || place.right - place.left != control.Width() ||
      shownHeight != height) {
    MoveWindow(window, control.Left(), control.Top(), control.Width(), height, TRUE);
    native.placedHeight = height;
  }

  const BOOL enabled = control.Enabled() ? TRUE : FALSE;
  if ((IsWindowEnabled(window) != 0) != control.Enabled()) EnableWindow(window, enabled);

  const TFont& font = control.EffectiveFont();
  HFONT hfont = Font(font.Name(), font.Height(), StyleBits(font.Style()), font.Charset());
  if (native.font != hfont) {
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), TRUE);
    native.font = hfont;
  }

  auto style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const DWORD tabStop = control.TabStop() ? WS_TABSTOP : 0;
  if ((style & WS_TABSTOP) != tabStop) {
    style = (style & ~static_cast<DWORD>(WS_TABSTOP)) | tabStop;
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
  }

  if (dynamic_cast<TPanel*>(&control) != nullptr) {
    if (WindowText(window) != control.Caption()) {
      SetWindowTextA(window, control.Caption().c_str());
      InvalidateRect(window, nullptr, TRUE);
    }
  } else if (dynamic_cast<TLabel*>(&control) != nullptr || dynamic_cast<TButtonControl*>(&control) != nullptr) {
    SetTextIfChanged(window, control.Caption());
  } else if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    SetTextIfChanged(window, edit->Text());
    if (((style & ES_READONLY) != 0) != edit->ReadOnly()) SendMessageA(window, EM_SETREADONLY, edit->ReadOnly(), 0);
    InvalidateRect(window, nullptr, TRUE);
  } else if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
    const std::vector<std::string>& lines = combo->Items->Lines();
    if (native.items != lines) {
      SendMessageA(window, CB_RESETCONTENT, 0, 0);
      for (const std::string& line : lines) SendMessageA(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      native.items = lines;
    }
    // The selection field as high as the design's box, frame included.
    const int fieldHeight = std::max(1, control.Height() - 6);
    if (SendMessageA(window, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0) != fieldHeight) {
      SendMessageA(window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), fieldHeight);
    }
    if (SendMessageA(window, CB_GETITEMHEIGHT, 0, 0) != combo->ItemHeight()) {
      SendMessageA(window, CB_SETITEMHEIGHT, 0, combo->ItemHeight());
    }
    if (SendMessageA(window, CB_GETCURSEL, 0, 0) != combo->ItemIndex()) {
      SendMessageA(window, CB_SETCURSEL, static_cast<WPARAM>(combo->ItemIndex()), 0);
    }
  } else if (auto* progress = dynamic_cast<TProgressBar*>(&control)) {
    // While the busy bar runs, the range and position wait for its end.
    if (!busy_) {
      SendMessageA(window, PBM_SETRANGE32, static_cast<WPARAM>(progress->Min()), progress->Max());
      SendMessageA(window, PBM_SETPOS, static_cast<WPARAM>(progress->Position()), 0);
    }
  }

  const bool shown = (style & WS_VISIBLE) != 0;
  if (shown != control.Visible()) ShowWindow(window, control.Visible() ? SW_SHOWNA : SW_HIDE);
}

// Later controls lie above earlier ones: the order they were made.
void Win32Toolkit::RestackChildren(const TControl& parent) {
  std::vector<const Native*> children;
  for (const TControl* childControl : parent.Controls()) {
    const auto it = natives_.find(childControl);
    if (it != natives_.end() && it->second.window != nullptr) children.push_back(&it->second);
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const Native* a, const Native* b) { return a->sequence < b->sequence; });
  for (const Native* child : children) {
    SetWindowPos(child->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void Win32Toolkit::TitleChanged(TApplication& application) { TakeTitle(application.Title()); }

void Win32Toolkit::TakeTitle(const std::string& title) {
  if (appWindow_ != nullptr) SetWindowTextA(appWindow_, title.c_str());
}

// ---- the window's messages ----------------------------------------------------

std::intptr_t Win32Toolkit::WindowMessage(HWND__* window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                          bool& handled) {
  handled = true;
  switch (message) {
    case WM_APP: {  // a click on an edit box (EditClickProc)
      if (auto* edit = dynamic_cast<TEdit*>(ComponentOf(window)); edit != nullptr && Application != nullptr) {
        Application->HandleEvent([edit] { edit->Click(); });
      }
      return 0;
    }
    case WM_COMMAND: {
      auto* source = ComponentOf(reinterpret_cast<HWND>(lParam));
      if (source == nullptr || Application == nullptr) return 0;
      const unsigned code = HIWORD(wParam);
      if (auto* button = dynamic_cast<TButtonControl*>(source); button != nullptr && code == BN_CLICKED) {
        Application->HandleEvent([button] { button->Click(); });
      } else if (auto* combo = dynamic_cast<TComboBox*>(source); combo != nullptr && code == CBN_SELCHANGE) {
        // Only a person's pick: the program's own CB_SETCURSEL says nothing.
        const auto index = static_cast<int>(SendMessageA(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0));
        Application->HandleEvent([combo, index] { combo->PickLine(index); });
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      auto* control = dynamic_cast<TControl*>(ComponentOf(reinterpret_cast<HWND>(lParam)));
      if (control == nullptr) break;
      // An edit box has its own colour; a label shows its parent's.
      TColor back = control->Color();
      if (dynamic_cast<TEdit*>(control) == nullptr && control->Parent() != nullptr) back = control->Parent()->Color();
      auto dc = reinterpret_cast<HDC>(wParam);
      const TFont& font = control->EffectiveFont();
      SetTextColor(dc, control->EffectivelyEnabled() ? ToColorRef(font.Color()) : GetSysColor(COLOR_GRAYTEXT));
      SetBkColor(dc, ToColorRef(back));
      return reinterpret_cast<std::intptr_t>(Brush(ToColorRef(back)));
    }
    case WM_ERASEBKGND: {
      auto* control = dynamic_cast<TControl*>(ComponentOf(window));
      if (control == nullptr) break;
      RECT client;
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, Brush(ToColorRef(control->Color())));
      return 1;
    }
    case WM_PAINT: {
      auto* panel = dynamic_cast<TPanel*>(ComponentOf(window));
      if (panel == nullptr) break;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      // A raised bevel one pixel wide, the caption centred beneath the
      // panel's own controls.
      DrawEdge(dc, &client, BDR_RAISEDINNER, BF_RECT);
      const TFont& font = panel->EffectiveFont();
      HGDIOBJ old = SelectObject(dc, Font(font.Name(), font.Height(), StyleBits(font.Style()), font.Charset()));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, ToColorRef(font.Color()));
      const std::string caption = panel->Caption();
      DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &client,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      SelectObject(dc, old);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SETCURSOR:
      if (!busy_) break;
      SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
      return TRUE;
    case WM_CLOSE: {
      auto* form = dynamic_cast<TForm*>(ComponentOf(window));
      if (form == nullptr) {
        // The application window: closing it means closing the main form.
        if (window == appWindow_ && MainWindow() != nullptr) PostMessageA(MainWindow(), WM_CLOSE, 0, 0);
        return 0;
      }
      // The close box exists only with the system menu; without it a close
      // request (Alt+F4, the window manager) is refused. While a command is
      // pending no handler may run: refused too.
      if (!form->HasCloseBox() || serving_ || Application == nullptr) return 0;
      Application->HandleEvent([form] { form->Close(); });
      return 0;
    }
    case WM_SIZE:
      // The application window stands for the program as another copy sees
      // it: it is minimised exactly while the main window is. Only the style
      // bit is set: the window itself stays hidden.
      if (window == MainWindow() && (wParam == SIZE_MINIMIZED || wParam == SIZE_RESTORED)) {
        const auto style = static_cast<DWORD>(GetWindowLongA(appWindow_, GWL_STYLE));
        const DWORD wanted = wParam == SIZE_MINIMIZED ? (style | WS_MINIMIZE) : (style & ~static_cast<DWORD>(WS_MINIMIZE));
        if (wanted != style) SetWindowLongA(appWindow_, GWL_STYLE, static_cast<LONG>(wanted));
      }
      break;
    case WM_WINDOWPOSCHANGING:
      // Another copy restores the application (ShowWindow SW_RESTORE on the
      // window it found by the title): the application window stays hidden
      // and the main window comes back instead.
      if (window == appWindow_) {
        auto* place = reinterpret_cast<WINDOWPOS*>(lParam);
        if ((place->flags & SWP_SHOWWINDOW) != 0) {
          place->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
          PostMessageA(appWindow_, kRestoreMainWindow, 0, 0);
        }
        return 0;
      }
      break;
    case kRestoreMainWindow:
      if (HWND main = MainWindow(); window == appWindow_ && main != nullptr && IsIconic(main) != 0) {
        ShowWindow(main, SW_RESTORE);
      }
      return 0;
    case WM_ACTIVATE: {
      auto* form = dynamic_cast<TForm*>(ComponentOf(window));
      if (form == nullptr) break;
      // Brought forward while minimised (another copy's SetForegroundWindow):
      // it comes back to its place as well.
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) != 0) {
        ShowWindow(window, SW_RESTORE);
        return 0;
      }
      // Leaving the window (a message box opens): the control that had the
      // focus gets it back when the window is active again.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus) != 0) natives_[form].lastFocus = focus;
      }
      break;
    }
    case WM_SETFOCUS: {
      // The window itself takes no keys: the focus goes on to the control
      // that had it last, or the first that Tab reaches.
      auto* form = dynamic_cast<TForm*>(ComponentOf(window));
      if (form == nullptr) break;
      HWND target = natives_[form].lastFocus;
      if (target == nullptr || IsWindow(target) == 0 || IsChild(window, target) == 0 || IsWindowVisible(target) == 0 ||
          IsWindowEnabled(target) == 0) {
        const std::vector<TControl*> chain = TabChain(*form);
        target = chain.empty() ? nullptr : Window(*chain.front());
      }
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case WM_TIMER: {
      if (window != appWindow_) break;
      const auto it = timerById_.find(static_cast<std::uintptr_t>(wParam));
      if (it == timerById_.end() || Application == nullptr) return 0;
      auto* timer = static_cast<TTimer*>(it->second);
      // A tick already queued when the timer was stopped is dropped.
      if (timer->Running()) Application->HandleEvent([timer] { timer->Tick(); });
      return 0;
    }
    default: break;
  }
  handled = false;
  return 0;
}

// ---- the application window, as another copy sees it ----------------------

bool Win32Toolkit::IsMinimized() {
  HWND main = MainWindow();
  return IsIconic(appWindow_) != 0 || (main != nullptr && IsIconic(main) != 0);
}

void Win32Toolkit::Restore() {
  HWND main = MainWindow();
  if (main != nullptr && IsIconic(main) != 0) ShowWindow(main, SW_RESTORE);
}

namespace {
HWND LastPopupOf(HWND application, HWND main) {
  HWND popup = GetLastActivePopup(application);
  if ((popup == nullptr || popup == application) && main != nullptr) popup = main;
  return popup;
}
}  // namespace

void Win32Toolkit::RaiseLastActivePopup() {
  HWND popup = LastPopupOf(appWindow_, MainWindow());
  if (popup == nullptr) return;
  if (IsIconic(popup) != 0) ShowWindow(popup, SW_RESTORE);
  SetForegroundWindow(popup);
}

std::string Win32Toolkit::LastActivePopupCaption() {
  HWND popup = LastPopupOf(appWindow_, MainWindow());
  return popup != nullptr ? WindowText(popup) : std::string();
}

// ---- messages -----------------------------------------------------------------

namespace {

struct DisabledWindows {
  HWND except;
  std::vector<HWND> windows;
};

BOOL CALLBACK DisableOne(HWND window, LPARAM data) {
  auto* disabled = reinterpret_cast<DisabledWindows*>(data);
  if (window != disabled->except && IsWindowVisible(window) != 0 && IsWindowEnabled(window) != 0) {
    EnableWindow(window, FALSE);
    disabled->windows.push_back(window);
  }
  return TRUE;
}

}  // namespace

int Win32Toolkit::MessageBox(const std::string& text, const char* caption, unsigned flags) {
  EndServing();
  const TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
  const bool stayOnTop = main != nullptr && main->FormStyle() == fsStayOnTop;
  // The box belongs to the application window, as every box of the program
  // does; the program's windows take no input while it is open.
  HWND active = GetActiveWindow();
  DisabledWindows disabled{appWindow_, {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled));
  const std::string title = MessageBoxTitle(caption);
  const int result = MessageBoxA(appWindow_, text.c_str(), title.c_str(), MessageBoxStyle(flags, stayOnTop));
  for (HWND window : disabled.windows) {
    if (IsWindow(window) != 0) EnableWindow(window, TRUE);
  }
  if (active != nullptr && IsWindow(active) != 0 && IsWindowVisible(active) != 0) SetActiveWindow(active);
  return MessageBoxAnswer(flags, result);
}

// The controls that Tab visits, in order: by their TabOrder (ties: the order
// they were placed), entering a panel where the panel itself stands. Only
// controls a person can use take part.
std::vector<TControl*> Win32Toolkit::TabChain(const TForm& form) const {
  std::vector<TControl*> chain;
  const std::function<void(const TControl&)> visit = [&](const TControl& parent) {
    std::vector<TControl*> children = parent.Controls();
    std::stable_sort(children.begin(), children.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* childControl : children) {
      if (childControl->TabStop() && childControl->CanTakeUserInput() && Window(*childControl) != nullptr) {
        chain.push_back(childControl);
      }
      visit(*childControl);
    }
  };
  visit(form);
  return chain;
}

// Tab moves the focus to the next control of the chain, Shift+Tab back.
bool Win32Toolkit::MoveFocusByTab(HWND__* focus, bool backwards) {
  auto* control = dynamic_cast<TControl*>(ComponentOf(focus));
  if (control == nullptr) return false;
  TForm* form = dynamic_cast<TForm*>(control);
  if (form == nullptr) form = control->ParentForm();
  if (form == nullptr) return false;
  const std::vector<TControl*> chain = TabChain(*form);
  if (chain.empty()) return false;
  const auto at = std::find(chain.begin(), chain.end(), control);
  std::size_t next = 0;
  if (at == chain.end()) {
    next = backwards ? chain.size() - 1 : 0;
  } else {
    const auto index = static_cast<std::size_t>(at - chain.begin());
    next = backwards ? (index + chain.size() - 1) % chain.size() : (index + 1) % chain.size();
  }
  SetFocus(Window(*chain[next]));
  return true;
}

void Win32Toolkit::Dispatch(void* raw) {
  MSG& msg = *static_cast<MSG*>(raw);
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && MoveFocusByTab(msg.hwnd, GetKeyState(VK_SHIFT) < 0)) {
    return;
  }
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

void Win32Toolkit::ProcessMessages() {
  EndServing();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
    if (msg.message == WM_QUIT) {
      if (Application != nullptr) Application->Terminate();
      return;
    }
    Dispatch(&msg);
  }
}

void Win32Toolkit::HandleMessage() {
  EndServing();
  MSG msg;
  // Blocks in the system until a message comes: a click, a key, a tick.
  const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
  if (got == 0 || got == -1) {
    if (Application != nullptr) Application->Terminate();
    return;
  }
  Dispatch(&msg);
}

void Win32Toolkit::Run(TForm* mainForm) {
  if (mainForm != nullptr) ComponentChanged(*mainForm);
  while (Application != nullptr && !Application->Terminated()) HandleMessage();
}

// The serve rhythm while a command is pending: what another window or the
// system sends is answered within a tenth of a second, well inside the five
// seconds after which the desktop calls a window hung, and the busy bar
// still moves; a serve every few milliseconds only spent the processor.
constexpr std::chrono::milliseconds kWin32ServeEvery{100};

// What reaches the window while a command is pending: the messages other
// windows and the system send (handled inside PeekMessage, as is Wine's
// answer to the desktop's ping), and repaints. Clicks, keys, close requests
// and the program's ticks stay queued for the next ProcessMessages; the
// system keeps one WM_TIMER per timer however long the wait, so a timer that
// came due ticks once.
std::chrono::milliseconds Win32Toolkit::ServeDesktop(std::chrono::milliseconds pending) {
  if (serving_) return kWin32ServeEvery;
  serving_ = true;
  if (pending >= kShowBusyAfter && !busy_) ShowBusy();
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE) != 0) DispatchMessageA(&msg);
  if (busy_) {
    // The busy bar moves by its own timer.
    for (const auto& [component, native] : natives_) {
      if (dynamic_cast<const TProgressBar*>(component) == nullptr) continue;
      while (PeekMessageA(&msg, native.window, WM_TIMER, WM_TIMER, PM_REMOVE) != 0) DispatchMessageA(&msg);
    }
  }
  serving_ = false;
  return kWin32ServeEvery;
}

// A firmware tool busy with the drive: the progress bar runs as a busy bar
// (one that stands still for a minute looks hung) and the pointer says
// "wait" over the window. None of the program's texts changes.
void Win32Toolkit::ShowBusy() {
  busy_ = true;
  for (const auto& [component, native] : natives_) {
    if (dynamic_cast<const TProgressBar*>(component) == nullptr || IsWindowVisible(native.window) == 0) continue;
    SetWindowLongA(native.window, GWL_STYLE, GetWindowLongA(native.window, GWL_STYLE) | PBS_MARQUEE);
    SendMessageA(native.window, PBM_SETMARQUEE, TRUE, kMarqueeStep);
  }
  POINT at;
  GetCursorPos(&at);
  HWND under = WindowFromPoint(at);
  if (under != nullptr && ComponentOf(GetAncestor(under, GA_ROOT)) != nullptr) {
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
  }
}

void Win32Toolkit::EndServing() {
  if (!busy_) return;
  busy_ = false;
  for (const auto& [component, native] : natives_) {
    const auto* progress = dynamic_cast<const TProgressBar*>(component);
    if (progress == nullptr) continue;
    SendMessageA(native.window, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongA(native.window, GWL_STYLE, GetWindowLongA(native.window, GWL_STYLE) & ~PBS_MARQUEE);
    SendMessageA(native.window, PBM_SETRANGE32, static_cast<WPARAM>(progress->Min()), progress->Max());
    SendMessageA(native.window, PBM_SETPOS, static_cast<WPARAM>(progress->Position()), 0);
  }
  SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
}

void Win32Toolkit::Sleep(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace vcl
