// Windows, classes, thread queues and the message calls.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <platform/clock.h>
#include <platform/registry.h>

#include "user_internal.h"

namespace vorn::win32::user {
namespace {

// All shared state of the process sits behind one mutex that is not recursive. Functions named
// ...Locked expect the caller to hold it. Find, Send, IsWindow, Publish and window procedures must
// run without it, since they take it themselves and would block their own thread.
struct State {
  std::mutex mu;
  // One condition variable serves every thread. A wake-up says only that something changed, so
  // each waiter goes round its loop and looks again at its own queue or message.
  std::condition_variable changed;
  // The map shares ownership with its users: a window found before it is erased stays readable
  // through the caller's shared_ptr, though its handle no longer resolves.
  std::map<HWND, std::shared_ptr<Window>> windows;
  // Front to back: index 0 is the topmost window. SetActiveWindow and SetWindowPos keep the
  // WS_EX_TOPMOST windows ahead of the others when they raise an ordinary one.
  std::vector<HWND> topLevel;
  std::map<std::u16string, ClassInfo> classes;  // by folded name
  // A std::map keeps references to its elements valid when other threads add queues, so a Queue&
  // survives an insertion. It does not survive ui::Reset, which clears the map.
  std::map<DWORD, Queue> queues;
  HWND active = nullptr;
  HWND focus = nullptr;
  // Handles carry the process's id, so that a handle names its program on the machine.
  uintptr_t next = (static_cast<uintptr_t>(getpid()) << 24) + 0x10020;
  // Holds 0x8000 for a key that is down. NextMessage writes it as key messages are taken off a
  // queue, so it follows what the program has read and not what has been typed ahead.
  SHORT keys[256] = {};
};

State& S() {
  static State* s = new State;  // outlives static destructors of programs
  return *s;
}

// Its process part (the handle shifted right by 24) is 0, so it cannot equal a handle made from
// State::next. No Window stands behind it, which is why the rectangle calls test for it first.
const HWND kDesktop = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));

// The numbers are the program's own, starting at 1000. Zero stays free to mean "none yet" in
// tThreadId and "no local owner" in Send.
std::atomic<DWORD> gNextThreadId{1000};
thread_local DWORD tThreadId = 0;

// Fills the class table only while it is empty. Every path that registers a class or creates a
// window calls it first, so the standard classes come back by themselves after ui::Reset has
// cleared the table.
void RegisterBuiltinsLocked() {
  State& s = S();
  if (!s.classes.empty()) return;
  auto add = [&](const char16_t* name, WNDPROC proc) {
    ClassInfo c;
    c.name = name;
    c.proc = proc;
    s.classes[Fold(name)] = c;
  };
  add(WC_BUTTONW, ButtonProc);
  add(WC_STATICW, StaticProc);
  add(WC_EDITW, EditProc);
  add(WC_LISTBOXW, ListBoxProc);
  add(UPDOWN_CLASSW, UpDownProc);
  add(WC_DIALOGW, DefDlgProcW);
}

// Turns both kinds of class name into one kind of key: the integer 5 becomes "#5", a text name is
// folded. The integer test has to come first, because such a value is not a pointer that can be
// read.
std::u16string ClassKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return u"#" + Wide(std::to_string(reinterpret_cast<uintptr_t>(name)));
  return Fold(name);
}

// The top-level window that takes activation when `gone` goes: its owner when visible, else the
// topmost visible enabled top-level window.
HWND NextActiveLocked(HWND gone) {
  State& s = S();
  auto w = FindLocked(gone);
  // The owner is judged by visibility alone. The scan below is stricter: it passes over disabled
  // windows and those already being destroyed.
  if (w && w->owner) {
    auto o = FindLocked(w->owner);
    if (o && (o->style & WS_VISIBLE)) return w->owner;
  }
  // The list runs from top to bottom, so the first match is the topmost candidate. With no match
  // the result is null and nothing becomes active.
  for (HWND h : s.topLevel) {
    auto t = FindLocked(h);
    if (h != gone && t && (t->style & WS_VISIBLE) && !(t->style & WS_DISABLED) && !t->destroying) return h;
  }
  return nullptr;
}

// Records the position and the size worked out from the edges: a rectangle 10,20,110,70 reads "at
// 10,20 size 100x50". A long caption is cut by snprintf to what fits in the line.
void DescribeShown(const Window& w) {
  char line[512];
  snprintf(line, sizeof line, "window \"%s\" at %d,%d size %dx%d", Narrow(w.text).c_str(), static_cast<int>(w.rect.left),
           static_cast<int>(w.rect.top), static_cast<int>(w.rect.right - w.rect.left),
           static_cast<int>(w.rect.bottom - w.rect.top));
  Record(line);
}

}  // namespace

std::mutex& Mu() { return S().mu; }
std::condition_variable& Changed() { return S().changed; }

// Gives null for a handle that is not in the map, null handles included. Loops that climb the
// parent chain rely on this to end.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second;
}

// Creates the queue on first use, so it never fails for a thread id it has not met. Code that must
// tell known threads from unknown ones asks the map itself, as PostThreadMessageW does.
Queue& QueueLocked(DWORD threadId) {
  Queue& q = S().queues[threadId];
  q.threadId = threadId;
  return q;
}

// A snapshot: the shared pointers keep the windows alive after the lock is released, even if they
// are destroyed meanwhile.
std::vector<std::shared_ptr<Window>> AllWindowsLocked() {
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [h, w] : S().windows) all.push_back(w);
  return all;
}

// This and the two accessors below hand out references into the live state. They hold good only
// under the lock; copy the list before calling any window procedure, as EnumWindows does.
const std::vector<HWND>& TopLevelLocked() { return S().topLevel; }
HWND& ActiveLocked() { return S().active; }
HWND& FocusLocked() { return S().focus; }

// The lock is gone when this returns, so the window may be destroyed right after. The object stays
// valid through the pointer; whoever needs the handle to be still alive must look it up again
// under the lock.
std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Mu());
  return FindLocked(hwnd);
}

// A window counts as its own descendant. Only parent links are followed, not owner links, so a
// dialog is not a descendant of the window that owns it.
bool IsDescendant(HWND ancestor, HWND hwnd) {
  std::lock_guard<std::mutex> lock(Mu());
  for (auto w = FindLocked(hwnd); w; w = FindLocked(w->parent)) {
    if (w->hwnd == ancestor) return true;
    if (!w->parent) break;
  }
  return false;
}

