// Registry keys on the machine's registry store, and error-log entries kept in the same store.
#include <platform/registry.h>

#include <map>
#include <vector>

#include "internal.h"

using namespace vorn::kernel;
using vorn::kernel::detail::CheckIrqlAtMost;
using vorn::kernel::detail::Format;
using vorn::kernel::detail::FromUnicodeString;
using vorn::kernel::detail::ObjectHeader;
using vorn::kernel::detail::ObjectKind;
namespace reg = vorn::registry;

namespace vorn::kernel::detail {
// Declared here by hand, not through a header: if the parameters of the definitions change, these
// lines must change with them or the link fails.
const PhysicalDeviceDesc* PhysicalDesc(PDEVICE_OBJECT pdo);
std::u16string DriverKeyName(const PhysicalDeviceDesc& desc);
}

namespace {

// What a key handle stands for: the store's id of the key plus the rights fixed when the handle
// was made. Later calls are checked against this mask, not against the store.
struct KeyObject : ObjectHeader {
  reg::KeyId key;
  ACCESS_MASK access;
};

// Deletes through the derived type, so that the members of KeyObject are destroyed too. It asks
// nothing of the store: closing a handle does not delete the key.
void DestroyKey(ObjectHeader* h) { delete static_cast<KeyObject*>(h); }

// Adds the specific rights that generic ones stand for and keeps the bits already set. A handle
// opened with GENERIC_READ gains KEY_READ, so it passes the KEY_QUERY_VALUE test in KeyOf but not
// the KEY_SET_VALUE one.
ACCESS_MASK MapAccess(ACCESS_MASK a) {
  if (a & (GENERIC_ALL | 0x02000000)) a |= KEY_ALL_ACCESS;  // generic all, maximum allowed
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  return a;
}

// The switch has no default, so a compiler can warn when reg::Status gains a member that is not
// mapped here. The return after it catches values outside the enumeration.
NTSTATUS FromStore(reg::Status s) {
  switch (s) {
    case reg::Status::Ok: return STATUS_SUCCESS;
    case reg::Status::NotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    case reg::Status::KeyDeleted: return STATUS_KEY_DELETED;
    case reg::Status::HasSubkeys: return STATUS_CANNOT_DELETE;
    case reg::Status::NoMoreItems: return STATUS_NO_MORE_ENTRIES;
    case reg::Status::InvalidArgument: return STATUS_OBJECT_NAME_INVALID;
    case reg::Status::Busy: return STATUS_DEVICE_BUSY;
    case reg::Status::IoError: return STATUS_UNSUCCESSFUL;
  }
  return STATUS_UNSUCCESSFUL;
}

// A referenced key object of the handle with the access asked for, or the failure.
NTSTATUS KeyOf(HANDLE h, ACCESS_MASK need, KeyObject** out) {
  ObjectHeader* o = vorn::kernel::detail::ReferenceHandle(h, ObjectKind::Key);
  if (!o) return STATUS_INVALID_HANDLE;
  auto k = static_cast<KeyObject*>(o);
  // All the bits of 'need' must be there, not just one of them. A need of 0 accepts a key handle
  // whatever its access.
  if ((k->access & need) != need) {
    vorn::kernel::detail::Dereference(o);
    return STATUS_ACCESS_DENIED;
  }
  *out = k;
  return STATUS_SUCCESS;
}

// Drops the reference from KeyOf on whichever return path is taken, and keeps the object alive
// during the store call. Do not copy one: both copies would release the same reference.
struct KeyRef {
  KeyObject* k = nullptr;
  ~KeyRef() {
    if (k) vorn::kernel::detail::Dereference(k);
  }
};

// Turns object attributes into a start key and a path for the store. With a root directory the
// path is relative to that handle's key; without one it must be absolute.
NTSTATUS ResolveParent(POBJECT_ATTRIBUTES oa, reg::KeyId* parent, std::u16string* path) {
  if (!oa || !oa->ObjectName) return STATUS_INVALID_PARAMETER;
  *path = FromUnicodeString(oa->ObjectName);
  if (oa->RootDirectory) {
    KeyRef r;
    // No right is needed on the root handle itself. Only the key id is copied out, so the
    // reference can end with this block.
    NTSTATUS s = KeyOf(oa->RootDirectory, 0, &r.k);
    if (!NT_SUCCESS(s)) return s;
    *parent = r.k->key;
    // A relative path may be empty but may not start with a backslash.
    if (!path->empty() && (*path)[0] == u'\\') return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
  }
  // The prefix is 9 characters long, and the size test refuses shorter paths first. Folding the
  // name before the comparison makes \Registry\Machine pass as well as \REGISTRY\MACHINE. The
  // whole path, prefix included, is then resolved from kRoot.
  if (path->size() < 9 || reg::FoldName(path->substr(0, 9)) != u"\\REGISTRY") return STATUS_OBJECT_NAME_INVALID;
  *parent = reg::kRoot;
  return STATUS_SUCCESS;
}

HANDLE NewKeyHandle(reg::KeyId key, ACCESS_MASK access) {
  auto k = new KeyObject;
  k->kind = ObjectKind::Key;
  k->refs = 0;
  k->destroy = DestroyKey;
  k->key = key;
  // Generic rights are expanded once, here, because KeyOf compares specific bits only.
  k->access = MapAccess(access);
  return vorn::kernel::detail::CreateHandle(k);
}

// Writes 'bytes' into the caller's buffer by Windows' rules: too short for the fixed part ->
// STATUS_BUFFER_TOO_SMALL; fixed part fits but not the rest -> fixed part and
// STATUS_BUFFER_OVERFLOW.
NTSTATUS Deliver(const std::vector<uint8_t>& bytes, ULONG fixed, PVOID out, ULONG length, PULONG resultLength) {
  // The full size is reported before the length checks, so a caller can ask with a short buffer
  // and retry. For 4 data bytes after a 12-byte fixed part it is 16: a length of 8 gets "too
  // small", 12 gets the fixed part and "overflow", 16 gets it all.
  if (resultLength) *resultLength = static_cast<ULONG>(bytes.size());
  if (length < fixed || !out) return STATUS_BUFFER_TOO_SMALL;
  if (length < bytes.size()) {
    memcpy(out, bytes.data(), fixed);
    return STATUS_BUFFER_OVERFLOW;
  }
  memcpy(out, bytes.data(), bytes.size());
  return STATUS_SUCCESS;
}

// Grows the buffer when the field lies past its end. memcpy is used because the byte buffer is not
// an array of ULONG.
void Put32(std::vector<uint8_t>& b, size_t at, ULONG v) {
  if (b.size() < at + 4) b.resize(at + 4);
  memcpy(&b[at], &v, 4);
}

// Copies the name without a terminator; readers rely on the length field, which counts bytes, not
// characters.
void PutName(std::vector<uint8_t>& b, size_t at, const std::u16string& n) {
  b.resize(std::max(b.size(), at + n.size() * 2));
  memcpy(&b[at], n.data(), n.size() * 2);
}

// Builds the whole structure in a local buffer at its field offsets, then lets Deliver decide how
// much the caller gets. Fields not written here, such as the one at offset 0, stay zero.
NTSTATUS ValueInfo(const reg::Value& v, KEY_VALUE_INFORMATION_CLASS cls, PVOID out, ULONG length, PULONG result) {
  std::vector<uint8_t> b;
  ULONG nameBytes = static_cast<ULONG>(v.name.size() * 2);
  ULONG dataBytes = static_cast<ULONG>(v.data.size());
  switch (cls) {
    case KeyValueBasicInformation:
      b.resize(offsetof(KEY_VALUE_BASIC_INFORMATION, Name));
      Put32(b, 4, v.type);
      Put32(b, 8, nameBytes);
      // b.size() is still the offset of Name at this point, so the name lands right after the
      // fixed part.
      PutName(b, b.size(), v.name);
      return Deliver(b, offsetof(KEY_VALUE_BASIC_INFORMATION, Name), out, length, result);
    case KeyValueFullInformation: {
      ULONG fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // Rounds the data start up to a multiple of 4. With a fixed part of 20 and a 3-character
      // name (6 bytes), (20 + 6 + 3) & ~3 gives 28, leaving two zero bytes between name and data.
      ULONG dataOffset = (fixed + nameBytes + 3) & ~3u;
      b.assign(dataOffset + dataBytes, 0);
      Put32(b, 4, v.type);
      Put32(b, 8, dataOffset);
      Put32(b, 12, dataBytes);
      Put32(b, 16, nameBytes);
      PutName(b, fixed, v.name);
      // With no data, dataOffset equals the buffer's size and there is no element to index, hence
      // the test.
      if (dataBytes) memcpy(&b[dataOffset], v.data.data(), dataBytes);
      return Deliver(b, fixed, out, length, result);
    }
    case KeyValuePartialInformation: {
      ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      b.assign(fixed + dataBytes, 0);
      Put32(b, 4, v.type);
      Put32(b, 8, dataBytes);
      if (dataBytes) memcpy(&b[fixed], v.data.data(), dataBytes);
      return Deliver(b, fixed, out, length, result);
    }
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS KeyInfo(const reg::KeyInfo& info, KEY_INFORMATION_CLASS cls, PVOID out, ULONG length, PULONG result) {
  std::vector<uint8_t> b;
  switch (cls) {
    case KeyBasicInformation:
    case KeyNodeInformation: {
      ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
      b.assign(fixed, 0);
      int64_t t = info.lastWriteTime;
      memcpy(&b[0], &t, 8);
      Put32(b, 12, static_cast<ULONG>(info.name.size() * 2));
      PutName(b, fixed, info.name);
      return Deliver(b, fixed, out, length, result);
    }
    case KeyFullInformation: {
      ULONG fixed = offsetof(KEY_FULL_INFORMATION, Class);
      b.assign(fixed, 0);
      int64_t t = info.lastWriteTime;
      memcpy(&b[0], &t, 8);
      Put32(b, 12, static_cast<ULONG>(fixed));  // ClassOffset (no class)
      Put32(b, 20, info.subkeys);
      // The store counts characters while the structure wants bytes, so the name maxima are
      // doubled. The data maximum is in bytes already.
      Put32(b, 24, info.maxSubkeyNameChars * 2);
      Put32(b, 32, info.values);
      Put32(b, 36, info.maxValueNameChars * 2);
      Put32(b, 40, info.maxValueDataBytes);
      return Deliver(b, fixed, out, length, result);
    }
  }
  // An unsupported class never reaches Deliver, so *result is not written.
  return STATUS_INVALID_PARAMETER;
}

}  // namespace

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
  reg::KeyId parent;
  std::u16string path;
  NTSTATUS s = ResolveParent(objectAttributes, &parent, &path);
  if (!NT_SUCCESS(s)) return s;
  reg::KeyId key;
  // The handle is made only once the store has found the key, so a failed open leaves *keyHandle
  // untouched.
  s = FromStore(reg::Machine().OpenKey(parent, path, &key));
  if (!NT_SUCCESS(s)) return s;
  *keyHandle = NewKeyHandle(key, desiredAccess);
  return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG createOptions, PULONG disposition) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey");
  reg::KeyId parent;
  std::u16string path;
  NTSTATUS s = ResolveParent(objectAttributes, &parent, &path);
  if (!NT_SUCCESS(s)) return s;
  reg::CreateResult r;
  // Of the create options only the volatile bit is looked at. The title index and class parameters
  // are ignored.
  s = FromStore(reg::Machine().CreateKey(parent, path, &r, (createOptions & REG_OPTION_VOLATILE) != 0));
  if (!NT_SUCCESS(s)) return s;
  if (disposition) *disposition = r.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *keyHandle = NewKeyHandle(r.key, desiredAccess);
  return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteKey(HANDLE keyHandle) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, DELETE, &r.k);
  if (!NT_SUCCESS(s)) return s;
  return FromStore(reg::Machine().DeleteKey(r.k->key));
}

