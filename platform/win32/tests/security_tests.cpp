// Tokens, privileges and shutdown requests of the Win32 stand-in, against a fresh machine root.
#include <gtest/gtest.h>

#include <platform/registry.h>
#include <platform/win32.h>

namespace {

using vorn::win32::PrivilegeEnabled;
using vorn::win32::SetPrivilegeHeld;

// Token privileges and shutdown requests are state of the whole process, so they are reset before
// and after each test. The root member is built before SetUp and destroyed after TearDown, so both
// resets run while the test root is in place.
class Privileges : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::registry::ResetMachine();
    vorn::win32::ResetProcessToken();
  }
  void TearDown() override {
    vorn::win32::ResetProcessToken();
    vorn::registry::ResetMachine();
  }

  // Sets one privilege through a token opened for the purpose; returns the call's result and
  // the last error after it.
  std::pair<BOOL, DWORD> Adjust(const char16_t* name, bool enable, DWORD access = TOKEN_ADJUST_PRIVILEGES) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
    // Zero attributes disable the privilege but do not remove it from the token, so it can be
    // enabled again later.
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    // The last error is read before CloseHandle, which might change it. It matters even when the
    // call returns TRUE, because a privilege that could not be assigned is reported only there.
    DWORD error = GetLastError();
    EXPECT_TRUE(CloseHandle(token));
    return {ok, error};
  }

  vorn::registry::ScopedTestRoot root;
};

TEST_F(Privileges, LookupGivesFixedIdsAndRefusesUnknownNamesAndOtherComputers) {
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &luid));
  // 19 and 20 are the values Windows itself uses for these two privileges, so code that has them
  // built in agrees with the lookup.
  EXPECT_EQ(luid.LowPart, 19u);
  EXPECT_EQ(luid.HighPart, 0);
  // An empty computer name means this machine, just as null does.
  EXPECT_TRUE(LookupPrivilegeValueA("", "sedebugprivilege", &luid));  // any case
  EXPECT_EQ(luid.LowPart, 20u);

  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  // The privilege name is a valid one here, so the refusal comes from the computer name alone.
  EXPECT_FALSE(LookupPrivilegeValueA("otherhost", SE_SHUTDOWN_NAME_A, &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(Privileges, AHeldPrivilegeIsEnabledAndDisabledForTheWholeProcess) {
  EXPECT_TRUE(vorn::win32::PrivilegeHeld(SE_SHUTDOWN_NAME));  // a standard user's
  EXPECT_EQ(Adjust(SE_SHUTDOWN_NAME, true), std::make_pair(TRUE, static_cast<DWORD>(ERROR_SUCCESS)));
  EXPECT_TRUE(PrivilegeEnabled(SE_SHUTDOWN_NAME));  // the handle is closed; the token keeps it
  EXPECT_EQ(Adjust(SE_SHUTDOWN_NAME, false), std::make_pair(TRUE, static_cast<DWORD>(ERROR_SUCCESS)));
  EXPECT_FALSE(PrivilegeEnabled(SE_SHUTDOWN_NAME));
  // Adjust closes the token it opens, so none may remain after the two calls.
  EXPECT_EQ(vorn::win32::OpenTokenHandles(), 0);
}

TEST_F(Privileges, APrivilegeNotHeldSucceedsWithNotAllAssignedAndChangesNothing) {
  EXPECT_FALSE(vorn::win32::PrivilegeHeld(u"SeDebugPrivilege"));
  // The call returns TRUE although nothing was enabled. Code that tests just the result would take
  // this for success, so the pair is compared.
  EXPECT_EQ(Adjust(u"SeDebugPrivilege", true), std::make_pair(TRUE, static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED)));
  EXPECT_FALSE(PrivilegeEnabled(u"SeDebugPrivilege"));

  // The machine setting takes a privilege away, or grants one.
  SetPrivilegeHeld(SE_SHUTDOWN_NAME, false);
  // The same request succeeds in the test above. Here the setting alone turns it into "not all
  // assigned".
  EXPECT_EQ(Adjust(SE_SHUTDOWN_NAME, true), std::make_pair(TRUE, static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED)));
  EXPECT_FALSE(PrivilegeEnabled(SE_SHUTDOWN_NAME));
  // The setting is made in lower case and then used in mixed case, so privilege names are matched
  // without regard to case here too.
  SetPrivilegeHeld(u"sedebugprivilege", true);
  EXPECT_EQ(Adjust(u"SeDebugPrivilege", true), std::make_pair(TRUE, static_cast<DWORD>(ERROR_SUCCESS)));
}