// Every window up the parent chain must have WS_VISIBLE: a control with the bit set inside a
// hidden dialog is reported as not visible.
bool VisibleDeep(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return false;
  for (; w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE)) return false;
  }
  return true;
}

// One disabled ancestor is enough to make the answer false. DispatchMessageW uses this to hold
// back input, whereas IsWindowEnabled looks at the window's own bit only.
bool EnabledDeep(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return false;
  for (; w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (w->style & WS_DISABLED) return false;
  }
  return true;
}

// The clock counts nanoseconds, so 2,500,000 gives 2. Timers and message times use this clock,
// which need not run in real time; hang detection and send time-outs use steady_clock instead.
uint64_t NowMs() { return vorn::clock::Now() / 1000000; }

// The id goes into the low word and the code into the high word: id 5 with code 2 gives wParam
// 0x00020005. The call returns only when the parent has handled it, and the parent may have
// destroyed the control by then.
void Notify(HWND control, UINT code) {
  auto w = Find(control);
  if (!w || !w->parent) return;
  Send(w->parent, WM_COMMAND, MAKEWPARAM(w->id, code), reinterpret_cast<LPARAM>(control));
}

std::string Narrow(const std::u16string& s) { return vorn::registry::ToUtf8(s); }
std::u16string Wide(const std::string& s) { return vorn::registry::FromUtf8(s); }
std::u16string Fold(const std::u16string& s) { return vorn::registry::FoldName(s); }

// ---- Sending and receiving ------------------------------------------------------------------

namespace {

// Copies the procedure pointer under the lock and calls it with the lock released, because
// procedures call back into functions that take it. The pointer is read anew for each message, so
// a changed GWLP_WNDPROC counts from the next one.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(Mu());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs the messages other threads sent to this thread's windows.
void ServeSent(DWORD self) {
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard<std::mutex> lock(Mu());
      Queue& q = QueueLocked(self);
      if (q.sent.empty()) return;
      // The message leaves the queue before it runs. If its procedure sends a message and so
      // enters ServeSent again, the nested loop must not find and run the same one twice.
      m = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT r = CallProc(m->hwnd, m->msg, m->wParam, m->lParam);
    std::lock_guard<std::mutex> lock(Mu());
    // The result is stored before done is set, both under the lock, so a sender that sees done
    // also sees the result. A sender that has given up does no harm: the message is shared and
    // lives until this thread lets go of it.
    m->result = r;
    m->done = true;
    Changed().notify_all();
  }
}

}  // namespace

// Sends to a window of another thread and waits for the answer (serving this thread's own sent
// messages meanwhile). timeoutMs 0: no limit. False when the time ran out or the window went.
bool SendToThread(DWORD target, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result,
                  std::shared_ptr<void> keep) {
  // The message is owned by both sides, since after a time-out the target thread may still be
  // working on it. keep ties a text buffer to the message for the same reason.
  auto m = std::make_shared<SentMessage>();
  m->keep = std::move(keep);
  m->hwnd = hwnd;
  m->msg = msg;
  m->wParam = wParam;
  m->lParam = lParam;
  DWORD self = GetCurrentThreadId();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    std::lock_guard<std::mutex> lock(Mu());
    QueueLocked(target).sent.push_back(m);
    // Tells ThreadHung that this thread is waiting for someone else and is not stuck itself.
    QueueLocked(self).waitingAnswer = true;
    Changed().notify_all();
  }
  // Clears the waiting mark on every way out and restarts the hang clock, so the time spent
  // waiting is not held against this thread. The loop's lock is declared in an inner scope and is
  // released first; otherwise this destructor would block on the mutex.
  struct Answered {
    DWORD self;
    ~Answered() {
      std::lock_guard<std::mutex> lock(Mu());
      Queue& q = QueueLocked(self);
      q.waitingAnswer = false;
      q.taken = std::chrono::steady_clock::now();
    }
  } answered{self};
  for (;;) {
    // Serving our own queue on each round keeps two threads that send to each other from waiting
    // forever: each runs the other's message while its own is pending.
    ServeSent(self);
    std::unique_lock<std::mutex> lock(Mu());
    if (m->done) {
      *result = m->result;
      return true;
    }
    // DestroyWindow removes the handle and then wakes all waiters, so a send to a window that goes
    // away ends here instead of waiting without end.
    if (!FindLocked(hwnd)) return false;
    // A message may have arrived between ServeSent and taking the lock. Its wake-up has already
    // passed, so sleeping now would leave its sender waiting.
    if (!QueueLocked(self).sent.empty()) continue;
    if (timeoutMs) {
      // On time-out a message that has not been started is taken back from the queue. One that is
      // already running finishes and its result is dropped. The done test covers an answer that
      // arrived just as the time ran out.
      if (Changed().wait_until(lock, until) == std::cv_status::timeout && !m->done) {
        auto& sent = QueueLocked(target).sent;
        sent.erase(std::remove(sent.begin(), sent.end(), m), sent.end());
        return false;
      }
    } else {
      // With no limit set the wait still wakes every 200 ms to check the message, the window and
      // this thread's queue again.
      Changed().wait_for(lock, std::chrono::milliseconds(200));
    }
  }
}

bool ThreadHung(DWORD threadId) {
  // Read once per process: 5000 ms by default, with negative values raised to 0. Later changes of
  // the variable have no effect.
  static const long threshold = [] {
    const char* ms = getenv("VORN_UI_HUNG_MS");
    return ms && *ms ? std::max(0L, strtol(ms, nullptr, 10)) : 5000L;
  }();
  std::lock_guard<std::mutex> lock(Mu());
  Queue& q = QueueLocked(threadId);
  // A thread waiting for input or for an answer counts as responsive however long it waits.
  // Otherwise it is hung once the threshold has passed since it last looked for a message: with
  // 5000, after 6 seconds of work it is.
  if (q.idle || q.waitingAnswer) return false;
  return std::chrono::steady_clock::now() - q.taken >= std::chrono::milliseconds(threshold);
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD owner;
  {
    std::lock_guard<std::mutex> lock(Mu());
    auto w = FindLocked(hwnd);
    // Thread ids start at 1000, so owner 0 can only mean that the handle is not in this process's
    // map.
    if (w) owner = w->threadId;
    else owner = 0;
  }
  LRESULT r = 0;
  if (!owner) {
    // Another program's window, or none.
    DWORD error;
    if (!RemoteMessage(hwnd, msg, wParam, lParam, false, 0, &r, &error)) SetLastError(error);
    return r;
  }
  // A window of the calling thread gets a plain nested call, ahead of anything posted. For another
  // thread's window the call blocks without limit, and r stays 0 if the window goes before it
  // answers.
  if (owner == GetCurrentThreadId()) return CallProc(hwnd, msg, wParam, lParam);
  SendToThread(owner, hwnd, msg, wParam, lParam, 0, &r);
  return r;
}