NTSTATUS ZwFlushKey(HANDLE keyHandle) {
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, 0, &r.k);
  if (!NT_SUCCESS(s)) return s;
  // Only checks that the key still exists; no write is requested from the store.
  return FromStore(reg::Machine().KeyExists(r.k->key));
}

NTSTATUS ZwQueryKey(HANDLE keyHandle, KEY_INFORMATION_CLASS keyInformationClass, PVOID keyInformation, ULONG length,
                    PULONG resultLength) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwQueryKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, KEY_QUERY_VALUE, &r.k);
  if (!NT_SUCCESS(s)) return s;
  reg::KeyInfo info;
  s = FromStore(reg::Machine().QueryKey(r.k->key, &info));
  if (!NT_SUCCESS(s)) return s;
  return KeyInfo(info, keyInformationClass, keyInformation, length, resultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, KEY_ENUMERATE_SUB_KEYS, &r.k);
  if (!NT_SUCCESS(s)) return s;
  auto& store = reg::Machine();
  std::u16string name;
  s = FromStore(store.EnumKey(r.k->key, index, &name));
  if (!NT_SUCCESS(s)) return s;
  reg::KeyId sub;
  reg::KeyInfo info;
  // The enumeration yields just a name, so the subkey is opened by it to get the times and counts.
  // A failure here does not fail the call.
  if (store.OpenKey(r.k->key, name, &sub) == reg::Status::Ok) store.QueryKey(sub, &info);
  // Set after the query, so that the name returned is the one enumerated at this index whatever
  // the query did.
  info.name = name;
  return KeyInfo(info, keyInformationClass, keyInformation, length, resultLength);
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls,
                         PVOID keyValueInformation, ULONG length, PULONG resultLength) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, KEY_QUERY_VALUE, &r.k);
  if (!NT_SUCCESS(s)) return s;
  reg::Value v;
  s = FromStore(reg::Machine().QueryValue(r.k->key, FromUnicodeString(valueName), &v));
  if (!NT_SUCCESS(s)) return s;
  return ValueInfo(v, cls, keyValueInformation, length, resultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS cls,
                             PVOID keyValueInformation, ULONG length, PULONG resultLength) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateValueKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, KEY_QUERY_VALUE, &r.k);
  if (!NT_SUCCESS(s)) return s;
  reg::Value v;
  s = FromStore(reg::Machine().EnumValue(r.k->key, index, &v));
  if (!NT_SUCCESS(s)) return s;
  return ValueInfo(v, cls, keyValueInformation, length, resultLength);
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, KEY_SET_VALUE, &r.k);
  if (!NT_SUCCESS(s)) return s;
  // A null pointer is fine with size 0, which stores an empty value.
  if (dataSize && !data) return STATUS_INVALID_PARAMETER;
  return FromStore(reg::Machine().SetValue(r.k->key, FromUnicodeString(valueName), type, data, dataSize));
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteValueKey");
  KeyRef r;
  NTSTATUS s = KeyOf(keyHandle, KEY_SET_VALUE, &r.k);
  if (!NT_SUCCESS(s)) return s;
  return FromStore(reg::Machine().DeleteValue(r.k->key, FromUnicodeString(valueName)));
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE devInstRegKey) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
  const PhysicalDeviceDesc* desc = vorn::kernel::detail::PhysicalDesc(deviceObject);
  if (!desc) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string path;
  // The device flag is tested first and wins if both are set.
  if (devInstKeyType & PLUGPLAY_REGKEY_DEVICE) {
    path = reg::layout::DeviceParametersKey(desc->instanceId);
  } else if (devInstKeyType & PLUGPLAY_REGKEY_DRIVER) {
    path = u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Class\\" + vorn::kernel::detail::DriverKeyName(*desc);
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  reg::CreateResult r;
  // Creates rather than opens, so a device whose key does not exist yet gets one. The path is
  // absolute, hence kRoot.
  NTSTATUS s = FromStore(reg::Machine().CreateKey(reg::kRoot, path, &r));
  if (!NT_SUCCESS(s)) return s;
  *devInstRegKey = NewKeyHandle(r.key, desiredAccess);
  return STATUS_SUCCESS;
}

