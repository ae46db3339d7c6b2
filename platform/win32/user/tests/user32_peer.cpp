// Another program of the machine for the window-list tests: makes a top-level window named by its
// first argument, prints "ready HWND", and runs its message loop until the window is closed
// ("hung": waits for its input to end instead, taking no messages; "hung MS" first stays busy
// for MS milliseconds, so that it counts as hung when it says it is ready).
//
// "--dialog": a small modal dialog for the display tests (a name edit, a check box, OK and
// Cancel; a menu bar whose Name menu clears or fills the edit). It prints "control ID X Y" for the middle of each control in its window's
// coordinates, then "ready"; OK shows a message box with what was typed and checked, and ends
// the program with 0 (Cancel: 2).
//
// "--tray": an icon in the notification area; a right click on it opens a menu whose "Exit" ends
// the program with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>

#include <platform/win32/menus.h>
#include <platform/win32/shellapi.h>
#include <platform/win32/ui_script.h>
#include <platform/win32/winuser.h>

namespace {
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 1) return 4242;
  if (msg == WM_DESTROY) PostQuitMessage(5);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
}  // namespace

const char kDialog[] = R"(
dialog PEERDLG 160 70 "Peer Dialog"
  style popup caption sysmenu modalframe
  static    -1  "Name:"   7 9 30 8
  edit      100 ""        40 7 110 12   autohscroll tabstop
  autocheck 101 "Loud"    40 25 60 12   tabstop
  defbutton 1   "OK"      46 48 50 14   tabstop
  button    2   "Cancel"  103 48 50 14  tabstop
end
)";

INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    HMENU name = CreatePopupMenu();
    AppendMenuA(name, MF_STRING, 200, "&Clear");
    AppendMenuA(name, MF_STRING, 201, "&Fill");
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(name), "&Name");
    SetMenu(dlg, bar);
    SetWindowPos(dlg, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT window;
    GetWindowRect(dlg, &window);
    for (int id : {100, 101, 1, 2}) {
      RECT r;
      GetWindowRect(GetDlgItem(dlg, id), &r);
      printf("control %d %ld %ld\n", id, static_cast<long>((r.left + r.right) / 2 - window.left),
             static_cast<long>((r.top + r.bottom) / 2 - window.top));
    }
    printf("ready\n");
    fflush(stdout);
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wParam) == 200 || LOWORD(wParam) == 201)) {
    SetDlgItemTextA(dlg, 100, LOWORD(wParam) == 201 ? "filled" : "");
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    if (LOWORD(wParam) == IDOK) {
      char name[64] = {};
      GetDlgItemTextA(dlg, 100, name, sizeof name);
      std::string text = std::string("Name: ") + name + (IsDlgButtonChecked(dlg, 101) ? ", loud" : ", quiet");
      MessageBoxA(dlg, text.c_str(), "Peer", MB_OK);
    }
    EndDialog(dlg, LOWORD(wParam) == IDOK ? 0 : 2);
    return TRUE;
  }
  return FALSE;
}

constexpr UINT kTrayMessage = WM_USER + 20;

LRESULT TrayOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kTrayMessage && lParam == WM_RBUTTONUP) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 300, "Exit");
    POINT at;
    GetCursorPos(&at);
    SetForegroundWindow(hwnd);
    if (TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, at.x, at.y, 0, hwnd, nullptr) == 300) {
      DestroyWindow(hwnd);
    }
    DestroyMenu(menu);
    return 0;
  }
  if (msg == WM_DESTROY) {
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = hwnd;
    icon.uID = 1;
    Shell_NotifyIconA(NIM_DELETE, &icon);
    PostQuitMessage(0);
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int Tray() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TrayOwnerProc;
  wc.lpszClassName = "PeerTray";
  RegisterClassExA(&wc);
  HWND h = CreateWindowExA(0, "PeerTray", "Peer tray", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = h;
  icon.uID = 1;
  icon.uFlags = NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = kTrayMessage;
  strcpy(icon.szTip, "Peer");
  if (!Shell_NotifyIconA(NIM_ADD, &icon)) return 1;
  printf("ready\n");
  fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  return static_cast<int>(msg.wParam);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "--tray") == 0) return Tray();
  if (strcmp(argv[1], "--dialog") == 0) {
    std::string error;
    if (!vorn::win32::ui::AddResources("peer.vui", kDialog, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return static_cast<int>(DialogBoxParamA(nullptr, "PEERDLG", nullptr, DialogProc, 0));
  }
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "Peer";
  RegisterClassExA(&wc);
  HWND h = CreateWindowExA(0, "Peer", argv[1], WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  // "hung MS": busy for MS milliseconds before it tells it is there, taking no messages.
  if (argc > 3 && strcmp(argv[2], "hung") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[3])));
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