// Looks for work in a fixed order: messages sent by other threads, posted messages, quit, timers,
// and then, only if it may block, a script step or a sleep. The order is repeated from the top
// after each wake-up, so sent messages go before anything else.
bool NextMessage(MSG* out, HWND filter, bool remove, bool block) {
  DWORD self = GetCurrentThreadId();
  for (;;) {
    ServeSent(self);
    std::unique_lock<std::mutex> lock(Mu());
    Queue& q = QueueLocked(self);
    // Marks the thread as busy from here on and restarts the clock ThreadHung reads. A program
    // that only peeks therefore also shows that it is alive.
    q.idle = false;
    q.taken = std::chrono::steady_clock::now();
    if (!q.sent.empty()) continue;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      bool match = !filter || it->hwnd == filter;
      if (!match && filter) {
        // A filter also lets through messages for its descendants, found by climbing from the
        // message's window. Messages that do not match keep their place in the queue.
        for (auto w = FindLocked(it->hwnd); w && w->parent; w = FindLocked(w->parent)) {
          if (w->parent == filter) match = true;
        }
      }
      if (!match) continue;
      *out = *it;
      if (out->pt.x == kToFocus) {
        // A key from the display: it goes to the window that has the focus as the thread
        // takes it (after the clicks before it moved the focus), within its top-level window.
        HWND focus = S().focus;
        // The focus is used only if it lies inside the window the key was aimed at; otherwise the
        // key stays with that window. The marker in pt is then cleared so that the program never
        // sees it.
        if (focus && IsDescendantUnlockedHelper(out->hwnd, focus)) out->hwnd = focus;
        out->pt = POINT{0, 0};
      }
      if (remove) {
        q.posted.erase(it);
        // The key state follows the keys as the thread takes them.
        if (out->message == WM_KEYDOWN || out->message == WM_KEYUP) {
          S().keys[out->wParam & 0xFF] = out->message == WM_KEYDOWN ? SHORT(0x8000) : 0;
        }
      }
      return true;
    }
    // Quit is a flag looked at after the posted messages, so everything already posted is
    // delivered first. A peek without removal leaves the flag set, and WM_QUIT is reported again.
    if (q.quit) {
      memset(out, 0, sizeof *out);
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(q.quitCode);
      if (remove) q.quit = false;
      return true;
    }
    uint64_t now = NowMs();
    // Timer messages are made here on demand and never queued. A late timer fires once and does
    // not catch up: with elapse 100, due at 1000 and taken at 1350, it is next due at 1450.
    for (auto& t : q.timers) {
      if (t.due <= now && (!filter || t.hwnd == filter)) {
        memset(out, 0, sizeof *out);
        out->hwnd = t.hwnd;
        out->message = WM_TIMER;
        out->wParam = t.id;
        out->lParam = reinterpret_cast<LPARAM>(t.proc);
        out->time = static_cast<DWORD>(now);
        if (remove) t.due = now + std::max<UINT>(t.elapse, 1);
        return true;
      }
    }
    if (!block) return false;
    q.idle = true;
    // The script step runs without the lock and may post input or ask to quit, so the loop starts
    // again afterwards instead of sleeping.
    lock.unlock();
    bool quit = false;
    if (ScriptStep(self, &quit)) {
      if (quit) {
        std::lock_guard<std::mutex> relock(Mu());
        Queue& q2 = QueueLocked(self);
        q2.quit = true;
        q2.quitCode = -1;
      }
      continue;
    }
    lock.lock();
    // Anything posted while the lock was released has already sent its wake-up. Without this
    // second look the thread would sleep with work in its queue.
    if (!QueueLocked(self).posted.empty() || !QueueLocked(self).sent.empty() || QueueLocked(self).quit) continue;
    uint64_t next = UINT64_MAX;
    for (auto& t : QueueLocked(self).timers) next = std::min(next, t.due);
    auto wait = std::chrono::milliseconds(100);
    // Only the real clock can say how long to sleep. A timer due in 30 ms gives a wait of 30, one
    // due in 250 gives 100, and an overdue one gives 0. In other clock modes the thread looks
    // again at least every 100 ms.
    if (next != UINT64_MAX && vorn::clock::GetMode() == vorn::clock::Mode::Real) {
      uint64_t n = NowMs();
      wait = std::chrono::milliseconds(next > n ? std::min<uint64_t>(next - n, 100) : 0);
    }
    Changed().wait_for(lock, wait);
  }
}

}  // namespace vorn::win32::user

using namespace vorn::win32::user;
using vorn::win32::user::Window;

DWORD GetCurrentThreadId() {
  // Assigned at a thread's first call and kept for its lifetime; it is unrelated to the system's
  // own thread id.
  if (!tThreadId) tThreadId = gNextThreadId++;
  return tThreadId;
}

// ---- Classes ----------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(Mu());
  // The standard classes go in first, so a program that registers one of their names gets
  // ERROR_CLASS_ALREADY_EXISTS instead of replacing it.
  RegisterBuiltinsLocked();
  std::u16string key = ClassKey(wc->lpszClassName);
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassInfo c;
  c.name = IS_INTRESOURCE(wc->lpszClassName) ? key : std::u16string(wc->lpszClassName);
  c.proc = wc->lpfnWndProc;
  c.icon = wc->hIcon;
  c.iconSm = wc->hIconSm;
  c.cursor = wc->hCursor;
  c.style = wc->style;
  S().classes[key] = c;
  // The value comes from the table's size after the insertion. With the six standard classes in
  // place, the first class a program adds gets 0xC007.
  return static_cast<ATOM>(0xC000 + S().classes.size());
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name = Wide(wc->lpszClassName);
  WNDCLASSEXW w{};
  w.cbSize = sizeof w;
  w.style = wc->style;
  w.lpfnWndProc = wc->lpfnWndProc;
  w.hInstance = wc->hInstance;
  w.hIcon = wc->hIcon;
  w.hCursor = wc->hCursor;
  // Points into the local string, which is enough because RegisterClassExW copies the name before
  // it returns.
  w.lpszClassName = name.c_str();
  w.hIconSm = wc->hIconSm;
  return RegisterClassExW(&w);
}