// ---- Error log ------------------------------------------------------------------------------------

namespace {
// Kept outside the packet: the object whose driver becomes the event's source, and the size the
// caller asked for, which may be less than what was allocated.
struct LogEntry {
  PVOID ioObject;
  UCHAR size;
};
std::mutex gLogMu;
// Holds an entry from its allocation until it is written or freed, under gLogMu. Absence from the
// map is how a second write or free is noticed.
std::map<PVOID, LogEntry> gLogEntries;
}  // namespace

PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry");
  if (!ioObject || entrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  // At least a whole packet is allocated, so IoWriteErrorLogEntry can read the fixed fields even
  // when a smaller size was asked for.
  size_t bytes = entrySize < sizeof(IO_ERROR_LOG_PACKET) ? sizeof(IO_ERROR_LOG_PACKET) : entrySize;
  PVOID entry = ExAllocatePoolZero(NonPagedPoolNx, bytes, 'Elog');
  if (!entry) return nullptr;
  std::lock_guard<std::mutex> lock(gLogMu);
  gLogEntries[entry] = LogEntry{ioObject, entrySize};
  return entry;
}

void IoFreeErrorLogEntry(PVOID elEntry) {
  {
    std::lock_guard<std::mutex> lock(gLogMu);
    // Removed from the map before the memory is freed. In the other order the pool could hand the
    // same address to a new entry, and this erase would drop that one.
    if (!gLogEntries.erase(elEntry)) {
      ReportViolation("error log", Format("IoFreeErrorLogEntry(%p): not an allocated entry", elEntry));
      return;
    }
  }
  ExFreePool(elEntry);
}

