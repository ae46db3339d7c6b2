// The system helpers against the Win32 stand-in's token, shutdown and version calls, in a fresh
// machine root. Built once per build of the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <client/SystemHelpers.h>
#include <platform/registry.h>
#include <platform/win32.h>

namespace {

#if VORN_REMOTE_BUILD
// The remote build takes narrow strings and the other one UTF-16. The u is pasted onto the
// argument, so NAME has to be given a string literal.
#define NAME(text) text
#else
#define NAME(text) u##text
#endif

class SystemHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::registry::ResetMachine();
    vorn::win32::ResetProcessToken();
  }
  void TearDown() override {
    EXPECT_EQ(vorn::win32::OpenTokenHandles(), 0);  // every token handle was closed
    vorn::win32::ResetProcessToken();
    vorn::registry::ResetMachine();
  }

  // As a member it is made before SetUp and destroyed after TearDown, so both resets work on the
  // test's own root.
  vorn::registry::ScopedTestRoot root;
};

// AdjustTokenPrivileges reports success even when the token lacks the privilege and says so only
// through ERROR_NOT_ALL_ASSIGNED. SetPrivilege must therefore judge by the last error, which is
// also what its caller can read afterwards.
TEST_F(SystemHelpers, SetPrivilegeIsTrueOnlyWhenTheAdjustmentLeftNoError) {
  struct Case {
    const char* what;
    bool held;
    bool enable;
    bool result;
    DWORD error;  // the last error afterwards
  };
  const Case cases[] = {
      {"held, enable", true, true, true, ERROR_SUCCESS},
      {"held, disable", true, false, true, ERROR_SUCCESS},
      {"not held, enable", false, true, false, ERROR_NOT_ALL_ASSIGNED},
      {"not held, disable", false, false, false, ERROR_NOT_ALL_ASSIGNED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorn::win32::SetPrivilegeHeld(SE_SHUTDOWN_NAME, c.held);
    EXPECT_EQ(SetPrivilege(NAME("SeShutdownPrivilege"), c.enable), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME), c.held && c.enable);
  }
  // The last row left the privilege not held, so it is given back before the two wrappers are
  // tried.
  vorn::win32::SetPrivilegeHeld(SE_SHUTDOWN_NAME, true);
  EXPECT_TRUE(EnableShutdownPrivilege());
  EXPECT_TRUE(vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(DisableShutdownPrivilege());
  EXPECT_FALSE(vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME));
}

