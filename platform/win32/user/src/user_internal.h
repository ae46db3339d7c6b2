// Shared state of the window layer: the window table, the classes, the thread queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/win32/ui_script.h>
#include <platform/win32/winuser.h>

namespace vorn::win32::user {

constexpr int kDesktopWidth = 1280;
constexpr int kDesktopHeight = 1024;
constexpr int kFrame = 3;     // border of a framed top-level window, each side
constexpr int kCaption = 23;  // caption bar height
constexpr int kListItemHeight = 16;
constexpr int kMenuBar = 19;  // menu bar height of a top-level window with a menu
// A posted message whose pt.x is this is keyboard input for a top-level window: the thread
// delivers it to the focus window within it when it takes the message.
constexpr LONG kToFocus = -0x7FFFFFFF;

struct Window {
  HWND hwnd = nullptr;
  std::u16string cls;  // as registered
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;
  bool isDialog = false;
  bool isMessageBox = false;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // owned top-level windows
  std::vector<HWND> children;  // z-order, top first (creation order)
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::u16string text;
  RECT rect{};  // window rectangle: in the parent's client coordinates, or the screen's
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  DWORD threadId = 0;
  bool destroying = false;
  bool shownOnce = false;
  // Dialogs.
  LONG_PTR msgResult = 0;
  LONG_PTR dlgUser = 0;
  HWND focusCtl = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  int defId = 0;  // DM_SETDEFID, 0: the default push button's or IDOK
  // Buttons.
  int check = 0;
  bool pushed = false;
  // Edits.
  int selStart = 0;
  int selEnd = 0;
  int limit = 30000;
  // List boxes.
  std::vector<std::u16string> items;
  std::vector<LONG_PTR> itemData;
  int cursel = -1;
  bool clickPending = false;
  // Up-down controls.
  int udLower = 100;  // Windows' default range runs from 100 down to 0
  int udUpper = 0;
  int udPos = 0;
  HWND buddy = nullptr;
  // Statics.
  HANDLE image = nullptr;
  // Top-level windows: the menu bar.
  HMENU menu = nullptr;
};

struct ClassInfo {
  std::u16string name;
  WNDPROC proc = nullptr;
  HICON icon = nullptr;
  HICON iconSm = nullptr;
  HCURSOR cursor = nullptr;
  UINT style = 0;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;  // clock milliseconds
};

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool abandoned = false;
  // What the message's parameters point at, kept as long as the message is queued or served
  // (a sender that timed out may no longer hold it).
  std::shared_ptr<void> keep;
};

struct Queue {
  DWORD threadId = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool idle = false;  // waiting for input with nothing queued
  bool waitingAnswer = false;  // in a send to another thread, serving sent messages meanwhile
  std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();  // last look at its queue
};

struct Template {
  std::u16string name;
  std::u16string caption;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::vector<ui::TemplateItem> items;
};

// The one lock of the layer, and the condition every waiting thread sleeps on.
std::mutex& Mu();
std::condition_variable& Changed();

// Under Mu().
std::shared_ptr<Window> FindLocked(HWND hwnd);
Queue& QueueLocked(DWORD threadId);
std::vector<std::shared_ptr<Window>> AllWindowsLocked();
const std::vector<HWND>& TopLevelLocked();  // z-order, top first
HWND& ActiveLocked();
HWND& FocusLocked();

// Without the lock.
std::shared_ptr<Window> Find(HWND hwnd);
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void Notify(HWND control, UINT code);  // WM_COMMAND to the parent
bool IsDescendant(HWND ancestor, HWND hwnd);
bool IsDescendantUnlockedHelper(HWND ancestor, HWND hwnd);  // under Mu()
bool VisibleDeep(HWND hwnd);  // the window and every parent visible
bool EnabledDeep(HWND hwnd);
uint64_t NowMs();

// The next message of this thread's queue (script and timers included); false when none and
// block is false. Shared by GetMessage, PeekMessage and the modal loops.
bool NextMessage(MSG* msg, HWND filter, bool remove, bool block);