TEST_F(Privileges, AdjustingNeedsTheRightAndAnUndefinedIdIsNotAssigned) {
  // Opening with query access succeeds; it is the adjustment that is refused, and with FALSE,
  // unlike a privilege that is not held.
  EXPECT_EQ(Adjust(SE_SHUTDOWN_NAME, true, TOKEN_QUERY), std::make_pair(FALSE, static_cast<DWORD>(ERROR_ACCESS_DENIED)));

  HANDLE token = nullptr;
  // Query access is asked for as well because the later calls want the previous state back, which
  // Win32 gives only to a token opened with that right.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  // The lookups do not give this id. It is handled like a privilege that is not held: TRUE, with
  // the reason in the last error.
  tp.Privileges[0].Luid = {0xCDCDCDCD, static_cast<LONG>(0xCDCDCDCD)};
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));

  // The previous state of what changed; too small a buffer changes nothing.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  // Four bytes hold the count but not one entry. The size is checked before anything changes, so
  // the privilege is still disabled afterwards.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 4, &previous, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(PrivilegeEnabled(SE_SHUTDOWN_NAME));
  // TOKEN_PRIVILEGES has room for one entry, which is enough for the one privilege that changes.
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof previous, &previous, &length));
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);  // it was disabled
  EXPECT_TRUE(PrivilegeEnabled(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(CloseHandle(token));
}

TEST_F(Privileges, InjectedOpenFailuresHitTheChosenOpens) {
  // The first number is how many opens pass before the fault and the second how many then fail:
  // with 1 and 1, the first open succeeds, the second is denied and the third succeeds.
  vorn::win32::SetTokenOpenFault(1, 1, ERROR_ACCESS_DENIED);
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The variable still held the value of the closed handle, so the failed open itself must have
  // set it to null.
  EXPECT_EQ(token, nullptr);
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_TRUE(CloseHandle(token));
  // Another process's handle cannot be opened here.
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

using Shutdown = Privileges;

// The fixture's reset leaves no shutdown pending and an empty record, which the checks on both
// rely on.
TEST_F(Shutdown, NeedsTheEnabledPrivilegeThenRecordsOnePendingRequest) {
  char16_t message[] = u"tab\there";
  EXPECT_FALSE(InitiateSystemShutdownW(nullptr, message, 0, FALSE, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_TRUE(vorn::win32::RecordedShutdowns().empty());

  // From here on the privilege is enabled, so later refusals have other causes than the missing
  // right.
  Adjust(SE_SHUTDOWN_NAME, true);
  char16_t other[] = u"otherhost";
  EXPECT_FALSE(InitiateSystemShutdownW(other, nullptr, 0, FALSE, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));

  EXPECT_TRUE(InitiateSystemShutdownW(nullptr, message, 30, TRUE, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto pending = vorn::win32::PendingShutdown();
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->reboot);
  EXPECT_TRUE(pending->forceAppsClosed);
  EXPECT_EQ(pending->timeout, 30u);
  // The wide message is kept as narrow text with its tab unchanged.
  EXPECT_EQ(pending->message, "tab\there");

  // A second request is refused while the first waits; once taken up, the next is accepted.
  EXPECT_FALSE(InitiateSystemShutdownA(nullptr, nullptr, 0, FALSE, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHUTDOWN_IN_PROGRESS));
  // Taking the request removes it from the pending place, which lets the next one in. Aborting
  // does the same, so the second abort finds nothing.
  EXPECT_TRUE(vorn::win32::TakePendingShutdown().has_value());
  EXPECT_FALSE(vorn::win32::PendingShutdown().has_value());
  EXPECT_TRUE(InitiateSystemShutdownA(nullptr, nullptr, 0, FALSE, FALSE));
  EXPECT_TRUE(AbortSystemShutdownW(nullptr));
  EXPECT_FALSE(AbortSystemShutdownW(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SHUTDOWN_IN_PROGRESS));

  auto log = vorn::win32::RecordedShutdowns();
  // Five requests were made and two accepted. Refused ones are not recorded, and taking or
  // aborting an accepted one does not remove it from the record.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].reboot);
  EXPECT_FALSE(log[1].reboot);
}

}  // namespace
