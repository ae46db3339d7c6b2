/*
 * Implements the Win32 registry calls on top of the key store behind reg::Machine(). The A and W
 * entry points turn names into UTF-16 and hand over to shared helpers, where ResolveBase maps an
 * HKEY to a store key and FromStore maps the store's status to a Win32 error. An opened key
 * becomes a KeyObject in the handle table, carrying the rights granted at opening, which KeyFor
 * checks on later value and enumeration calls. Changes below the machine branch also depend on the
 * process-wide elevation flag.
 */
#include <platform/win32/winreg.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <platform/registry.h>
#include <platform/win32/handles.h>

namespace reg = vorn::registry;

namespace vorn::win32 {
namespace {

// Counts living KeyObjects, not table entries: an object still held by a running call counts until
// that call lets go of it.
std::atomic<int> gOpenKeys{0};
std::atomic<int> gElevated{-1};  // -1: not read from the environment yet

struct KeyObject : HandleObject {
  KeyObject(reg::KeyId k, REGSAM a, bool m) : key(k), access(a), machine(m) { ++gOpenKeys; }
  ~KeyObject() override { --gOpenKeys; }
  reg::KeyId key;
  REGSAM access;
  bool machine;  // below HKEY_LOCAL_MACHINE
};

// There is no default case; a value outside the enumeration falls through to ERROR_GEN_FAILURE. A
// key with subkeys gives ERROR_ACCESS_DENIED, as Windows does when asked to delete one.
LSTATUS FromStore(reg::Status s) {
  switch (s) {
    case reg::Status::Ok: return ERROR_SUCCESS;
    case reg::Status::NotFound: return ERROR_FILE_NOT_FOUND;
    case reg::Status::KeyDeleted: return ERROR_KEY_DELETED;
    case reg::Status::HasSubkeys: return ERROR_ACCESS_DENIED;
    case reg::Status::NoMoreItems: return ERROR_NO_MORE_ITEMS;
    case reg::Status::InvalidArgument: return ERROR_INVALID_PARAMETER;
    case reg::Status::Busy: return ERROR_BUSY;
    case reg::Status::IoError: return ERROR_REGISTRY_IO_FAILED;
  }
  return ERROR_GEN_FAILURE;
}

std::u16string UserKeyPath() { return u"\\REGISTRY\\USER\\S-1-5-21-1000-1000-1000-1001"; }

// Where a predefined key or an open handle points in the store.
struct Base {
  reg::KeyId key = 0;
  bool machine = false;
  std::u16string path;  // for predefined keys: their store path
  // Null for predefined keys, which is how callers tell them from open handles. While set, it
  // keeps the object alive even if another thread closes the handle.
  std::shared_ptr<KeyObject> object;
};

// Fills base with the store key for hKey. An open handle brings its own key and machine flag; a
// predefined key is looked up by path from the root. The contents of base count only when
// ERROR_SUCCESS is returned.
LSTATUS ResolveBase(HKEY hKey, Base* base) {
  auto value = reinterpret_cast<ULONG_PTR>(hKey);
  if (hKey == HKEY_LOCAL_MACHINE) {
    base->path = u"\\REGISTRY\\MACHINE";
    base->machine = true;
  } else if (hKey == HKEY_CLASSES_ROOT) {
    base->path = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes";
    base->machine = true;
  } else if (hKey == HKEY_CURRENT_USER) {
    base->path = UserKeyPath();
  } else if (hKey == HKEY_USERS) {
    base->path = u"\\REGISTRY\\USER";
  } else if ((value & 0xFFFFFFFF80000000ULL) == 0x80000000ULL) {
    return ERROR_INVALID_HANDLE;  // a predefined key this machine does not have
  } else {
    base->object = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey));
    if (!base->object) return ERROR_INVALID_HANDLE;
    base->key = base->object->key;
    base->machine = base->object->machine;
    return ERROR_SUCCESS;
  }
  reg::CreateResult r;
  // CreateKey opens a key that exists and makes one that does not, so a predefined key resolves
  // even in an empty store.
  LSTATUS s = FromStore(reg::Machine().CreateKey(reg::kRoot, base->path, &r));
  base->key = r.key;
  return s;
}

// Matches whole path components and expects both strings folded already. For the prefix SOFTWARE,
// "SOFTWARE" and "SOFTWARE\X" match, but "SOFTWAREX" does not, because the character at index 8 is
// not a backslash.
bool ContainsFold(const std::u16string& folded, std::u16string_view prefix) {
  return folded.size() >= prefix.size() && folded.compare(0, prefix.size(), prefix) == 0 &&
         (folded.size() == prefix.size() || folded[prefix.size()] == u'\\');
}

