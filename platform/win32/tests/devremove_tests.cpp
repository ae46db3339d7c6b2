// Removing device nodes and driver keys, with no machine running and with a stand-in machine
// that answers the removal request as vornhost does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/win32.h>

namespace reg = vorn::registry;
namespace vk = vorn::kernel;

namespace {

// Plugs simulated PCI devices into a scratch registry root, removes them through the SetupDi calls
// and then looks in the registry for the keys that are left. Plug creates a device and records it
// in pdos_, ForEach hands the members of the PCI set to a lambda, and KeyExists and DriverKey read
// the registry directly. One test removes with no host lock held; in the other a thread answers
// the requests while the lock is held. Elevation is put back in TearDown because a test lowers it.
class DeviceRemoval : public ::testing::Test {
 protected:
  void SetUp() override { vorn::win32::SetElevated(true); }
  void TearDown() override {
    for (PDEVICE_OBJECT pdo : pdos_) vk::RemoveDevice(pdo);
    vorn::win32::SetElevated(true);
  }
  void Plug(const char16_t* id) {
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = id;
    // One more than the devices plugged so far goes in the high word: 0x10000 for the first,
    // 0x20000 for the second, so no two share an address.
    desc.address = static_cast<ULONG>(pdos_.size() + 1) << 16;
    PDEVICE_OBJECT pdo = nullptr;
    ASSERT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    pdos_.push_back(pdo);
  }
  bool KeyExists(const std::u16string& path) {
    reg::KeyId k;
    return reg::Machine().OpenKey(reg::kRoot, path, &k) == reg::Status::Ok;
  }
  std::u16string DriverKey(const std::u16string& id) {
    reg::KeyId node;
    reg::Value v;
    reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceInstanceKey(id), &node);
    reg::Machine().QueryValue(node, u"Driver", &v);
    // The value's data is UTF-16 in bytes, so half its size is the length; trailing NULs are
    // stripped or they would end up inside the key path.
    std::u16string s(v.data.size() / 2, u'\0');
    memcpy(s.data(), v.data.data(), s.size() * 2);
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Class\\" + s;
  }
  // Runs `action` on every member of the PCI set.
  template <typename F>
  void ForEach(F action) {
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    // The action may remove the member it is given. The index still goes up by one, so the second
    // device must stay at index 1 after the first is removed.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) action(set, &d);
    SetupDiDestroyDeviceInfoList(set);
  }
  reg::ScopedTestRoot root_;
  std::vector<PDEVICE_OBJECT> pdos_;
};

TEST_F(DeviceRemoval, DriverKeyThenNodeGoWithoutAMachine) {
  const std::u16string a = u"PCI\\VEN_5652&DEV_0020\\4&0&0", b = u"PCI\\VEN_5652&DEV_0034\\4&0&1";
  Plug(a.c_str());
  Plug(b.c_str());
  // Taken before any removal, because the paths come from the Driver value in the node's own key.
  const std::u16string driverA = DriverKey(a), driverB = DriverKey(b);
  ASSERT_TRUE(KeyExists(driverA));
  ASSERT_NE(driverA, driverB);

  vorn::win32::SetElevated(false);
  ForEach([](HDEVINFO set, PSP_DEVINFO_DATA d) {
    EXPECT_FALSE(SetupDiDeleteDevRegKey(set, d, DICS_FLAG_GLOBAL, 0, DIREG_DRV));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetupDiRemoveDevice(set, d));
  });
  vorn::win32::SetElevated(true);
  ForEach([](HDEVINFO set, PSP_DEVINFO_DATA d) {
    EXPECT_TRUE(SetupDiDeleteDevRegKey(set, d, DICS_FLAG_GLOBAL, 0, DIREG_DRV));
    EXPECT_FALSE(SetupDiDeleteDevRegKey(set, d, DICS_FLAG_GLOBAL, 0, DIREG_DRV));  // gone already
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_KEY_DOES_NOT_EXIST));
    EXPECT_TRUE(SetupDiRemoveDevice(set, d));
    EXPECT_FALSE(SetupDiRemoveDevice(set, d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
  });
  EXPECT_FALSE(KeyExists(driverA));
  EXPECT_FALSE(KeyExists(driverB));
  EXPECT_FALSE(KeyExists(reg::layout::DeviceInstanceKey(a)));
  EXPECT_FALSE(KeyExists(reg::layout::DeviceInstanceKey(b)));
  EXPECT_FALSE(KeyExists(reg::layout::DeviceInstanceKey(u"PCI\\VEN_5652&DEV_0020")));  // no instance left
}

TEST_F(DeviceRemoval, ARunningMachineIsAskedToRemoveAPresentDevice) {
  const std::u16string id = u"PCI\\VEN_5652&DEV_0028\\4&0&0";
  Plug(id.c_str());
  // The machine: holds the host lock and answers each request as vornhost does.
  std::string run = root_.Path() + "/run";
  mkdir(run.c_str(), 0700);
  // flock belongs to the open file and not to the process, so another open of host.lock here finds
  // it taken even though this process holds it.
  int lock = open((run + "/host.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::atomic<bool> stop{false};
  // Written only by the machine thread and read only after join, so it needs no lock.
  std::vector<std::u16string> asked;
  std::thread machine([&] {
    while (!stop) {
      for (const std::u16string& r : vorn::win32::PendingDeviceRemovals()) {
        asked.push_back(r);
        vorn::win32::CompleteDeviceRemoval(r);
      }
      std::this_thread::yield();
    }
  });
  ForEach([](HDEVINFO set, PSP_DEVINFO_DATA d) { EXPECT_TRUE(SetupDiRemoveDevice(set, d)); });
  stop = true;
  machine.join();
  close(lock);
  // Exactly one entry: a completed request must leave the pending list, or the polling loop would
  // record it again.
  EXPECT_EQ(asked, std::vector<std::u16string>{u"PCI\\VEN_5652&DEV_0028\\4&0&0"});
  EXPECT_FALSE(KeyExists(reg::layout::DeviceInstanceKey(id)));
}

}  // namespace