// ---- Windows ----------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  {
    // Everything up to the queue is done in one locked step, so other threads never see a
    // half-linked window. The block ends before the first message is sent, since the procedure
    // takes the lock itself.
    std::lock_guard<std::mutex> lock(Mu());
    RegisterBuiltinsLocked();
    auto c = S().classes.find(ClassKey(className));
    if (c == S().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if ((style & WS_CHILD) && !FindLocked(parent)) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // The process id sits above bit 24 and the counter below it: in process 5 the first handle is
    // 0x5010020, and ProcessOf shifts it back to 5. The counter is not reset by ui::Reset, so old
    // handles do not come to name new windows.
    w->hwnd = reinterpret_cast<HWND>(S().next);
    S().next += 4;
    w->cls = c->second.name;
    w->proc = c->second.proc;
    w->isDialog = c->second.proc == DefDlgProcW;
    w->style = style;
    w->exStyle = exStyle;
    w->text = windowName ? std::u16string(windowName) : std::u16string();
    w->instance = instance;
    w->threadId = GetCurrentThreadId();
    // The menu argument has two meanings: for a child it is the control's id, for a top-level
    // window the menu.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    } else {
      // A top-level window's owner is the top-level window of the parent given.
      for (auto p = FindLocked(parent); p; p = p->parent ? FindLocked(p->parent) : nullptr) w->owner = p->hwnd;
      w->menu = menu;
    }
    // The default marker in x sets y to 0 as well, whatever y was; the one in width does the same
    // to height.
    if (x == static_cast<int>(0x80000000)) x = y = 0;  // CW_USEDEFAULT
    if (width == static_cast<int>(0x80000000)) width = height = 0;
    w->rect = RECT{x, y, x + width, y + height};
    S().windows[w->hwnd] = w;
    if (w->parent) {
      FindLocked(w->parent)->children.push_back(w->hwnd);
    } else {
      S().topLevel.insert(S().topLevel.begin(), w->hwnd);
    }
    // Makes sure the thread has a queue, so that PostThreadMessageW accepts its id even before it
    // first asks for a message.
    QueueLocked(w->threadId);
  }
  HWND h = w->hwnd;
  // lParam is the caller's param itself, not a pointer to a creation structure. The answer to
  // WM_NCCREATE is not looked at; only -1 from WM_CREATE stops the creation and destroys the
  // window.
  Send(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(param));
  if (Send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (!w->parent) Publish(h, false, true);
  if (style & WS_VISIBLE) {
    {
      std::lock_guard<std::mutex> lock(Mu());
      // ShowWindow returns at once when the visible bit already has the wanted value. Clearing it
      // makes the first showing a real change, with WM_SHOWWINDOW, the record and the activation.
      w->style &= ~WS_VISIBLE;
    }
    ShowWindow(h, SW_SHOW);
  }
  return h;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::u16string cls = className && !IS_INTRESOURCE(className) ? Wide(className) : std::u16string();
  std::u16string name = windowName ? Wide(windowName) : std::u16string();
  // An integer class name is passed on as the value it is. A null name also counts as an integer
  // here and reaches CreateWindowExW as null, which rejects it.
  return CreateWindowExW(exStyle, IS_INTRESOURCE(className) ? reinterpret_cast<LPCWSTR>(className) : cls.c_str(),
                         windowName ? name.c_str() : nullptr, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  // The destroying mark makes a second call fail, so a procedure that calls DestroyWindow from its
  // own WM_DESTROY does not recurse.
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread destroys a window
    return FALSE;
  }
  bool topLevel = !w->parent;
  {
    std::lock_guard<std::mutex> lock(Mu());
    w->destroying = true;
  }
  // Owned windows go first.
  if (topLevel) {
    // The handles are collected first and destroyed afterwards without the lock, because each
    // destruction changes the top-level list being read.
    std::vector<HWND> owned;
    {
      std::lock_guard<std::mutex> lock(Mu());
      for (HWND h : S().topLevel) {
        auto o = FindLocked(h);
        if (o && o->owner == hwnd && !o->destroying) owned.push_back(h);
      }
    }
    for (HWND h : owned) DestroyWindow(h);
  }
  if (topLevel && w->shownOnce) Record("closed \"" + Narrow(w->text) + "\"");
  HWND activate = nullptr;
  {
    std::lock_guard<std::mutex> lock(Mu());
    w->style &= ~WS_VISIBLE;
    if (S().active == hwnd) {
      S().active = nullptr;
      // The successor is chosen while this window is still in the map, since the choice starts
      // from its owner. It is activated only at the end, when this window is fully gone.
      activate = NextActiveLocked(hwnd);
    }
    if (S().focus && IsDescendantUnlockedHelper(hwnd, S().focus)) S().focus = nullptr;
  }
  // The parent hears WM_DESTROY before its children are destroyed and WM_NCDESTROY after, so it
  // can still read its controls in the first and can free its own data in the second.
  Send(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(Mu());
    // A copy, because every child takes itself out of the parent's list as it goes.
    children = w->children;
  }
  for (HWND c : children) DestroyWindow(c);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  if (topLevel) Publish(hwnd, true, false);
  {
    std::lock_guard<std::mutex> lock(Mu());
    // From here the handle no longer resolves; the local shared_ptr keeps the object usable for
    // the clean-up below.
    S().windows.erase(hwnd);
    auto& tl = S().topLevel;
    tl.erase(std::remove(tl.begin(), tl.end(), hwnd), tl.end());
    if (auto p = FindLocked(w->parent)) {
      p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    }
    Queue& q = QueueLocked(w->threadId);
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                   q.timers.end());
    // Wakes threads blocked in SendToThread on this window, which then find the handle gone and
    // return false.
    Changed().notify_all();
  }
  if (activate) SetActiveWindow(activate);
  return TRUE;
}

