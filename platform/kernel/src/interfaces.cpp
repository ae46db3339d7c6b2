// Device interfaces: a physical device's interface of a class, with a reference string, reached
// through a symbolic link while it is enabled.
#include <platform/registry.h>

#include <map>
#include <mutex>

#include "internal.h"

using vorn::kernel::detail::CheckIrqlAtMost;
using vorn::kernel::detail::Fold;
using vorn::kernel::detail::FromUnicodeString;

namespace {

// Keeps a table of registered interfaces under one mutex and turns each on or off by making or
// deleting its symbolic link. Registering derives the link and target names from the device, the
// class GUID and the reference, stores them as disabled and returns a pool copy of the link name.
// Switching the state looks that same name up, folded, so registration has to come first.
struct Interface {
  PDEVICE_OBJECT pdo;
  std::u16string link;    // "\??\..."
  std::u16string target;  // "\Device\X\reference" or "\Device\X"
  bool enabled = false;
};

std::mutex gMu;
std::map<std::u16string, Interface> gInterfaces;  // by folded link name

std::u16string GuidText(const GUID& g) {
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
           g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
           g.Data4[7]);
  return vorn::registry::FromUtf8(text);
}

NTSTATUS ToUnicodeString(const std::u16string& text, PUNICODE_STRING out) {
  size_t bytes = text.size() * sizeof(WCHAR);
  auto buffer = static_cast<PWCH>(ExAllocatePoolZero(PagedPool, bytes + sizeof(WCHAR), 'Strg'));
  // The caller owns the buffer and gives it back with RtlFreeUnicodeString. Length leaves out the
  // zeroed terminator: 5 characters give Length 10 and MaximumLength 12.
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  memcpy(buffer, text.data(), bytes);
  out->Buffer = buffer;
  out->Length = static_cast<USHORT>(bytes);
  out->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
  if (!physicalDeviceObject || !interfaceClassGuid || !symbolicLinkName) return STATUS_INVALID_PARAMETER;
  if (!vorn::kernel::detail::IsPhysicalDevice(physicalDeviceObject)) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string device = vorn::kernel::detail::DeviceName(physicalDeviceObject);
  std::u16string reference = FromUnicodeString(referenceString);
  if (reference.find(u'\\') != std::u16string::npos || reference.find(u'/') != std::u16string::npos) {
    return STATUS_INVALID_PARAMETER;
  }
  // The link is named after the device (its number on the bus), the class and the reference: short
  // enough for the sockets programs reach it by, and one name without a backslash, as a program's
  // device path ("\\.\X") is.
  std::u16string shortName = device.substr(device.rfind(u'\\') + 1);
  if (size_t under = shortName.rfind(u'_'); under != std::u16string::npos) shortName = shortName.substr(under + 1);
  std::u16string link = u"\\??\\" + shortName + u"#" + GuidText(*interfaceClassGuid);
  std::u16string target = device;
  if (!reference.empty()) {
    link += u"#" + reference;
    target += u"\\" + reference;
  }
  {
    std::lock_guard<std::mutex> lock(gMu);
    auto& entry = gInterfaces[Fold(link)];
    // A null pdo marks an entry that operator[] has just made. Registering the same name again
    // leaves the stored entry alone, so an enabled interface stays enabled.
    if (!entry.pdo) entry = Interface{physicalDeviceObject, link, target, false};
  }
  return ToUnicodeString(link, symbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
  std::lock_guard<std::mutex> lock(gMu);
  auto it = gInterfaces.find(Fold(FromUnicodeString(symbolicLinkName)));
  if (it == gInterfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  Interface& i = it->second;
  // Asking for the state it already has succeeds without touching the link; creating it again
  // would fail with a name collision.
  if (bool(enable) == i.enabled) return STATUS_SUCCESS;
  UNICODE_STRING link{static_cast<USHORT>(i.link.size() * sizeof(WCHAR)), static_cast<USHORT>(i.link.size() * sizeof(WCHAR)),
                      const_cast<PWCH>(reinterpret_cast<const WCHAR*>(i.link.data()))};
  UNICODE_STRING target{static_cast<USHORT>(i.target.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(i.target.size() * sizeof(WCHAR)),
                        const_cast<PWCH>(reinterpret_cast<const WCHAR*>(i.target.data()))};
  NTSTATUS s = enable ? IoCreateSymbolicLink(&link, &target) : IoDeleteSymbolicLink(&link);
  // The flag follows the link: when making or deleting it fails, the old state stays and the
  // caller may try again. The mutex is held throughout, so two callers cannot both act on the same
  // old state.
  if (NT_SUCCESS(s)) i.enabled = enable;
  return s;
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (!string || !string->Buffer) return;
  ExFreePool(string->Buffer);
  // Clearing the fields makes a second call on the same string do nothing.
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}
