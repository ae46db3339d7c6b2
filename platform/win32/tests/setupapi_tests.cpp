// Device setup over the device nodes the kernel stand-in writes as its bus reports devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/win32.h>

namespace reg = vorn::registry;
namespace vk = vorn::kernel;
using namespace vorn::win32;

namespace {

// Devices made by a test are kept in pdos_ so that TearDown can remove those still plugged in,
// before the registry that holds their nodes is reset.
class SetupApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::ResetMachine();
    // Elevation is set anew for each test because one of them switches it off part of the way
    // through.
    SetElevated(true);
  }
  void TearDown() override {
    for (PDEVICE_OBJECT pdo : pdos_) vk::RemoveDevice(pdo);
    reg::ResetMachine();
  }
  PDEVICE_OBJECT Plug(const char16_t* id, ULONG bus, ULONG device, ULONG slot) {
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = id;
    desc.busNumber = bus;
    // A PCI address has the device number in its upper 16 bits and the function in the lower.
    // Device 5 becomes 0x50000, which reads back as device 5, function 0.
    desc.address = device << 16;
    desc.uiNumber = slot;
    PDEVICE_OBJECT pdo = nullptr;
    // An ASSERT can be used only in functions that return void, so a failure is recorded here and
    // the helper goes on.
    EXPECT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    pdos_.push_back(pdo);
    return pdo;
  }
  // The device must have come from Plug and still be in the list, since erasing the end iterator
  // is undefined. Dropping it from the list keeps TearDown from removing it a second time.
  void Unplug(PDEVICE_OBJECT pdo) {
    vk::RemoveDevice(pdo);
    pdos_.erase(std::find(pdos_.begin(), pdos_.end(), pdo));
  }
  std::vector<std::string> HardwareIds(DWORD flags) {
    std::vector<std::string> ids;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, flags);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
      char text[256] = {};
      EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(text),
                                                    sizeof text, nullptr));
      // The property is a list of strings with a null after each. Building a string from the
      // buffer stops at the first null, so just the first hardware id is kept.
      ids.push_back(text);
    }
    // The loop ends on any failure, so the last error must show that the set ran out. It is read
    // before the set is destroyed, which might change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
    return ids;
  }
  reg::ScopedTestRoot root_;
  std::vector<PDEVICE_OBJECT> pdos_;
};