// The 32-bit view: HKLM\SOFTWARE\X is HKLM\SOFTWARE\WOW6432Node\X.
std::u16string ViewPath(HKEY hKey, std::u16string_view sub, REGSAM sam) {
  std::u16string path(sub);
  while (!path.empty() && path.front() == u'\\') path.erase(0, 1);
  // Only paths given relative to HKEY_LOCAL_MACHINE itself are redirected; below an open handle
  // the path is used as it stands.
  if (!(sam & KEY_WOW64_32KEY) || hKey != HKEY_LOCAL_MACHINE) return path;
  std::u16string folded = reg::FoldName(path);
  // A path that already names WOW6432Node must not get it twice, and Classes is left where it is.
  if (!ContainsFold(folded, u"SOFTWARE") || ContainsFold(folded, u"SOFTWARE\\WOW6432NODE") ||
      ContainsFold(folded, u"SOFTWARE\\CLASSES")) {
    return path;
  }
  // The first 8 characters are "SOFTWARE" in the caller's own case: "Software\Foo" becomes
  // "Software\WOW6432Node\Foo".
  return path.substr(0, 8) + u"\\WOW6432Node" + path.substr(8);
}

// KEY_READ shares no bit with this mask, so a plain read request passes without elevation.
bool WantsWrite(REGSAM sam) {
  return (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | MAXIMUM_ALLOWED)) != 0 ||
         (sam & 0x10000000UL) /* GENERIC_ALL */ || (sam & 0x40000000UL) /* GENERIC_WRITE */;
}

// Turns generic rights into the specific ones that KeyFor tests: GENERIC_READ alone would fail a
// check for KEY_QUERY_VALUE, but with KEY_READ added it passes. The view bits choose a path rather
// than a right and are dropped, so ViewPath must be given the caller's original sam.
REGSAM Normalise(REGSAM sam) {
  sam &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (sam & 0x80000000UL) sam |= KEY_READ;
  if (sam & 0x40000000UL) sam |= KEY_WRITE;
  if (sam & 0x10000000UL) sam |= KEY_ALL_ACCESS;
  if (sam & MAXIMUM_ALLOWED) sam |= Elevated() ? KEY_ALL_ACCESS : KEY_READ;
  return sam;
}

// The handle table shares ownership of the new object, and RegCloseKey gives that share up. Every
// successful open therefore needs its own close.
HKEY NewKey(reg::KeyId key, REGSAM access, bool machine) {
  return reinterpret_cast<HKEY>(InsertHandle(std::make_shared<KeyObject>(key, access, machine)));
}

// Shared path of the open and create calls. *result is cleared before the first step that can
// fail, so after a later error the caller holds null and not an old handle.
LSTATUS OpenOrCreate(HKEY hKey, std::u16string_view sub, REGSAM sam, bool create, bool isVolatile, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Base base;
  if (LSTATUS s = ResolveBase(hKey, &base); s != ERROR_SUCCESS) return s;
  REGSAM access = Normalise(sam);
  if (base.machine && !Elevated() && WantsWrite(access)) return ERROR_ACCESS_DENIED;
  std::u16string path = ViewPath(hKey, sub, sam);
  // Making a new key needs elevation in the machine branch and, under an open handle,
  // KEY_CREATE_SUB_KEY on that handle.
  bool mayCreate = !(base.machine && !Elevated()) && !(base.object && !(base.object->access & KEY_CREATE_SUB_KEY));
  if (create && !mayCreate) {
    // Creating a key that exists only opens it, which needs no right on the parent.
    reg::KeyId existing;
    // Without elevation, creating with KEY_READ below HKEY_LOCAL_MACHINE gets this far: an
    // existing key is then opened by CreateKey below, and a missing one ends in
    // ERROR_ACCESS_DENIED.
    if (reg::Machine().OpenKey(base.key, path, &existing) != reg::Status::Ok) return ERROR_ACCESS_DENIED;
  }
  if (create) {
    reg::CreateResult r;
    if (LSTATUS s = FromStore(reg::Machine().CreateKey(base.key, path, &r, isVolatile)); s != ERROR_SUCCESS) return s;
    if (disposition) *disposition = r.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewKey(r.key, access, base.machine);
    return ERROR_SUCCESS;
  }
  reg::KeyId key;
  if (LSTATUS s = FromStore(reg::Machine().OpenKey(base.key, path, &key)); s != ERROR_SUCCESS) return s;
  *result = NewKey(key, access, base.machine);
  return ERROR_SUCCESS;
}

