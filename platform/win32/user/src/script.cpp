// The UI script that stands for the user, and the transcript of what the user would see.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <platform/clock.h>
#include <platform/win32/menus.h>

#include "user_internal.h"

namespace vorn::win32::user {
namespace {

// Plays a text script against the program's windows, mostly by posting the mouse and key messages
// a user's input would cause. Each ScriptStep call takes at most one line under the state's lock,
// releases the lock, records the line and hands it to RunLine, which finds the target control and
// acts on it. A line that cannot be done throws LineError and ends the run with code 4; a script
// with no lines left while the program waits for input ends it with code 3. Script position, held
// modifiers and transcript share one ScriptState, guarded by its own mutex rather than Mu().
struct ScriptLine {
  int number;
  std::string text;
};

struct ScriptState {
  std::mutex mu;
  // Set before the file is read, so the environment is consulted once; SetScript sets it too,
  // which keeps the variable from replacing a script given in code.
  bool loaded = false;
  std::string name;
  std::vector<ScriptLine> lines;
  size_t next = 0;
  int lastNumber = 0;
  std::string lastText;
  std::vector<std::string> transcript;
  // Outlives ResetScript, which clears the other fields.
  std::function<void(int, const std::string&)> endHandler;
  // Changed by "hold" and "release" lines; the modifiers of a "key" line apply to that line alone
  // and leave these as they are.
  bool shift = false, ctrl = false, alt = false;
  DWORD lastThread = 0;  // the thread that did the last line
};

// Allocated once and never deleted, so a thread still running while static objects are destroyed
// can use it.
ScriptState& SS() {
  static ScriptState* s = new ScriptState;
  return *s;
}

// The script's lines with their numbers; blank lines and '#' comments are left out.
void ParseLines(std::istream& in, std::vector<ScriptLine>* lines) {
  // Counts every line, skipped ones too, so error messages give the number an editor shows. A
  // third line "  click 5\r" is stored as {3, "click 5"}.
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line[a] == '#') continue;
    size_t b = line.find_last_not_of(" \t\r");
    lines->push_back({n, line.substr(a, b - a + 1)});
  }
}

// The caller holds s.mu.
void LoadLocked(ScriptState& s) {
  if (s.loaded) return;
  s.loaded = true;
  const char* path = getenv("VORN_UI_SCRIPT");
  if (!path || !*path) return;
  s.name = path;
  std::ifstream in(path);
  if (!in) {
    // Loading cannot report an error itself, so it leaves one line numbered 0; ScriptStep takes
    // the leading '!' as a failure and ends the run with the rest as its text.
    s.lines.push_back({0, "!cannot read the script"});
    return;
  }
  ParseLines(in, &s.lines);
}

// Splits a script line into words; "quoted text" is one word (\" and \\ escape).
bool Words(const std::string& line, std::vector<std::pair<std::string, bool>>* out) {
  // The flag beside each word says whether it was quoted, which is how commands tell a text from
  // an id. A quote opens a text only at the start of a word. Returns false when a quote is not
  // closed.
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      std::string w;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        // The character after a backslash is taken as it stands, so \n gives the letter n, not a
        // line break.
        if (line[i] == '\\' && i + 1 < line.size()) {
          w += line[i + 1];
          i += 2;
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          w += line[i++];
        }
      }
      if (!closed) return false;
      out->push_back({w, true});
    } else {
      std::string w;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
      out->push_back({w, false});
    }
  }
  return true;
}

// Drops the mnemonic marks, so a button labelled "&OK" is found by "OK".
std::u16string Plain(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c != u'&') out += c;
  }
  return out;
}

struct LineError {
  std::string what;
};

