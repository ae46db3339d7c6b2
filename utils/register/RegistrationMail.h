// The registration's mail: the Internet connection, the status window on a thread of its own,
// and a minimal SMTP client (one connection to the relay's port 25, no authentication, no
// encryption: the mail goes as plain text).
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <platform/win32/files.h>
#include <platform/win32/timezone.h>
#include <platform/win32/wininet.h>
#include <platform/win32/winsock.h>
#include <platform/win32/winuser.h>

namespace registration {

constexpr int kSmtpPort = 25;
constexpr char kWizardVersion[] = "2.1";
// The longest line SMTP carries, without its line end.
constexpr size_t kMaxLineOctets = 998;

// "Date: ..." of a local time in a zone (the result of GetTimeZoneInformation); the numeric
// offset only.
std::string DateLine(const SYSTEMTIME& local, const TIME_ZONE_INFORMATION& zone, DWORD zoneId);
std::string BuildHeader(const std::string& recipient, const std::string& dateLine);
// The body, ending in the end-of-data mark; lines longer than SMTP's limit are folded and
// lines that begin with a period get another.
std::string BuildBody();
// A line folded at kMaxLineOctets, each continuation starting with a blank.
std::string FoldLine(const std::string& line);
// Leaves out carriage returns and line feeds (texts that stand in a command or header).
std::string OneLine(const std::string& text);
// 0 for an empty or unknown name.
in_addr_t ResolveHost(const std::string& name);

class MailSession {
 public:
  MailSession() = default;
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  void StartStatusWindow();
  void StopStatusWindow();
  void SetStatusStep(int step);
  HWND StatusWindow() const { return statusWindow_.load(); }

  bool ConnectInternet();
  void DisconnectInternet();
  // The customer was asked to dial: the connection is theirs to end.
  void MarkDialledByHand() { wasConnected_ = true; }

  // True when the relay accepted the message at the end of the data.
  bool SendRegistrationMail(const std::string& relay, int port, const std::string& recipient);

  // The SMTP steps, for tests.
  bool ReadReply(SOCKET s, std::string* reply = nullptr);
  bool SendAll(SOCKET s, const std::string& text);

 private:
  static void StatusThread(MailSession* self);
  static INT_PTR StatusDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

  std::thread statusThread_;
  std::atomic<HWND> statusWindow_{nullptr};
  std::atomic<bool> stop_{false};
  HANDLE event_ = nullptr;

  HMODULE internet_ = nullptr;
  HINTERNET handle_ = nullptr;
  bool wasConnected_ = false;
  InternetOpenAProc open_ = nullptr;
  InternetGetConnectedStateProc connectedState_ = nullptr;
  InternetAttemptConnectProc attemptConnect_ = nullptr;
  InternetAutodialHangupProc hangup_ = nullptr;
  InternetCloseHandleProc closeHandle_ = nullptr;

  // Bytes received past the end of the last reply (the start of the next one).
  std::string pending_;
};

}  // namespace registration
