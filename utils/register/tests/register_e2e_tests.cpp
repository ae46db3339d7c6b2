// End to end: Register against the machine and a real mail relay (aiosmtpd on 127.0.0.1:25),
// both inside a network namespace of their own, so nothing leaves loopback. The card's serial
// comes from vornhost; the message is read back from the relay's mailbox; the next start asks
// to update the registration.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <platform/registry.h>
#include <platform/win32/winreg.h>

#include "child_process.h"
#include "host_process.h"

namespace {

using vorn::hostlink::test::ChildProcess;
using vorn::hostlink::test::TempDir;

// Gives an empty text when the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The messages the relay's mailbox holds.
std::vector<std::string> Mailbox(const std::string& maildir) {
  std::vector<std::string> messages;
  DIR* d = opendir((maildir + "/new").c_str());
  // No directory means no mail: the caller's count then fails and prints the relay's log.
  if (!d) return messages;
  while (dirent* e = readdir(d)) {
    // Passes over "." and ".." along with hidden files.
    if (e->d_name[0] != '.') messages.push_back(ReadFile(maildir + "/new/" + e->d_name));
  }
  closedir(d);
  return messages;
}

// A failed ASSERT leaves only this function, not the test that called it.
void SetText(HKEY root, const char* path, const char* name, const std::string& value) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()), static_cast<DWORD>(value.size()));
  RegCloseKey(key);
}

// Runs the wizard twice on one root. The second start depends on what the first one left in the
// registry, so the two halves cannot be swapped or split.
TEST(RegisterEndToEnd, ARegistrationReachesTheRelayAndTheNextStartAsksToUpdate) {
  if (std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/setup installs it)";
  TempDir root;
  setenv("VORN_ROOT", root.path().c_str(), 1);
  vorn::registry::ResetMachine();
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.path(), {"--card", "Pentra-A"}));
  std::string system = root.path() + "/C/Windows/System32";
  ASSERT_EQ(std::system(("mkdir -p '" + system + "'").c_str()), 0);
  // An empty file: only its presence can matter.
  std::ofstream(system + "/VornWDM.Dll") << "";
  SetText(HKEY_LOCAL_MACHINE, "Software\\Vorn\\RegistrationWizard", "RelayHost", "127.0.0.1");
  SetText(HKEY_LOCAL_MACHINE, "Software\\Vorn\\RegistrationWizard", "Recipient", "registration@vorn.example");
  // The script below types no name, yet the mail must come from "Ada Lovelace", so the wizard has
  // to take it from this value.
  SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\MS Setup (ACME)\\User Info", "DefName", "Ada Lovelace");

  std::string script = root.path() + "/register.script";
  // Each "Next >" leaves one of the first three pages; the third is left as it is. On the last
  // page a period is typed right after Enter, to show that such a text does not end the mail's
  // data early.
  std::ofstream(script) << "type 1005 \"12 Engine Street\"\ntype 1007 \"London\"\ntype 1009 \"N1 9GU\"\n"
                           "type 1013 \"ada@customer.example\"\nclick \"Next >\"\n"
                           "type 2000 \"Sound Shop\"\ntype 2001 \"Leeds\"\ntype 2004 \"12/01/2026\"\n"
                           "click \"Next >\"\nclick \"Next >\"\n"
                           "type 3049 \"line one\"\nkey Enter\nkey .\n"
                           "click \"Register\"\nanswer OK\n";
  std::string maildir = root.path() + "/maildir";
  std::string run = root.path() + "/run-in-namespace.sh";
  // The relay runs in the background and is probed until it accepts a connection, with up to 200
  // tries 0.05 seconds apart. "set +e" is needed because the wizard's expected status is 1, which
  // would otherwise end the script before the relay is stopped. The last line hands the wizard's
  // status on to the test.
  std::ofstream(run) << "set -e\n"
                        "ip link set lo up\n"
                        "/usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:25 -c aiosmtpd.handlers.Mailbox '"
                     << maildir << "' >'" << root.path() << "/relay.log' 2>&1 &\n"
                        "relay=$!\n"
                        "for i in $(seq 1 200); do\n"
                        "  /usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", 25), 1)' "
                        "2>/dev/null && break\n"
                        "  sleep 0.05\n"
                        "done\n"
                        "set +e\n"
                        "VORN_UI_SCRIPT='" << script << "' '" << REGISTER << "'\n"
                        "status=$?\n"
                        "kill $relay\n"
                        "wait $relay\n"
                        "exit $status\n";
  // -n gives a new network namespace, whose loopback starts out down; -r makes the user root
  // inside it, which the script needs to bring loopback up and to listen on port 25.
  ChildProcess wizard({"/usr/bin/unshare", "-rn", "/bin/sh", run});
  int status = wizard.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // This is the wizard's own exit code: 1 after a registration that was sent, against 0 for the
  // declined update further down.
  EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(root.path() + "/relay.log");

  std::vector<std::string> mail = Mailbox(maildir);
  ASSERT_EQ(mail.size(), 1u) << ReadFile(root.path() + "/relay.log");
  const std::string& m = mail[0];
  EXPECT_NE(m.find("Subject: Vorn Registration"), std::string::npos) << m;
  EXPECT_NE(m.find("From: Ada Lovelace <ada@customer.example>"), std::string::npos);
  EXPECT_NE(m.find("To: Vorn Audio Works <registration@vorn.example>"), std::string::npos);
  // The Pentra-A's serial word, read through the mixer library (product id 1).
  EXPECT_NE(m.find("SN1: 114"), std::string::npos) << m;
  // 0 marks a serial number read from the card, not typed in.
  EXPECT_NE(m.find(" User: 0"), std::string::npos);
  // The line break became a blank; the period after it stays text.
  size_t comments = m.find("Comments: line one ");
  ASSERT_NE(comments, std::string::npos) << m;
  // "Comments: line one" is 18 characters long, so the search starts right after it and skips the
  // blanks. What follows must be one period and the line's end, neither doubled nor lost.
  EXPECT_EQ(m.substr(m.find_first_not_of(' ', comments + 18), 2), ".\n") << m.substr(comments, 40);
  EXPECT_NE(m.find("Name: Ada Lovelace"), std::string::npos);

  HKEY key;
  vorn::registry::ResetMachine();
  // Read only after the wizard, a process of its own, has ended.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Registration", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD success = 0, type = 0, size = sizeof success;
  EXPECT_EQ(RegQueryValueExA(key, "Success", nullptr, &type, reinterpret_cast<LPBYTE>(&success), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(success, 1u);

  // The next start asks whether to update; No ends it with 0.
  std::ofstream(script) << "answer No\n";
  std::string transcript = root.path() + "/again.transcript";
  // The first run got its script from the shell file; this one starts directly and takes it from
  // the test's environment. Both variables are removed afterwards so that they do not reach later
  // tests.
  setenv("VORN_UI_SCRIPT", script.c_str(), 1);
  setenv("VORN_UI_TRANSCRIPT", transcript.c_str(), 1);
  ChildProcess again({REGISTER});
  status = again.Wait();
  unsetenv("VORN_UI_SCRIPT");
  unsetenv("VORN_UI_TRANSCRIPT");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Exit code 0 alone would not show that the question was asked; the transcript does.
  EXPECT_NE(ReadFile(transcript).find("Would you like to update your registration information?"), std::string::npos);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
