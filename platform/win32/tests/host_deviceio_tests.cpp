// Device I/O with devices served by the machine host (through the host link).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <platform/hostlink/client.h>
#include <platform/hostlink/server.h>
#include <platform/registry.h>
#include <platform/win32.h>
#include <platform/win32/devices.h>

#include "child_process.h"
#include "echo_device.h"

using namespace vorn::hostlink;

namespace {

class HostDeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>(DeviceDirectory(root_.Path()), provider_);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(server_->Publish("HostEcho"));
  }
  void TearDown() override { server_->Stop(); }

  static HANDLE Open(const char16_t* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // Sends a request that stays pending, from a thread of its own; the thread's result lands in
  // *ok and *error.
  std::thread SendPending(HANDLE handle, BOOL* ok, DWORD* error) {
    std::thread t([=] {
      DWORD returned;
      *ok = DeviceIoControl(handle, test::kPend, nullptr, 0, nullptr, 0, &returned, nullptr);
      *error = GetLastError();
    });
    provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
    return t;
  }

  vorn::registry::ScopedTestRoot root_;
  test::EchoProvider provider_;
  std::unique_ptr<Server> server_;
};

}  // namespace

TEST_F(HostDeviceIo, RequestsReachTheHostAndComeBackAsOnWindows) {
  HANDLE h = Open(u"\\\\.\\hostecho");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  char in[] = "level", out[16] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, test::kEcho, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, sizeof in);
  EXPECT_STREQ(out, "level");

  // A warning: the data and ERROR_MORE_DATA.
  unsigned char partial[4] = {};
  EXPECT_FALSE(DeviceIoControl(h, test::kWarning, nullptr, 0, partial, sizeof partial, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(partial[3], 0x5A);

  // An error: nothing comes back.
  unsigned char untouched[4] = {};
  EXPECT_FALSE(DeviceIoControl(h, test::kError, nullptr, 0, untouched, sizeof untouched, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(untouched[0], 0);

  // The device's cleanup and close have run when CloseHandle returns, as on Windows: a driver
  // frees there what the handle held, and the program may count on it at once.
  EXPECT_TRUE(CloseHandle(h));
  {
    std::lock_guard<std::mutex> lock(provider_.log->mu);
    EXPECT_EQ(provider_.log->cleanups, 1);
    EXPECT_EQ(provider_.log->closes, 1);
  }
  server_->WaitForConnectionCount(0);
}

TEST_F(HostDeviceIo, OpenFailuresGiveTheirErrors) {
  EXPECT_EQ(Open(u"\\\\.\\NoSuchDevice"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  provider_.log->openStatus = STATUS_POWER_STATE_INVALID;
  EXPECT_EQ(Open(u"\\\\.\\HostEcho"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST_F(HostDeviceIo, ADeviceOfThisProcessComesBeforeTheHosts) {
  struct Local : vorn::win32::InProcessDevice {
    NTSTATUS DeviceControl(vorn::win32::InProcessFile&, ULONG, void*, ULONG, ULONG, ULONG_PTR* information) override {
      *information = 0;
      return STATUS_NOT_SUPPORTED;
    }
  };
  vorn::win32::ScopedInProcessDevice local("HostEcho", std::make_shared<Local>());
  HANDLE h = Open(u"\\\\.\\HostEcho");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned;
  EXPECT_FALSE(DeviceIoControl(h, test::kEcho, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(h);
  EXPECT_EQ(provider_.log->opens, 0);
}

TEST_F(HostDeviceIo, CancelIoAndCloseHandleEndPendingRequestsOfOtherThreads) {
  HANDLE h = Open(u"\\\\.\\HostEcho");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BOOL ok = TRUE;
  DWORD error = 0;

  std::thread t = SendPending(h, &ok, &error);
  EXPECT_TRUE(CancelIo(h));
  t.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  t = SendPending(h, &ok, &error);
  EXPECT_TRUE(CloseHandle(h));
  t.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  server_->WaitForConnectionCount(0);
  EXPECT_EQ(provider_.log->closes, 1);

  EXPECT_FALSE(CancelIo(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(HostDeviceIo, AHostThatStopsLeavesHandlesThatReportTheDeviceRemoved) {
  HANDLE h = Open(u"\\\\.\\HostEcho");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  server_->Stop();
  DWORD returned;
  EXPECT_FALSE(DeviceIoControl(h, test::kEcho, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
  EXPECT_TRUE(CloseHandle(h));
}

// A host that died before it ran the handle's close: CloseHandle says so (the device never saw
// the close, where a driver saves what the handle changed), instead of reporting success.
TEST(HostDeviceIoProcesses, CloseHandleReportsAHostThatDiedBeforeTheClose) {
  vorn::registry::ScopedTestRoot root;
  test::ChildProcess host({VORN_HOSTLINK_PEER, "host", DeviceDirectory(root.Path())});
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.ReadLine(), "ready");
  HANDLE ran = CreateFileW(u"\\\\.\\Echo", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE lost = CreateFileW(u"\\\\.\\Echo", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(ran, INVALID_HANDLE_VALUE);
  ASSERT_NE(lost, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(ran));
  host.Kill();
  host.Wait();
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(lost));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
  EXPECT_FALSE(CloseHandle(lost));  // the handle is gone either way
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
