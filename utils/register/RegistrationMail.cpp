/*
 * Sends the filled-in form to a relay by SMTP while a small window shows the current step, and
 * goes on and off line through WinINet. BuildHeader and BuildBody read the shared form behind
 * TheForm and Text; SendRegistrationMail sends what they build once the relay has answered the
 * envelope commands. MailSession keeps the state between calls: the window's thread, handle and
 * event, the WinINet entry points, and bytes received ahead of the next reply. StartStatusWindow
 * must come first if the steps are to be seen, since SetStatusStep does nothing without a window.
 */
#include "RegistrationMail.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <platform/win32/libraries.h>
#include <platform/win32/menus.h>
#include <platform/win32/synchapi.h>
#include <platform/win32/sysinfo.h>

#include "Registration.h"

namespace registration {

namespace {

constexpr char kCaption[] = "Vorn Registration Wizard";
constexpr int kStatusDialog = 200;
constexpr int kFirstStep = 201;
constexpr int kLastStep = 204;
constexpr UINT kCloseRequest = WM_APP + 1;
// The most text ReadReply holds; a reply that has not ended by then is given up.
constexpr size_t kReplyBytes = 4095;

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The result is cut at 4095 characters, so a text of unknown length has to be joined as a string
// instead.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A reply's last line is "ddd " or "ddd" alone; earlier lines are "ddd-".
bool IsReplyEnd(const std::string& line) {
  if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
      !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
    return false;
  // "250" and "250 OK" end a reply; "250-SIZE" and "2500" do not.
  return line.size() == 3 || line[3] == ' ';
}

}  // namespace

std::string DateLine(const SYSTEMTIME& t, const TIME_ZONE_INFORMATION& zone, DWORD zoneId) {
  std::string offset = "-0000";  // no valid zone: the offset is unknown
  if (zoneId != TIME_ZONE_ID_INVALID) {
    // Windows gives the bias as UTC minus local time in minutes, the reverse of a mail offset.
    // Bias -60 with DaylightBias -60 makes -120, so ahead is 120 and the text "+0200"; Bias 300
    // with StandardBias 0 makes "-0500".
    LONG bias = zone.Bias + (zoneId == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    LONG ahead = -bias;
    LONG magnitude = ahead < 0 ? -ahead : ahead;
    offset = Format("%c%02d%02d", ahead >= 0 ? '+' : '-', static_cast<int>(magnitude / 60),
                    static_cast<int>(magnitude % 60));
  }
  // wMonth counts from 1. Adding 11 instead of taking 1 away keeps the index in the table even for
  // month 0: 1 gives 0, 12 gives 23 % 12 = 11, and 0 gives 11.
  return Format("Date: %s, %02d %s %04d %02d:%02d:%02d %s", kDays[t.wDayOfWeek % 7], t.wDay,
                kMonths[(t.wMonth + 11) % 12], t.wYear, t.wHour, t.wMinute, t.wSecond, offset.c_str());
}

std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string FoldLine(const std::string& line) {
  if (line.size() <= kMaxLineOctets) return line;
  std::string out = line.substr(0, kMaxLineOctets);
  // The leading blank counts towards the limit, so continuations take 997 characters. A line of
  // 2057 is cut into 998, 997 and 62, and the longest piece on the wire is still 998.
  for (size_t at = kMaxLineOctets; at < line.size(); at += kMaxLineOctets - 1)
    out += "\r\n " + line.substr(at, kMaxLineOctets - 1);
  return out;
}

// The form's table must hold the fields "EMail" and "Name", because Text returns null for other
// names. dateLine is a whole "Date: ..." line without its line end. Each value passes through
// OneLine, as a line break inside one would start a new header; the empty line at the end
// separates the headers from the body.
std::string BuildHeader(const std::string& recipient, const std::string& dateLine) {
  std::string email = OneLine(Text("EMail")->text);
  std::string name = OneLine(Text("Name")->text);
  std::string h;
  h += "Return-Path: " + email + "\r\n";
  h += "X-Sender: " + email + "\r\n";
  h += std::string("X-Mailer: Vorn Driver Registration Wizard V") + kWizardVersion + "\r\n";
  h += "Content-Type: text/plain; charset=us-ascii\r\n";
  h += dateLine + "\r\n";
  h += "From: " + name + " <" + email + ">\r\n";
  h += "Subject: Vorn Registration\r\n";
  h += "To: Vorn Audio Works <" + OneLine(recipient) + ">\r\n";
  h += "\r\n";
  return h;
}

std::string BuildBody() {
  Form& f = TheForm();
  std::string lines;
  for (auto& s : f.serials) {
    // Both values mean that the slot has no serial number.
    if (s.serial == 0 || s.serial == 0xFFFFFFFFull) continue;
    lines += Format("%s: %04llu User: %u\r\n", s.valueName, static_cast<unsigned long long>(s.serial),
                    static_cast<unsigned>(s.userEntered));
  }
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  // The caller must fill in the structure's size before the call; the same holds for dwLength of
  // the memory status below.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  bool nt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  // Outside the NT line the high word of the build number repeats the version, so only the low 16
  // bits are printed.
  std::string build = nt ? Format("%lu", static_cast<unsigned long>(version.dwBuildNumber))
                         : Format("%u", static_cast<unsigned>(version.dwBuildNumber & 0xFFFF));
  version.szCSDVersion[sizeof version.szCSDVersion - 1] = 0;
  lines += Format("Version: %s %lu.%lu Build %s %s\r\n", nt ? "Windows NT" : "Win32 on Windows",
                  static_cast<unsigned long>(version.dwMajorVersion), static_cast<unsigned long>(version.dwMinorVersion),
                  build.c_str(), version.szCSDVersion);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const char* const architectures[] = {"Intel", "MIPS", "Alpha", "PPC"};
  // The table covers codes 0 to 3 only; the test keeps a higher one, such as 9 for x64, from
  // indexing past it.
  lines += Format("Processor: %lu %s Level %d Rev %04x\r\n", static_cast<unsigned long>(system.dwNumberOfProcessors),
                  system.wProcessorArchitecture < 4 ? architectures[system.wProcessorArchitecture] : "Unknown",
                  system.wProcessorLevel, system.wProcessorRevision);
  MEMORYSTATUSEX memory;
  std::memset(&memory, 0, sizeof memory);
  memory.dwLength = sizeof memory;
  GlobalMemoryStatusEx(&memory);
  auto kb = [](ULONGLONG bytes) { return static_cast<unsigned long long>(bytes / 1024); };
  lines += Format("Memory: Phys %llu Avail %llu Page %llu Avail %llu\r\n", kb(memory.ullTotalPhys),
                  kb(memory.ullAvailPhys), kb(memory.ullTotalPageFile), kb(memory.ullAvailPageFile));
  for (auto& t : f.texts) lines += std::string(t.valueName) + ": " + OneLine(t.text) + "\r\n";
  // The comments can hold 2047 characters, well over one SMTP line, so this line is the one that
  // is folded. The form's other texts stop at 127.
  lines += FoldLine("Comments: " + OneLine(f.comments)) + "\r\n";
  for (auto& b : f.boxes) lines += Format("%s: %lu\r\n", b.valueName, static_cast<unsigned long>(b.checked));
  // Transparency: a line that begins with a period gets another, so no text ends the data.
  std::string body;
  // Everything added to lines ends in CRLF, so find always succeeds and at lands just after a line
  // end. Folding has to come before this pass, which looks at the lines as they will be sent.
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find("\r\n", at);
    std::string line = lines.substr(at, end - at);
    if (!line.empty() && line[0] == '.') body += '.';
    body += line + "\r\n";
    at = end + 2;
  }
  // The last line already has its CRLF, so an empty line precedes the lone period that ends the
  // data.
  return body + "\r\n.\r\n";
}

in_addr_t ResolveHost(const std::string& name) {
  if (name.empty()) return 0;
  if (name == "255.255.255.255") return INADDR_BROADCAST;
  in_addr numeric;
  if (inet_pton(AF_INET, name.c_str(), &numeric) == 1) return numeric.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  in_addr_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

MailSession::~MailSession() {
  // Destroying a std::thread that is still joinable terminates the program, and the thread uses
  // this object, so it has to end first.
  if (statusThread_.joinable()) StopStatusWindow();
  if (internet_) DisconnectInternet();
}

// ---- Status window ----------------------------------------------------------------------------

INT_PTR MailSession::StatusDlgProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* self = reinterpret_cast<MailSession*>(lParam);
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      // The handle is published before SetStatusStep, which reads it, and before the event that
      // wakes StartStatusWindow, so a caller woken by the event can set steps at once.
      self->statusWindow_ = dlg;
      self->SetStatusStep(kFirstStep);
      SetTimer(dlg, 1, 100, nullptr);
      SetEvent(self->event_);
      CenterOnDesktop(dlg);
      // A display only: it takes no input, so it never takes the focus from the customer.
      EnableWindow(dlg, FALSE);
      ShowWindow(dlg, SW_SHOWNA);
      return TRUE;
    }
    case kCloseRequest:
      // The thread that owns the window destroys it.
      DestroyWindow(dlg);
      return TRUE;
    case WM_DESTROY:
      KillTimer(dlg, 1);
      // Ends the message loop in StatusThread, and with it the thread.
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

void MailSession::StatusThread(MailSession* self) {
  HWND wnd = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kStatusDialog), nullptr, StatusDlgProc,
                                reinterpret_cast<LPARAM>(self));
  if (!wnd) {
    MessageBoxA(nullptr, "CreateDialog Failed!", nullptr, MB_OK | MB_ICONWARNING);
  } else {
    // A stop that came while the window was being made found no window to close: it is closed
    // here. (The stop flag is set before the handle is read, and the handle is published before
    // the flag is read here, so one of the two sides always closes it.)
    if (self->stop_) DestroyWindow(wnd);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (!IsWindow(wnd) || !IsDialogMessageA(wnd, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    if (IsWindow(wnd)) DestroyWindow(wnd);
  }
  // Cleared so that later SetStatusStep calls do nothing. The event is set on the failure path as
  // well, which spares StartStatusWindow its full wait when no dialog could be made.
  self->statusWindow_ = nullptr;
  SetEvent(self->event_);
}

void MailSession::StartStatusWindow() {
  if (statusThread_.joinable()) return;
  // A manual-reset event used twice: first for "window ready", then for "thread done". The reset
  // after the wait keeps the first signal from satisfying the wait in StopStatusWindow. If the
  // window takes over a second, the caller goes on without it.
  event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  stop_ = false;
  statusThread_ = std::thread(StatusThread, this);
  WaitForSingleObject(event_, 1000);
  ResetEvent(event_);
}

void MailSession::StopStatusWindow() {
  if (!statusThread_.joinable()) return;
  stop_ = true;
  // The owner thread is asked to close its window and end; it is joined, so nothing it uses
  // goes while it runs.
  if (HWND wnd = statusWindow_.load()) PostMessageA(wnd, kCloseRequest, 0, 0);
  WaitForSingleObject(event_, 1000);
  // The wait above may time out; the join does not. The event may be closed only after it, because
  // the thread's last act is to set that event.
  statusThread_.join();
  ResetEvent(event_);
  CloseHandle(event_);
  event_ = nullptr;
}

void MailSession::SetStatusStep(int step) {
  HWND wnd = statusWindow_.load();
  if (!wnd) return;
  // Exactly one of the four step controls is left enabled; a step outside 201 to 204 disables them
  // all.
  for (int id = kFirstStep; id <= kLastStep; ++id) EnableWindow(GetDlgItem(wnd, id), id == step ? TRUE : FALSE);
}

// ---- Internet connection ----------------------------------------------------------------------

bool MailSession::ConnectInternet() {
  // Keeps the system from showing its own error box when the library cannot be loaded; the old
  // mode is put back straight away.
  UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  internet_ = LoadLibraryA("WININET.DLL");
  SetErrorMode(mode);
  if (!internet_) return false;
  open_ = reinterpret_cast<InternetOpenAProc>(reinterpret_cast<void*>(GetProcAddress(internet_, "InternetOpenA")));
  connectedState_ = reinterpret_cast<InternetGetConnectedStateProc>(
      reinterpret_cast<void*>(GetProcAddress(internet_, "InternetGetConnectedState")));
  attemptConnect_ = reinterpret_cast<InternetAttemptConnectProc>(
      reinterpret_cast<void*>(GetProcAddress(internet_, "InternetAttemptConnect")));
  hangup_ = reinterpret_cast<InternetAutodialHangupProc>(
      reinterpret_cast<void*>(GetProcAddress(internet_, "InternetAutodialHangup")));
  closeHandle_ = reinterpret_cast<InternetCloseHandleProc>(
      reinterpret_cast<void*>(GetProcAddress(internet_, "InternetCloseHandle")));
  // InternetOpenA is the one entry point that must exist. The others may be null and are tested
  // before use.
  if (!open_) return false;
  handle_ = open_("Vorn Registration Wizard", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!handle_) return false;
  if (connectedState_) {
    DWORD flags = 0;
    // Noted before the attempt below, which may dial: DisconnectInternet offers to hang up only
    // when the computer was not online beforehand.
    wasConnected_ = connectedState_(&flags, 0) != FALSE;
  }
  // Without the dialling call the computer is taken as online only when it says so.
  if (!attemptConnect_) return wasConnected_;
  return attemptConnect_(0) == ERROR_SUCCESS;
}

void MailSession::DisconnectInternet() {
  if (internet_ && !wasConnected_ && hangup_ &&
      MessageBoxA(nullptr, "Would you like to disconnect from the Internet now?", kCaption,
                  MB_YESNO | MB_ICONQUESTION) == IDYES)
    hangup_(0);
  // The handle goes before the library, since closeHandle_ points into it. Clearing every pointer
  // afterwards makes a second call harmless and lets ConnectInternet start afresh.
  if (handle_ && closeHandle_) closeHandle_(handle_);
  handle_ = nullptr;
  if (internet_) FreeLibrary(internet_);
  internet_ = nullptr;
  open_ = nullptr;
  connectedState_ = nullptr;
  attemptConnect_ = nullptr;
  hangup_ = nullptr;
  closeHandle_ = nullptr;
  wasConnected_ = false;
}

// ---- SMTP -------------------------------------------------------------------------------------

bool MailSession::ReadReply(SOCKET s, std::string* out) {
  // Starts with what the previous call received too early. lineStart stays across reads, so lines
  // already checked are not looked at again and an incomplete one waits for its CRLF.
  std::string text = pending_;
  pending_.clear();
  // Complete lines until one that ends the reply; bytes after it belong to the next reply.
  size_t lineStart = 0;
  for (;;) {
    size_t end;
    bool complete = false;
    while ((end = text.find("\r\n", lineStart)) != std::string::npos) {
      std::string line = text.substr(lineStart, end - lineStart);
      lineStart = end + 2;
      if (IsReplyEnd(line)) {
        complete = true;
        break;
      }
      if (line.size() < 4 || !IsReplyEnd(line.substr(0, 3)) || line[3] != '-') {
        // Not a reply line at all.
        MessageBoxA(nullptr, text.c_str(), "Server Error", MB_OK);
        return false;
      }
    }
    if (complete) break;
    if (text.size() >= kReplyBytes) {
      MessageBoxA(nullptr, text.substr(0, kReplyBytes).c_str(), "Server Error", MB_OK);
      return false;
    }
    char buffer[1024];
    // Never 0, because the test above has returned once the limit is reached.
    size_t room = kReplyBytes - text.size();
    ssize_t got = recv(s, buffer, room < sizeof buffer ? room : sizeof buffer, 0);
    if (got <= 0) {
      MessageBoxA(nullptr, "Unable to receive from host", kCaption, MB_OK);
      return false;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  // From "250-a\r\n250 b\r\n354" the caller gets the first two lines, and "354" waits for the next
  // call.
  pending_ = text.substr(lineStart);
  std::string reply = text.substr(0, lineStart);
  // Handed over before the code is judged, so the caller can see the text of a refusal too.
  if (out) *out = reply;
  // Only positive completion (2xx) and intermediate (3xx) replies carry on.
  if (reply[0] != '2' && reply[0] != '3') {
    MessageBoxA(nullptr, reply.c_str(), "Server Error", MB_OK);
    return false;
  }
  return true;
}

bool MailSession::SendAll(SOCKET s, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the relay into an error return instead of a signal that would end the process.
    ssize_t n = send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      MessageBoxA(nullptr, "Failed to send message to server!", kCaption, MB_OK);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool MailSession::SendRegistrationMail(const std::string& relay, int port, const std::string& recipient) {
  SetStatusStep(202);
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
  pending_.clear();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  char host[257] = {};
  in_addr_t address = 0;
  sockaddr_in to{};
  // The name buffer has one byte more than gethostname may fill, so it stays terminated. The tests
  // stop at the first failure, and a relay that does not resolve is never connected to.
  bool connected = s != INVALID_SOCKET && gethostname(host, 256) == 0 && (address = ResolveHost(relay)) != 0;
  if (connected) {
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = address;
    connected = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  if (!connected) {
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return false;
  }
  auto fail = [&] {
    closesocket(s);
    WSACleanup();
    return false;
  };
  // A relay that does not greet (closes, or refuses service) takes no mail.
  if (!ReadReply(s)) return fail();
  SetStatusStep(203);
  std::string email = OneLine(Text("EMail")->text);
  SendAll(s, "HELO " + OneLine(host) + "\r\n");
  if (!ReadReply(s)) return fail();
  SendAll(s, "MAIL FROM:<" + email + ">\r\n");
  if (!ReadReply(s)) return fail();
  SendAll(s, "RCPT TO:<" + OneLine(recipient) + ">\r\n");
  if (!ReadReply(s)) return fail();
  SendAll(s, "DATA\r\n");
  if (!ReadReply(s)) return fail();
  SYSTEMTIME now;
  GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone;
  DWORD zoneId = GetTimeZoneInformation(&zone);
  SendAll(s, BuildHeader(recipient, DateLine(now, zone, zoneId)));
  SendAll(s, BuildBody());
  // The message counts as sent only when the relay accepts it at the end of the data.
  std::string reply;
  // ReadReply also passes 3xx, which does not accept a message here, hence the second test.
  // ReadReply shows no box for such a reply, so the next line does.
  bool accepted = ReadReply(s, &reply) && reply[0] == '2';
  if (!accepted && !reply.empty() && reply[0] == '3') MessageBoxA(nullptr, reply.c_str(), "Server Error", MB_OK);
  if (accepted) {
    // The result is already settled; the answer to QUIT does not change it.
    SendAll(s, "QUIT\r\n");
    ReadReply(s);
  }
  SetStatusStep(204);
  closesocket(s);
  WSACleanup();
  return accepted;
}

}  // namespace registration