// The key behind an open handle or predefined key, with the right the call needs.
LSTATUS KeyFor(HKEY hKey, REGSAM need, reg::KeyId* key) {
  Base base;
  if (LSTATUS s = ResolveBase(hKey, &base); s != ERROR_SUCCESS) return s;
  if (base.object) {
    // An open handle is judged by the rights it was given at opening, so a later SetElevated does
    // not change what KeyFor allows on it.
    if ((base.object->access & need) != need) return ERROR_ACCESS_DENIED;
  } else if (base.machine && !Elevated() && (need & ~KEY_READ)) {
    return ERROR_ACCESS_DENIED;
  }
  *key = base.key;
  return ERROR_SUCCESS;
}

std::u16string Wide(LPCSTR s) { return s ? reg::FromUtf8(s) : std::u16string(); }
std::u16string Wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Follows the Win32 size protocol: *size holds the room on entry and the full length on return.
// Without data it only reports type and length, and with too little room it still reports both but
// copies nothing.
LSTATUS QueryValue(HKEY hKey, const std::u16string& name, LPDWORD type, LPBYTE data, LPDWORD size, bool narrow) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  reg::KeyId key;
  if (LSTATUS s = KeyFor(hKey, KEY_QUERY_VALUE, &key); s != ERROR_SUCCESS) return s;
  reg::Value v;
  if (LSTATUS s = FromStore(reg::Machine().QueryValue(key, name, &v)); s != ERROR_SUCCESS) return s;
  std::vector<uint8_t> bytes = v.data;
  if (narrow && IsStringType(v.type)) {
    // Stored strings are UTF-16 bytes, so an odd last byte is dropped. The copy avoids reading
    // 16-bit units from a byte array that may not be aligned for them.
    std::u16string w(bytes.size() / 2, u'\0');
    if (!w.empty()) memcpy(w.data(), bytes.data(), w.size() * 2);
    std::string n = reg::ToUtf8(w);
    // From here on lengths are in UTF-8 bytes: "é" with its terminator takes 4 bytes in the store
    // and 3 for a narrow caller.
    bytes.assign(n.begin(), n.end());
  }
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  // The room must be read before *size is overwritten with the needed length.
  DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

// The narrow form widens string data before storing it, so the store holds UTF-16 whichever call
// wrote the value. Other types are passed on byte for byte.
LSTATUS SetValue(HKEY hKey, const std::u16string& name, DWORD type, const BYTE* data, DWORD size, bool narrow) {
  if (size && !data) return ERROR_NOACCESS;
  // Both DWORD types take exactly 4 bytes or an empty value.
  if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size != 4 && size != 0) return ERROR_INVALID_PARAMETER;
  reg::KeyId key;
  if (LSTATUS s = KeyFor(hKey, KEY_SET_VALUE, &key); s != ERROR_SUCCESS) return s;
  if (narrow && IsStringType(type)) {
    // The length comes from size and not from a terminator, so the inner zeros of a REG_MULTI_SZ
    // are kept. The 3 bytes of "AB" with its terminator are stored as 6.
    std::u16string w = reg::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    return FromStore(reg::Machine().SetValue(key, name, type, w.data(), w.size() * 2));
  }
  return FromStore(reg::Machine().SetValue(key, name, type, data, size));
}

// Below the machine branch elevation decides, not the rights stored in the parent handle. A null
// name reaches here as an empty one and is refused too.
LSTATUS DeleteKey(HKEY hKey, const std::u16string& sub, REGSAM sam) {
  if (sub.empty()) return ERROR_INVALID_PARAMETER;  // a key does not delete itself through this call
  Base base;
  if (LSTATUS s = ResolveBase(hKey, &base); s != ERROR_SUCCESS) return s;
  if (base.machine && !Elevated()) return ERROR_ACCESS_DENIED;
  reg::KeyId key;
  if (LSTATUS s = FromStore(reg::Machine().OpenKey(base.key, ViewPath(hKey, sub, sam), &key)); s != ERROR_SUCCESS) {
    return s;
  }
  return FromStore(reg::Machine().DeleteKey(key));
}

}  // namespace

// The environment is read on first use and the answer kept. Only the exact text "0" means not
// elevated; an unset variable or other text means elevated. A SetElevated call made before the
// first use keeps the environment from being read.
bool Elevated() {
  int e = gElevated.load();
  if (e < 0) {
    const char* v = getenv("VORN_ELEVATED");
    e = (v && strcmp(v, "0") == 0) ? 0 : 1;
    gElevated.store(e);
  }
  return e == 1;
}