// Controls.
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT UpDownProc(HWND, UINT, WPARAM, LPARAM);
void UpDownStep(HWND updown, bool up);  // an arrow pressed

// Dialogs and resources.
bool FindTemplateLocked(const std::u16string& name, Template* out);
bool HasIcon(int id);
HWND CreateDialogFromTemplate(const Template& t, HWND owner, DLGPROC proc, LPARAM param, bool forceVisible);
INT_PTR RunModal(HWND dlg, HWND owner);

// Sends to a window of another thread of this process and waits up to timeoutMs (0: no limit);
// false when the time ran out or the window went.
bool SendToThread(DWORD thread, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result,
                  std::shared_ptr<void> keep = nullptr);

// The machine's window list (windowlist.cpp).
struct ListedWindow {
  uint64_t stamp = 0;  // z-order: higher is nearer the top
  long process = 0;
  HWND hwnd = nullptr;
  DWORD thread = 0;
  bool visible = false;
  std::string text;
};
long ProcessOf(HWND hwnd);
void Publish(HWND hwnd, bool gone, bool raise);
std::vector<ListedWindow> MachineWindows();
// A message to another program's window (WM_SETTEXT and WM_GETTEXT carry their text; flags:
// SMTO_*). False with *error when it cannot be delivered or answered.
bool RemoteMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool post, UINT timeoutMs, LRESULT* result,
                   DWORD* error, UINT flags = 0);
// The caption another program keeps for its window, asked of that program.
bool RemoteCaption(HWND hwnd, std::u16string* text);
// Whether a thread has not taken messages for the hung time (5 s; VORN_UI_HUNG_MS) and is not
// waiting for them or for an answer of its own.
bool ThreadHung(DWORD threadId);

// Script and transcript.
// Runs the next script line if it is this thread's to run; false when this thread must wait.
// Ends the run (or calls the test handler and returns true with *quit set) when the script ran
// dry and every window thread waits.
bool ScriptStep(DWORD threadId, bool* quit);
// A scripted key press (modifiers: bit 0 Alt, bit 1 Ctrl, bit 2 Shift) before any window sees
// it: the keyboard hook is told, and a registered hot key takes it (true: not delivered).
bool InterceptKey(int vk, WCHAR character, UINT modifiers);
void Record(const std::string& line);
void EndRun(int exitCode, const std::string& message);  // the end handler or the process's end
void ResetScript();
bool WriteSnapshot(HWND top, const std::string& path);

// Whether a UI script stands for the user (VORN_UI_SCRIPT, a script given in code, or a test's
// end handler): such a run stays headless.
bool ScriptGiven();

// Real windows (display.cpp). Called when a top-level window is first shown: decides once
// whether the run shows real windows, and starts the display thread if so.
void DisplayWindowShown();
bool DisplayInUse();

// Menus (menus.cpp).
// The transcript's line for a window's menu bar, when it has one.
void RecordMenuBar(HWND hwnd);
// The texts of a menu bar's items, without their '&'.
std::vector<std::string> MenuBarTexts(HMENU bar);
// The user opened item `index` of the window's menu bar: its submenu tracked at `at` (screen),
// or its command sent.
void OpenMenuBarItem(HWND hwnd, int index, POINT at);
// The script's "menu" line: the item at `path` of the active tracked popup, or of the active
// window's menu bar; false with *error when there is none.
bool ChooseMenuItem(HWND active, const std::vector<std::string>& path, std::string* error);
// Posted to a top-level window by the display when the user clicks its menu bar: wParam the
// item, lParam the screen point (x low, y high) where the submenu opens.
constexpr UINT kMenuBarClick = 0x03F0;
// Posted to a top-level window by the display when the user presses the mouse on it.
constexpr UINT kActivateByClick = 0x03F1;

std::string Narrow(const std::u16string& s);
std::u16string Wide(const std::string& s);
std::u16string Fold(const std::u16string& s);

}  // namespace vorn::win32::user
