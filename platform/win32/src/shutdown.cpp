/*
 * Records shutdown requests in files and does not itself stop the machine. A request becomes one
 * line of text, written to a pending file that also acts as the lock against a second request, and
 * then appended to a log. Taking or aborting a request removes the pending file but leaves the log
 * entry. The pending file thus shows what is under way, and the log shows what was accepted.
 */
#include <platform/win32/shutdown.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <platform/registry.h>
#include <platform/win32/security.h>

namespace {

std::string LogPath() { return vorn::registry::MachineRoot() + "/shutdown.log"; }
std::string PendingPath() { return vorn::registry::MachineRoot() + "/run/shutdown"; }

// Tabs separate fields and newlines separate requests, so neither may appear raw in a message. The
// backslash is escaped too, or Unescape could not tell a real tab from a typed backslash and t.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    // Consuming both characters at once keeps escapes from overlapping: two backslashes and an n
    // become one backslash and a plain n, not a newline.
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// One request as one line of tab-separated fields.
std::string Format(const vorn::win32::ShutdownRequest& r) {
  std::ostringstream line;
  line << "time=" << r.time << "\tpid=" << r.process << "\treboot=" << (r.reboot ? 1 : 0)
       << "\tforce=" << (r.forceAppsClosed ? 1 : 0) << "\ttimeout=" << r.timeout
       << "\tmessage=" << Escape(r.message) << "\n";
  return line.str();
}

// Fields may come in any order and unknown keys are ignored; missing ones leave *r as it was. The
// result is false only when no field holds an equals sign, as with an empty line.
bool Parse(const std::string& line, vorn::win32::ShutdownRequest* r) {
  std::istringstream fields(line);
  std::string field;
  bool any = false;
  while (std::getline(fields, field, '\t')) {
    // The split is at the first equals sign, so a message such as "a=b" keeps its own.
    size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    any = true;
    if (key == "time") r->time = std::atoll(value.c_str());
    else if (key == "pid") r->process = std::atoll(value.c_str());
    else if (key == "reboot") r->reboot = value == "1";
    else if (key == "force") r->forceAppsClosed = value == "1";
    else if (key == "timeout") r->timeout = std::strtoul(value.c_str(), nullptr, 10);
    else if (key == "message") r->message = Unescape(value);
  }
  return any;
}

std::string Narrow(const char16_t* s) { return s == nullptr ? std::string() : vorn::registry::ToUtf8(s); }

BOOL Request(const std::string& machine, const std::string& message, DWORD timeout, BOOL force,
             BOOL reboot) {
  // Only the local machine is served, and it is named by an empty string. The entry points turn a
  // null name into one.
  if (!machine.empty()) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  // Holding the privilege is not enough; the caller must have enabled it in the process token
  // beforehand, for example through AdjustTokenPrivileges.
  if (!vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  vorn::win32::ShutdownRequest r;
  r.time = static_cast<long long>(std::time(nullptr));
  r.process = static_cast<long long>(getpid());
  r.reboot = reboot != FALSE;
  r.forceAppsClosed = force != FALSE;
  r.timeout = timeout;
  r.message = message;
  const std::string text = Format(r);

  std::error_code ec;
  // The error code is not examined, because a folder that could not be made shows up as a failed
  // open just below.
  std::filesystem::create_directories(vorn::registry::MachineRoot() + "/run", ec);
  // The pending file is created exclusively: of two requests at once, one is refused.
  int fd = open(PendingPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    // A partly written file must not stay behind, since its mere existence would make later
    // requests fail with ERROR_SHUTDOWN_IN_PROGRESS.
    std::remove(PendingPath().c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Logged last, so a refused request leaves no entry.
  std::ofstream(LogPath(), std::ios::app) << text;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL InitiateSystemShutdownW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout,
                             BOOL bForceAppsClosed, BOOL bRebootAfterShutdown) {
  return Request(Narrow(lpMachineName), Narrow(lpMessage), dwTimeout, bForceAppsClosed,
                 bRebootAfterShutdown);
}

BOOL InitiateSystemShutdownA(LPSTR lpMachineName, LPSTR lpMessage, DWORD dwTimeout,
                             BOOL bForceAppsClosed, BOOL bRebootAfterShutdown) {
  return Request(lpMachineName == nullptr ? "" : lpMachineName, lpMessage == nullptr ? "" : lpMessage,
                 dwTimeout, bForceAppsClosed, bRebootAfterShutdown);
}

BOOL AbortSystemShutdownW(LPWSTR lpMachineName) {
  if (!Narrow(lpMachineName).empty()) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  // Aborting means taking the request and dropping it. After that, a new one can be made.
  if (!vorn::win32::TakePendingShutdown()) {
    SetLastError(ERROR_NO_SHUTDOWN_IN_PROGRESS);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace vorn::win32 {

// Returns the requests in log order, oldest first, including those aborted later. If there is no
// log, the list is empty.
std::vector<ShutdownRequest> RecordedShutdowns() {
  std::vector<ShutdownRequest> out;
  std::ifstream in(LogPath());
  std::string line;
  while (std::getline(in, line)) {
    ShutdownRequest r;
    if (Parse(line, &r)) out.push_back(r);
  }
  return out;
}

// Looks without taking: the file stays, and further requests are still refused.
std::optional<ShutdownRequest> PendingShutdown() {
  std::ifstream in(PendingPath());
  std::string line;
  ShutdownRequest r;
  if (!std::getline(in, line) || !Parse(line, &r)) return std::nullopt;
  return r;
}

std::optional<ShutdownRequest> TakePendingShutdown() {
  // Renamed away first, so that only one taker gets it.
  std::string taken = PendingPath() + ".taken." + std::to_string(getpid());
  // A rename succeeds for one caller and fails for the next, because the source name is gone. The
  // process id keeps takers in different processes from using the same target name.
  if (std::rename(PendingPath().c_str(), taken.c_str()) != 0) return std::nullopt;
  std::ifstream in(taken);
  std::string line;
  ShutdownRequest r;
  bool ok = static_cast<bool>(std::getline(in, line)) && Parse(line, &r);
  in.close();
  // Removed even when the line could not be parsed. The caller then gets no request, but the way
  // is free for a new one.
  std::remove(taken.c_str());
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace vorn::win32
