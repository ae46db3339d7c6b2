/*
 * Deletes devices and their registry keys for the SetupDi calls, and keeps a folder of requests
 * through which a process asks the running machine to let go of a device. A request is an empty
 * file whose name encodes the instance id; PendingDeviceRemovals lists the requests, and
 * CompleteDeviceRemoval deletes one, which is the answer the asking process waits for.
 * SetupDiRemoveDevice makes a request when the device has a Control key and a machine holds the
 * host lock, and then deletes the registry keys itself. Both SetupDi calls find the instance id
 * and check elevation before they delete anything.
 */
#include <platform/win32/devremove.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <platform/registry.h>
#include <platform/win32/winreg.h>

namespace reg = vorn::registry;

namespace vorn::win32 {
namespace {

const char16_t kEnum[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
const char16_t kClass[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\";

std::string RemovalFolder() { return reg::MachineRootPath() + "/run/remove"; }

// The request's file name: the instance id in capitals, hexadecimal, so no id can name a path.
std::string RequestName(const std::u16string& instanceId) {
  // Four digits for each UTF-16 unit keep the name reversible: "a\" becomes 0041005C. Raising a to
  // z lets ids that differ in ASCII case share one request.
  std::string name;
  char hex[8];
  for (char16_t c : instanceId) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
    name += hex;
  }
  return name;
}

// Reverses RequestName, so the id comes back in capitals whatever case the asker used. A tail of
// fewer than four digits is ignored.
std::u16string InstanceIdOfName(const std::string& name) {
  std::u16string id;
  for (size_t i = 0; i + 4 <= name.size(); i += 4) {
    id += static_cast<char16_t>(strtoul(name.substr(i, 4).c_str(), nullptr, 16));
  }
  return id;
}

// Whether a machine serves this root: it holds the host lock.
bool MachineRuns() {
  std::string lockPath = reg::MachineRootPath() + "/run/host.lock";
  int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The attempt does not block, and its failure is the answer: another open of the file holds the
  // lock exclusively. A lock gained here is given back at once, so that the probe does not keep
  // out a machine that is starting.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!held) flock(fd, LOCK_UN);
  close(fd);
  return held;
}

// Callers return FALSE on failure without setting an error, so the one left by the SetupDi call
// stands.
bool InstanceOf(HDEVINFO set, PSP_DEVINFO_DATA data, std::u16string* id) {
  char16_t buffer[512];
  DWORD size = 0;
  if (!SetupDiGetDeviceInstanceIdW(set, data, buffer, 512, &size)) return false;
  *id = buffer;
  return true;
}

// A key that cannot be opened gives false just as a failed deletion does.
bool DeleteTree(const std::u16string& path) {
  reg::KeyId key;
  if (reg::Machine().OpenKey(reg::kRoot, path, &key) != reg::Status::Ok) return false;
  return reg::Machine().DeleteTree(key) == reg::Status::Ok;
}

// Asks the machine to remove a present device and waits until it has.
void AskMachineToRemove(const std::u16string& instanceId) {
  std::string folder = RemovalFolder();
  mkdir(folder.c_str(), 0700);
  std::string path = folder + "/" + RequestName(instanceId);
  // O_EXCL tells a new request from one already waiting for the same device. On EEXIST this call
  // joins the wait for the existing file.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return;
  if (fd >= 0) close(fd);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat st;
  // The wait ends when the file is gone, when ten seconds have passed, or when the host lock is
  // free and nobody is left to answer.
  while (lstat(path.c_str(), &st) == 0 && std::chrono::steady_clock::now() < until && MachineRuns()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Withdraws a request that was not answered; after an answer the file is already gone.
  unlink(path.c_str());
}

}  // namespace

// Oldest request first, by the file's modification time; equal times are ordered by file name.
std::vector<std::u16string> PendingDeviceRemovals() {
  std::vector<std::pair<long long, std::string>> names;
  std::string folder = RemovalFolder();
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      struct stat st;
      if (e->d_name[0] == '.' || lstat((folder + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The time is folded into one number of nanoseconds so that pairs sort by it: 2 s and 5 ns
      // give 2000000005.
      names.push_back({static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, e->d_name});
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::u16string> ids;
  for (auto& n : names) ids.push_back(InstanceIdOfName(n.second));
  return ids;
}

// Call this after the device has been let go, because the asker goes on to delete its registry
// keys as soon as the file disappears.
void CompleteDeviceRemoval(const std::u16string& instanceId) {
  unlink((RemovalFolder() + "/" + RequestName(instanceId)).c_str());
}

}  // namespace vorn::win32

BOOL SetupDiDeleteDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope, DWORD, DWORD keyType) {
  std::u16string id;
  if (!vorn::win32::InstanceOf(set, data, &id)) return FALSE;
  if (scope != DICS_FLAG_GLOBAL && scope != DICS_FLAG_CONFIGSPECIFIC) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  if (keyType != DIREG_DEV && keyType != DIREG_DRV && keyType != DIREG_BOTH) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  if (!vorn::win32::Elevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool deleted = false;
  // The driver key is found through the Driver value under the device's Enum key, so it is handled
  // before the device's own parameters.
  if (keyType != DIREG_DEV) {
    reg::KeyId node;
    reg::Value v;
    if (reg::Machine().OpenKey(reg::kRoot, vorn::win32::kEnum + id, &node) == reg::Status::Ok &&
        reg::Machine().QueryValue(node, u"Driver", &v) == reg::Status::Ok && v.data.size() >= 4) {
      std::u16string driver(v.data.size() / 2, u'\0');
      memcpy(driver.data(), v.data.data(), driver.size() * 2);
      while (!driver.empty() && driver.back() == u'\0') driver.pop_back();
      // The name is appended to the Class path: an empty one would point the deletion at the Class
      // key itself.
      if (!driver.empty() && driver.find(u"..") == std::u16string::npos) {
        deleted |= vorn::win32::DeleteTree(vorn::win32::kClass + driver);
      }
    }
  }
  if (keyType != DIREG_DRV) deleted |= vorn::win32::DeleteTree(vorn::win32::kEnum + id + u"\\Device Parameters");
  // With DIREG_BOTH one deleted tree is enough for success.
  if (!deleted) {
    SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data) {
  std::u16string id;
  if (!vorn::win32::InstanceOf(set, data, &id)) return FALSE;
  if (!vorn::win32::Elevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  reg::KeyId control;
  bool present = reg::Machine().OpenKey(reg::kRoot, vorn::win32::kEnum + id + u"\\Control", &control) == reg::Status::Ok;
  // The machine is asked while the keys still exist. The deletion below follows even when the wait
  // ran out.
  if (present && vorn::win32::MachineRuns()) vorn::win32::AskMachineToRemove(id);
  if (!vorn::win32::DeleteTree(vorn::win32::kEnum + id)) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  // The hardware id's key goes with its last instance.
  reg::KeyId parent;
  std::u16string name;
  size_t slash = id.rfind(u'\\');
  // The parent is the id up to its last backslash, so A\B\1 gives A\B. Failing to enumerate subkey
  // 0 is taken as having no instances left.
  if (slash != std::u16string::npos &&
      reg::Machine().OpenKey(reg::kRoot, vorn::win32::kEnum + id.substr(0, slash), &parent) == reg::Status::Ok &&
      reg::Machine().EnumKey(parent, 0, &name) != reg::Status::Ok) {
    reg::Machine().DeleteKey(parent);
  }
  return TRUE;
}