// Finds a direct child of the active window: a bare word is a control id, a quoted one its text,
// compared through Fold and without '&'. With a repeated id the last child wins, with a repeated
// text the first.
HWND Target(HWND active, const std::pair<std::string, bool>& word) {
  if (!active) throw LineError{"no window is active"};
  HWND found = nullptr;
  std::vector<HWND> children;
  {
    // The handles are copied so that Mu() is free again before Find, which takes that lock itself.
    std::lock_guard<std::mutex> lock(Mu());
    auto a = FindLocked(active);
    if (a) children = a->children;
  }
  if (!word.second) {
    char* end = nullptr;
    long id = strtol(word.first.c_str(), &end, 10);
    // The number must fill the whole word: "12a" is refused rather than read as 12.
    if (end == word.first.c_str() || *end) throw LineError{"'" + word.first + "' is neither a control id nor \"text\""};
    for (HWND c : children) {
      if (GetDlgCtrlID(c) == id) found = c;
    }
  } else {
    std::u16string want = Fold(Wide(word.first));
    for (HWND c : children) {
      auto w = Find(c);
      if (w && Fold(Plain(w->text)) == want) {
        found = c;
        break;
      }
    }
  }
  auto a = Find(active);
  std::string where = a ? " in \"" + Narrow(a->text) + "\"" : "";
  if (!found) throw LineError{"no control " + word.first + where};
  // A hidden or disabled control fails the line, because a user could not click it or type into it
  // either.
  if (!VisibleDeep(found)) throw LineError{"control " + word.first + where + " is hidden"};
  if (!EnabledDeep(found)) throw LineError{"control " + word.first + where + " is disabled"};
  return found;
}

// The left button's flag is always in the result; callers mask it out for a button-up and for a
// right click. Alt is not carried in these flags.
WPARAM Buttons() {
  ScriptState& s = SS();
  return MK_LBUTTON | (s.shift ? MK_SHIFT : 0) | (s.ctrl ? MK_CONTROL : 0);
}

// Clicks at the horizontal middle; a negative y means the vertical middle too, so an 80 by 20
// control is hit at (40, 10). The messages are posted, so they take effect when the window's
// thread takes them, after this line has returned. A double click is down, up, double-click, up.
void Click(HWND c, LONG y, bool twice) {
  RECT r;
  GetClientRect(c, &r);
  LPARAM at = MAKELPARAM(r.right / 2, y < 0 ? r.bottom / 2 : y);
  PostMessageW(c, WM_LBUTTONDOWN, Buttons(), at);
  PostMessageW(c, WM_LBUTTONUP, Buttons() & ~MK_LBUTTON, at);
  if (twice) {
    PostMessageW(c, WM_LBUTTONDBLCLK, Buttons(), at);
    PostMessageW(c, WM_LBUTTONUP, Buttons() & ~MK_LBUTTON, at);
  }
}

// Returns 0 for an unknown key. Names are matched with their case. A single character that has no
// name comes back as VK_PACKET with the character in *character, which is otherwise left alone.
int KeyOf(const std::string& name, WCHAR* character) {
  static const std::pair<const char*, int> keys[] = {
      {"Tab", VK_TAB},   {"Enter", VK_RETURN}, {"Escape", VK_ESCAPE}, {"Space", VK_SPACE}, {"Up", VK_UP},
      {"Down", VK_DOWN}, {"Left", VK_LEFT},    {"Right", VK_RIGHT},   {"Home", VK_HOME},   {"End", VK_END},
      {"Back", VK_BACK}, {"Delete", VK_DELETE}};
  for (auto& [n, vk] : keys) {
    if (name == n) return vk;
  }
  // Function keys F1 .. F24.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && isdigit(static_cast<unsigned char>(name[1]))) {
    int n = atoi(name.c_str() + 1);
    // Comparing the number written back with the text refuses "F05" and "F1x". F12 gives 0x70 + 11
    // = 0x7B.
    if (n >= 1 && n <= 24 && std::to_string(n) == name.substr(1)) return 0x70 + n - 1;
  }
  std::u16string w = Wide(name);
  // Exactly one UTF-16 unit is accepted; a character that needs a surrogate pair is an unknown
  // key.
  if (w.size() == 1) {
    *character = w[0];
    return VK_PACKET;
  }
  return 0;
}

int ModifierOf(const std::string& name) {
  if (name == "Shift") return VK_SHIFT;
  if (name == "Ctrl") return VK_CONTROL;
  if (name == "Alt") return VK_MENU;
  return 0;
}

// Takes s.mu, so it must be called without it.
void SetHeld(int vk, bool down) {
  ScriptState& s = SS();
  std::lock_guard<std::mutex> lock(s.mu);
  if (vk == VK_SHIFT) s.shift = down;
  if (vk == VK_CONTROL) s.ctrl = down;
  if (vk == VK_MENU) s.alt = down;
}