TEST_F(SystemHelpers, AnUnknownPrivilegeFailsAtTheLookupAndTheTokenIsNotAdjusted) {
  EXPECT_FALSE(SetPrivilege(NAME("SeNoSuchPrivilege"), true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  // A token that cannot be opened.
  vorn::win32::SetTokenOpenFault(0, 1, ERROR_ACCESS_DENIED);
  // The fault set above lets no open succeed first and then refuses one, which is the open made by
  // this call.
  EXPECT_FALSE(EnableShutdownPrivilege());
  EXPECT_FALSE(vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME));
}

// RestartComputer enables the privilege, requests the reboot and disables the privilege again,
// opening the token once for each change. The rows break one step at a time and check which error
// comes back and whether a request was made.
TEST_F(SystemHelpers, RestartComputerRequestsARebootAndReportsWhatWentWrong) {
  struct Case {
    const char* what;
    bool held;
    // 0 hits the open for the enable, so no request is made. 1 hits the one for the disable: the
    // reboot is already requested, yet the result is ERROR_ACCESS_DENIED.
    int openFaultSkip;   // opens that succeed before the failing one (-1: none fails)
    bool alreadyPending; // a request waits for the machine already
    ULONG result;
    bool requested;      // a new request was recorded
  };
  const Case cases[] = {
      {"held", true, -1, false, ERROR_SUCCESS, true},
      {"not held", false, -1, false, ERROR_NOT_ALL_ASSIGNED, false},
      {"token refused for the enable", true, 0, false, ERROR_ACCESS_DENIED, false},
      {"token refused for the disable", true, 1, false, ERROR_ACCESS_DENIED, true},
      {"request refused", true, -1, true, ERROR_SHUTDOWN_IN_PROGRESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the request a previous row left. With one still waiting, the next would be
    // refused with ERROR_SHUTDOWN_IN_PROGRESS.
    vorn::win32::TakePendingShutdown();
    vorn::win32::ResetProcessToken();
    vorn::win32::SetPrivilegeHeld(SE_SHUTDOWN_NAME, c.held);
    if (c.alreadyPending) {
      vorn::win32::SetPrivilegeHeld(SE_SHUTDOWN_NAME, true);
      ASSERT_TRUE(EnableShutdownPrivilege());
      ASSERT_TRUE(InitiateSystemShutdownA(nullptr, nullptr, 60, TRUE, FALSE));
      ASSERT_TRUE(DisableShutdownPrivilege());
    }
    // Set after the preparation above, whose own token opens would otherwise use up the fault. The
    // count below is also taken late, so that the prepared request is not mistaken for a new one.
    if (c.openFaultSkip >= 0) vorn::win32::SetTokenOpenFault(c.openFaultSkip, 1, ERROR_ACCESS_DENIED);
    size_t before = vorn::win32::RecordedShutdowns().size();

    EXPECT_EQ(RestartComputer(), c.result);
    EXPECT_EQ(vorn::win32::RecordedShutdowns().size(), before + (c.requested ? 1 : 0));
    if (c.requested) {
      auto request = vorn::win32::PendingShutdown();
      ASSERT_TRUE(request.has_value());
      EXPECT_TRUE(request->reboot);
      EXPECT_FALSE(request->forceAppsClosed);
      EXPECT_EQ(request->timeout, 0u);
      EXPECT_EQ(request->message, "");
    }
    // Left disabled, except where the token could not be opened to disable it.
    EXPECT_EQ(vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME), c.openFaultSkip == 1);
  }
}

#if !VORN_REMOTE_BUILD

namespace fs = std::filesystem;

class FileVersions : public SystemHelpers {
 protected:
  // Writes an image with the given version block into the System32 folder of the test root, where
  // the tests then find it by its bare name.
  void Install(const std::string& name, const vorn::win32::VersionInfo& info) {
    std::string path = root.Path() + "/C/Windows/System32/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::vector<uint8_t> image = vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(info));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }

  // The result, or "<false>"; the buffer starts filled with a mark.
  std::u16string Version(const WCHAR* name) {
    // Eight characters more than the function may use make a write past its limit visible.
    buffer.assign(kFileVersionChars + 8, u'#');
    if (!GetFileVersionString(name, buffer.data())) return u"<false>";
    return std::u16string(buffer.data());
  }

  std::vector<WCHAR> buffer;
};

TEST_F(FileVersions, TheLastTranslationWithAFileVersionWins) {
  using Table = vorn::win32::VersionInfo::StringTable;
  // The tables hold the strings, and the translations say which language and code page pairs to
  // look up. The two are set apart so that they can disagree: a table without a translation is not
  // found, and a translation without a FileVersion keeps the earlier result, as 1.0 in the second
  // row.
  struct Case {
    const char* file;
    std::vector<Table> tables;
    std::vector<std::pair<WORD, WORD>> translations;
    // Tells a block with no translation entry from one whose entry is empty. Both give false.
    bool withTranslation;
    std::u16string result;
  };
  const std::vector<Case> cases = {
      {"two.dll",
       {{0x0409, 0x04B0, {{u"FileVersion", u"1.0"}}}, {0x0407, 0x04E4, {{u"FileVersion", u"2.0"}}}},
       {{0x0409, 0x04B0}, {0x0407, 0x04E4}}, true, u"2.0"},
      {"secondlacks.dll",
       {{0x0409, 0x04B0, {{u"FileVersion", u"1.0"}}}, {0x0407, 0x04E4, {{u"CompanyName", u"Vorn"}}}},
       {{0x0409, 0x04B0}, {0x0407, 0x04E4}}, true, u"1.0"},
      {"notable.dll", {{0x0409, 0x04B0, {{u"FileVersion", u"1.0"}}}}, {}, false, u"<false>"},
      {"emptytable.dll", {{0x0409, 0x04B0, {{u"FileVersion", u"1.0"}}}}, {}, true, u"<false>"},
      {"nostring.dll", {}, {{0x0409, 0x04B0}}, true, u"<false>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    vorn::win32::VersionInfo info;
    info.tables = c.tables;
    info.translations = c.translations;
    info.withTranslation = c.withTranslation;
    Install(c.file, info);
    std::u16string name = vorn::registry::FromUtf8(c.file);
    EXPECT_EQ(Version(name.c_str()), c.result);
  }
  EXPECT_EQ(Version(u"missing.dll"), u"<false>");
  EXPECT_EQ(buffer[0], u'#');  // untouched
}

TEST_F(FileVersions, AnOverLongValueIsCutToTheBufferAndTerminated) {
  vorn::win32::VersionInfo info;
  info.tables = {{0x0409, 0x04B0, {{u"FileVersion", std::u16string(300, u'9')}}}};
  info.translations = {{0x0409, 0x04B0}};
  Install("long.dll", info);
  // The last place in the buffer is kept for the terminator, so one character less than
  // kFileVersionChars survives.
  EXPECT_EQ(Version(u"long.dll"), std::u16string(kFileVersionChars - 1, u'9'));
  EXPECT_EQ(buffer[kFileVersionChars - 1], 0);
  EXPECT_EQ(buffer[kFileVersionChars], u'#');  // nothing past the caller's buffer
}

TEST_F(SystemHelpers, RedirectionHelpersFollowTheSystemCalls) {
  vorn::win32::ResetWow64Calls();
  PVOID old = nullptr;
  EXPECT_TRUE(DisableWow64Redirection(&old));
  EXPECT_TRUE(RevertWow64Redirection(old));
  vorn::win32::SetWow64DisableFailure(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(DisableWow64Redirection(&old));
  vorn::win32::SetWow64CallsExported(false);  // a system without the calls
  EXPECT_FALSE(DisableWow64Redirection(&old));
  EXPECT_FALSE(RevertWow64Redirection(old));
  // The failing call was made and counts, but the one on a system without the calls was not, so
  // three attempts to disable give 2 and two to revert give 1.
  EXPECT_EQ(vorn::win32::Wow64CallCounts().disables, 2);
  EXPECT_EQ(vorn::win32::Wow64CallCounts().reverts, 1);
  // The fixture does not reset these settings, so the test does it at both ends.
  vorn::win32::ResetWow64Calls();
}

#endif

}  // namespace