TEST_F(SetupApiTest, APluggedCardShowsItsIdsLocationSlotAndKeys) {
  Plug(u"PCI\\VEN_5652&DEV_0020\\4&0&0", 2, 5, 3);
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_ALLCLASSES);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA d{};
  // The size tells the call which layout the caller has. One byte too few is refused although
  // index 0 exists.
  d.cbSize = sizeof d - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &d));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  d.cbSize = sizeof d;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &d));

  char text[256] = {};
  DWORD type = 0, need = 0;
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(text),
                                                sizeof text, &need));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_STREQ(text, "PCI\\VEN_5652&DEV_0020");
  // The id has 21 characters and sizeof adds its null, giving 22. The second null that ends the
  // list makes it 23 bytes.
  EXPECT_EQ(need, sizeof("PCI\\VEN_5652&DEV_0020") + 1);  // a multi-string: two nulls
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(text), 4,
                                                 &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_LOCATION_INFORMATION, &type,
                                                reinterpret_cast<BYTE*>(text), sizeof text, nullptr));
  EXPECT_STREQ(text, "PCI bus 2, device 5, function 0");
  DWORD slot = 0;
  // The slot number is a 4-byte value, not text, so it is read straight into a DWORD.
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_UI_NUMBER, &type, reinterpret_cast<BYTE*>(&slot), 4,
                                                nullptr));
  EXPECT_EQ(slot, 3u);
  // A property the device does not have is an error of its own, not an empty string.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text),
                                                 sizeof text, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));

  // The device key is the one the driver opens as its device registry key.
  HKEY key = SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
  // This call reports failure with INVALID_HANDLE_VALUE, not null, so a null check would miss it.
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  // Both paths are folded because registry names are compared without regard to case.
  EXPECT_EQ(reg::FoldName(KeyPathOf(key)),
            reg::FoldName(reg::layout::DeviceParametersKey(u"PCI\\VEN_5652&DEV_0020\\4&0&0")));
  RegCloseKey(key);
  HANDLE kernelKey;
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdos_[0], PLUGPLAY_REGKEY_DRIVER, KEY_READ, &kernelKey), STATUS_SUCCESS);
  ZwClose(kernelKey);
  key = SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  // The driver key's path ends in a backslash and a four-digit number, five characters in all. The
  // first device on a fresh machine gets 0000.
  EXPECT_EQ(KeyPathOf(key).substr(KeyPathOf(key).size() - 5), u"\\0000");
  RegCloseKey(key);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &d));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, AnUnpluggedCardStaysListedUnlessOnlyPresentDevicesAreAsked) {
  PDEVICE_OBJECT a = Plug(u"PCI\\VEN_5652&DEV_0020\\4&0&0", 0, 1, 1);
  Plug(u"PCI\\VEN_5652&DEV_0028\\4&0&1", 0, 2, 2);
  Unplug(a);
  // Unplugging removes the device but leaves its node in the registry, so the card is still listed
  // until the present flag filters it out.
  EXPECT_EQ(HardwareIds(DIGCF_ALLCLASSES),
            (std::vector<std::string>{"PCI\\VEN_5652&DEV_0020", "PCI\\VEN_5652&DEV_0028"}));
  EXPECT_EQ(HardwareIds(DIGCF_ALLCLASSES | DIGCF_PRESENT), (std::vector<std::string>{"PCI\\VEN_5652&DEV_0028"}));

  // Plugged in again, the node keeps its driver key; a new node gets the next one.
  Plug(u"PCI\\VEN_5652&DEV_0020\\4&0&0", 0, 1, 1);
  Plug(u"PCI\\VEN_5652&DEV_0033\\4&0&2", 0, 3, 3);
  std::vector<std::u16string> drivers;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    char16_t text[128] = {};
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(text),
                                                  sizeof text, nullptr));
    drivers.push_back(std::u16string(text).substr(std::u16string(text).size() - 4));
  }
  SetupDiDestroyDeviceInfoList(set);
  // The replugged 0020 keeps 0000 and 0028 keeps 0001. The card seen for the first time gets 0002,
  // so a number is not freed by unplugging.
  EXPECT_EQ(drivers, (std::vector<std::u16string>{u"0000", u"0001", u"0002"}));
}

TEST_F(SetupApiTest, ClassFilterAndBadArguments) {
  Plug(u"PCI\\VEN_5652&DEV_0028\\4&0&0", 0, 1, 1);
  GUID media = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  GUID other = media;
  other.Data1 = 1;
  // Without DIGCF_ALLCLASSES the class decides what is listed. One changed field in the GUID gives
  // a valid but empty set, not a failed call.
  for (auto [guid, members] : {std::pair{&media, 1}, std::pair{&other, 0}}) {
    HDEVINFO set = SetupDiGetClassDevsA(guid, "PCI", nullptr, 0);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    int n = 0;
    while (SetupDiEnumDeviceInfo(set, n, &d)) ++n;
    // The index at which the enumeration first fails equals the number of members.
    EXPECT_EQ(n, members);
    SetupDiDestroyDeviceInfoList(set);
  }
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES), INVALID_HANDLE_VALUE);
  // With no class given, the call needs DIGCF_ALLCLASSES; the present flag alone does not replace
  // it.
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(static_cast<uintptr_t>(0x1234))));

  // A device key that is gone, and one a run that is not elevated may not write.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &d));
  // The set was made while elevated and stays usable. The right to write is checked when the key
  // is opened, so full access is now denied while reading still works.
  SetElevated(false);
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HKEY key = SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  EXPECT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  RegCloseKey(key);
  // Elevation is restored first, so the failure below can come only from the missing key.
  SetElevated(true);
  reg::KeyId params;
  ASSERT_EQ(reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceParametersKey(u"PCI\\VEN_5652&DEV_0028\\4&0&0"),
                                   &params),
            reg::Status::Ok);
  // The key is deleted while the set still lists the device. The open that follows does not create
  // it again and reports an error different from denied access.
  ASSERT_EQ(reg::Machine().DeleteTree(params), reg::Status::Ok);
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_KEY_DOES_NOT_EXIST));
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
