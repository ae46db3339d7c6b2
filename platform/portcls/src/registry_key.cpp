// Registry keys: the general, device, driver and hardware-profile keys a port or adapter opens.
#include <platform/portcls.h>

#include "internal.h"

namespace {

// Wraps one open registry key handle in a reference-counted IRegistryKey object whose methods pass
// straight to the matching Zw calls. PcNewRegistryKey opens the first handle and NewSubKey opens
// further ones below it; both hand the handle to Wrap, which makes the object that owns it. The
// handle is closed when the last reference goes, so a subkey object holds its own handle and does
// not depend on its parent staying alive.
class CRegistryKey : public IRegistryKey, public CUnknown {
 public:
  CRegistryKey(PUNKNOWN outer, HANDLE h) : CUnknown(outer), h_(h) {}
  ~CRegistryKey() override {
    if (h_) ZwClose(h_);
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) QueryKey(KEY_INFORMATION_CLASS cls, PVOID info, ULONG length, PULONG result) override {
    return ZwQueryKey(h_, cls, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) EnumerateKey(ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length,
                                       PULONG result) override {
    return ZwEnumerateKey(h_, index, cls, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) QueryValueKey(PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                                        ULONG length, PULONG result) override {
    return ZwQueryValueKey(h_, name, cls, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) EnumerateValueKey(ULONG index, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                                            PULONG result) override {
    return ZwEnumerateValueKey(h_, index, cls, info, length, result);
  }
  STDMETHODIMP_(NTSTATUS) SetValueKey(PUNICODE_STRING name, ULONG type, PVOID data, ULONG size) override {
    return ZwSetValueKey(h_, name, 0, type, data, size);
  }
  STDMETHODIMP_(NTSTATUS) QueryRegistryValues(PVOID, PVOID) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) NewSubKey(IRegistryKey** subKey, PUNKNOWN outer, ACCESS_MASK access,
                                    PUNICODE_STRING name, ULONG createOptions, PULONG disposition) override {
    if (!subKey) return STATUS_INVALID_PARAMETER;
    *subKey = nullptr;
    OBJECT_ATTRIBUTES oa;
    // The name is resolved relative to h_. OBJ_KERNEL_HANDLE keeps the new handle out of the
    // current process's table, so it stays usable from whatever process context a later call runs
    // in.
    InitializeObjectAttributes(&oa, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, h_, nullptr);
    HANDLE h;
    NTSTATUS s = ZwCreateKey(&h, access, &oa, 0, nullptr, createOptions, disposition);
    if (!NT_SUCCESS(s)) return s;
    return Wrap(h, outer, subKey);
  }
  // Deleting the key does not close h_; the destructor still does that.
  STDMETHODIMP_(NTSTATUS) DeleteKey() override { return ZwDeleteKey(h_); }

  // Takes ownership of h from the moment of the call: on failure it is closed here, so callers
  // must not close it themselves.
  static NTSTATUS Wrap(HANDLE h, PUNKNOWN outer, IRegistryKey** out) {
    auto* k = new (NonPagedPoolNx, 'PcRk') CRegistryKey(outer, h);
    if (!k) {
      ZwClose(h);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This is the caller's reference. It is taken on the object's own count, since a plain AddRef
    // would go to the outer object when there is one.
    k->NonDelegatingAddRef();
    *out = k;
    return STATUS_SUCCESS;
  }

 private:
  HANDLE h_;
};

NTSTATUS CRegistryKey::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IRegistryKey*)
  ANSWER(IID_IRegistryKey, IRegistryKey*)
  NO_ANSWER();
}

}  // namespace

// Hands back a key object holding one reference, or null on any failure. Only the general type
// uses objectAttributes, createOptions and disposition; the device types open an existing key and
// leave disposition untouched.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* outRegistryKey, PUNKNOWN outerUnknown, ULONG registryKeyType,
                          ACCESS_MASK desiredAccess, PVOID deviceObject, PVOID, POBJECT_ATTRIBUTES objectAttributes,
                          ULONG createOptions, PULONG disposition) {
  if (!outRegistryKey) return STATUS_INVALID_PARAMETER;
  *outRegistryKey = nullptr;
  HANDLE h = nullptr;
  NTSTATUS s;
  switch (registryKeyType) {
    case GeneralRegistryKey:
      if (!objectAttributes) return STATUS_INVALID_PARAMETER;
      s = ZwCreateKey(&h, desiredAccess, objectAttributes, 0, nullptr, createOptions, disposition);
      break;
    case DeviceRegistryKey:
    case DriverRegistryKey:
    case HwProfileRegistryKey: {
      // IoOpenDeviceRegistryKey accepts only a physical device object, so the device passed in is
      // first resolved to the one beneath it.
      PDEVICE_OBJECT pdo = vorn::portcls::PhysicalDeviceOf(deviceObject);
      if (!pdo) return STATUS_INVALID_PARAMETER;
      // The hardware-profile key is the device key with the current-profile bit added: 1 | 4 gives
      // 5. The driver key is 2 and the device key 1.
      ULONG type = registryKeyType == DriverRegistryKey ? PLUGPLAY_REGKEY_DRIVER
                   : registryKeyType == HwProfileRegistryKey ? PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE
                                                             : PLUGPLAY_REGKEY_DEVICE;
      s = IoOpenDeviceRegistryKey(pdo, type, desiredAccess, &h);
      break;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // On failure no handle was opened, so there is nothing to close.
  if (!NT_SUCCESS(s)) return s;
  return CRegistryKey::Wrap(h, outerUnknown, outRegistryKey);
}