void SetElevated(bool elevated) { gElevated.store(elevated ? 1 : 0); }

// Gives an empty string when the handle is not an open registry key.
std::u16string KeyPathOf(HKEY key) {
  auto object = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
  std::u16string path;
  if (object) reg::Machine().KeyPath(object->key, &path);
  return path;
}

// Opens by full store path from the root instead of through an HKEY. The machine branch is
// therefore recognised from the folded start of the path, and the view bits have no effect on
// where it leads.
LSTATUS OpenStoreKey(const std::u16string& path, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  REGSAM sam = Normalise(access);
  bool machine = reg::FoldName(path).rfind(u"\\REGISTRY\\MACHINE", 0) == 0;
  if (machine && !Elevated() && WantsWrite(sam)) return ERROR_ACCESS_DENIED;
  reg::KeyId key;
  if (LSTATUS s = FromStore(reg::Machine().OpenKey(reg::kRoot, path, &key)); s != ERROR_SUCCESS) return s;
  *result = NewKey(key, sam, machine);
  return ERROR_SUCCESS;
}

int OpenKeyHandles() { return gOpenKeys.load(); }

}  // namespace vorn::win32

using namespace vorn::win32;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(hKey, lpSubKey, samDesired, true, (dwOptions & REG_OPTION_VOLATILE) != 0, phkResult,
                      lpdwDisposition);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(hKey, Wide(lpSubKey), samDesired, true, (dwOptions & REG_OPTION_VOLATILE) != 0, phkResult,
                      lpdwDisposition);
}

// A null subkey counts as an empty path here, while the create calls refuse it.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenOrCreate(hKey, Wide(lpSubKey), samDesired, false, false, phkResult, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenOrCreate(hKey, Wide(lpSubKey), samDesired, false, false, phkResult, nullptr);
}

// A null value name is looked up as the empty name. The W form hands back stored bytes
// unconverted.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValue(hKey, Wide(lpValueName), lpType, lpData, lpcbData, false);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValue(hKey, Wide(lpValueName), lpType, lpData, lpcbData, true);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, Wide(lpValueName), dwType, lpData, cbData, false);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, Wide(lpValueName), dwType, lpData, cbData, true);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  reg::KeyId key;
  if (LSTATUS s = KeyFor(hKey, KEY_SET_VALUE, &key); s != ERROR_SUCCESS) return s;
  return FromStore(reg::Machine().DeleteValue(key, Wide(lpValueName)));
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  std::u16string w = Wide(lpValueName);
  return RegDeleteValueW(hKey, w.c_str());
}

// Passes no view bits, so the path is not redirected; RegDeleteKeyExW can reach the 32-bit view.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, Wide(lpSubKey), 0); }

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, Wide(lpSubKey), 0); }

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD) {
  return DeleteKey(hKey, Wide(lpSubKey), samDesired);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR, LPDWORD,
                      void*) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  reg::KeyId key;
  if (LSTATUS s = KeyFor(hKey, KEY_ENUMERATE_SUB_KEYS, &key); s != ERROR_SUCCESS) return s;
  std::u16string name;
  if (LSTATUS s = FromStore(reg::Machine().EnumKey(key, dwIndex, &name)); s != ERROR_SUCCESS) return s;
  // The count is in characters, with the terminator on entry and without it on return: "Abc" needs
  // at least 4 and gives back 3. With too little room the count is left unchanged.
  if (*lpcchName < name.size() + 1) return ERROR_MORE_DATA;
  memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *lpcchName = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The result is whatever KeyExists says about the key; no access right is checked.
LSTATUS RegFlushKey(HKEY hKey) {
  Base base;
  if (LSTATUS s = ResolveBase(hKey, &base); s != ERROR_SUCCESS) return s;
  return FromStore(reg::Machine().KeyExists(base.key));
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (reinterpret_cast<ULONG_PTR>(hKey) >= 0x80000000ULL && reinterpret_cast<ULONG_PTR>(hKey) <= 0x800000FFULL) {
    return ERROR_SUCCESS;  // predefined keys are never closed
  }
  // The typed lookup comes first, so a handle of another kind is refused and stays in the table.
  auto object = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey));
  if (!object) return ERROR_INVALID_HANDLE;
  RemoveHandle(reinterpret_cast<HANDLE>(hKey));
  return ERROR_SUCCESS;
}
