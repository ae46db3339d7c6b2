// Programs' device I/O through the Win32 stand-in reaching a driver on the kernel stand-in.
#include <gtest/gtest.h>
#include <platform/win32/errors.h>
#include <platform/win32/fileapi.h>

#include <cstring>
#include <thread>

#include "echo_driver.h"

namespace {
constexpr int kCreate = 0x00, kClose = 0x02, kControl = 0x0e, kCleanup = 0x12;
}

TEST(KernelWin32Bridge, RequestsReachTheDriverAndStatusesMapBack) {
  auto machine = StartEchoMachine();
  HANDLE h = CreateFileW(u"\\\\.\\Echo", 0, 0, nullptr, 3, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(u"\\\\.\\Nothing", 0, 0, nullptr, 3, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  struct Case {
    uint32_t status;
    BOOL ok;
    bool copied;
  };
  // The driver completes each request with the status in the input's first four bytes. The warning
  // 0x80000005 fails the call yet still returns the data; the error 0xC000000D returns nothing, so
  // got drops from 99 to 0.
  for (Case c : {Case{0, TRUE, true}, Case{0x80000005, FALSE, true}, Case{0xC000000D, FALSE, false}}) {
    SCOPED_TRACE(c.status);
    unsigned char in[8] = {};
    memcpy(in, &c.status, 4);
    in[6] = 0x5A;
    unsigned char out[8] = {};
    DWORD got = 99;
    EXPECT_EQ(DeviceIoControl(h, kEchoCode, in, sizeof in, out, sizeof out, &got, nullptr), c.ok);
    EXPECT_EQ(out[6], c.copied ? 0x5A : 0);
    EXPECT_EQ(got, c.copied ? 8u : 0u);
  }

  // A pending request is cancelled by CancelIo from another thread.
  BOOL pendingResult = TRUE;
  DWORD pendingError = 0;
  std::thread waiter([&] {
    unsigned char out[4];
    DWORD got;
    pendingResult = DeviceIoControl(h, kPendCode, nullptr, 0, out, sizeof out, &got, nullptr);
    // The last error belongs to a thread, so it is read on the one that made the call.
    pendingError = GetLastError();
  });
  while (EchoMajors().size() < 5) std::this_thread::yield();
  // Five arrivals are the create, three echoes and the pending request, so that request has
  // reached the driver by now.
  EXPECT_TRUE(CancelIo(h));
  waiter.join();
  EXPECT_FALSE(pendingResult);
  EXPECT_EQ(pendingError, DWORD(ERROR_OPERATION_ABORTED));

  EXPECT_TRUE(CloseHandle(h));
  // Cancelling adds no entry of its own; the fourth control is the pending request.
  EXPECT_EQ(EchoMajors(), (std::vector<int>{kCreate, kControl, kControl, kControl, kControl, kCleanup, kClose}));
  machine.reset();
  EXPECT_EQ(EchoLeftovers(), 0u);
}