namespace vorn::win32::user {
// Under the lock: whether hwnd is ancestor or ancestor's descendant.
bool IsDescendantUnlockedHelper(HWND ancestor, HWND hwnd) {
  for (auto w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (w->hwnd == ancestor) return true;
  }
  return false;
}
}  // namespace vorn::win32::user

BOOL IsWindow(HWND hwnd) {
  if (Find(hwnd)) return TRUE;
  // A handle that carries this process's id but is not in the map is gone, so the machine's list
  // need not be read for it.
  if (!hwnd || ProcessOf(hwnd) == static_cast<long>(getpid())) return FALSE;
  for (auto& e : MachineWindows()) {
    if (e.hwnd == hwnd) return TRUE;
  }
  return FALSE;
}

BOOL IsWindowVisible(HWND hwnd) { return VisibleDeep(hwnd); }

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lock(Mu());
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  // Nothing changes when the state is already as asked, and no WM_ENABLE is sent. The return value
  // tells the earlier state: TRUE means the window was disabled before.
  if (wasDisabled == !enable) return wasDisabled;
  // A disabled window must not keep the keyboard, and neither may a control inside it. The focus
  // is taken away before WM_ENABLE is sent.
  if (!enable && GetFocus() && (GetFocus() == hwnd || vorn::win32::user::IsDescendant(hwnd, GetFocus()))) {
    SetFocus(nullptr);
  }
  Send(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  bool show = cmdShow != SW_HIDE;
  bool was;
  bool firstShow = false;
  {
    std::lock_guard<std::mutex> lock(Mu());
    was = (w->style & WS_VISIBLE) != 0;
    // Showing a window that is already visible does nothing at all, not even activate it. Only
    // SW_HIDE hides; every other command shows.
    if (was == show) return was;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    if (show && !w->parent && !w->shownOnce) {
      w->shownOnce = true;
      firstShow = true;
    }
  }
  if (firstShow) DisplayWindowShown();
  Send(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
  if (!w->parent) Publish(hwnd, false, false);
  if (firstShow) {
    // Recorded after WM_SHOWWINDOW, so the line has the caption and the size as the procedure left
    // them.
    DescribeShown(*w);
    RecordMenuBar(hwnd);
  }
  if (!w->parent) {
    if (show && cmdShow != SW_SHOWNA) {
      SetActiveWindow(hwnd);
    } else if (!show && GetActiveWindow() == hwnd) {
      HWND next;
      {
        std::lock_guard<std::mutex> lock(Mu());
        // The visible bit is already off and the handle is excluded, so the hidden window cannot
        // be picked again. A null result is passed on and leaves no window active.
        next = NextActiveLocked(hwnd);
      }
      SetActiveWindow(next);
    }
  } else if (!show && GetFocus() && (GetFocus() == hwnd || vorn::win32::user::IsDescendant(hwnd, GetFocus()))) {
    SetFocus(nullptr);
  }
  return was;
}

BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) { return hwnd == nullptr || IsWindow(hwnd); }

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(Mu());
    // Moving keeps the size and sizing keeps the corner. From 10,10,110,60, a move to 30,40 gives
    // 30,40,130,90, and a size of 200 by 80 then gives 30,40,230,120.
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      LONG width = r.right - r.left, height = r.bottom - r.top;
      r = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) r = RECT{r.left, r.top, r.left + cx, r.top + cy};
    w->rect = r;
    if (!(flags & SWP_NOZORDER) && !w->parent) {
      auto& tl = S().topLevel;
      tl.erase(std::remove(tl.begin(), tl.end(), hwnd), tl.end());
      // The bit is set before the place is chosen, because the search below reads it to decide
      // whether this window must stay behind the topmost ones.
      if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      if (insertAfter == HWND_BOTTOM) {
        tl.push_back(hwnd);
      } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        // Topmost windows stay above the others.
        auto at = tl.begin();
        if (!(w->exStyle & WS_EX_TOPMOST)) {
          while (at != tl.end() && FindLocked(*at) && (FindLocked(*at)->exStyle & WS_EX_TOPMOST)) ++at;
        }
        tl.insert(at, hwnd);
      } else {
        // Placed directly behind the given window; if that one is not in the list, it goes to the
        // bottom.
        auto at = std::find(tl.begin(), tl.end(), insertAfter);
        tl.insert(at == tl.end() ? tl.end() : at + 1, hwnd);
      }
    }
  }
  // Done after the lock is released, since ShowWindow takes it and sends messages.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, 0);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// The offset of a window's client area within its window rectangle.
void Frame(const Window& w, LONG* left, LONG* top, LONG* right, LONG* bottom) {
  *left = *top = *right = *bottom = 0;
  // Only a top-level window gives up space for its border; a child's border style leaves its
  // client area at full size.
  if (w.style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME)) {
    if (!w.parent) *left = *top = *right = *bottom = kFrame;
  }
  // WS_CAPTION is made of two bits, one of which is WS_BORDER. Comparing with the whole value
  // keeps a window with just a border from being given a title bar.
  if ((w.style & WS_CAPTION) == WS_CAPTION) *top += kCaption;
  if (!w.parent && w.menu) *top += kMenuBar;
}
}  // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  // Both handles get the desktop's size, but a null one still returns FALSE.
  if (hwnd == kDesktop || hwnd == nullptr) {
    *rect = RECT{0, 0, kDesktopWidth, kDesktopHeight};
    return hwnd == kDesktop;
  }
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w || !rect) return FALSE;
  RECT r = w->rect;
  // A child's rectangle is relative to its parent's client area, so each parent adds its own
  // corner and its frame. A child at 5,5 in a frameless parent at 100,200 comes out at 105,205.
  for (auto p = FindLocked(w->parent); p; p = p->parent ? FindLocked(p->parent) : nullptr) {
    LONG l, t, rr, b;
    Frame(*p, &l, &t, &rr, &b);
    r.left += p->rect.left + l;
    r.right += p->rect.left + l;
    r.top += p->rect.top + t;
    r.bottom += p->rect.top + t;
  }
  *rect = r;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (hwnd == kDesktop) {
    *rect = RECT{0, 0, kDesktopWidth, kDesktopHeight};
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w || !rect) return FALSE;
  LONG l, t, r, b;
  Frame(*w, &l, &t, &r, &b);
  *rect = RECT{0, 0, std::max<LONG>(0, w->rect.right - w->rect.left - l - r),
               std::max<LONG>(0, w->rect.bottom - w->rect.top - t - b)};
  return TRUE;
}

