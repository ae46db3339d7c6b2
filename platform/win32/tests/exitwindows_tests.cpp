// ExitWindowsEx and InitiateSystemShutdownEx record requests as InitiateSystemShutdown does.
#include <gtest/gtest.h>

#include <platform/registry.h>
#include <platform/win32.h>

namespace reg = vorn::registry;
using namespace vorn::win32;

namespace {

// Checks that shutdown requests are refused without the shutdown privilege and, once
// EnableShutdown has turned it on in the process token, are recorded for later reading. The test
// goes from refusal to acceptance, so the order of its calls matters. SetUp and TearDown reset
// both token and registry, or an enabled privilege could outlast the test.
class ExitWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::ResetMachine();
    ResetProcessToken();
  }
  void TearDown() override {
    ResetProcessToken();
    reg::ResetMachine();
  }
  static void EnableShutdown() {
    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES p{};
    p.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME_A, &p.Privileges[0].Luid));
    p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
    CloseHandle(token);
  }
  reg::ScopedTestRoot root_;
};

TEST_F(ExitWindowsTest, RequestsAreRecordedUnderTheShutdownPrivilege) {
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EnableShutdown();
  EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
  // Taken before the next request, so that the one read as pending below is the second.
  auto taken = TakePendingShutdown();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->reboot);
  EXPECT_TRUE(taken->forceAppsClosed);
  ASSERT_TRUE(InitiateSystemShutdownExA(nullptr, nullptr, 30, FALSE, FALSE, 0x80020003));
  auto pending = PendingShutdown();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->reboot);
  EXPECT_EQ(pending->timeout, 30u);
  // Both accepted requests count, though the first was taken; the two refused calls left no
  // record.
  EXPECT_EQ(RecordedShutdowns().size(), 2u);
}

}  // namespace
