// The machine's window list: the top-level windows of every program of the machine root, and
// messages to another program's windows.
//
// Each program that runs in a machine root (VORN_ROOT set) keeps its top-level windows in
// $VORN_ROOT/run/windows.list (one line a window: z-stamp, process, handle, thread, visible,
// text), under the file's lock, and answers messages for its windows on the socket
// $VORN_ROOT/run/win/<process id>. Window handles carry their process's id, so a handle names
// its program. Messages whose parameters are plain numbers cross (WM_CLOSE, WM_NULL,
// WM_USER + n ...), and the text messages WM_SETTEXT and WM_GETTEXT with their text carried
// after the request or the reply (other pointer messages are refused); a sent message waits in
// the program as a sent message of its own threads does, up to the caller's time-out.
// GetWindowText of another program's window asks that program for the caption it keeps, without
// sending the window anything (a hung window still has its caption read), as Windows does.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <platform/registry.h>

#include "user_internal.h"

namespace vorn::win32::user {
namespace {

enum Kind : uint32_t {
  kPlain = 0,    // numbers only
  kSetText = 1,  // WM_SETTEXT: textChars UTF-16 units follow the request
  kGetText = 2,  // WM_GETTEXT: wParam the caller's buffer in characters; the text follows the reply
  kCaptionText = 3,  // the caption the program keeps for the window (GetWindowText)
};

struct Request {
  uint64_t hwnd;
  uint32_t msg;
  uint32_t post;
  uint64_t wParam;
  int64_t lParam;
  uint32_t timeoutMs;
  uint32_t flags;  // SMTO_*
  uint32_t kind;
  uint32_t textChars;
};
static_assert(sizeof(Request) == 48, "request layout");

struct Reply {
  int64_t result;
  uint32_t ok;
  uint32_t error;
  uint32_t textChars;
  uint32_t pad;
};
static_assert(sizeof(Reply) == 24, "reply layout");

// The longest text that crosses, in UTF-16 units.
constexpr uint32_t kMaxText = 65535;

bool Enabled() {
  const char* root = getenv("VORN_ROOT");
  return root && *root;
}

std::string ListPath() { return vorn::registry::MachineRoot() + "/run/windows.list"; }
std::string SocketPath(long pid) { return vorn::registry::MachineRoot() + "/run/win/" + std::to_string(pid); }

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads, changes and writes the list under its lock.
template <typename F>
void WithList(F&& change) {
  std::string path = ListPath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  std::vector<ListedWindow> list;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ListedWindow e;
    std::istringstream f(line);
    std::string field;
    unsigned long long hwnd = 0;
    int visible = 0;
    if (!(f >> e.stamp >> e.process >> hwnd >> e.thread >> visible)) continue;
    f.get();
    std::getline(f, field);
    e.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
    e.visible = visible != 0;
    e.text = Unescape(field);
    list.push_back(e);
  }
  if (change(list)) {
    std::string out;
    for (auto& e : list) {
      out += std::to_string(e.stamp) + " " + std::to_string(e.process) + " " +
             std::to_string(reinterpret_cast<uintptr_t>(e.hwnd)) + " " + std::to_string(e.thread) + " " +
             (e.visible ? "1" : "0") + " " + Escape(e.text) + "\n";
    }
    if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
      ssize_t written = write(fd, out.data(), out.size());
      (void)written;
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
}

bool Alive(long pid) { return pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void Serve(int fd) {
  Request r{};
  Reply reply{};
  std::u16string text;
  if (recv(fd, &r, sizeof r, MSG_WAITALL) != static_cast<ssize_t>(sizeof r)) {
    close(fd);
    return;
  }
  if (r.kind == kSetText) {
    if (r.textChars > kMaxText) {
      close(fd);
      return;
    }
    text.resize(r.textChars);
    if (r.textChars && recv(fd, text.data(), r.textChars * sizeof(char16_t), MSG_WAITALL) !=
                           static_cast<ssize_t>(r.textChars * sizeof(char16_t))) {
      close(fd);
      return;
    }
  }
  std::u16string out;
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.hwnd));
  auto w = Find(hwnd);
  if (!w) {
    reply.error = ERROR_INVALID_WINDOW_HANDLE;
  } else if (r.kind == kCaptionText) {
    std::lock_guard<std::mutex> lock(Mu());
    out = w->text.substr(0, kMaxText);
    reply.ok = 1;
    reply.result = static_cast<int64_t>(out.size());
  } else if (r.post) {
    reply.ok = r.kind == kPlain ? PostMessageW(hwnd, r.msg, r.wParam, r.lParam) : FALSE;
    if (!reply.ok) reply.error = ERROR_INVALID_PARAMETER;
  } else if ((r.flags & SMTO_ABORTIFHUNG) && ThreadHung(w->threadId)) {
    reply.error = ERROR_TIMEOUT;
  } else {
    // The text a message points at lives until the window's thread is done with it: the message
    // keeps it, so a time-out does not free it under the thread's feet.
    auto buffer = std::make_shared<std::u16string>();
    WPARAM wParam = r.wParam;
    LPARAM lParam = static_cast<LPARAM>(r.lParam);
    if (r.kind == kSetText) {
      *buffer = text;
      lParam = reinterpret_cast<LPARAM>(buffer->c_str());
    } else if (r.kind == kGetText) {
      wParam = std::min<uint64_t>(r.wParam, kMaxText + 1);
      buffer->assign(wParam + 1, u'\0');
      lParam = reinterpret_cast<LPARAM>(buffer->data());
    }
    LRESULT result = 0;
    if (SendToThread(w->threadId, hwnd, r.msg, wParam, lParam, r.timeoutMs, &result, buffer)) {
      reply.ok = 1;
      reply.result = result;
      if (r.kind == kGetText && wParam > 0) {
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<LRESULT>(result, 0)), wParam - 1);
        out = buffer->substr(0, n);
        reply.result = static_cast<int64_t>(out.size());
      }
    } else {
      reply.error = IsWindow(hwnd) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE;
    }
  }
  reply.textChars = static_cast<uint32_t>(out.size());
  std::string bytes(reinterpret_cast<const char*>(&reply), sizeof reply);
  bytes.append(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(char16_t));
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  close(fd);
}