HWND GetParent(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  // Only the four sibling commands have values up to GW_HWNDPREV. Owner and child questions, and
  // siblings of a child window, are answered from this process's own windows further down.
  if (cmd <= GW_HWNDPREV && getenv("VORN_ROOT") && *getenv("VORN_ROOT")) {
    auto w = Find(hwnd);
    if (!w || !w->parent) {
      // Top-level windows: the machine's order, every program's windows.
      std::vector<HWND> list;
      for (auto& e : MachineWindows()) list.push_back(e.hwnd);
      auto it = std::find(list.begin(), list.end(), hwnd);
      // Next and previous need a place to start from, and the cases below use the iterator without
      // a further test. First and last work even for a handle that is not listed.
      if (it == list.end() && cmd >= GW_HWNDNEXT) return nullptr;
      switch (cmd) {
        case GW_HWNDFIRST: return list.empty() ? nullptr : list.front();
        case GW_HWNDLAST: return list.empty() ? nullptr : list.back();
        case GW_HWNDNEXT: return it + 1 == list.end() ? nullptr : *(it + 1);
        case GW_HWNDPREV: return it == list.begin() ? nullptr : *(it - 1);
      }
    }
  }
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  const std::vector<HWND>& list = w->parent ? FindLocked(w->parent)->children : S().topLevel;
  auto it = std::find(list.begin(), list.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST: return list.empty() ? nullptr : list.front();
    case GW_HWNDLAST: return list.empty() ? nullptr : list.back();
    case GW_HWNDNEXT: return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == list.begin() || it == list.end()) ? nullptr : *(it - 1);
  }
  return nullptr;
}

HWND GetDesktopWindow() { return kDesktop; }

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(Mu());
  return S().active;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetActiveWindow(HWND hwnd) {
  HWND old;
  HWND restore = nullptr;
  {
    std::lock_guard<std::mutex> lock(Mu());
    old = S().active;
    if (old == hwnd) return old;
    auto w = FindLocked(hwnd);
    // Null is accepted and leaves nothing active. A child window or an unknown handle is refused
    // with null, before any state has changed.
    if (hwnd && (!w || w->parent)) return nullptr;
    S().active = hwnd;
    if (w) {
      auto& tl = S().topLevel;
      tl.erase(std::remove(tl.begin(), tl.end(), hwnd), tl.end());
      auto at = tl.begin();
      if (!(w->exStyle & WS_EX_TOPMOST)) {
        while (at != tl.end() && FindLocked(*at) && (FindLocked(*at)->exStyle & WS_EX_TOPMOST)) ++at;
      }
      tl.insert(at, hwnd);
      restore = w->focusCtl;
    }
  }
  // The new state is already in place when the messages go out, so GetActiveWindow called from
  // either procedure gives the new window. The old one is told first.
  if (old && IsWindow(old)) Send(old, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd) Publish(hwnd, false, true);
  if (hwnd) {
    Send(hwnd, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(old));
    HWND focus = GetFocus();
    // The focus moves only if it lies outside the activated window. It then goes to the control
    // the dialog remembered, if that still exists, else to the window itself.
    if (!focus || !vorn::win32::user::IsDescendant(hwnd, focus)) SetFocus(restore && IsWindow(restore) ? restore : hwnd);
  }
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(Mu());
  return S().focus;
}

HWND SetFocus(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(Mu());
    old = S().focus;
    if (old == hwnd) return old;
    if (hwnd && !FindLocked(hwnd)) return nullptr;
    S().focus = hwnd;
    // The dialog remembers its focused control for when it is activated again.
    if (auto w = FindLocked(hwnd); w && w->parent) {
      // Only a direct child of a dialog is remembered; SetActiveWindow reads it back when the
      // dialog becomes active again.
      if (auto p = FindLocked(w->parent); p && p->isDialog) p->focusCtl = hwnd;
    }
  }
  // The focus has already moved when WM_KILLFOCUS arrives, so GetFocus inside that handler gives
  // the new window.
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