void IoWriteErrorLogEntry(PVOID elEntry) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "IoWriteErrorLogEntry");
  LogEntry e;
  {
    std::lock_guard<std::mutex> lock(gLogMu);
    auto it = gLogEntries.find(elEntry);
    if (it == gLogEntries.end()) {
      ReportViolation("error log", Format("IoWriteErrorLogEntry(%p): not an allocated entry, or written twice", elEntry));
      return;
    }
    e = it->second;
    // Taking the entry out under the lock makes this call its sole owner, so the rest can run
    // without the lock.
    gLogEntries.erase(it);
  }
  auto packet = static_cast<PIO_ERROR_LOG_PACKET>(elEntry);
  reg::EventRecord rec;
  auto bytes = static_cast<const uint8_t*>(elEntry);
  rec.packet.assign(bytes, bytes + e.size);
  rec.errorCode = static_cast<uint32_t>(packet->ErrorCode);
  rec.uniqueValue = packet->UniqueErrorValue;
  rec.finalStatus = static_cast<uint32_t>(packet->FinalStatus);
  // 'at' carries on across the strings, which lie back to back: "ab" at offset 48 uses 48 to 53,
  // and the next one starts at 54.
  size_t at = packet->StringOffset;
  for (USHORT i = 0; i < packet->NumberOfStrings; ++i) {
    std::u16string s;
    bool terminated = false;
    // Both bytes of a character must lie inside the requested size, so an odd last byte is not
    // read. A string cut off here is reported but still recorded with what was read.
    while (at + 1 < e.size) {
      // Put together from two bytes, low byte first, because the offset comes from the caller and
      // may be odd.
      char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
      at += 2;
      if (!c) {
        terminated = true;
        break;
      }
      s += c;
    }
    if (!terminated) ReportViolation("error log", "insertion string runs past the end of the entry");
    rec.strings.push_back(s);
  }
  // The source: the driver's service name.
  auto object = static_cast<PDRIVER_OBJECT>(e.ioObject);
  // The object may be a device or a driver. Type is read through the driver type before it is
  // known which, so both structures must keep that field in the same place.
  PDRIVER_OBJECT driver = object->Type == 3 ? static_cast<PDEVICE_OBJECT>(e.ioObject)->DriverObject : object;
  std::u16string name = FromUnicodeString(&driver->DriverName);
  // rfind from position 0 is a prefix test. The prefix is 8 characters, so \Driver\foo becomes
  // foo; other names are kept whole.
  if (name.rfind(u"\\Driver\\", 0) == 0) name = name.substr(8);
  rec.source = name;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  rec.time = now.QuadPart;
  reg::Machine().AppendEvent(&rec);
  // Writing consumes the entry: the caller must not touch or free it afterwards. This has to come
  // after the last read through 'packet' and 'bytes'.
  ExFreePool(elEntry);
}
