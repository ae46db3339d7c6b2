// The registry calls of programs over the machine's store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <platform/registry.h>
#include <platform/win32.h>

namespace reg = vorn::registry;
using namespace vorn::win32;

namespace {

// The store and the elevated state are shared by the whole process, so both are reset around each
// test. The root is a member, so it exists before SetUp and outlasts TearDown, and both resets
// happen inside it. Comparing handle counts makes any test that forgets RegCloseKey fail.
class WinRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::ResetMachine();
    SetElevated(true);
    before_ = OpenKeyHandles();
  }
  void TearDown() override {
    EXPECT_EQ(OpenKeyHandles(), before_) << "a key handle was left open";
    // Needed after a test that switched elevation off.
    SetElevated(true);
    reg::ResetMachine();
  }
  reg::ScopedTestRoot root_;
  int before_ = 0;
};

// Reads a value and insists on its form: another type or size turns the status into
// ERROR_INVALID_DATA. The returned number means something only when the status is ERROR_SUCCESS.
DWORD ReadDword(HKEY key, const char* name, LSTATUS* status) {
  DWORD v = 0, type = 0, size = sizeof v;
  *status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  if (*status == ERROR_SUCCESS && (type != REG_DWORD || size != 4)) *status = ERROR_INVALID_DATA;
  return v;
}

TEST_F(WinRegTest, CreateSetQueryAndDeleteThroughTheMachineStore) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn\\Test", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // The predefined key is resolved to the kernel's path, which is how the store itself names keys.
  EXPECT_EQ(KeyPathOf(key), u"\\REGISTRY\\MACHINE\\SOFTWARE\\Vorn\\Test");
  DWORD twelve = 12;
  ASSERT_EQ(RegSetValueExA(key, "NumWaveDevices", 0, REG_DWORD, reinterpret_cast<BYTE*>(&twelve), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The store sees it under the kernel's name; case does not matter.
  reg::KeyId k;
  ASSERT_EQ(reg::Machine().OpenKey(reg::kRoot, u"\\registry\\machine\\software\\VORN\\test", &k), reg::Status::Ok);
  // Opened for reading only; the refused write further down depends on it.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\vorn\\TEST", 0, KEY_READ, &key), ERROR_SUCCESS);
  LSTATUS s;
  EXPECT_EQ(ReadDword(key, "numwavedevices", &s), 12u);
  EXPECT_EQ(s, ERROR_SUCCESS);

  // Size queries, short buffers, missing values, read-only handles.
  DWORD type = 0, size = 0;
  // With no buffer the call succeeds and only reports the size needed.
  EXPECT_EQ(RegQueryValueExW(key, u"NumWaveDevices", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  BYTE small[2];
  // The size goes in as the buffer's room and comes out as the room needed, so it has to be set
  // again before each call: 2 goes in, 4 comes out.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"NumWaveDevices", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  ReadDword(key, "Topology", &s);
  EXPECT_EQ(s, ERROR_FILE_NOT_FOUND);
  // The handle's own access decides: this run is elevated, yet a key opened with KEY_READ cannot
  // be written.
  EXPECT_EQ(RegSetValueExA(key, "Topology", 0, REG_DWORD, reinterpret_cast<BYTE*>(&twelve), 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // Deleting: a key with sub-keys is refused, a leaf goes.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn"), ERROR_ACCESS_DENIED);
  // With its only sub-key gone the parent is a leaf, but it is left for TearDown to clear.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn\\Test"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn\\Test", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A number that was never handed out as a key is refused with an error.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4444))), ERROR_INVALID_HANDLE);
}

TEST_F(WinRegTest, NarrowAndWideStringsMeetInTheStore) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vorn\\TrayVolume", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Only the start of the path is compared, because what follows depends on the user.
  EXPECT_EQ(KeyPathOf(key).rfind(u"\\REGISTRY\\USER\\", 0), 0u);
  const char text[] = "Vestra 16";
  // The length includes the terminator: 9 characters and a zero make 10 bytes, which the store
  // keeps as 20 bytes of UTF-16.
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  char16_t wide[32] = {};
  DWORD size = sizeof wide, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof(u"Vestra 16"));
  EXPECT_EQ(std::u16string(wide), u"Vestra 16");
  char narrow[32] = {};
  // Holds 20 from the wide query, so it is set to this buffer's room first. The narrow read then
  // reports 10 again.
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "Vestra 16");
  EXPECT_EQ(size, sizeof text);
  RegCloseKey(key);
}

TEST_F(WinRegTest, TheThirtyTwoBitViewIsRedirectedAndTheSixtyFourBitFlagChangesNothing) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(KeyPathOf(key), u"\\REGISTRY\\MACHINE\\SOFTWARE\\WOW6432Node\\Vorn");
  RegCloseKey(key);
  // The same path with the other flag reaches a different key, so a value written in one view does
  // not show up in the other.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(KeyPathOf(key), u"\\REGISTRY\\MACHINE\\SOFTWARE\\Vorn");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet", 0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(KeyPathOf(key), u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001");  // not redirected, link followed
  RegCloseKey(key);
}

TEST_F(WinRegTest, ARunThatIsNotElevatedReadsButDoesNotWriteTheMachineKeys) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Dropped only now, because creating the key above needs an elevated run.
  SetElevated(false);
  // Asking for write access is already refused at opening, before any write is tried.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
  // KEY_READ does not help here: the key does not exist, and creating it would change the
  // machine's part of the store.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);  // it exists: only opened
  RegCloseKey(key);
  // The user's own keys stay writable without elevation, even for a new key with full access.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
