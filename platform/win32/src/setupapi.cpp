/*
 * Lists the machine's devices from the registry's Enum tree and serves their properties and keys
 * through the SetupDi calls. ClassDevs walks enumerator, device and instance keys once and stores
 * the matches in a DeviceSet behind a handle. Callers then step through the set by index and get a
 * record whose DevInst leads back to the stored member. The list is fixed when the set is made,
 * but property and key calls read the registry afresh, so a device can be in the set and yet no
 * longer be found. The set lasts until its handle is destroyed and running calls have let go of
 * it.
 */
#include <platform/win32/setupapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <platform/registry.h>
#include <platform/win32/handles.h>

namespace reg = vorn::registry;

namespace vorn::win32 {
namespace {

const char16_t kEnum[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum";
const char16_t kClass[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class";

struct Member {
  std::u16string instanceId;  // PCI\VEN_...&DEV_...\4&0&0
  // Stays zero when the device has no well-formed ClassGUID value.
  GUID classGuid{};
};

// Shared through the handle table. Each call holds its own shared_ptr while it works, which keeps
// member pointers valid even if the handle is removed meanwhile.
struct DeviceSet : HandleObject {
  std::vector<Member> members;
};

// Reads the names by rising index until the store returns something other than Ok. A key without
// subkeys gives an empty list.
std::vector<std::u16string> SubKeys(reg::Store& store, reg::KeyId key) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (uint32_t i = 0; store.EnumKey(key, i, &name) == reg::Status::Ok; ++i) names.push_back(name);
  return names;
}

// Accepts the two single-string types only; on failure *out is left untouched. Registry strings
// may be stored with or without a terminator, so trailing nulls are dropped to let the text be
// joined into paths.
bool StringValue(reg::Store& store, reg::KeyId key, std::u16string_view name, std::u16string* out) {
  reg::Value v;
  if (store.QueryValue(key, name, &v) != reg::Status::Ok) return false;
  if (v.type != reg::kRegSz && v.type != reg::kRegExpandSz) return false;
  // Halving the byte count drops an odd last byte, so the copy below stays within the value's
  // data.
  std::u16string s(v.data.size() / 2, u'\0');
  if (!s.empty()) memcpy(s.data(), v.data.data(), s.size() * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  *out = s;
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "{4d36e96c-e325-11ce-bfc1-08002be10318}" to a GUID; false when it is not one.
bool ParseGuid(const std::u16string& text, GUID* g) {
  // The shape fixes the length at 38 characters and the place of each brace and dash; an x stands
  // for one hex digit.
  static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != sizeof kShape - 1) return false;
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != 'x') {
      if (text[i] != static_cast<char16_t>(kShape[i])) return false;
      continue;
    }
    int d = HexDigit(text[i]);
    if (d < 0) return false;
    // The first digit of a pair fills the high half of a byte and the second is or-ed into the low
    // half: '4' then 'd' gives 0x40, then 0x4d.
    if (n % 2 == 0) bytes[n / 2] = static_cast<uint8_t>(d << 4);
    else bytes[n / 2] |= static_cast<uint8_t>(d);
    ++n;
  }
  // The first three fields are written as numbers, most significant digits first, so they are
  // assembled by shifts and do not depend on the host's byte order: 4d 36 e9 6c becomes
  // 0x4d36e96c. The last eight bytes are kept in text order. Nothing is written to *g until the
  // whole text has passed.
  g->Data1 = (ULONG(bytes[0]) << 24) | (ULONG(bytes[1]) << 16) | (ULONG(bytes[2]) << 8) | bytes[3];
  g->Data2 = static_cast<USHORT>((bytes[4] << 8) | bytes[5]);
  g->Data3 = static_cast<USHORT>((bytes[6] << 8) | bytes[7]);
  memcpy(g->Data4, bytes + 8, 8);
  return true;
}

std::shared_ptr<DeviceSet> SetOf(HDEVINFO set) {
  // Failed ClassDevs calls return INVALID_HANDLE_VALUE, so a caller that passes such a result on
  // gets an invalid-handle error here.
  if (set == nullptr || set == INVALID_HANDLE_VALUE) return nullptr;
  return LookupHandleAs<DeviceSet>(set);
}

// The member a record names (DevInst is the member's index + 1 in its set).
const Member* MemberOf(const DeviceSet& set, PSP_DEVINFO_DATA data) {
  // The size field must be filled in by the caller before the record is used.
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
  // Index + 1 leaves 0 free to mean no device. In a set of three, 1 to 3 are valid. The number has
  // meaning only together with the set that produced it.
  if (data->DevInst == 0 || data->DevInst > set.members.size()) return nullptr;
  return &set.members[data->DevInst - 1];
}

// Shared by the wide and narrow entry points. A null enumerator means all of them. A missing Enum
// key gives a valid but empty set, whereas a named enumerator that is missing beneath an existing
// Enum key is an error.
HDEVINFO ClassDevs(const GUID* classGuid, const std::u16string* enumerator, DWORD flags) {
  if (flags & DIGCF_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  // A class GUID is required unless all classes are asked for, and in that case a given GUID is
  // ignored.
  if (!(flags & DIGCF_ALLCLASSES) && !classGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  reg::Store& store = reg::Machine();
  auto set = std::make_shared<DeviceSet>();
  reg::KeyId enumKey;
  if (store.OpenKey(reg::kRoot, kEnum, &enumKey) == reg::Status::Ok) {
    std::vector<std::u16string> enumerators;
    if (enumerator) {
      reg::KeyId k;
      if (store.OpenKey(enumKey, *enumerator, &k) != reg::Status::Ok) {
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
      }
      // The caller's spelling is kept, and it becomes the first part of the instance ids below.
      enumerators.push_back(*enumerator);
    } else {
      enumerators = SubKeys(store, enumKey);
    }
    for (const auto& e : enumerators) {
      reg::KeyId ek;
      // A key that cannot be opened is passed over, so one such key does not lose the rest of the
      // list.
      if (store.OpenKey(enumKey, e, &ek) != reg::Status::Ok) continue;
      for (const auto& device : SubKeys(store, ek)) {
        reg::KeyId dk;
        if (store.OpenKey(ek, device, &dk) != reg::Status::Ok) continue;
        for (const auto& instance : SubKeys(store, dk)) {
          reg::KeyId ik, control;
          if (store.OpenKey(dk, instance, &ik) != reg::Status::Ok) continue;
          // A device counts as present when its instance key has a Control subkey; the subkey's
          // contents are not read.
          bool present = store.OpenKey(ik, u"Control", &control) == reg::Status::Ok;
          if ((flags & DIGCF_PRESENT) && !present) continue;
          Member m;
          m.instanceId = e + u"\\" + device + u"\\" + instance;
          std::u16string guid;
          // The parse result is not needed: on failure classGuid stays zero, and the device is
          // still listed when all classes are wanted.
          if (StringValue(store, ik, u"ClassGUID", &guid)) ParseGuid(guid, &m.classGuid);
          if (!(flags & DIGCF_ALLCLASSES) && memcmp(&m.classGuid, classGuid, sizeof(GUID)) != 0) continue;
          set->members.push_back(std::move(m));
        }
      }
    }
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(set);
}

// Serves both character widths. The value is copied out with its registry type, and narrow says
// whether string types are converted to UTF-8 first.
BOOL RegistryProperty(HDEVINFO setHandle, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type, LPBYTE buffer,
                      DWORD size, LPDWORD required, bool narrow) {
  auto set = SetOf(setHandle);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Member* m = MemberOf(*set, data);
  if (!m) {
    // A record with the wrong size is told apart from one that names no member. A null record
    // falls in the second group.
    SetLastError(data && data->cbSize != sizeof(SP_DEVINFO_DATA) ? ERROR_INVALID_USER_BUFFER : ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  const char16_t* name = nullptr;
  switch (property) {
    case SPDRP_DEVICEDESC: name = u"DeviceDesc"; break;
    case SPDRP_HARDWAREID: name = u"HardwareID"; break;
    case SPDRP_COMPATIBLEIDS: name = u"CompatibleIDs"; break;
    case SPDRP_SERVICE: name = u"Service"; break;
    case SPDRP_CLASS: name = u"Class"; break;
    case SPDRP_CLASSGUID: name = u"ClassGUID"; break;
    case SPDRP_DRIVER: name = u"Driver"; break;
    case SPDRP_CONFIGFLAGS: name = u"ConfigFlags"; break;
    case SPDRP_MFG: name = u"Mfg"; break;
    case SPDRP_FRIENDLYNAME: name = u"FriendlyName"; break;
    case SPDRP_LOCATION_INFORMATION: name = u"LocationInformation"; break;
    case SPDRP_CAPABILITIES: name = u"Capabilities"; break;
    case SPDRP_UI_NUMBER: name = u"UINumber"; break;
    default:
      SetLastError(ERROR_INVALID_REG_PROPERTY);
      return FALSE;
  }
  reg::Store& store = reg::Machine();
  reg::KeyId key;
  reg::Value v;
  // The instance key is opened again for each query, so this error means the device's key has gone
  // since the set was built.
  if (store.OpenKey(reg::kRoot, reg::layout::DeviceInstanceKey(m->instanceId), &key) != reg::Status::Ok) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  if (store.QueryValue(key, name, &v) != reg::Status::Ok) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::vector<uint8_t> bytes = v.data;
  if (narrow && (v.type == reg::kRegSz || v.type == reg::kRegMultiSz || v.type == reg::kRegExpandSz)) {
    // Conversion must come before the size is reported, because the byte count changes: "abc" with
    // its null is 8 bytes wide but 4 narrow.
    std::u16string w(bytes.size() / 2, u'\0');
    if (!w.empty()) memcpy(w.data(), bytes.data(), w.size() * 2);
    std::string n = reg::ToUtf8(w);  // the nulls inside stay as separators
    bytes.assign(n.begin(), n.end());
  }
  // Type and size are set before the buffer check, so a first call with no buffer can ask how much
  // to allocate. Even an empty value needs a non-null buffer to succeed.
  if (type) *type = v.type;
  if (required) *required = static_cast<DWORD>(bytes.size());
  if (!buffer || size < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace vorn::win32

using namespace vorn::win32;

// An empty enumerator string is treated like a null one, and all enumerators are searched.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
  std::u16string e = Enumerator ? std::u16string(Enumerator) : std::u16string();
  return ClassDevs(ClassGuid, Enumerator && *Enumerator ? &e : nullptr, Flags);
}

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags) {
  std::u16string e = Enumerator ? reg::FromUtf8(Enumerator) : std::u16string();
  return ClassDevs(ClassGuid, Enumerator && *Enumerator ? &e : nullptr, Flags);
}

// SetOf also checks the kind of handle, so a handle to some other object is refused here and not
// removed.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (!SetOf(DeviceInfoSet)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  RemoveHandle(DeviceInfoSet);
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // This is the normal end of a listing: callers raise the index from 0 until they see
  // ERROR_NO_MORE_ITEMS.
  if (MemberIndex >= set->members.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInfoData->ClassGuid = set->members[MemberIndex].classGuid;
  DeviceInfoData->DevInst = MemberIndex + 1;
  DeviceInfoData->Reserved = reinterpret_cast<ULONG_PTR>(DeviceInfoSet);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       LPDWORD RequiredSize) {
  return RegistryProperty(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                          PropertyBufferSize, RequiredSize, false);
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       LPDWORD RequiredSize) {
  return RegistryProperty(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                          PropertyBufferSize, RequiredSize, true);
}

// Opens one of two keys: the device's own parameters below its instance key, or the driver's key
// below Class. Failure is INVALID_HANDLE_VALUE, not null, so callers must compare with that.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired) {
  HKEY fail = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  auto set = SetOf(DeviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return fail;
  }
  const Member* m = MemberOf(*set, DeviceInfoData);
  if (!m) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return fail;
  }
  if (Scope != DICS_FLAG_GLOBAL || HwProfile != 0 || (KeyType != DIREG_DEV && KeyType != DIREG_DRV)) {
    // Hardware-profile keys are not kept on this machine.
    SetLastError(ERROR_INVALID_FLAGS);
    return fail;
  }
  std::u16string path;
  if (KeyType == DIREG_DEV) {
    path = reg::layout::DeviceInstanceKey(m->instanceId) + u"\\Device Parameters";
  } else {
    reg::KeyId key;
    std::u16string driver;
    if (reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceInstanceKey(m->instanceId), &key) != reg::Status::Ok ||
        !StringValue(reg::Machine(), key, u"Driver", &driver) || driver.empty()) {
      SetLastError(ERROR_KEY_DOES_NOT_EXIST);
      return fail;
    }
    path = std::u16string(kClass) + u"\\" + driver;
  }
  HKEY out;
  LSTATUS s = OpenStoreKey(path, samDesired, &out);
  if (s != ERROR_SUCCESS) {
    // The missing-key error is translated to the one used for a missing driver above; other errors
    // pass through unchanged.
    SetLastError(s == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(s));
    return fail;
  }
  SetLastError(ERROR_SUCCESS);
  return out;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, LPDWORD RequiredSize) {
  auto set = SetOf(DeviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Member* m = MemberOf(*set, DeviceInfoData);
  if (!m) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  // Counted in characters with the terminator, not in bytes: a 20-character id needs 21. The copy
  // below turns this into bytes.
  DWORD need = static_cast<DWORD>(m->instanceId.size() + 1);
  if (RequiredSize) *RequiredSize = need;
  if (!DeviceInstanceId || DeviceInstanceIdSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(DeviceInstanceId, m->instanceId.c_str(), need * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
