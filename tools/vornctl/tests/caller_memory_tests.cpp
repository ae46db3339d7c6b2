// Caller memory named by a request is read from the caller's process: the values of a set
// control details request come from the program that sent it, never from the host's memory at
// the same address.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <platform/registry.h>
#include <platform/win32.h>

#include <vorn_ioctl.h>

#include "host_process.h"

namespace {

BOOL Send(HANDLE h, ULONG code, void* in, DWORD inLength, void* out, DWORD outLength) {
  DWORD returned = 0;
  return DeviceIoControl(h, code, in, inLength, out, outLength, &returned, nullptr);
}

}  // namespace

TEST(CallerMemory, SetControlDetailsReadsTheValuesFromTheCallersProcess) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "Digrae"}));
  HANDLE h = CreateFileW(u"\\\\.\\PxMixer0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  // The first control whose value the card takes changed: set from this process's memory, read
  // back through the host.
  bool changed = false;
  for (ULONG control = 0; control < 400 && !changed; ++control) {
    ULONG value = 0;
    if (!Send(h, IOCTL_MIXER_GET_CONTROL_DETAILS, &control, sizeof control, &value, sizeof value)) continue;
    ULONG wanted = value ^ 1;
    ControlDetailsRequest64 set = {control, sizeof wanted, reinterpret_cast<ULONGLONG>(&wanted)};
    if (!Send(h, IOCTL_MIXER_SET_CONTROL_DETAILS, &set, sizeof set, nullptr, 0)) {
      // The card may refuse the value, never the caller's memory.
      ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_INTERNAL_ERROR)) << "control " << control;
      continue;
    }
    // Some controls take a set and keep their own value (lists, read-only states): go on.
    ULONG now = 0;
    ASSERT_TRUE(Send(h, IOCTL_MIXER_GET_CONTROL_DETAILS, &control, sizeof control, &now, sizeof now));
    changed = now == wanted;
  }
  EXPECT_TRUE(changed);

  // An address this process does not have is refused, whatever the host has there.
  void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(none, MAP_FAILED);
  struct Case {
    const char* what;
    ULONGLONG address;
  } cases[] = {{"no access", reinterpret_cast<ULONGLONG>(none)},
               {"not mapped here", 0x10000},
               {"null", 0},
               {"past the end of the address space", ~0ULL - 2}};
  for (const Case& c : cases) {
    ControlDetailsRequest64 set = {0, 4, c.address};
    EXPECT_FALSE(Send(h, IOCTL_MIXER_SET_CONTROL_DETAILS, &set, sizeof set, nullptr, 0)) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNAL_ERROR)) << c.what;
  }
  munmap(none, 4096);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(host.Stop(), 0);
}