// Keys go to the focus only when it is the active window or lies inside it; a focus elsewhere is
// passed over and the active window gets them.
HWND KeyTarget(HWND active) {
  HWND focus = GetFocus();
  if (focus && (focus == active || IsDescendant(active, focus))) return focus;
  return active;
}

// Runs one line and throws LineError when it cannot be done. Called without s.mu, since some
// commands take it and sent messages can run window procedures before they return.
void RunLine(const std::string& text) {
  std::vector<std::pair<std::string, bool>> w;
  if (!Words(text, &w) || w.empty()) throw LineError{"unterminated text"};
  const std::string& cmd = w[0].first;
  HWND active = GetActiveWindow();
  auto need = [&](size_t n, const char* form) {
    if (w.size() != n) throw LineError{std::string("expected: ") + form};
  };
  if (cmd == "click") {
    if (w.size() != 2 && w.size() != 3) throw LineError{"expected: click TARGET [up|down]"};
    HWND c = Target(active, w[1]);
    LONG y = -1;
    if (w.size() == 3) {
      RECT r;
      GetClientRect(c, &r);
      // In a control 20 pixels high, "up" clicks at y = 1 and "down" at y = 19, which reaches the
      // two arrows of an up-down control; the max keeps "down" below the middle of a very low one.
      if (w[2].first == "up") y = 1;
      else if (w[2].first == "down") y = std::max<LONG>(r.bottom - 1, r.bottom / 2 + 1);
      else throw LineError{"expected 'up' or 'down' after the target"};
    }
    Click(c, y, false);
  } else if (cmd == "rclick") {
    need(2, "rclick TARGET");
    HWND c = Target(active, w[1]);
    RECT r;
    GetClientRect(c, &r);
    LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(c, WM_RBUTTONDOWN, Buttons() & ~MK_LBUTTON, at);
    PostMessageW(c, WM_RBUTTONUP, Buttons() & ~MK_LBUTTON, at);
  } else if (cmd == "dblclick") {
    need(2, "dblclick TARGET");
    Click(Target(active, w[1]), -1, true);
  } else if (cmd == "select") {
    need(3, "select TARGET N|\"TEXT\"");
    HWND c = Target(active, w[1]);
    LRESULT index;
    if (w[2].second) {
      std::u16string t = Wide(w[2].first);
      // Starting at -1 searches the whole list. A text that is not there gives a negative result,
      // which the range check below turns into an error.
      index = SendMessageW(c, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.c_str()));
    } else {
      char* end = nullptr;
      index = strtol(w[2].first.c_str(), &end, 10);
      if (end == w[2].first.c_str() || *end) throw LineError{"expected a line number or \"text\""};
    }
    if (index < 0 || index >= SendMessageW(c, LB_GETCOUNT, 0, 0)) throw LineError{"no such line in the list"};
    // The index counts from 0 and each line is kListItemHeight high, so index 3 is clicked at y =
    // 3 * 16 + 1 = 49.
    Click(c, static_cast<LONG>(index) * kListItemHeight + 1, false);
  } else if (cmd == "type") {
    need(3, "type TARGET \"TEXT\"");
    if (!w[2].second) throw LineError{"the text to type goes in double quotes"};
    HWND c = Target(active, w[1]);
    SetFocus(c);
    // Selects the old text first, so the typed text replaces it. Controls that do not report
    // DLGC_HASSETSEL are left alone.
    if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(c, EM_SETSEL, 0, -1);
    // Each UTF-16 unit travels as a VK_PACKET key press with the character in the high word of
    // lParam and a repeat count of 1 in the low word.
    for (char16_t ch : Wide(w[2].first)) PostMessageW(c, WM_KEYDOWN, VK_PACKET, MAKELPARAM(1, ch));
  } else if (cmd == "key") {
    need(2, "key [Shift+][Ctrl+][Alt+]KEY");
    std::vector<int> mods;
    std::string rest = w[1].first;
    // A '+' at the very end is the key and not a separator: "Ctrl++" yields the modifier Ctrl,
    // then stops with "+" left as the key.
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
      int m = ModifierOf(rest.substr(0, plus));
      if (!m) throw LineError{"unknown modifier '" + rest.substr(0, plus) + "'"};
      mods.push_back(m);
      rest = rest.substr(plus + 1);
    }
    WCHAR ch = 0;
    int vk = KeyOf(rest, &ch);
    if (!vk) throw LineError{"unknown key '" + rest + "'"};
    if (!active) throw LineError{"no window is active"};
    // Uses InterceptKey's bits: 1 Alt, 2 Ctrl, 4 Shift. Modifiers held by earlier lines and those
    // of this line are combined, so "hold Ctrl" then "key Shift+A" gives 6.
    UINT held = 0;
    {
      ScriptState& s = SS();
      std::lock_guard<std::mutex> lock(s.mu);
      held = (s.alt ? 1 : 0) | (s.ctrl ? 2 : 0) | (s.shift ? 4 : 0);
    }
    for (int m : mods) held |= m == VK_MENU ? 1 : m == VK_CONTROL ? 2 : 4;
    // Machine-wide hot keys and the keyboard hook see the key before any window does.
    if (InterceptKey(vk, ch, held)) return;
    HWND target = KeyTarget(active);
    // Modifiers go down in the written order and up in reverse around the key: Ctrl+Shift+A posts
    // Ctrl down, Shift down, A down, A up, Shift up, Ctrl up.
    for (int m : mods) PostMessageW(target, WM_KEYDOWN, m, 1);
    PostMessageW(target, WM_KEYDOWN, vk, vk == VK_PACKET ? MAKELPARAM(1, ch) : 1);
    PostMessageW(target, WM_KEYUP, vk, vk == VK_PACKET ? MAKELPARAM(1, ch) : 1);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) PostMessageW(target, WM_KEYUP, *it, 1);
  } else if (cmd == "hold" || cmd == "release") {
    need(2, "hold|release Shift|Ctrl|Alt");
    int m = ModifierOf(w[1].first);
    if (!m) throw LineError{"unknown modifier '" + w[1].first + "'"};
    // The state changes even with no window active, so later clicks and keys see the modifier;
    // only the key message needs a window.
    SetHeld(m, cmd == "hold");
    if (active) PostMessageW(KeyTarget(active), cmd == "hold" ? WM_KEYDOWN : WM_KEYUP, m, 1);
  } else if (cmd == "answer") {
    need(2, "answer BUTTON");
    auto a = Find(active);
    if (!a || !a->isMessageBox) throw LineError{"no message box to answer"};
    // The word is passed on as quoted, so answer OK and answer "OK" both look for the button by
    // its text.
    Click(Target(active, {w[1].first, true}), -1, false);
  } else if (cmd == "menu") {
    if (w.size() < 2) throw LineError{"expected: menu \"TEXT\" [\"TEXT\" ...]"};
    std::vector<std::string> path;
    for (size_t i = 1; i < w.size(); ++i) {
      if (!w[i].second) throw LineError{"menu items go in double quotes"};
      path.push_back(w[i].first);
    }
    std::string error;
    if (!ChooseMenuItem(active, path, &error)) throw LineError{error};
  } else if (cmd == "close") {
    need(1, "close");
    if (!active) throw LineError{"no window is active"};
    // Goes the way of the system menu's Close, so the window procedure decides what happens; the
    // tray window, for one, ignores it.
    PostMessageW(active, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (cmd == "snapshot") {
    need(2, "snapshot FILE");
    if (!active) throw LineError{"no window is active"};
    if (!WriteSnapshot(active, w[1].first)) throw LineError{"cannot write " + w[1].first};
  } else if (cmd == "wait") {
    need(2, "wait MS");
    char* end = nullptr;
    long ms = strtol(w[1].first.c_str(), &end, 10);
    if (end == w[1].first.c_str() || *end || ms < 0) throw LineError{"expected milliseconds"};
    if (vorn::clock::GetMode() == vorn::clock::Mode::Virtual) {
      // The clock is advanced in nanoseconds: "wait 250" adds 250000000. In other modes the thread
      // really sleeps and takes no messages meanwhile.
      vorn::clock::Advance(static_cast<uint64_t>(ms) * 1000000);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  } else {
    throw LineError{"unknown command '" + cmd + "'"};
  }
}

// Keeps any text on one line of the snapshot: a line feed becomes \n, a carriage return is
// dropped, and quotes and backslashes are escaped.
std::string Quoted(const std::u16string& s) {
  std::string out = "\"";
  for (char c : Narrow(s)) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c != '\r') out += c;
  }
  return out + "\"";
}

}  // namespace