int GetSystemMetrics(int index) {
  if (index == SM_CXSCREEN) return kDesktopWidth;
  if (index == SM_CYSCREEN) return kDesktopHeight;
  return 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  // Also reaches another program's window: Send passes the text on through RemoteMessage. A null
  // text is sent as an empty string.
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  std::u16string w = Wide(text ? text : "");
  return SetWindowTextW(hwnd, w.c_str());
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int max) {
  if (!text || max <= 0) return 0;
  if (!Find(hwnd)) {
    // Another program's window: the caption that program keeps (the window is sent nothing),
    // or the machine's list's when the program does not answer.
    text[0] = 0;
    std::u16string caption;
    if (RemoteCaption(hwnd, &caption)) {
      // max counts the terminator: with max 5, "Notepad" is cut to "Note" and 4 is returned.
      caption = caption.substr(0, max - 1);
      memcpy(text, caption.c_str(), (caption.size() + 1) * sizeof(WCHAR));
      return static_cast<int>(caption.size());
    }
    for (auto& e : MachineWindows()) {
      if (e.hwnd != hwnd) continue;
      std::u16string t = Wide(e.text).substr(0, max - 1);
      memcpy(text, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
      return static_cast<int>(t.size());
    }
    return 0;
  }
  // A window of this process is asked by message, so a control whose procedure answers WM_GETTEXT
  // itself is heard.
  return static_cast<int>(Send(hwnd, WM_GETTEXT, max, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextA(HWND hwnd, LPSTR text, int max) {
  if (!text || max <= 0) return 0;
  int n = GetWindowTextLengthW(hwnd);
  std::u16string w(static_cast<size_t>(n) + 1, u'\0');
  GetWindowTextW(hwnd, w.data(), n + 1);
  w.resize(n);
  std::string s = Narrow(w);
  // Here max counts bytes of UTF-8 with the terminator. The whole caption is fetched and converted
  // first, since its length in bytes is not known before.
  if (s.size() >= static_cast<size_t>(max)) s.resize(max - 1);
  memcpy(text, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!Find(hwnd)) {
    std::u16string caption;
    if (RemoteCaption(hwnd, &caption)) return static_cast<int>(caption.size());
    for (auto& e : MachineWindows()) {
      if (e.hwnd == hwnd) return static_cast<int>(Wide(e.text).size());
    }
    return 0;
  }
  return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    // The cast through LONG extends the sign, so a style with its top bit set is returned as a
    // negative number.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return w->exStyle;
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
  }
  if (w->isDialog) {
    if (index == DWLP_MSGRESULT) return w->msgResult;
    if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
    if (index == DWLP_USER) return w->dlgUser;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  auto swap = [&](auto& field, auto v) {
    old = (LONG_PTR)field;
    field = v;
  };
  switch (index) {
    // Only the stored bits change: no message is sent and the machine's list is not updated. Use
    // ShowWindow or EnableWindow when the program should be told.
    case GWL_STYLE: swap(w->style, static_cast<DWORD>(value)); return old;
    case GWL_EXSTYLE: swap(w->exStyle, static_cast<DWORD>(value)); return old;
    case GWLP_ID: swap(w->id, static_cast<int>(value)); return old;
    case GWLP_USERDATA: swap(w->userData, value); return old;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
  }
  if (w->isDialog) {
    if (index == DWLP_MSGRESULT) swap(w->msgResult, value);
    if (index == DWLP_USER) swap(w->dlgUser, value);
    if (index == DWLP_DLGPROC) {
      old = reinterpret_cast<LONG_PTR>(w->dlgProc);
      w->dlgProc = reinterpret_cast<DLGPROC>(value);
    }
  }
  return old;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  // The window keeps the class name as registered, and folding it gives the table's key again. The
  // values belong to the class, so SetClassLongPtrW changes them for all its windows.
  ClassInfo& c = S().classes[Fold(w->cls)];
  if (index == GCLP_HICON) return reinterpret_cast<ULONG_PTR>(c.icon);
  if (index == GCLP_HICONSM) return reinterpret_cast<ULONG_PTR>(c.iconSm);
  if (index == GCLP_HCURSOR) return reinterpret_cast<ULONG_PTR>(c.cursor);
  return 0;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  ClassInfo& c = S().classes[Fold(w->cls)];
  ULONG_PTR old = 0;
  if (index == GCLP_HICON) {
    old = reinterpret_cast<ULONG_PTR>(c.icon);
    c.icon = reinterpret_cast<HICON>(value);
  } else if (index == GCLP_HICONSM) {
    old = reinterpret_cast<ULONG_PTR>(c.iconSm);
    c.iconSm = reinterpret_cast<HICON>(value);
  } else if (index == GCLP_HCURSOR) {
    old = reinterpret_cast<ULONG_PTR>(c.cursor);
    c.cursor = reinterpret_cast<HCURSOR>(value);
  }
  return old;
}

int GetClassNameW(HWND hwnd, LPWSTR name, int max) {
  auto w = Find(hwnd);
  if (!w || !name || max <= 0) return 0;
  std::u16string n = w->cls.substr(0, max - 1);
  memcpy(name, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
  return static_cast<int>(n.size());
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = Find(hwnd);
  if (!w) {
    for (auto& e : MachineWindows()) {
      if (e.hwnd != hwnd) continue;
      if (processId) *processId = static_cast<DWORD>(e.process);
      return e.thread;
    }
    return 0;
  }
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->threadId;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SETTEXT: {
      bool topLevel;
      {
        std::lock_guard<std::mutex> lock(Mu());
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        w->text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        topLevel = !w->parent;
      }
      // Publish looks the window up and takes the lock, so it has to wait until the block above
      // has released it.
      if (topLevel) Publish(hwnd, false, false);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lock(Mu());
      auto w = FindLocked(hwnd);
      if (!w || wParam == 0 || !lParam) return 0;
      std::u16string t = w->text.substr(0, wParam - 1);
      memcpy(reinterpret_cast<LPWSTR>(lParam), t.c_str(), (t.size() + 1) * sizeof(WCHAR));
      return static_cast<LRESULT>(t.size());
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(Mu());
      auto w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are not part of it: 0xF063 still counts as SC_CLOSE
      // (0xF060).
      if ((wParam & 0xFFF0) == SC_CLOSE) Send(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case kActivateByClick:
      if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) SetActiveWindow(hwnd);
      return 0;
    case kMenuBarClick:
      // The casts through SHORT keep negative coordinates: a word of 0xFFFF becomes -1 and not
      // 65535.
      OpenMenuBarItem(hwnd, static_cast<int>(wParam), POINT{static_cast<LONG>(static_cast<SHORT>(LOWORD(lParam))),
                                                              static_cast<LONG>(static_cast<SHORT>(HIWORD(lParam)))});
      return 0;
  }
  return 0;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    // Identifiers from 32512 up are the system's own and need no resource; smaller ones must be
    // known to HasIcon. The handle is just the number moved up by 0x50000, so equal ids give equal
    // handles.
    if (id >= 32512 || HasIcon(id)) return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x50000 + id));
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) { return LoadIconW(instance, reinterpret_cast<LPCWSTR>(name)); }

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x60000 + (reinterpret_cast<uintptr_t>(name) & 0xFFFF)));
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return LoadCursorW(instance, reinterpret_cast<LPCWSTR>(name)); }

