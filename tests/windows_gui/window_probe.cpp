// The Windows side of the desktop as the GUI tests see it under Wine, where
// no window manager shows which window is in front:
//
//   window_probe foreground        the caption of the foreground window
//   window_probe focus             the class and caption of the control that
//                                  has the keyboard focus in the foreground
//   window_probe minimize CAPTION  minimises the top-level window so captioned
//   window_probe iconic CAPTION    1 when that window is minimised, else 0
//   window_probe hold              shows a window "Window probe" of its own in
//                                  front, says "holding", and keeps it until
//                                  the test ends it
//
// Prints one line; exits 1 when the window named is not found.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Caption(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Another program's window in front, so that a hand-over of the foreground
// shows as a change.
int Hold() {
  WNDCLASSA cls{};
  cls.lpfnWndProc = DefWindowProcA;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = "WindowProbe";
  RegisterClassA(&cls);
  HWND window = CreateWindowExA(0, "WindowProbe", "Window probe", WS_OVERLAPPEDWINDOW, 0, 500, 200, 100, nullptr,
                                nullptr, cls.hInstance, nullptr);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageA(&msg);
  std::printf("holding\n");
  std::fflush(stdout);
  // Served until the test ends the process.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "foreground") == 0) {
    HWND window = GetForegroundWindow();
    // Quotes keep a caption's trailing blank visible.
    std::printf("\"%s\"\n", window != nullptr ? Caption(window).c_str() : "");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
  if (argc == 2 && std::strcmp(argv[1], "focus") == 0) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    char cls[64] = {};
    if (GetGUIThreadInfo(0, &info) != 0 && info.hwndFocus != nullptr) GetClassNameA(info.hwndFocus, cls, sizeof cls);
    std::printf("%s \"%s\"\n", cls, info.hwndFocus != nullptr ? Caption(info.hwndFocus).c_str() : "");
    return 0;
  }
  if (argc == 3) {
    HWND window = FindWindowA(nullptr, argv[2]);
    if (window == nullptr) {
      std::printf("no window \"%s\"\n", argv[2]);
      return 1;
    }
    if (std::strcmp(argv[1], "minimize") == 0) {
      ShowWindow(window, SW_MINIMIZE);
      std::printf("%d\n", IsIconic(window) != 0 ? 1 : 0);
      return 0;
    }
    if (std::strcmp(argv[1], "iconic") == 0) {
      std::printf("%d\n", IsIconic(window) != 0 ? 1 : 0);
      return 0;
    }
  }
  std::fputs("usage: window_probe foreground | focus | hold | minimize CAPTION | iconic CAPTION\n", stderr);
  return 2;
}