// The window as a user sees it, one line a part: the window, its menu bar's items when it has
// one, then each shown control in
// z-order (class, style, rectangle in the client area, check state, text), a list box's lines.
bool WriteSnapshot(HWND top, const std::string& path) {
  // An existing file is overwritten.
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  auto w = Find(top);
  RECT wr, cr;
  GetWindowRect(top, &wr);
  GetClientRect(top, &cr);
  fprintf(f, "window %ld %ld %s\n", static_cast<long>(cr.right), static_cast<long>(cr.bottom),
          Quoted(w ? w->text : u"").c_str());
  if (w && w->menu) {
    fprintf(f, "menubar");
    for (const std::string& item : MenuBarTexts(w->menu)) fprintf(f, " %s", Quoted(Wide(item)).c_str());
    fprintf(f, "\n");
  }
  std::vector<HWND> children;
  {
    // The list is copied because the loop below sends messages and calls Find, neither of which
    // may run under Mu().
    std::lock_guard<std::mutex> lock(Mu());
    if (auto t = FindLocked(top)) children = t->children;
  }
  for (HWND c : children) {
    auto cw = Find(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    // Only buttons are asked for a check state; controls of other classes are written with 0.
    LRESULT check = Fold(cw->cls) == Fold(WC_BUTTONW) ? SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
    // The rectangle is written as left, top, width, height, so (10, 20, 90, 43) reads 10 20 80 23.
    // The number after the check state is 1 for the control with the focus.
    fprintf(f, "control %s 0x%08X %ld %ld %ld %ld %d %d %s\n", Narrow(cw->cls).c_str(), static_cast<unsigned>(cw->style),
            static_cast<long>(cw->rect.left), static_cast<long>(cw->rect.top),
            static_cast<long>(cw->rect.right - cw->rect.left), static_cast<long>(cw->rect.bottom - cw->rect.top),
            static_cast<int>(check), GetFocus() == c ? 1 : 0, Quoted(cw->text).c_str());
    for (size_t i = 0; i < cw->items.size(); ++i) {
      fprintf(f, "item %d %s\n", static_cast<int>(i) == cw->cursel ? 1 : 0, Quoted(cw->items[i]).c_str());
    }
  }
  fclose(f);
  return true;
}

namespace {

// Whether the program waits for input only a user could give: a top-level window is shown, and
// every thread that owns a window waits with nothing queued. (A program with no window shown
// waits for something else: another thread, a timer. The notification area is the shell's, not
// the program's: a program whose only window is its tray icon waits for its hot keys or for a
// message from another program.)
bool WaitsForTheUser() {
  std::lock_guard<std::mutex> lock(Mu());
  bool shown = false;
  for (HWND h : TopLevelLocked()) {
    auto w = FindLocked(h);
    // The class name must match the one tray.cpp registers.
    shown |= w && (w->style & WS_VISIBLE) && w->cls != u"Shell_TrayWnd";
  }
  if (!shown) return false;
  for (auto& w : AllWindowsLocked()) {
    // A pending sent message or quit counts as work still to do. Timers are not looked at, so a
    // program with only a timer running still counts as waiting.
    Queue& q = QueueLocked(w->threadId);
    if (!q.idle || !q.posted.empty() || !q.sent.empty() || q.quit) return false;
  }
  return true;
}

}  // namespace

bool ScriptStep(DWORD threadId, bool* quit) {
  ScriptState& s = SS();
  HWND active = GetActiveWindow();
  auto a = Find(active);
  // s.mu is held while WaitsForTheUser takes Mu(), so the lock order is s.mu first, then Mu();
  // taking them the other way round can deadlock.
  std::unique_lock<std::mutex> lock(s.mu);
  LoadLocked(s);
  if (s.next < s.lines.size()) {
    // A line is done by the thread whose window is active, so its input lands in its queue.
    // With no window active (between a program's windows), the thread that did the last line
    // goes on: another thread's idle wait (a status window's) does not take the customer's input.
    if (a && a->threadId != threadId) return false;
    if (!a && s.lastThread != 0 && s.lastThread != threadId) return false;
    s.lastThread = threadId;
    // The line is copied and the position moved on before it runs, so a nested message loop
    // started by this line continues with the next one.
    ScriptLine line = s.lines[s.next++];
    s.lastNumber = line.number;
    s.lastText = line.text;
    std::string name = s.name.empty() ? "(given)" : s.name;
    // Record and several commands lock s.mu again, and std::mutex is not recursive.
    lock.unlock();
    // Recorded before it runs, so the line stands in the transcript ahead of its effects, and also
    // when it fails.
    Record("script " + std::to_string(line.number) + ": " + line.text);
    try {
      if (line.text[0] == '!') throw LineError{line.text.substr(1)};
      RunLine(line.text);
    } catch (const LineError& e) {
      // Reads like: ui script demo.txt:7: no control 9 in "Main" (click 9). EndRun returns when a
      // handler is set, which is why *quit must be set afterwards.
      EndRun(4, "ui script " + name + ":" + std::to_string(line.number) + ": " + e.what + " (" + line.text + ")");
      *quit = true;
    }
    return true;
  }
  // On a display the user is there: the program waits for them.
  if (DisplayInUse() || !WaitsForTheUser()) return false;
  // Also reached with no script at all: a program that then waits for input is ended with code 3
  // under the name "(none)".
  std::string name = s.name.empty() ? "(none)" : s.name;
  std::string after = s.lastNumber ? "after line " + std::to_string(s.lastNumber) + " (" + s.lastText + ")"
                                   : "before its first line";
  lock.unlock();
  EndRun(3, "ui script " + name + ": ran dry " + after + " while the program waits for input");
  *quit = true;
  return true;
}

bool ScriptGiven() {
  ScriptState& s = SS();
  std::lock_guard<std::mutex> lock(s.mu);
  // Looks at the environment itself, because the script may not have been loaded yet.
  const char* path = getenv("VORN_UI_SCRIPT");
  return (path && *path) || !s.name.empty() || !s.lines.empty() || s.endHandler != nullptr;
}

// Takes s.mu, so callers must not hold it. The file is opened and closed for each line, so what
// was written survives _exit; if it cannot be opened, the line is kept in memory only.
void Record(const std::string& line) {
  ScriptState& s = SS();
  std::lock_guard<std::mutex> lock(s.mu);
  s.transcript.push_back(line);
  if (const char* path = getenv("VORN_UI_TRANSCRIPT"); path && *path) {
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "%s\n", line.c_str());
      fclose(f);
    }
  }
}