SHORT GetKeyState(int virtKey) {
  std::lock_guard<std::mutex> lock(Mu());
  return S().keys[virtKey & 0xFF];
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  return icc && icc->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

void OutputDebugStringA(LPCSTR text) {
  if (text) fprintf(stderr, "%s", text);
}

void OutputDebugStringW(LPCWSTR text) {
  if (text) fprintf(stderr, "%s", Narrow(text).c_str());
}

// ---- Messages ---------------------------------------------------------------------------------

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT, UINT) {
  if (!msg) return -1;
  NextMessage(msg, hwnd, true, true);
  return msg->message != WM_QUIT;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) { return GetMessageW(msg, hwnd, min, max); }

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT, UINT, UINT remove) {
  if (!msg) return FALSE;
  return NextMessage(msg, hwnd, (remove & PM_REMOVE) != 0, false);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  return PeekMessageW(msg, hwnd, min, max, remove);
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  WCHAR c = 0;
  // A packet key carries its character in the high word of lParam: 0x00410001 gives "A", and
  // WM_CHAR is posted with lParam 1. Of the other keys only the five listed give a character.
  if (msg->wParam == VK_PACKET) c = static_cast<WCHAR>(HIWORD(msg->lParam));
  else if (msg->wParam == VK_RETURN) c = u'\r';
  else if (msg->wParam == VK_TAB) c = u'\t';
  else if (msg->wParam == VK_ESCAPE) c = 0x1B;
  else if (msg->wParam == VK_BACK) c = 0x08;
  else if (msg->wParam == VK_SPACE) c = u' ';
  if (!c) return FALSE;
  PostMessageW(msg->hwnd, WM_CHAR, c, msg->lParam & 0xFFFF);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // Comes before the test for a null window, because a timer without a window has only its
  // procedure to go to.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  // Mouse input and keys do not reach disabled windows.
  if ((msg->message == WM_LBUTTONDOWN || msg->message == WM_LBUTTONUP || msg->message == WM_LBUTTONDBLCLK ||
       msg->message == WM_KEYDOWN || msg->message == WM_CHAR) &&
      !EnabledDeep(msg->hwnd)) {
    return 0;
  }
  return Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageA(const MSG* msg) { return DispatchMessageW(msg); }

namespace {
// Text messages sent through the A calls: the wide form for the procedures, and back.
bool TextIn(UINT msg) {
  return msg == WM_SETTEXT || msg == LB_ADDSTRING || msg == LB_INSERTSTRING || msg == LB_FINDSTRINGEXACT ||
         msg == EM_REPLACESEL;
}
}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return Send(hwnd, msg, wParam, lParam); }

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (TextIn(msg) && lParam) {
    // The wide copy has to live until Send returns, which it does because Send waits for the
    // procedure.
    std::u16string w = Wide(reinterpret_cast<const char*>(lParam));
    return Send(hwnd, msg, wParam, reinterpret_cast<LPARAM>(w.c_str()));
  }
  if ((msg == WM_GETTEXT || msg == LB_GETTEXT) && lParam) {
    size_t n = msg == WM_GETTEXT ? static_cast<size_t>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0))
                                 : static_cast<size_t>(Send(hwnd, LB_GETTEXTLEN, wParam, 0));
    if (msg == LB_GETTEXT && n == static_cast<size_t>(LB_ERR)) return LB_ERR;
    // The text is read into a buffer of full length and only then converted, since the caller's
    // size counts bytes and not UTF-16 units. LB_GETTEXT carries no size, so there the caller's
    // buffer must hold the whole UTF-8 text and its terminator.
    std::u16string w(n + 1, u'\0');
    Send(hwnd, msg, msg == WM_GETTEXT ? n + 1 : wParam, reinterpret_cast<LPARAM>(w.data()));
    w.resize(n);
    std::string s = Narrow(w);
    if (msg == WM_GETTEXT) {
      if (wParam == 0) return 0;
      if (s.size() >= wParam) s.resize(wParam - 1);
    }
    memcpy(reinterpret_cast<char*>(lParam), s.c_str(), s.size() + 1);
    return static_cast<LRESULT>(s.size());
  }
  return Send(hwnd, msg, wParam, lParam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd && !Find(hwnd)) {
    LRESULT r;
    DWORD error;
    if (RemoteMessage(hwnd, msg, wParam, lParam, true, 0, &r, &error)) return TRUE;
    SetLastError(error);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Mu());
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    // Looked up again because the window may have gone between the first test and the lock. A null
    // window posts to the calling thread's own queue.
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    thread = w->threadId;
  }
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(NowMs());
  QueueLocked(thread).posted.push_back(m);
  Changed().notify_all();
  return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return PostMessageW(hwnd, msg, wParam, lParam); }

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(Mu());
  // The thread must already have a queue, which it gets by creating a window, asking for messages
  // or setting a timer, among others. Checking the map directly avoids creating one for an id
  // nobody uses.
  if (!S().queues.count(threadId)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG m{};
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  S().queues[threadId].posted.push_back(m);
  Changed().notify_all();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(Mu());
  Queue& q = QueueLocked(GetCurrentThreadId());
  q.quit = true;
  q.quitCode = exitCode;
  Changed().notify_all();
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::lock_guard<std::mutex> lock(Mu());
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    auto w = FindLocked(hwnd);
    if (!w || w->threadId != thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    // Without a window the id given is ignored and a new one is handed out, 0x7F01 first.
    // KillTimer needs that returned id.
    static UINT_PTR next = 0x7F00;
    id = ++next;
  }
  Queue& q = QueueLocked(thread);
  elapse = std::max<UINT>(elapse, 10);
  // Setting the same window and id again restarts the one timer with the new interval instead of
  // adding a second. Intervals under 10 ms have been raised to 10.
  for (auto& t : q.timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = NowMs() + elapse;
      return id;
    }
  }
  q.timers.push_back(Timer{hwnd, id, elapse, proc, NowMs() + elapse});
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(Mu());
  // Only the calling thread's timers are searched. No WM_TIMER can be left behind in the queue,
  // since NextMessage makes them at the moment they are taken.
  Queue& q = QueueLocked(GetCurrentThreadId());
  auto it = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q.timers.end()) return FALSE;
  q.timers.erase(it);
  return TRUE;
}

namespace vorn::win32::ui {

void Reset() {
  std::vector<HWND> mine;
  {
    std::lock_guard<std::mutex> lock(Mu());
    for (HWND h : S().topLevel) mine.push_back(h);
  }
  for (HWND h : mine) {
    // Destroying one window may already have taken others on the list with it, as owned windows go
    // with their owner.
    if (IsWindow(h)) {
      auto w = Find(h);
      // Only windows of the calling thread can be destroyed properly, with their messages. Those
      // of other threads are just dropped by the clearing below.
      if (w && w->threadId == GetCurrentThreadId()) DestroyWindow(h);
    }
  }
  {
    std::lock_guard<std::mutex> lock(Mu());
    S().windows.clear();
    S().topLevel.clear();
    S().queues.clear();
    S().active = nullptr;
    S().focus = nullptr;
    memset(S().keys, 0, sizeof S().keys);
    // Classes the program registered go; the standard ones are made again.
    S().classes.clear();
  }
  ResetScript();
}

}  // namespace vorn::win32::ui
