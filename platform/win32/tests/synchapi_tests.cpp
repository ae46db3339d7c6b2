/*
 * Checks event objects through their handles: how named events are shared, how manual and
 * automatic reset differ, and how waits on one or several handles report their result. Most waits
 * use a zero timeout, so they read the state without blocking, but a successful one still consumes
 * an automatic-reset event. The order of the steps therefore matters, since each wait starts from
 * the state the last one left.
 */
#include <gtest/gtest.h>

#include <thread>

#include <platform/registry.h>
#include <platform/win32.h>

namespace {

TEST(Win32Events, CreateOpenSetResetAndClose) {
  vorn::registry::ScopedTestRoot root;
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"Global\\PxEB");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "PxEB");  // the same object: kept as it is
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(a));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "manual reset: stays set";
  EXPECT_TRUE(ResetEvent(b));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  // Both handles are closed by now, so the name is gone with the event.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"PxEB"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Events, WaitsForAnyOrAll) {
  vorn::registry::ScopedTestRoot root;
  HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {autoReset, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
  SetEvent(manual);
  // The result carries the index of the handle that was set: manual is at 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT) << "one of two";
  std::thread setter([&] { SetEvent(autoReset); });
  // Only the setter thread can end this wait. The timed-out wait above must have left manual set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT) << "taken by the wait for all";
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);

  // One bad handle fails the whole call, even beside a good one.
  HANDLE bad[2] = {autoReset, reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetEvent(bad[1]));
  CloseHandle(autoReset);
  CloseHandle(manual);
}

}  // namespace