void EndRun(int exitCode, const std::string& message) {
  Record(message);
  std::function<void(int, const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(SS().mu);
    // Copied so that it is called without the lock and may itself call Transcript or SetScript.
    handler = SS().endHandler;
  }
  if (handler) {
    handler(exitCode, message);
    return;
  }
  fprintf(stderr, "%s\n", message.c_str());
  fflush(stderr);
  // Ends the process at once, with no destructors or atexit handlers run and no stdio buffers
  // flushed.
  _exit(exitCode);
}

void ResetScript() {
  ScriptState& s = SS();
  std::lock_guard<std::mutex> lock(s.mu);
  // The next ScriptStep reads VORN_UI_SCRIPT again, unless SetScript comes first.
  s.loaded = false;
  s.name.clear();
  s.lines.clear();
  s.next = 0;
  s.lastNumber = 0;
  s.lastText.clear();
  s.transcript.clear();
  s.shift = s.ctrl = s.alt = false;
  s.lastThread = 0;
}

}  // namespace vorn::win32::user

namespace vorn::win32::ui {

// Replaces the script and starts at its first line, which any thread may run when no window is
// active. The transcript and held modifiers carry over; ResetScript clears those.
void SetScript(const std::string& name, const std::string& text) {
  auto& s = user::SS();
  std::lock_guard<std::mutex> lock(s.mu);
  s.loaded = true;
  s.name = name;
  s.lines.clear();
  s.next = 0;
  s.lastThread = 0;
  std::istringstream in(text);
  ParseLines(in, &s.lines);
}

std::vector<std::string> Transcript() {
  auto& s = user::SS();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.transcript;
}

// An empty function removes the handler, and EndRun then ends the process again.
void SetEndHandler(std::function<void(int, const std::string&)> handler) {
  auto& s = user::SS();
  std::lock_guard<std::mutex> lock(s.mu);
  s.endHandler = std::move(handler);
}

}  // namespace vorn::win32::ui