void Listen() {
  std::string path = SocketPath(getpid());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  unlink(path.c_str());
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s < 0 || path.size() >= sizeof addr.sun_path) return;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
    close(s);
    return;
  }
  std::thread([s] {
    for (;;) {
      int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Each request on its own thread: a hung window holds only its caller.
      std::thread(Serve, c).detach();
    }
  }).detach();
}

}  // namespace

long ProcessOf(HWND hwnd) { return static_cast<long>(reinterpret_cast<uintptr_t>(hwnd) >> 24); }

void Publish(HWND hwnd, bool gone, bool raise) {
  if (!Enabled()) return;
  {
    // One listener per machine root the process has windows in (tests change roots).
    static std::mutex mu;
    static std::string listening;
    std::lock_guard<std::mutex> lock(mu);
    std::string root = vorn::registry::MachineRoot();
    if (root != listening) {
      listening = root;
      Listen();
    }
  }
  std::shared_ptr<Window> w = Find(hwnd);
  WithList([&](std::vector<ListedWindow>& list) {
    uint64_t top = 0;
    for (auto& e : list) top = std::max(top, e.stamp);
    auto it = std::find_if(list.begin(), list.end(), [&](const ListedWindow& e) { return e.hwnd == hwnd; });
    // Windows of programs that are gone leave with the next change.
    list.erase(std::remove_if(list.begin(), list.end(), [](const ListedWindow& e) { return !Alive(e.process); }),
               list.end());
    it = std::find_if(list.begin(), list.end(), [&](const ListedWindow& e) { return e.hwnd == hwnd; });
    if (gone || !w) {
      if (it != list.end()) list.erase(it);
      return true;
    }
    if (it == list.end()) {
      list.push_back(ListedWindow{});
      it = list.end() - 1;
      it->stamp = top + 1;
    } else if (raise) {
      it->stamp = top + 1;
    }
    it->process = getpid();
    it->hwnd = hwnd;
    it->thread = w->threadId;
    it->visible = (w->style & WS_VISIBLE) != 0;
    it->text = Narrow(w->text);
    return true;
  });
}

std::vector<ListedWindow> MachineWindows() {
  std::vector<ListedWindow> out;
  if (!Enabled()) return out;
  WithList([&](std::vector<ListedWindow>& list) {
    for (auto& e : list) {
      if (Alive(e.process)) out.push_back(e);
    }
    return false;
  });
  std::stable_sort(out.begin(), out.end(), [](const ListedWindow& a, const ListedWindow& b) { return a.stamp > b.stamp; });
  return out;
}

