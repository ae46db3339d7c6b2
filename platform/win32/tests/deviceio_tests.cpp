// Device I/O through the in-process devices and added backends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <platform/win32.h>
#include <platform/win32/devices.h>

using namespace vorn::win32;

namespace {

// A device whose request handler the test supplies; it counts creates and closes.
class ScriptedDevice : public InProcessDevice {
 public:
  using Handler = std::function<NTSTATUS(InProcessFile&, ULONG, unsigned char*, ULONG, ULONG, ULONG_PTR*)>;
  // Result of every Create. A failure status makes the open fail, though the attempt still counts
  // in creates.
  NTSTATUS createStatus = STATUS_SUCCESS;
  int creates = 0;
  int closes = 0;
  // File ids in the order their closes arrived.
  std::vector<ULONG_PTR> closedFiles;
  Handler handler;

  NTSTATUS Create(InProcessFile& file) override {
    ++creates;
    // Marks the file so that a handler can check that the same context comes back with each
    // request.
    file.context = this;
    return createStatus;
  }
  NTSTATUS Close(InProcessFile& file) override {
    ++closes;
    closedFiles.push_back(file.id);
    return STATUS_SUCCESS;
  }
  NTSTATUS DeviceControl(InProcessFile& file, ULONG code, void* buffer, ULONG in, ULONG out,
                         ULONG_PTR* information) override {
    // A test must set handler before it sends a request, since calling an empty std::function
    // throws.
    return handler(file, code, static_cast<unsigned char*>(buffer), in, out, information);
  }
};

// Passes no FILE_FLAG_OVERLAPPED, so requests on these handles are synchronous.
HANDLE Open(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Fills the whole output with 0xAB and reports `reported` bytes with `status`.
ScriptedDevice::Handler Answer(NTSTATUS status, ULONG_PTR reported) {
  // Captures by value, because the handler is called after Answer has returned.
  return [=](InProcessFile&, ULONG, unsigned char* buffer, ULONG, ULONG out, ULONG_PTR* information) {
    // Fills all of out even when fewer bytes are reported, so a test can see what was really
    // copied back.
    if (buffer) std::memset(buffer, 0xAB, out);
    *information = reported;
    return status;
  };
}

}  // namespace

TEST(DeviceIo, OpenFindsDeviceByNameWithoutRegardToCase) {
  auto device = std::make_shared<ScriptedDevice>();
  ScopedInProcessDevice scope("TestDev0", device);
  ASSERT_EQ(scope.status(), STATUS_SUCCESS);

  // The device was registered as TestDev0; this open uses the wide call in lower case and the next
  // the narrow call in upper case.
  HANDLE wide = CreateFileW(u"\\\\.\\testdev0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(wide, INVALID_HANDLE_VALUE);
  HANDLE narrow = Open("\\\\.\\TESTDEV0");
  ASSERT_NE(narrow, INVALID_HANDLE_VALUE);
  EXPECT_NE(wide, narrow);
  // Each open reaches the device as a create of its own, and each CloseHandle below as a close.
  EXPECT_EQ(device->creates, 2);
  EXPECT_TRUE(CloseHandle(wide));
  EXPECT_TRUE(CloseHandle(narrow));
  EXPECT_EQ(device->closes, 2);
}

TEST(DeviceIo, OpenFailuresGiveTheirErrors) {
  auto device = std::make_shared<ScriptedDevice>();
  // The device is found by name but refuses the create, so the error in the last row comes from
  // its status and not from the lookup.
  device->createStatus = STATUS_POWER_STATE_INVALID;
  ScopedInProcessDevice scope("Sleepy", device);

  struct Row {
    const char* path;
    DWORD error;
  } rows[] = {
      {"\\\\.\\NoSuchDevice", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\", ERROR_FILE_NOT_FOUND},
      {"C:\\NoSuchFolder\\file.txt", ERROR_PATH_NOT_FOUND},
      {"\\\\.\\Sleepy", ERROR_NOT_READY},
  };
  for (const Row& row : rows) {
    // Clears what the previous row left, so an open that set no error would be noticed.
    SetLastError(0);
    EXPECT_EQ(Open(row.path), INVALID_HANDLE_VALUE) << row.path;
    EXPECT_EQ(GetLastError(), row.error) << row.path;
  }
  EXPECT_EQ(device->closes, 0);  // a refused create has nothing to close
}

TEST(DeviceIo, RegisteringATakenNameFails) {
  auto device = std::make_shared<ScriptedDevice>();
  // Both scopes stay alive to the end of the test, so the first name is still taken when the
  // second, differing only in case, is tried.
  ScopedInProcessDevice first("Twice", device);
  ScopedInProcessDevice second("TWICE", device);
  EXPECT_EQ(first.status(), STATUS_SUCCESS);
  EXPECT_EQ(second.status(), STATUS_OBJECT_NAME_COLLISION);
}

// With 3 bytes in and 8 out, the device gets one buffer of 8 bytes that serves both directions. It
// writes 1 to 8 but reports 6, so the caller's last two bytes keep their zeros.
TEST(DeviceIo, RequestSeesInputInOneBufferAndReturnsOutput) {
  auto device = std::make_shared<ScriptedDevice>();
  ScopedInProcessDevice scope("Echo", device);
  ULONG seenCode = 0, seenIn = 0, seenOut = 0;
  device->handler = [&](InProcessFile& file, ULONG code, unsigned char* buffer, ULONG in, ULONG out,
                        ULONG_PTR* information) {
    EXPECT_EQ(file.context, device.get());
    seenCode = code;
    seenIn = in;
    seenOut = out;
    // Input first, then zeros up to the larger of the two lengths.
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
    // Checks bytes 3 to 7, which lie past the input, before the handler overwrites the buffer.
    for (ULONG i = in; i < out; ++i) EXPECT_EQ(buffer[i], 0);
    for (ULONG i = 0; i < out; ++i) buffer[i] = static_cast<unsigned char>(i + 1);
    *information = 6;
    return STATUS_SUCCESS;
  };
  HANDLE h = Open("\\\\.\\Echo");
  char in[3] = {'a', 'b', 'c'};
  unsigned char out[8] = {};
  // Starts at a value the device does not report, so the later check proves that the call wrote
  // it.
  DWORD returned = 99;
  ASSERT_TRUE(DeviceIoControl(h, 0x1D4C40, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(seenCode, 0x1D4C40u);
  EXPECT_EQ(seenIn, 3u);
  EXPECT_EQ(seenOut, 8u);
  EXPECT_EQ(returned, 6u);
  const unsigned char expected[8] = {1, 2, 3, 4, 5, 6, 0, 0};  // only the reported bytes come back
  EXPECT_EQ(std::memcmp(out, expected, 8), 0);
  CloseHandle(h);
}

// Sends one request per row on a single handle. Success and STATUS_BUFFER_OVERFLOW bring the
// reported bytes back, though the latter still returns FALSE; the error statuses bring none, even
// where the device reports 4. The busy row reports 0 bytes, so it has nothing to copy.
TEST(DeviceIo, StatusDecidesWhatComesBack) {
  auto device = std::make_shared<ScriptedDevice>();
  ScopedInProcessDevice scope("Status", device);
  HANDLE h = Open("\\\\.\\Status");
  struct Row {
    NTSTATUS status;
    ULONG_PTR reported;
    BOOL result;
    DWORD error;  // last error after the call (set to 12345 before a successful one)
    DWORD returned;
    bool copied;
  } rows[] = {
      {STATUS_SUCCESS, 4, TRUE, 12345, 4, true},
      {STATUS_SUCCESS, 100, TRUE, 12345, 4, true},  // a device reporting too much is clipped
      {STATUS_BUFFER_OVERFLOW, 4, FALSE, ERROR_MORE_DATA, 4, true},
      {STATUS_DEVICE_BUSY, 0, FALSE, ERROR_BUSY, 0, false},
      {STATUS_BUFFER_TOO_SMALL, 4, FALSE, ERROR_INSUFFICIENT_BUFFER, 0, false},
      {STATUS_INVALID_PARAMETER, 4, FALSE, ERROR_INVALID_PARAMETER, 0, false},
      {STATUS_INVALID_DEVICE_REQUEST, 4, FALSE, ERROR_INVALID_FUNCTION, 0, false},
      {STATUS_NO_SUCH_DEVICE, 4, FALSE, ERROR_FILE_NOT_FOUND, 0, false},
  };
  for (const Row& row : rows) {
    // The device looks up its handler at each request, so it can be swapped while the handle stays
    // open.
    device->handler = Answer(row.status, row.reported);
    unsigned char out[4] = {};
    DWORD returned = 77;
    // Successful rows expect 12345 afterwards, which shows that success leaves the last error
    // alone.
    SetLastError(12345);
    EXPECT_EQ(DeviceIoControl(h, 1, nullptr, 0, out, sizeof out, &returned, nullptr), row.result)
        << std::hex << row.status;
    EXPECT_EQ(GetLastError(), row.error) << std::hex << row.status;
    EXPECT_EQ(returned, row.returned) << std::hex << row.status;
    // Answer fills with 0xAB and out starts at zero, so the first byte tells whether anything was
    // copied.
    EXPECT_EQ(out[0], row.copied ? 0xAB : 0) << std::hex << row.status;
  }
  CloseHandle(h);
}

TEST(DeviceIo, BadHandlesAndArgumentsAreRefused) {
  auto device = std::make_shared<ScriptedDevice>();
  device->handler = Answer(STATUS_SUCCESS, 0);
  ScopedInProcessDevice scope("Args", device);
  DWORD returned = 0;
  unsigned char buffer[4] = {};

  EXPECT_FALSE(DeviceIoControl(nullptr, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE h = Open("\\\\.\\Args");
  // A null input pointer with a length of 4 is refused as a bad argument, although the handle is
  // good.
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 4, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // On a handle opened without FILE_FLAG_OVERLAPPED the request runs to its end; the OVERLAPPED
  // says how it ended.
  BOOL plain = DeviceIoControl(h, 1, buffer, 4, buffer, 4, &returned, nullptr);
  OVERLAPPED overlapped{};
  // Set to pending beforehand, so the check below shows that the call replaced it with a final
  // status.
  overlapped.Internal = static_cast<ULONG_PTR>(static_cast<LONG>(STATUS_PENDING));
  // Giving an OVERLAPPED must not change the result of a synchronous request.
  EXPECT_EQ(DeviceIoControl(h, 1, buffer, 4, buffer, 4, &returned, &overlapped), plain);
  EXPECT_NE(overlapped.Internal, static_cast<ULONG_PTR>(static_cast<LONG>(STATUS_PENDING)));

  EXPECT_TRUE(CloseHandle(h));
  // The second close fails on the handle alone and does not reach the device, as the count of 1 at
  // the end confirms.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeviceIoControl(h, 1, buffer, 4, buffer, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(device->closes, 1);
}

TEST(DeviceIo, EachOpenIsItsOwnFile) {
  auto device = std::make_shared<ScriptedDevice>();
  std::vector<ULONG_PTR> seen;
  device->handler = [&](InProcessFile& file, ULONG, unsigned char*, ULONG, ULONG, ULONG_PTR* information) {
    seen.push_back(file.id);
    *information = 0;
    return STATUS_SUCCESS;
  };
  ScopedInProcessDevice scope("Files", device);
  HANDLE a = Open("\\\\.\\Files");
  HANDLE b = Open("\\\\.\\Files");
  // The requests go a, b, a: the first and third ids must match and the second must differ.
  DeviceIoControl(a, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
  DeviceIoControl(b, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
  DeviceIoControl(a, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  // Closed in the reverse order of opening, so closedFiles shows that each close names its own
  // file.
  CloseHandle(b);
  CloseHandle(a);
  EXPECT_EQ(device->closedFiles, (std::vector<ULONG_PTR>{seen[1], seen[0]}));
}

TEST(DeviceIo, UnregisteredDeviceKeepsItsOpenFiles) {
  auto device = std::make_shared<ScriptedDevice>();
  device->handler = Answer(STATUS_SUCCESS, 0);
  HANDLE h;
  {
    // The scope ends before the handle is used again, which takes the name away but not the file
    // opened through it.
    ScopedInProcessDevice scope("Gone", device);
    h = Open("\\\\.\\Gone");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  }
  // The name is gone for new opens, while the request and close below still reach the device.
  EXPECT_EQ(Open("\\\\.\\Gone"), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(device->closes, 1);
}

TEST(DeviceIo, CloseWaitsForTheRequestRunningOnTheHandle) {
  // The device's close comes after a request that was running when the handle was closed.
  auto device = std::make_shared<ScriptedDevice>();
  std::mutex gate;
  // Taken before the thread starts, so the handler is sure to block inside its request.
  std::unique_lock<std::mutex> hold(gate);
  // Set by the handler; the test waits for it, so that CloseHandle runs while the request is in
  // progress.
  std::atomic<bool> entered{false};
  // Starts at -1 so that a handler that never ran is not mistaken for one that saw no close.
  int closesSeenByRequest = -1;
  device->handler = [&](InProcessFile&, ULONG, unsigned char*, ULONG, ULONG, ULONG_PTR* information) {
    entered = true;
    std::lock_guard<std::mutex> wait(gate);  // released by the test after CloseHandle
    closesSeenByRequest = device->closes;
    *information = 0;
    return STATUS_SUCCESS;
  };
  ScopedInProcessDevice scope("Busy", device);
  HANDLE h = Open("\\\\.\\Busy");
  std::thread request([&] { DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr); });
  while (!entered) std::this_thread::yield();
  EXPECT_TRUE(CloseHandle(h));
  // Must come before the join, since the request cannot end while the gate is held.
  hold.unlock();
  // After the join the request has ended, so both counts can be read without a race and the
  // delayed close must have happened.
  request.join();
  EXPECT_EQ(closesSeenByRequest, 0);
  EXPECT_EQ(device->closes, 1);
}

namespace {

// A backend that serves one name and counts how often it was asked.
class CountingBackend : public DeviceBackend {
 public:
  int asked = 0;
  NTSTATUS Open(const std::string& name, DWORD, DWORD, std::unique_ptr<DeviceFile>* file) override {
    ++asked;
    if (name != "Remote0") return STATUS_OBJECT_NAME_NOT_FOUND;
    struct File : DeviceFile {
      NTSTATUS DeviceControl(ULONG code, const void*, ULONG, void* out, ULONG outLength,
                             ULONG_PTR* information) override {
        if (outLength < 4) return STATUS_BUFFER_TOO_SMALL;
        // Returns the request code as the answer, so the test can see that it arrived unchanged.
        std::memcpy(out, &code, 4);
        *information = 4;
        return STATUS_SUCCESS;
      }
    };
    *file = std::make_unique<File>();
    return STATUS_SUCCESS;
  }
};

}  // namespace

// Devices in the process come first: opening Local0 must not ask the backend at all, while Remote0
// is found only through it.
TEST(DeviceIo, AddedBackendsServeWhatTheProcessDoesNot) {
  auto device = std::make_shared<ScriptedDevice>();
  ScopedInProcessDevice scope("Local0", device);
  CountingBackend backend;
  AddDeviceBackend(&backend);

  HANDLE local = Open("\\\\.\\Local0");
  EXPECT_NE(local, INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.asked, 0);

  HANDLE remote = Open("\\\\.\\Remote0");
  ASSERT_NE(remote, INVALID_HANDLE_VALUE);
  ULONG out = 0;
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(remote, 0x1D8FCC, nullptr, 0, &out, 4, &returned, nullptr));
  EXPECT_EQ(out, 0x1D8FCCu);
  EXPECT_EQ(Open("\\\\.\\Nowhere"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The backend is a local object registered by pointer, so it must be removed before the test
  // returns.
  RemoveDeviceBackend(&backend);
  EXPECT_EQ(Open("\\\\.\\Remote0"), INVALID_HANDLE_VALUE);
  // Closed after its backend was removed; the File holds no reference to the backend, so it does
  // not depend on it.
  CloseHandle(remote);
  CloseHandle(local);
}

TEST(Win32Errors, LastErrorIsPerThread) {
  SetLastError(5);
  DWORD other = 0;
  // A new thread starts with last error 0, and its reads leave this thread's 5 in place. The join
  // comes before other is read.
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

// Checks the status table directly, without a device. The last row is a status with no mapping,
// which must give ERROR_MR_MID_NOT_FOUND rather than pass for success.
TEST(Win32Errors, StatusesTheDriverUsesHaveTheirErrors) {
  struct Row {
    NTSTATUS status;
    DWORD error;
  } rows[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_DEVICE_DOES_NOT_EXIST, ERROR_DEV_NOT_EXIST},
      {STATUS_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_POWER_STATE_INVALID, ERROR_NOT_READY},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {static_cast<NTSTATUS>(0xC0FFEE01), ERROR_MR_MID_NOT_FOUND},
  };
  for (const Row& row : rows) EXPECT_EQ(ErrorFromStatus(row.status), row.error) << std::hex << row.status;
}
