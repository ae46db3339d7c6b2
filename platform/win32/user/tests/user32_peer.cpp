// Another program of the machine for the window-list tests: makes a top-level window named by its
// first argument, prints "ready HWND", and runs its message loop until the window is closed
// ("hung": waits for its input to end instead, taking no messages).
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/win32/winuser.h>

namespace {
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 1) return 4242;
  if (msg == WM_DESTROY) PostQuitMessage(5);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "Peer";
  RegisterClassExA(&wc);
  HWND h = CreateWindowExA(0, "Peer", argv[1], WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  fflush(stdout);
  if (argc > 2 && strcmp(argv[2], "hung") == 0) {
    char line[16];
    while (fgets(line, sizeof line, stdin)) {
    }
    return 0;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  return static_cast<int>(msg.wParam);
}
