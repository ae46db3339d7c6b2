/*
 * Serves RCDATA resources from memory through the Windows resource calls. RcDataRegistration
 * objects fill a table by name; FindResourceA returns the address of a table entry as the handle,
 * and the load, lock and size calls read through that same address. Entries are not erased, so
 * handles stay valid. Enumerating, finding, loading and locking each check for an injected fault,
 * which lets a caller make a chosen step fail.
 */
#include <platform/win32/resources.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

namespace vorn::win32 {
namespace {

struct Resource {
  std::string name;
  // Not owned: the bytes must outlive their use through the table.
  const unsigned char* data;
  size_t size;
};

struct Table {
  std::mutex mu;
  std::map<std::string, Resource> byName;  // capitals, so the map's order is the names' order
  // Step, resource name as given (empty for any) and error, in the order injected.
  std::vector<std::pair<ResourceStep, std::pair<std::string, DWORD>>> faults;
};

// Built on first use, since registrations may run during static initialisation, and not freed
// afterwards.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsProgram(HMODULE module) { return module == nullptr || module == GetModuleHandleA(nullptr); }
// RCDATA is the number 10 passed in place of a string pointer; a type given as a string does not
// match.
bool IsRcData(LPCSTR type) { return IS_INTRESOURCE(type) && reinterpret_cast<ULONG_PTR>(type) == 10; }

// Takes the first matching fault out of the list, so each injection fails one call. The name must
// already be in capitals. A result of 0 means no fault.
DWORD TakeFault(ResourceStep step, const std::string& name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  for (auto it = t.faults.begin(); it != t.faults.end(); ++it) {
    if (it->first == step && (it->second.first.empty() || Upper(it->second.first) == name)) {
      DWORD error = it->second.second;
      t.faults.erase(it);
      return error;
    }
  }
  return 0;
}

}  // namespace

RcDataRegistration::RcDataRegistration(const char* name, const unsigned char* data, size_t size) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  std::string key = Upper(name);
  // Registering a name again overwrites the entry in place, so handles already found then show the
  // new data.
  t.byName[key] = Resource{key, data, size};
}

void InjectResourceFault(ResourceStep step, const std::string& name, DWORD error) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  t.faults.push_back({step, {name, error}});
}

void ResetResourceFaults() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  t.faults.clear();
}

// Changes only a name that is registered; an unknown one is ignored. Handles found earlier see the
// new bytes and size.
void ReplaceResourceForTest(const std::string& name, const unsigned char* data, size_t size) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byName.find(Upper(name));
  if (it != t.byName.end()) {
    it->second.data = data;
    it->second.size = size;
  }
}

}  // namespace vorn::win32

using vorn::win32::ResourceStep;

BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam) {
  if (!lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!vorn::win32::IsProgram(hModule)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  // With an empty name, only faults injected for any resource can match.
  if (DWORD error = vorn::win32::TakeFault(ResourceStep::Enumerate, "")) {
    SetLastError(error);
    return FALSE;
  }
  // The names are copied under the lock and the callbacks run without it. A callback may therefore
  // call FindResourceA, which would otherwise block on the same mutex.
  std::vector<std::string> names;
  if (vorn::win32::IsRcData(lpType)) {
    vorn::win32::Table& t = vorn::win32::TheTable();
    std::lock_guard<std::mutex> lock(t.mu);
    for (auto& [name, r] : t.byName) names.push_back(name);
  }
  if (names.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  for (std::string& name : names) {
    if (!lpEnumFunc(hModule, lpType, name.data(), lParam)) {
      // A callback returning FALSE ends the enumeration, and the call itself then fails with this
      // error.
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  if (!vorn::win32::IsProgram(hModule)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  if (!vorn::win32::IsRcData(lpType)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // Numeric names are not kept in the table. This test must precede Upper, which would read the
  // number as a string's address.
  if (lpName == nullptr || IS_INTRESOURCE(lpName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::string name = vorn::win32::Upper(lpName);
  if (DWORD error = vorn::win32::TakeFault(ResourceStep::Find, name)) {
    SetLastError(error);
    return nullptr;
  }
  vorn::win32::Table& t = vorn::win32::TheTable();
  // Locked only after TakeFault has returned, as that takes the same non-recursive mutex itself.
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byName.find(name);
  if (it == t.byName.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Map nodes do not move, so this address holds while other resources are added.
  return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (!vorn::win32::IsProgram(hModule) || !hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  auto* r = reinterpret_cast<vorn::win32::Resource*>(hResInfo);
  if (DWORD error = vorn::win32::TakeFault(ResourceStep::Load, r->name)) {
    SetLastError(error);
    return nullptr;
  }
  // Loading copies nothing: the result is the same entry address that FindResourceA gave.
  return r;
}

LPVOID LockResource(HGLOBAL hResData) {
  if (!hResData) return nullptr;
  auto* r = static_cast<vorn::win32::Resource*>(hResData);
  if (DWORD error = vorn::win32::TakeFault(ResourceStep::Lock, r->name)) {
    SetLastError(error);
    return nullptr;
  }
  // The cast only fits the call's return type. The pointer leads to the registered bytes, which
  // must not be written to.
  return const_cast<unsigned char*>(r->data);
}

// Has no fault step of its own; a return of 0 can mean an error or an empty resource.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (!vorn::win32::IsProgram(hModule) || !hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<vorn::win32::Resource*>(hResInfo)->size);
}