namespace {

// One request to the program that owns hwnd; false when it cannot be asked or refuses.
bool Ask(HWND hwnd, Request r, const std::u16string& text, Reply* reply, std::u16string* out, DWORD* error) {
  *error = ERROR_INVALID_WINDOW_HANDLE;
  if (!Enabled()) return false;
  long pid = ProcessOf(hwnd);
  if (pid == getpid() || !Alive(pid)) return false;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = SocketPath(pid);
  if (s < 0 || path.size() >= sizeof addr.sun_path) {
    if (s >= 0) close(s);
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return false;
  }
  r.hwnd = reinterpret_cast<uintptr_t>(hwnd);
  r.textChars = static_cast<uint32_t>(text.size());
  std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  bool ok = send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
            recv(s, reply, sizeof *reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof *reply);
  // The answer's text: no longer than asked for, whatever the other program says.
  uint32_t limit = r.kind == kGetText ? static_cast<uint32_t>(r.wParam ? std::min<uint64_t>(r.wParam - 1, kMaxText) : 0)
                                      : kMaxText;
  if (ok && reply->textChars > limit) ok = false;
  if (ok && reply->textChars) {
    out->resize(reply->textChars);
    ok = recv(s, out->data(), reply->textChars * sizeof(char16_t), MSG_WAITALL) ==
         static_cast<ssize_t>(reply->textChars * sizeof(char16_t));
  }
  close(s);
  if (!ok) return false;
  if (!reply->ok) {
    *error = reply->error;
    return false;
  }
  *error = ERROR_SUCCESS;
  return true;
}

}  // namespace

bool RemoteMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool post, UINT timeoutMs, LRESULT* result,
                   DWORD* error, UINT flags) {
  Request r{};
  r.msg = msg;
  r.post = post ? 1 : 0;
  r.wParam = wParam;
  r.lParam = lParam;
  r.timeoutMs = timeoutMs;
  r.flags = flags;
  std::u16string text;
  if (msg == WM_SETTEXT) {
    if (lParam) text = reinterpret_cast<LPCWSTR>(lParam);
    if (text.size() > kMaxText || post) {
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    r.kind = kSetText;
    r.lParam = 0;
  } else if (msg == WM_GETTEXT) {
    if (post) {
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    if (!lParam || wParam == 0) {
      *result = 0;
      *error = ERROR_SUCCESS;
      return true;
    }
    r.kind = kGetText;
    r.lParam = 0;
  } else if (msg == WM_NOTIFY || msg == LB_ADDSTRING || msg == LB_INSERTSTRING || msg == LB_GETTEXT ||
             msg == LB_FINDSTRINGEXACT || msg == EM_REPLACESEL || msg == EM_GETSEL) {
    *error = ERROR_INVALID_PARAMETER;  // other pointers do not cross
    return false;
  }
  Reply reply{};
  std::u16string out;
  if (!Ask(hwnd, r, text, &reply, &out, error)) return false;
  *result = reply.result;
  if (r.kind == kGetText) {
    auto* buffer = reinterpret_cast<LPWSTR>(lParam);
    memcpy(buffer, out.data(), out.size() * sizeof(char16_t));
    buffer[out.size()] = 0;
    *result = static_cast<LRESULT>(out.size());
  }
  return true;
}

bool RemoteCaption(HWND hwnd, std::u16string* text) {
  Request r{};
  r.kind = kCaptionText;
  Reply reply{};
  DWORD error;
  return Ask(hwnd, r, u"", &reply, text, &error);
}

}  // namespace vorn::win32::user

using namespace vorn::win32::user;

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<HWND> handles;
  if (getenv("VORN_ROOT") && *getenv("VORN_ROOT")) {
    for (auto& e : MachineWindows()) handles.push_back(e.hwnd);
  } else {
    std::lock_guard<std::mutex> lock(Mu());
    handles = TopLevelLocked();
  }
  for (HWND h : handles) {
    if (!proc(h, lParam)) break;
  }
  return TRUE;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
  LRESULT r = 0;
  auto w = Find(hwnd);
  if (w) {
    if (w->threadId == GetCurrentThreadId()) {
      r = SendMessageW(hwnd, msg, wParam, lParam);
    } else if ((flags & SMTO_ABORTIFHUNG) && ThreadHung(w->threadId)) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    } else if (!SendToThread(w->threadId, hwnd, msg, wParam, lParam, timeout ? timeout : 1, &r)) {
      SetLastError(IsWindow(hwnd) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    DWORD error;
    if (!RemoteMessage(hwnd, msg, wParam, lParam, false, timeout ? timeout : 1, &r, &error, flags)) {
      SetLastError(error);
      return 0;
    }
  }
  if (result) *result = static_cast<DWORD_PTR>(r);
  return 1;
}
