// Named events, driver and device objects, names and symbolic links, requests (IRPs), the host's
// file requests, and the simulated PCI bus with its Plug and Play and power requests.
#include <platform/registry.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "internal.h"

using namespace vorn::kernel;
using vorn::kernel::detail::CheckIrqlAtMost;
using vorn::kernel::detail::Fold;
using vorn::kernel::detail::Format;
using vorn::kernel::detail::FromUnicodeString;
using vorn::kernel::detail::ObjectHeader;
using vorn::kernel::detail::ObjectKind;
using vorn::kernel::detail::Thread;

namespace vorn::kernel::detail {
// Carries requests from an open file down a stack of device objects and back. OpenFile resolves a
// name to a device, FileImpl::Send builds an IRP for the top of its stack, IoCallDriver steps down
// one location per driver, and IoCompleteRequest walks up again until HostRequest::Finish stores
// the result and wakes the waiter. gObjMu guards the device, driver and link tables, gNamedMu the
// event tables, and each file has its own lock for its pending requests. A physical device is
// created first, then started under a driver, and removed last. Broken rules are reported through
// ReportViolation.
size_t PendingTimerCount();
size_t ConnectedInterruptCount();
size_t ContiguousRegions();
size_t IoMappings();
size_t UserMappings(PEPROCESS process);
}  // namespace vorn::kernel::detail

namespace {
std::string Narrow(const std::u16string& s) { return vorn::registry::ToUtf8(s); }
}  // namespace

// ---- Named events ---------------------------------------------------------------------------------

namespace {
// The header comes first as a base class, so the handle functions work on ObjectHeader while
// drivers see only the address of `event`. gEventObjects leads from that address back to the whole
// object.
struct NamedEvent : ObjectHeader {
  KEVENT event;
};
std::mutex gNamedMu;
std::map<std::u16string, NamedEvent*> gNamedEvents;  // by folded name
std::map<PKEVENT, NamedEvent*> gEventObjects;
std::function<NTSTATUS(HANDLE, int*)> gUserHandleResolver;

// The destroy callback that NewEventObject installs. It takes the event out of both tables before
// freeing it, so that no lookup under gNamedMu can find an object about to be deleted.
void DestroyNamedEvent(ObjectHeader* h) {
  auto* e = static_cast<NamedEvent*>(h);
  {
    std::lock_guard<std::mutex> lock(gNamedMu);
    // OpenNamedEvent and CreateNamedEvent find events by name under this lock and raise the count
    // there, so the count has to be read again once the lock is held.
    if (e->refs != 0) return;  // taken again meanwhile
    if (!e->name.empty()) gNamedEvents.erase(Fold(e->name));
    gEventObjects.erase(&e->event);
  }
  vorn::kernel::detail::DetachSharedEvent(&e->event);
  delete e;
}

// The caller must hold gNamedMu, since both tables are written here. The object comes back with a
// count of 0, so the caller has to take the first reference before it lets go of the lock. An
// event without a name is listed by address only.
NamedEvent* NewEventObject(const std::u16string& name, EVENT_TYPE type, BOOLEAN state) {
  auto* e = new NamedEvent;
  e->kind = ObjectKind::Event;
  e->refs = 0;
  e->name = name;
  e->destroy = DestroyNamedEvent;
  KeInitializeEvent(&e->event, type, state);
  gEventObjects[&e->event] = e;
  if (!name.empty()) gNamedEvents[Fold(name)] = e;
  return e;
}

// "\BaseNamedObjects\X" -> "X"; empty for a name outside it.
std::string SharedName(const std::u16string& name) {
  static const std::u16string kPrefix = u"\\BaseNamedObjects\\";
  // "\BaseNamedObjects\Ready" gives "Ready". The prefix is matched without regard to case while
  // the rest keeps its own; the bare prefix with nothing after it counts as outside the namespace.
  if (name.size() <= kPrefix.size() || Fold(name.substr(0, kPrefix.size())) != Fold(kPrefix)) return {};
  return Narrow(name.substr(kPrefix.size()));
}

PKEVENT CreateNamedEvent(PUNICODE_STRING eventName, PHANDLE eventHandle, EVENT_TYPE type) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateNotificationEvent");
  std::u16string name = FromUnicodeString(eventName);
  if (name.empty() || !eventHandle) return nullptr;
  NamedEvent* e;
  {
    std::lock_guard<std::mutex> lock(gNamedMu);
    auto it = gNamedEvents.find(Fold(name));
    if (it != gNamedEvents.end()) {
      // An existing event keeps its type and its state; `type` matters only when the name is new.
      e = it->second;
    } else {
      e = NewEventObject(name, type, TRUE);
      // A name in the programs' namespace is the object the programs open by it (made signalled
      // when it is new, taken as it is when a program made it first).
      std::string shared = SharedName(name);
      if (!shared.empty()) {
        // When no shared object can be made, the event still works, but with its state in the
        // kernel event alone.
        if (auto object = vorn::sharedobj::Event::Create(shared, type == NotificationEvent, true)) {
          vorn::kernel::detail::AttachSharedEvent(&e->event, std::move(object));
        }
      }
    }
    InterlockedIncrement(&e->refs);  // held while the handle is made
  }
  *eventHandle = vorn::kernel::detail::CreateHandle(e);
  // CreateHandle has taken its own reference, so the temporary one can go. The returned pointer
  // carries no reference of its own: it is the handle that keeps the event alive, and a caller
  // must not use the pointer after closing it.
  vorn::kernel::detail::Dereference(e);
  return &e->event;
}

// A program's handle: the event it stands for there, referenced.
NTSTATUS ReferenceProgramEvent(HANDLE handle, PVOID* object) {
  PEPROCESS process = PsGetCurrentProcess();
  int fd = -1;
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  // A process with its own user memory is asked directly; otherwise the installed resolver is.
  // "Not supported" becomes "invalid handle" in the first case only, because
  // ObReferenceObjectByHandle takes "not supported" as leave to try the kernel's handle table,
  // where another process's handle has no meaning.
  if (process->memory != nullptr) {
    status = process->memory->ObjectOfHandle(reinterpret_cast<uintptr_t>(handle), &fd);
    if (status == STATUS_NOT_SUPPORTED) status = STATUS_INVALID_HANDLE;
  } else {
    std::function<NTSTATUS(HANDLE, int*)> resolver;
    {
      std::lock_guard<std::mutex> lock(gNamedMu);
      // Copied under the lock and called outside it, so that the resolver may use the event
      // functions itself without blocking on gNamedMu.
      resolver = gUserHandleResolver;
    }
    if (resolver) status = resolver(handle, &fd);
  }
  if (!NT_SUCCESS(status)) return status;
  // The shared object decides the kind of event: manual reset becomes a notification event,
  // automatic reset a synchronization event.
  std::shared_ptr<vorn::sharedobj::Event> shared = vorn::sharedobj::Event::Adopt(fd);
  if (shared == nullptr) return STATUS_INVALID_HANDLE;
  NamedEvent* e;
  {
    std::lock_guard<std::mutex> lock(gNamedMu);
    e = NewEventObject({}, shared->ManualReset() ? NotificationEvent : SynchronizationEvent, FALSE);
    // This one reference belongs to the caller, who returns it with ObDereferenceObject. Each call
    // makes a new unnamed event, so two calls with the same program handle give two addresses over
    // shared state.
    e->refs = 1;
  }
  vorn::kernel::detail::AttachSharedEvent(&e->event, std::move(shared));
  *object = &e->event;
  return STATUS_SUCCESS;
}
}  // namespace

// The variable holds its own address, which gives a value no other object type can share. It is
// only compared, never followed.
PVOID ExEventObjectType = &ExEventObjectType;

PKEVENT IoCreateNotificationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle) {
  return CreateNamedEvent(eventName, eventHandle, NotificationEvent);
}

PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle) {
  return CreateNamedEvent(eventName, eventHandle, SynchronizationEvent);
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, PVOID objectType, KPROCESSOR_MODE mode, PVOID* object,
                                   PVOID) {
  // A null type means the caller does not check it; events are the one type accepted here.
  if (objectType && objectType != ExEventObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  // A handle from user mode means the program's handle: its object is asked of the program.
  if (mode == UserMode) {
    NTSTATUS status = ReferenceProgramEvent(handle, object);
    // Success and real failures both end here. Only "not supported" goes on to the kernel's handle
    // table, which lets a user-mode handle work when no resolver is installed.
    if (status != STATUS_NOT_SUPPORTED) return status;
  }
  // The object arrives already referenced, and that reference passes on to the caller.
  ObjectHeader* h = vorn::kernel::detail::ReferenceHandle(handle, ObjectKind::Event);
  if (!h) return STATUS_INVALID_HANDLE;
  *object = &static_cast<NamedEvent*>(h)->event;
  return STATUS_SUCCESS;
}

namespace vorn::kernel {
void SetUserHandleResolver(std::function<NTSTATUS(HANDLE handle, int* fd)> resolver) {
  std::lock_guard<std::mutex> lock(gNamedMu);
  gUserHandleResolver = std::move(resolver);
}

// Returns null for an unknown name. A found event is referenced while the lock still keeps it in
// the table, and the caller gives that reference back with ObDereferenceObject.
PKEVENT OpenNamedEvent(std::u16string_view name) {
  std::lock_guard<std::mutex> lock(gNamedMu);
  auto it = gNamedEvents.find(Fold(name));
  if (it == gNamedEvents.end()) return nullptr;
  InterlockedIncrement(&it->second->refs);
  return &it->second->event;
}
}  // namespace vorn::kernel

// ---- Driver and device objects --------------------------------------------------------------------

namespace {
// What is kept about a device beyond its DEVICE_OBJECT, reached through the Private field. It is
// made in IoCreateDevice and lives exactly as long as the device's memory, which may be longer
// than the device's name.
struct DeviceRecord {
  std::u16string name;  // "\Device\..." or empty
  // Set by IoDeleteDevice. While references remain, the device stays in gDevices with this flag
  // on, and the last ObDereferenceObject frees it.
  bool deleted = false;
  bool isPdo = false;
  PhysicalDeviceDesc desc;
  // Both lists are pool blocks owned by this record and freed with it; the start request only
  // lends them to the driver.
  PCM_RESOURCE_LIST raw = nullptr;
  PCM_RESOURCE_LIST translated = nullptr;
  PDEVICE_OBJECT lower = nullptr;  // the device this one is attached to
};

// Recursive because callers hold it across helpers that take it again: OpenFile locks it, then
// calls ResolveName, which locks it too.
std::recursive_mutex gObjMu;
std::map<std::u16string, PDEVICE_OBJECT> gDeviceNames;  // folded "\Device\..." names
std::map<std::u16string, std::u16string> gLinks;       // folded "\??\X" -> target, as given
// The keys are folded and have lost their case, so SymbolicLinkNames takes the spelling to show
// from here. Both tables must gain and lose a key together.
std::map<std::u16string, std::u16string> gLinkNames;   // folded "\??\X" -> "\??\X" with X as given
std::set<PDEVICE_OBJECT> gDevices;
std::set<PDRIVER_OBJECT> gDrivers;
ULONG gAutoName = 0;

DeviceRecord* Rec(PDEVICE_OBJECT d) { return static_cast<DeviceRecord*>(d->Private); }

// "\DosDevices\X", "\??\X", "\\.\X", "\GLOBAL??\X" -> "\??\X"; anything else unchanged.
std::u16string LinkName(std::u16string_view name) {
  for (std::u16string_view p : {std::u16string_view(u"\\DosDevices\\"), std::u16string_view(u"\\??\\"),
                                std::u16string_view(u"\\\\.\\"), std::u16string_view(u"\\GLOBAL??\\")}) {
    if (name.size() > p.size() && Fold(name.substr(0, p.size())) == Fold(p)) {
      return u"\\??\\" + std::u16string(name.substr(p.size()));
    }
  }
  return std::u16string(name);
}

// The same, folded: the key of the link tables.
std::u16string LinkKey(std::u16string_view name) { return Fold(LinkName(name)); }

// The caller holds gObjMu and has already taken the device out of gDevices; otherwise a later
// lookup by address would read freed memory. The record goes before the block that points to it,
// after its two resource lists.
void FreeDevice(PDEVICE_OBJECT d) {
  DeviceRecord* r = Rec(d);
  if (r->raw) ExFreePool(r->raw);
  if (r->translated) ExFreePool(r->translated);
  delete r;
  if (d->DeviceExtension) ExFreePool(d->DeviceExtension);
  ExFreePool(d);
}

// The default for every major function until the driver's entry sets its own. It returns the
// constant and does not read the status back from the IRP, because completing the request may
// already have freed it.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

PDRIVER_OBJECT NewDriverObject(std::u16string_view name) {
  auto d = static_cast<PDRIVER_OBJECT>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(DRIVER_OBJECT), 'Drvo'));
  auto ext = static_cast<PDRIVER_EXTENSION>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(DRIVER_EXTENSION), 'Drvo'));
  std::u16string full = u"\\Driver\\" + std::u16string(name);
  auto buf = static_cast<PWCH>(ExAllocatePoolZero(NonPagedPoolNx, (full.size() + 1) * sizeof(WCHAR), 'Drvo'));
  memcpy(buf, full.data(), full.size() * sizeof(WCHAR));
  d->Type = 4;
  d->Size = sizeof(DRIVER_OBJECT);
  d->DriverExtension = ext;
  ext->DriverObject = d;
  d->DriverName.Buffer = buf;
  d->DriverName.Length = static_cast<USHORT>(full.size() * sizeof(WCHAR));
  d->DriverName.MaximumLength = static_cast<USHORT>(d->DriverName.Length + sizeof(WCHAR));
  // The service name is the tail of the driver's name in the same buffer: "\Driver\Sound" plus 8
  // characters is "Sound". There is one allocation behind both strings, so FreeDriverObject frees
  // DriverName.Buffer only.
  ext->ServiceKeyName.Buffer = buf + 8;  // after "\Driver\"
  ext->ServiceKeyName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  ext->ServiceKeyName.MaximumLength = ext->ServiceKeyName.Length;
  // No slot is ever null, so IoCallDriver can call through the table for a major function the
  // driver does not handle.
  for (auto& f : d->MajorFunction) f = InvalidRequest;
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  gDrivers.insert(d);
  return d;
}

void FreeDriverObject(PDRIVER_OBJECT d) {
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    gDrivers.erase(d);
  }
  ExFreePool(d->DriverName.Buffer);
  ExFreePool(d->DriverExtension);
  ExFreePool(d);
}
}  // namespace

namespace vorn::kernel::detail {
std::u16string DeviceName(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  // The pointer is looked up in gDevices before anything is read through it, so an address that is
  // not a live device gives an empty name.
  return gDevices.count(device) ? Rec(device)->name : std::u16string();
}
bool IsPhysicalDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  return gDevices.count(device) && Rec(device)->isPdo && !Rec(device)->deleted;
}
}  // namespace vorn::kernel::detail

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  if (!driverObject || !deviceObject) return STATUS_INVALID_PARAMETER;
  // Held from the name check to the insertion, so that two drivers creating the same name at once
  // cannot both pass the check.
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  std::u16string name = FromUnicodeString(deviceName);
  if (name.empty() && (deviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME)) {
    char buf[16];
    // The first generated name is "\Device\00000001". A name given by the caller wins over the
    // flag.
    snprintf(buf, sizeof buf, "%08X", ++gAutoName);
    name = u"\\Device\\" + vorn::registry::FromUtf8(buf);
  }
  if (!name.empty()) {
    if (name[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
    if (gDeviceNames.count(Fold(name))) return STATUS_OBJECT_NAME_COLLISION;
  }
  auto d = static_cast<PDEVICE_OBJECT>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(DEVICE_OBJECT), 'Devo'));
  if (!d) return STATUS_INSUFFICIENT_RESOURCES;
  if (deviceExtensionSize) {
    d->DeviceExtension = ExAllocatePoolZero(NonPagedPoolNx, deviceExtensionSize, 'Devo');
    if (!d->DeviceExtension) {
      ExFreePool(d);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  d->Type = 3;
  d->Size = sizeof(DEVICE_OBJECT);
  d->DriverObject = driverObject;
  d->DeviceType = deviceType;
  // The flag is a request to this call, not a property of the device, so it is not kept.
  d->Characteristics = deviceCharacteristics & ~FILE_AUTOGENERATED_DEVICE_NAME;
  // The initializing flag stays on until the creator clears it, and until then OpenFile refuses
  // the device with STATUS_NO_SUCH_DEVICE.
  d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  d->StackSize = 1;
  auto rec = new DeviceRecord;
  rec->name = name;
  d->Private = rec;
  // The new device goes to the head of the driver's list, so walking NextDevice meets the newest
  // first.
  d->NextDevice = driverObject->DeviceObject;
  driverObject->DeviceObject = d;
  if (!name.empty()) gDeviceNames[Fold(name)] = d;
  gDevices.insert(d);
  *deviceObject = d;
  return STATUS_SUCCESS;
}

// Deletion has two steps. The name and the place in the driver's list go at once, so the name can
// be used again; the memory goes now if nothing refers to the device, or else at the last
// ObDereferenceObject.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  if (!gDevices.count(deviceObject)) {
    ReportViolation("device", Format("IoDeleteDevice(%p): no such device", (void*)deviceObject));
    return;
  }
  DeviceRecord* r = Rec(deviceObject);
  if (r->deleted) {
    ReportViolation("device", Format("IoDeleteDevice(%p): deleted twice", (void*)deviceObject));
    return;
  }
  // This is reported but does not stop the deletion.
  if (r->lower) {
    ReportViolation("device", Format("IoDeleteDevice(%p): still attached to a lower device", (void*)deviceObject));
  }
  r->deleted = true;
  if (!r->name.empty()) gDeviceNames.erase(Fold(r->name));
  PDRIVER_OBJECT drv = deviceObject->DriverObject;
  // Walking the address of each link rather than the devices lets the head of the list and a later
  // entry be unlinked by the same assignment.
  for (PDEVICE_OBJECT* p = &drv->DeviceObject; *p; p = &(*p)->NextDevice) {
    if (*p == deviceObject) {
      *p = deviceObject->NextDevice;
      break;
    }
  }
  if (deviceObject->ReferenceCount == 0) {
    gDevices.erase(deviceObject);
    FreeDevice(deviceObject);
  }
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
  std::u16string link = FromUnicodeString(symbolicLinkName);
  std::u16string target = FromUnicodeString(deviceName);
  if (link.empty() || target.empty()) return STATUS_OBJECT_NAME_INVALID;
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  auto key = LinkKey(link);
  if (gLinks.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  gLinks[key] = target;
  gLinkNames[key] = LinkName(link);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  auto key = LinkKey(FromUnicodeString(symbolicLinkName));
  gLinkNames.erase(key);
  // Whether the link existed is judged by gLinks alone; erasing an absent key from gLinkNames does
  // no harm.
  return gLinks.erase(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  PDEVICE_OBJECT top = targetDevice;
  while (top->AttachedDevice) top = top->AttachedDevice;
  // A deleted device at the top cannot take another above it, and null tells the driver that the
  // attachment failed.
  if (Rec(top)->deleted) return nullptr;
  top->AttachedDevice = sourceDevice;
  // The link upward serves the search for the top of the stack; the link downward lets
  // IoDeleteDevice notice a device that was never detached.
  Rec(sourceDevice)->lower = top;
  // On a device with stack size 1 the new one gets 2. Requests are allocated with the top device's
  // size, so each driver on the way down finds a location of its own.
  sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  // This may be a device above `targetDevice` when others were attached before. It is the one the
  // driver must pass requests to, and later give to IoDetachDevice.
  return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, and cuts both directions
// of the link.
void IoDetachDevice(PDEVICE_OBJECT targetDevice) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  PDEVICE_OBJECT upper = targetDevice->AttachedDevice;
  if (!upper) {
    ReportViolation("device", "IoDetachDevice of a device with nothing attached");
    return;
  }
  Rec(upper)->lower = nullptr;
  targetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  PDEVICE_OBJECT top = deviceObject;
  while (top->AttachedDevice) top = top->AttachedDevice;
  // Raised under the lock so that the device cannot be freed between finding it and counting it.
  // The caller releases it with ObDereferenceObject.
  InterlockedIncrement(&top->ReferenceCount);
  return top;
}

void ObReferenceObject(PVOID object) {
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    // An object's kind is told by the table that knows its address: devices first, then events.
    // The two locks are taken one after the other, never nested.
    if (gDevices.count(static_cast<PDEVICE_OBJECT>(object))) {
      InterlockedIncrement(&static_cast<PDEVICE_OBJECT>(object)->ReferenceCount);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(gNamedMu);
  auto it = gEventObjects.find(static_cast<PKEVENT>(object));
  if (it == gEventObjects.end()) {
    ReportViolation("object", Format("ObReferenceObject(%p): not a known object", object));
    return;
  }
  InterlockedIncrement(&it->second->refs);
}

void ObDereferenceObject(PVOID object) {
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    auto d = static_cast<PDEVICE_OBJECT>(object);
    if (gDevices.count(d)) {
      // A count of 0 alone is the normal state of a device nobody has open, so it is freed only if
      // IoDeleteDevice has also been called.
      if (InterlockedDecrement(&d->ReferenceCount) == 0 && Rec(d)->deleted) {
        gDevices.erase(d);
        FreeDevice(d);
      }
      return;
    }
  }
  NamedEvent* e = nullptr;
  {
    std::lock_guard<std::mutex> lock(gNamedMu);
    auto it = gEventObjects.find(static_cast<PKEVENT>(object));
    // Only the lookup runs under the lock. Dropping the last reference can run DestroyNamedEvent,
    // which takes gNamedMu itself, and that mutex is not recursive.
    if (it != gEventObjects.end()) e = it->second;
  }
  if (!e) {
    ReportViolation("object", Format("ObDereferenceObject(%p): not a known object", object));
    return;
  }
  vorn::kernel::detail::Dereference(e);
}

namespace vorn::kernel {

PDEVICE_OBJECT FindDevice(std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  std::u16string cur(name);
  // Follows links until a whole name matches a device. The limit of 8 steps ends a search in which
  // links point at each other. The result carries no reference.
  for (int hops = 0; hops < 8; ++hops) {
    auto d = gDeviceNames.find(Fold(cur));
    if (d != gDeviceNames.end()) return d->second;
    auto l = gLinks.find(LinkKey(cur));
    if (l == gLinks.end()) return nullptr;
    cur = l->second;
  }
  return nullptr;
}

// The device a name opens, following links, and what runs on past the device's own name ("" or
// "\\rest"), as the object manager hands the rest of a name to the device.
PDEVICE_OBJECT ResolveName(std::u16string_view name, std::u16string* rest) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  std::u16string cur(name);
  std::u16string tail;
  for (int hops = 0; hops < 8; ++hops) {
    for (;;) {
      auto d = gDeviceNames.find(Fold(cur));
      if (d != gDeviceNames.end()) {
        *rest = tail;
        return d->second;
      }
      auto l = gLinks.find(LinkKey(cur));
      if (l != gLinks.end()) {
        // The tail is joined to the target and the search starts afresh, because the target may
        // itself hold more than a device's name: "\Device\X\reference" leaves "\reference" in
        // front of the tail.
        cur = l->second + tail;
        tail.clear();
        break;
      }
      size_t cut = cur.rfind(u'\\');
      // Only one component is left and nothing matched it, so there is no shorter name to try.
      if (cut == std::u16string::npos || cut == 0) return nullptr;
      tail = cur.substr(cut) + tail;
      cur.resize(cut);
    }
  }
  return nullptr;
}

std::vector<std::u16string> SymbolicLinkNames() {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  std::vector<std::u16string> out;
  for (auto& [k, _] : gLinks) out.push_back(gLinkNames[k]);
  return out;
}

NTSTATUS LoadDriver(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driver) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "LoadDriver");
  auto& store = vorn::registry::Machine();
  // The service's key has to exist before the entry runs, since the entry is handed its path and
  // may open it.
  store.CreateKey(vorn::registry::kRoot, vorn::registry::layout::ServiceKey(serviceName), nullptr);
  PDRIVER_OBJECT d = NewDriverObject(serviceName);
  d->DriverInit = entry;
  std::u16string path = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(serviceName);
  UNICODE_STRING regPath;
  // The path borrows a local string that ends with this call, so a driver that needs it later must
  // copy it during its entry.
  regPath.Buffer = const_cast<PWCH>(reinterpret_cast<const WCHAR*>(path.c_str()));
  regPath.Length = static_cast<USHORT>(path.size() * sizeof(WCHAR));
  regPath.MaximumLength = static_cast<USHORT>(regPath.Length + sizeof(WCHAR));
  NTSTATUS s = entry(d, &regPath);
  if (Thread().irql != PASSIVE_LEVEL) ReportViolation("IRQL", "driver entry returned above passive level");
  if (!NT_SUCCESS(s)) {
    if (d->DeviceObject) ReportViolation("device", "a failed driver entry left device objects behind");
    // A failed entry gets no call to DriverUnload; it has to undo its own work before it returns.
    FreeDriverObject(d);
    return s;
  }
  *driver = d;
  return s;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
  // The routine runs first, as it is the driver's chance to delete its devices, and the check for
  // leftovers comes after it. A driver without one is simply freed.
  if (driver->DriverUnload) driver->DriverUnload(driver);
  if (driver->DeviceObject) ReportViolation("device", "driver unloaded with device objects left");
  FreeDriverObject(driver);
}

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT pdo) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  PDEVICE_OBJECT top = pdo;
  while (top->AttachedDevice) top = top->AttachedDevice;
  return top;
}

}  // namespace vorn::kernel

// ---- Requests ---------------------------------------------------------------------------------------

namespace {
class HostRequest;

// Lies in the same block as the IRP, behind its stack locations, and is reached through the
// Private field.
struct IrpRecord {
  // Set by the first completion and cleared when a completion routine keeps the request or
  // IoReuseIrp resets it, so that a second completion in between is caught.
  std::atomic<bool> completing{false};
  // Set by FileImpl::Send; null for a request that a driver or SendSync allocated. It is a plain
  // pointer: the request's self_ keeps the object alive until completion.
  HostRequest* host = nullptr;
  // A METHOD_NEITHER request of the host: one pool block holding the input (Type3InputBuffer) and,
  // after it, the output buffer (UserBuffer).
  void* neitherBuffer = nullptr;
  uint8_t* neitherOutput = nullptr;
};

// Where a METHOD_NEITHER request's output buffer starts in its block.
size_t NeitherOutputOffset(ULONG inLength) { return (static_cast<size_t>(inLength) + 7) & ~size_t{7}; }

KSPIN_LOCK gCancelLock = 0;

IrpRecord* IrpRec(PIRP irp) { return static_cast<IrpRecord*>(irp->Private); }

void InitIrp(PIRP irp, CCHAR stackSize, USHORT size) {
  irp->Type = 6;
  irp->Size = size;
  irp->StackCount = stackSize;
  // A new request stands one past its last location, with nobody owning it yet. With 2 locations
  // it starts at 3, and IoCallDriver takes it to 2 and then 1. Being above StackCount again is how
  // completion knows it has reached the top.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->IoStatus.Status = STATUS_SUCCESS;
  InitializeListHead(&irp->ThreadListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
}
}  // namespace

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (stackSize < 1) stackSize = 1;
  USHORT size = static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
  // The stand-in's record of the request follows its stack locations in the same block.
  size_t recordAt = (size + alignof(IrpRecord) - 1) / alignof(IrpRecord) * alignof(IrpRecord);
  // The block is zeroed, so the flags, completion routines and buffer pointers in the IRP and its
  // locations start out empty.
  auto irp = static_cast<PIRP>(ExAllocatePoolZero(NonPagedPoolNx, recordAt + sizeof(IrpRecord), 'Irp '));
  if (!irp) return nullptr;
  InitIrp(irp, stackSize, size);
  irp->Private = new (reinterpret_cast<char*>(irp) + recordAt) IrpRecord;
  return irp;
}

void IoFreeIrp(PIRP irp) {
  if (!irp) return;
  // The record was built in place inside the block, so its destructor has to be called by hand
  // before the block is freed.
  IrpRec(irp)->~IrpRecord();
  ExFreePool(irp);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
  IrpRecord* rec = IrpRec(irp);
  CCHAR stack = irp->StackCount;
  USHORT size = irp->Size;
  // `size` covers the IRP and its stack locations but not the record behind them, so the record
  // survives. Its address and the two sizes are saved first because the IRP's own copies are wiped
  // here.
  memset(static_cast<void*>(irp), 0, size);
  InitIrp(irp, stack, size);
  irp->Private = rec;
  rec->completing = false;
  irp->IoStatus.Status = status;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  // Location 1 is the lowest. With 2 locations, two calls take the request from 3 to 1 and a third
  // is refused, before it would write in front of the array. The request is not completed in that
  // case and stays with the caller.
  if (irp->CurrentLocation <= 1) {
    ReportViolation("request", "IoCallDriver with no stack location left");
    return STATUS_INVALID_PARAMETER;
  }
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  // Recorded here so that IoCompleteRequest and IoCancelIrp can later tell which device a location
  // belongs to.
  stack->DeviceObject = deviceObject;
  KIRQL irql = Thread().irql;
  NTSTATUS s = deviceObject->DriverObject->MajorFunction[stack->MajorFunction](deviceObject, irp);
  if (Thread().irql != irql) {
    ReportViolation("IRQL", Format("dispatch routine for major function %u returned at IRQL %u, entered at %u",
                                   stack->MajorFunction, Thread().irql, irql));
  }
  return s;
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&gCancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&gCancelLock, irql); }

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  // Taking the routine out in exchange for null settles who handles the cancel: whoever gets the
  // non-null pointer does, so the routine runs once at most. Without one the call returns FALSE,
  // but the request stays marked as cancelled for the driver to notice.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine is entered with the cancel lock held and has to release it using this saved IRQL.
  irp->CancelIrql = irql;
  // A request still above its top location belongs to no device, so the routine is given null.
  PDEVICE_OBJECT dev = irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
  routine(dev, irp);
  // The lock word is compared with this thread's own address, so a lock that another thread has
  // taken in the meantime is left alone.
  if (__atomic_load_n(&gCancelLock, __ATOMIC_RELAXED) == reinterpret_cast<ULONG_PTR>(&Thread())) {
    ReportViolation("request", "cancel routine returned holding the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  }
  return TRUE;
}

namespace {
void FinishHostRequest(HostRequest* req, PIRP irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
  IrpRecord* rec = IrpRec(irp);
  // The exchange is atomic, so of two threads completing the same request one goes on and the
  // other is reported.
  if (rec->completing.exchange(true)) {
    ReportViolation("request", Format("request %p completed twice", (void*)irp));
    return;
  }
  NTSTATUS status = irp->IoStatus.Status;
  if (status == STATUS_PENDING) ReportViolation("request", "request completed with STATUS_PENDING");
  if (irp->CancelRoutine) ReportViolation("request", "request completed with its cancel routine still set");
  CheckIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  // A driver's completion routine is stored in the location of the driver below it. With 2
  // locations and completion at 1, the routine in location 1 runs for the device of location 2.
  // The one in location 2 then runs with a null device, since its owner has no location, and the
  // walk ends at 3.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    BOOLEAN pendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    irp->PendingReturned = pendingReturned;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    UCHAR control = stack->Control;
    // The request moves up before the routine runs, so the routine finds its own driver's location
    // as the current one. The fields of the lower location are copied out beforehand.
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    bool upper = irp->CurrentLocation <= irp->StackCount;
    PDEVICE_OBJECT dev = upper ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    // Read again at every level, because a routine below may have changed the status and so decide
    // which routines above are invoked.
    status = irp->IoStatus.Status;
    bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                              (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The walk stops where it is. When the driver completes the request later, the walk goes on
      // from the location already reached, and the same routine is not run twice.
      if (routine(dev, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
        rec->completing = false;  // the request belongs to its caller again
        return;
      }
    } else if (pendingReturned && upper) {
      // With no routine to do it, the pending mark is carried to the level above here. A routine
      // that is invoked has to carry it up itself. At the top there is no location left to mark.
      IoMarkIrpPending(irp);
    }
  }
  // Only the host's requests are finished and freed here; any other IRP stays with the code that
  // allocated it.
  if (rec->host) FinishHostRequest(rec->host, irp);
}

// ---- The host's files and requests ------------------------------------------------------------------

namespace {

class FileImpl;

// One request as the host sees it. The driver side knows it only through the plain pointer in the
// IRP's record, so from sending to completion it keeps itself alive through self_, even if the
// program drops its own pointer.
class HostRequest : public Request {
 public:
  HostRequest(std::shared_ptr<FileImpl> file, ULONG outLength) : file_(std::move(file)), outLength_(outLength) {}

  // The result is written before `done_` is set and never changes afterwards, so a request seen
  // done is read without a lock.
  bool Done() const override { return done_.load(std::memory_order_acquire); }
  NTSTATUS Wait() override {
    if (!Done()) {
      std::unique_lock<std::mutex> lock(mu_);
      // Counted before `done_` is read again: a completion after that read sees the count and
      // wakes this thread under the lock (both seq_cst).
      waiters_.fetch_add(1, std::memory_order_seq_cst);
      cv_.wait(lock, [&] { return done_.load(std::memory_order_seq_cst); });
      waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    // Read without the lock: once done_ has been seen set, the status no longer changes.
    return status_;
  }
  NTSTATUS Status() const override { return Done() ? status_ : STATUS_PENDING; }
  ULONG_PTR Information() const override { return Done() ? information_ : 0; }
  // Returned without looking at done_, unlike the two above, so it is meaningful only after Wait,
  // or once Done has returned true.
  const std::vector<uint8_t>& Output() const override { return output_; }
  bool Cancel() override;
  // Registered as a waiter would be: under the lock, counted before `done_` is read again, so
  // that exactly one of this call and SetDone runs it.
  void OnDone(std::function<void()> done) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!done_.load(std::memory_order_seq_cst)) {
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        if (!done_.load(std::memory_order_seq_cst)) {
          onDone_ = std::move(done);
          return;
        }
        waiters_.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    done();
  }

  // Called once, from IoCompleteRequest at the top of the stack.
  void Finish(PIRP irp);
  // For a request that never reached a driver. It is not in the file's list and has no IRP, so
  // neither Finish nor Forget runs for it.
  void Fail(NTSTATUS s) {
    status_ = s;
    SetDone();
  }

  std::shared_ptr<FileImpl> file_;
  ULONG outLength_;
  PIRP irp_ = nullptr;
  // Under the file's lock: the file's list of requests not yet completed, which keeps each of
  // them alive (self_) until it completes.
  bool cancelTried_ = false;
  std::shared_ptr<HostRequest> self_;
  HostRequest* prev_ = nullptr;
  HostRequest* next_ = nullptr;
  // Held across a cancel, so that a completion on another thread does not free the request's IRP
  // while the cancel still looks at it.
  std::recursive_mutex cancelMu_;

 private:
  // The store comes before the load, and a waiter does the reverse: it raises the count, then
  // reads done_. So either the waiter is counted here or it sees the request done and does not
  // sleep. With nobody waiting, the lock is skipped altogether.
  void SetDone() {
    done_.store(true, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) {
      std::function<void()> done;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Besides guarding onDone_, taking the lock makes sure a counted waiter is already asleep
        // before the notification. The callback runs after the lock is released, so it may call
        // back into this request.
        done.swap(onDone_);
      }
      cv_.notify_all();
      if (done) done();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<int> waiters_{0};
  std::atomic<bool> done_{false};
  std::function<void()> onDone_;
  NTSTATUS status_ = STATUS_PENDING;
  ULONG_PTR information_ = 0;
  std::vector<uint8_t> output_;
};

// The state behind an open file, shared by its handle, its requests and the files opened relative
// to it. `outstanding` decides when the close request goes: once the handle has closed and the
// count reaches 0. closeSent is set under the lock in the same step, so that one thread only takes
// on sending it.
class FileImpl : public std::enable_shared_from_this<FileImpl> {
 public:
  PFILE_OBJECT fo = nullptr;
  PDEVICE_OBJECT device = nullptr;  // the named device; requests go to the top of its stack
  PEPROCESS process = nullptr;
  // The file this one was opened relative to: its file object stays until this file has closed,
  // as a reference to it would keep it.
  std::shared_ptr<FileImpl> related;
  int dependents = 0;         // open files relative to this one
  bool closeDeferred = false;  // the close waits for them

  std::mutex mu;
  HostRequest* pendingFirst = nullptr;  // the requests not yet completed, oldest first
  HostRequest* pendingLast = nullptr;
  // Requests sent and not yet forgotten, plus one held by CloseHandle or SendClose while it works.
  int outstanding = 0;
  bool handleClosed = false;
  bool closeSent = false;

  // Builds and sends one request; returns it (completed or pending). With `program` set it is a
  // program's request, refused with STATUS_INVALID_HANDLE once the handle has closed.
  std::shared_ptr<HostRequest> Send(UCHAR major, ULONG code, const void* in, ULONG inLength, ULONG outLength,
                                    bool program = false, const void* outInitial = nullptr) {
    auto req = std::make_shared<HostRequest>(shared_from_this(), outLength);
    // Looked up for each request, so a device attached after the file was opened also sees later
    // requests.
    PDEVICE_OBJECT top = TopOfStack(device);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    // A buffered request has one buffer for both directions. With 16 bytes in and 64 out it is 64
    // bytes long: the input in front, zeros behind.
    ULONG bufLength = std::max(inLength, outLength);
    bool neither = major == IRP_MJ_DEVICE_CONTROL && METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER;
    if (irp && neither && (inLength || outLength)) {
      // The output starts at the next multiple of 8: 5 bytes of input put it at 8, 8 bytes also at
      // 8, and no input at 0. With 16 bytes of output after 5 of input the block is 24 bytes.
      size_t at = NeitherOutputOffset(inLength);
      auto block = static_cast<uint8_t*>(ExAllocatePoolZero(NonPagedPoolNx, at + outLength, 'Sysb'));
      if (!block) {
        IoFreeIrp(irp);
        irp = nullptr;
      } else {
        // The driver works on copies in both methods, so the caller's buffers need not outlive
        // this call even when the request stays pending.
        if (inLength) memcpy(block, in, inLength);
        if (outLength && outInitial) memcpy(block + at, outInitial, outLength);
        IrpRec(irp)->neitherBuffer = block;
        IrpRec(irp)->neitherOutput = block + at;
      }
    }
    if (irp && major == IRP_MJ_DEVICE_CONTROL && METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED && bufLength) {
      irp->AssociatedIrp.SystemBuffer = ExAllocatePoolZero(NonPagedPoolNx, bufLength, 'Sysb');
      if (!irp->AssociatedIrp.SystemBuffer) {
        IoFreeIrp(irp);
        irp = nullptr;
      } else if (inLength) {
        memcpy(irp->AssociatedIrp.SystemBuffer, in, inLength);
      }
    }
    if (!irp) {
      bool closed = false;
      if (program) {
        std::lock_guard<std::mutex> lock(mu);
        // For a program's request a closed handle takes precedence over the lack of memory as the
        // reason reported.
        closed = handleClosed;
      }
      req->Fail(closed ? STATUS_INVALID_HANDLE : STATUS_INSUFFICIENT_RESOURCES);  // never sent
      return req;
    }
    IrpRec(irp)->host = req.get();
    req->irp_ = irp;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = fo;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (neither) irp->UserBuffer = outLength ? IrpRec(irp)->neitherOutput : nullptr;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = fo;
    if (major == IRP_MJ_DEVICE_CONTROL) {
      stack->Parameters.DeviceIoControl.IoControlCode = code;
      stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
      stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
      if (neither && inLength) stack->Parameters.DeviceIoControl.Type3InputBuffer = IrpRec(irp)->neitherBuffer;
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      // Tested under the lock that CloseHandle holds to set the flag. A program's request is
      // therefore either listed before the close, where CancelAll will find it, or refused. The
      // file's own cleanup and close requests are sent with `program` false and pass.
      if (program && handleClosed) {
        lock.unlock();
        if (irp->AssociatedIrp.SystemBuffer) ExFreePool(irp->AssociatedIrp.SystemBuffer);
        if (IrpRec(irp)->neitherBuffer) ExFreePool(IrpRec(irp)->neitherBuffer);
        IoFreeIrp(irp);
        req->irp_ = nullptr;
        req->Fail(STATUS_INVALID_HANDLE);
        return req;
      }
      // Counted and listed before the driver is called, because the driver may complete the
      // request inside that call, and Forget then expects to find it here.
      outstanding++;
      req->self_ = req;
      req->prev_ = pendingLast;
      (pendingLast ? pendingLast->next_ : pendingFirst) = req.get();
      pendingLast = req.get();
    }
    ScopedProcess scope(process);
    NTSTATUS s = IoCallDriver(top, irp);
    // The question is put to `req`, which this function keeps alive; the IRP may already have been
    // freed by its completion.
    if (s != STATUS_PENDING && !req->Done()) {
      ReportViolation("request", Format("dispatch returned 0x%08X without completing the request", (unsigned)s));
    }
    return req;
  }

  // Takes a completed request off the list and lets go of its reference to itself. If it was the
  // last one after the handle closed, this thread sends the close request.
  void Forget(HostRequest* req) {
    bool close = false;
    std::shared_ptr<HostRequest> last;  // released after the lock
    {
      std::lock_guard<std::mutex> lock(mu);
      if (req->self_ != nullptr) {
        (req->prev_ ? req->prev_->next_ : pendingFirst) = req->next_;
        (req->next_ ? req->next_->prev_ : pendingLast) = req->prev_;
        req->prev_ = req->next_ = nullptr;
        last = std::move(req->self_);
      }
      close = --outstanding == 0 && handleClosed && !closeSent;
      if (close) closeSent = true;
    }
    // Sent outside the lock, since SendClose takes the same lock and so does the request it sends.
    if (close) SendClose();
  }

  void CancelAll() {
    for (;;) {
      std::shared_ptr<HostRequest> target;
      {
        std::lock_guard<std::mutex> lock(mu);
        for (HostRequest* r = pendingFirst; r != nullptr; r = r->next_) {
          // Each request is tried once, so the loop ends even if some cannot be cancelled. The
          // search restarts from the front each time, because the list may have changed while the
          // lock was free.
          if (!r->cancelTried_) {
            r->cancelTried_ = true;
            target = r->self_;
            break;
          }
        }
      }
      if (!target) return;
      // Called without the file's lock: a cancel routine may complete the request on this very
      // thread, and Forget then takes that lock. `target` keeps the request alive meanwhile.
      target->Cancel();
      // A request without a cancel routine stays pending (marked Cancel); go on with the others.
    }
  }

  // The order is cleanup, then cancelling what is pending, then close once nothing is left. The
  // cleanup request tells the driver the handle is gone while the file object is still in use. A
  // second call returns at once.
  void CloseHandle() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (handleClosed) return;
      handleClosed = true;
      // Without this hold the cleanup's own completion would bring the count to 0 and send the
      // close before the pending requests were cancelled. With nothing else pending the count goes
      // 1, 2, 1 and reaches 0 below. With one request left it stays at 1, and Forget sends the
      // close later.
      outstanding++;  // the cleanup request itself
    }
    auto cleanup = Send(IRP_MJ_CLEANUP, 0, nullptr, 0, 0);
    cleanup->Wait();
    CancelAll();
    bool close = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      close = --outstanding == 0 && !closeSent;
      if (close) closeSent = true;
    }
    if (close) SendClose();
  }

  void SendClose() {
    // The close request must run at passive level; a last request completed at dispatch level
    // (from a DPC) hands it to the machine's worker.
    if (Thread().irql > PASSIVE_LEVEL) {
      // The thread holds its own reference to the file, since the completing thread may drop the
      // last other one before the close has run.
      auto self = shared_from_this();
      std::thread([self] { self->SendClose(); }).detach();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      if (dependents > 0) {
        closeDeferred = true;  // the last file opened relative to this one sends it
        return;
      }
      outstanding++;
    }
    auto close = Send(IRP_MJ_CLOSE, 0, nullptr, 0, 0);
    close->Wait();
    {
      std::lock_guard<std::mutex> lock(mu);
      outstanding--;
    }
    closedCv.notify_all();
    PFILE_OBJECT f = fo;
    PDEVICE_OBJECT d = device;
    // Freed only after the driver has completed the close, as the request and the driver's
    // dispatch routine use the file object up to then.
    FreeFileObject(f);
    // Returns the reference taken when the file was opened. For a device already deleted this can
    // be the last one, which frees it.
    ObDereferenceObject(d);
    {
      std::lock_guard<std::mutex> lock(mu);
      fo = nullptr;
      // This is what Closed reports: the close request has completed, not merely the handle.
      finished = true;
      closedCv.notify_all();
    }
    if (related) related->DependentClosed();
  }

  void DependentClosed() {
    bool close = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      close = --dependents == 0 && closeDeferred;
      closeDeferred = false;
    }
    if (close) SendClose();
  }

  static void FreeFileObject(PFILE_OBJECT f) {
    if (f->FileName.Buffer) ExFreePool(f->FileName.Buffer);
    ExFreePool(f);
  }

  std::condition_variable closedCv;
  bool finished = false;
};

bool HostRequest::Cancel() {
  // Finish holds the same lock while it frees the request's IRP.
  std::lock_guard<std::recursive_mutex> guard(cancelMu_);
  // After completion there is no IRP to cancel. The lock is recursive because a cancel routine may
  // complete the request on this thread, which enters Finish while Cancel still holds it.
  if (Done() || !irp_) return false;
  return IoCancelIrp(irp_) != FALSE;
}

void HostRequest::Finish(PIRP irp) {
  std::unique_lock<std::recursive_mutex> guard(cancelMu_);
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR info = irp->IoStatus.Information;
  std::vector<uint8_t> out;
  // An error returns no data and a count of 0. Warnings are not errors, so they keep both.
  if (NT_ERROR(status)) {
    info = 0;
  } else if (IrpRec(irp)->neitherOutput) {
    // Nothing is copied for a METHOD_NEITHER request: the count may say how large a buffer the
    // value needs (a size query's warning).
    out.assign(IrpRec(irp)->neitherOutput, IrpRec(irp)->neitherOutput + std::min<ULONG_PTR>(info, outLength_));
  } else if (irp->AssociatedIrp.SystemBuffer && outLength_) {
    // An Information of 40 for a 16-byte output is reported and cut to 16, which keeps the copy
    // below within what the program asked for.
    if (info > outLength_) {
      ReportViolation("request", Format("Information %lu exceeds the output length %u", (unsigned long)info, outLength_));
      info = outLength_;
    }
    auto p = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    out.assign(p, p + info);
  }
  // Everything needed has been copied out by now. The buffers were allocated in Send and are not
  // freed with the IRP, so they go first, while the IRP still holds their addresses.
  if (irp->AssociatedIrp.SystemBuffer) ExFreePool(irp->AssociatedIrp.SystemBuffer);
  if (IrpRec(irp)->neitherBuffer) ExFreePool(IrpRec(irp)->neitherBuffer);
  IoFreeIrp(irp);
  output_ = std::move(out);
  status_ = status;
  information_ = info;
  irp_ = nullptr;
  // Last of the assignments, since a waiter reads the result without a lock as soon as done_ is
  // set.
  SetDone();
  // Released before Forget, which may destroy this object and the mutex with it.
  guard.unlock();
  auto file = file_;  // Forget may drop the last reference to this request
  file->Forget(this);
}

void FinishHostRequest(HostRequest* req, PIRP irp) { req->Finish(irp); }

// The program's side of an open file. Destroying it closes the file, but requests still pending
// hold the FileImpl, so that outlives the handle until they have completed.
class FileHandle : public File {
 public:
  explicit FileHandle(std::shared_ptr<FileImpl> impl) : impl_(std::move(impl)) {}
  ~FileHandle() override { Close(); }

  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information) override {
    // The output buffer's present contents go along as well; Send uses them only for
    // METHOD_NEITHER, where the driver sees the output buffer as the caller filled it.
    auto req = Submit(code, in, inLength, outLength, out);
    NTSTATUS s = req->Wait();
    const auto& o = req->Output();
    if (!o.empty() && out) memcpy(out, o.data(), o.size());
    // This can be more than was copied: a METHOD_NEITHER size query with a 4-byte buffer and a
    // warning may fill those 4 bytes and report 20 as the size needed.
    if (information) *information = NT_ERROR(s) ? 0 : req->Information();
    return s;
  }

  std::shared_ptr<Request> Submit(ULONG code, const void* in, ULONG inLength, ULONG outLength,
                                  const void* outInitial = nullptr) override {
    return impl_->Send(IRP_MJ_DEVICE_CONTROL, code, in, inLength, outLength, /*program=*/true, outInitial);
  }

  void CancelAll() override { impl_->CancelAll(); }
  void Close() override { impl_->CloseHandle(); }
  // May still be false after Close returns, when a request without a cancel routine is pending or
  // a file opened relative to this one is open.
  bool Closed() const override {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->finished;
  }
  PFILE_OBJECT Object() const override { return impl_->fo; }
  const std::shared_ptr<FileImpl>& Impl() const { return impl_; }

 private:
  std::shared_ptr<FileImpl> impl_;
};

}  // namespace

namespace {

// Sends the create request of a new file object on `device` (referenced by the caller; the
// reference passes to the file) with `name` as its file name.
NTSTATUS CreateFileObject(PDEVICE_OBJECT device, const void* name, size_t nameBytes, std::shared_ptr<FileImpl> related,
                    std::shared_ptr<File>* file, PEPROCESS process) {
  // From here on the function owns the device reference. Each failure path below has to return it
  // and free the file object; on success SendClose does both.
  auto impl = std::make_shared<FileImpl>();
  impl->device = device;
  impl->process = process ? process : PsGetCurrentProcess();
  impl->fo = static_cast<PFILE_OBJECT>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(FILE_OBJECT), 'File'));
  impl->fo->Type = 5;
  impl->fo->Size = sizeof(FILE_OBJECT);
  impl->fo->DeviceObject = device;
  if (nameBytes != 0) {
    // A counted name of whole characters; an odd last byte is kept, padded with a zero.
    nameBytes = std::min<size_t>(nameBytes, 0xFFFC);
    // 5 bytes become a length of 6. The cap of 0xFFFC above leaves room for the terminator: 0xFFFC
    // plus 2 still fits the 16-bit MaximumLength.
    size_t length = (nameBytes + 1) & ~size_t{1};
    auto buffer = static_cast<PWCH>(ExAllocatePoolZero(NonPagedPoolNx, length + sizeof(WCHAR), 'File'));
    memcpy(buffer, name, nameBytes);
    impl->fo->FileName.Buffer = buffer;
    impl->fo->FileName.Length = static_cast<USHORT>(length);
    impl->fo->FileName.MaximumLength = static_cast<USHORT>(length + sizeof(WCHAR));
  }
  if (related) {
    std::lock_guard<std::mutex> lock(related->mu);
    // Checked under the related file's lock and followed by the count in the same hold, so that
    // its close either comes first and is seen here or finds the new dependent.
    if (related->handleClosed || !related->fo) {
      FileImpl::FreeFileObject(impl->fo);
      ObDereferenceObject(device);
      impl->fo = nullptr;
      // Marks the object as already closed, so nothing later sends a cleanup or close for a file
      // the driver never got.
      impl->handleClosed = impl->closeSent = impl->finished = true;
      return STATUS_INVALID_HANDLE;
    }
    impl->fo->RelatedFileObject = related->fo;
    related->dependents++;
    impl->related = related;
  }
  auto req = impl->Send(IRP_MJ_CREATE, 0, nullptr, 0, 0);
  NTSTATUS s = req->Wait();
  // The driver refused the file, so it gets neither cleanup nor close for it. What was taken for
  // the open is given back here instead.
  if (!NT_SUCCESS(s)) {
    FileImpl::FreeFileObject(impl->fo);
    ObDereferenceObject(device);
    impl->fo = nullptr;
    impl->handleClosed = impl->closeSent = impl->finished = true;
    if (related) related->DependentClosed();
    return s;
  }
  *file = std::make_shared<FileHandle>(impl);
  return s;
}

}  // namespace

namespace vorn::kernel {

NTSTATUS OpenFile(std::u16string_view name, std::shared_ptr<File>* file, PEPROCESS process) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "OpenFile");
  PDEVICE_OBJECT device;
  std::u16string rest;
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    // The lookup and the reference share one hold of the lock; between two separate ones the
    // device could be deleted and freed.
    device = ResolveName(name, &rest);
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (Rec(device)->deleted) return STATUS_DELETE_PENDING;
    if (device->Flags & DO_DEVICE_INITIALIZING) return STATUS_NO_SUCH_DEVICE;
    InterlockedIncrement(&device->ReferenceCount);
  }
  // The part of the name beyond the device becomes the file's name, for example "\wave". It is
  // copied, so the local string may go. The reference taken above passes along with the device.
  return CreateFileObject(device, rest.data(), rest.size() * sizeof(char16_t), nullptr, file, process);
}

NTSTATUS OpenRelatedFile(File& related, const void* name, size_t nameBytes, std::shared_ptr<File>* file,
                         PEPROCESS process) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "OpenRelatedFile");
  // Only files made here have a FileImpl to relate to; any other implementation of File is
  // refused.
  auto* handle = dynamic_cast<FileHandle*>(&related);
  if (!handle) return STATUS_INVALID_HANDLE;
  std::shared_ptr<FileImpl> impl = handle->Impl();
  PDEVICE_OBJECT device = impl->device;
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    if (Rec(device)->deleted) return STATUS_DELETE_PENDING;
    InterlockedIncrement(&device->ReferenceCount);
  }
  // Without a process of its own the new file belongs to the one that opened the related file, not
  // to the current one.
  return CreateFileObject(device, name, nameBytes, impl, file, process ? process : impl->process);
}

}  // namespace vorn::kernel

// ---- The simulated PCI bus ------------------------------------------------------------------------

namespace {
// Made by the first CreatePhysicalDevice and kept from then on. ReportLeftovers uses it to tell
// the bus's own devices from a driver's.
PDRIVER_OBJECT gBusDriver = nullptr;
ULONG gPdoNumber = 0;

// The bottom of every simulated stack: it has nobody to pass a request to, so it completes each
// one itself before returning.
NTSTATUS BusDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  DeviceRecord* r = Rec(device);
  // Starts from the status the sender put in. A minor function not handled here goes back with it,
  // so SendSync's STATUS_NOT_SUPPORTED tells the caller that no driver acted on the request.
  NTSTATUS s = irp->IoStatus.Status;
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
      switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
          s = STATUS_SUCCESS;
          break;
        case IRP_MN_READ_CONFIG:
        case IRP_MN_WRITE_CONFIG: {
          auto& p = stack->Parameters.ReadWriteConfig;
          bool read = stack->MinorFunction == IRP_MN_READ_CONFIG;
          // Only the configuration space is served, through the callbacks in the device's
          // description. Without a callback for the direction asked, the sender's status stands.
          if (p.WhichSpace != PCI_WHICHSPACE_CONFIG || !p.Buffer) {
            s = STATUS_INVALID_PARAMETER;
          } else if (read && r->desc.readConfig) {
            s = r->desc.readConfig(p.Offset, p.Buffer, p.Length);
          } else if (!read && r->desc.writeConfig) {
            s = r->desc.writeConfig(p.Offset, p.Buffer, p.Length);
          }
          irp->IoStatus.Information = NT_SUCCESS(s) ? p.Length : 0;
          break;
        }
        case IRP_MN_QUERY_CAPABILITIES: {
          PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
          // Only these two fields are filled in; the others keep what the sender put there.
          if (caps) {
            caps->Address = r->desc.address;
            caps->UINumber = r->desc.uiNumber;
          }
          s = STATUS_SUCCESS;
          break;
        }
        default:
          break;  // left as the sender set it
      }
      break;
    case IRP_MJ_POWER:
      s = STATUS_SUCCESS;
      break;
    default:
      s = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  irp->IoStatus.Status = s;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The local copy is returned, because after completion the IRP may belong to someone else or be
  // gone.
  return s;
}

PCM_RESOURCE_LIST BuildResources(const PhysicalDeviceDesc& desc) {
  ULONG n = static_cast<ULONG>(desc.memory.size() + desc.interrupts.size());
  // The list type already holds one descriptor. Two memory ranges and one interrupt need room for
  // 2 more; the test for 0 keeps n - 1 from wrapping round.
  size_t size = sizeof(CM_RESOURCE_LIST) + (n ? n - 1 : 0) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  auto list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolZero(NonPagedPoolNx, size, 'Resl'));
  list->Count = 1;
  list->List[0].InterfaceType = PCIBus;
  list->List[0].BusNumber = desc.busNumber;
  list->List[0].PartialResourceList.Version = 1;
  list->List[0].PartialResourceList.Revision = 1;
  list->List[0].PartialResourceList.Count = n;
  // The descriptors run on past the one the record declares: index them through a plain pointer,
  // which the optimiser does not bound by the declared array.
  CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors = list->List[0].PartialResourceList.PartialDescriptors;
  // One index runs through both loops, so the memory ranges come first, in the order of the
  // description, and the interrupts follow them.
  ULONG i = 0;
  for (auto& m : desc.memory) {
    auto& d = descriptors[i++];
    d.Type = CmResourceTypeMemory;
    d.ShareDisposition = CmResourceShareDeviceExclusive;
    d.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
    d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(m.physical);
    d.u.Memory.Length = m.length;
  }
  for (auto& q : desc.interrupts) {
    auto& d = descriptors[i++];
    d.Type = CmResourceTypeInterrupt;
    d.ShareDisposition = q.shared ? CmResourceShareShared : CmResourceShareDeviceExclusive;
    d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
    d.u.Interrupt.Level = q.level;
    d.u.Interrupt.Vector = q.vector;
    d.u.Interrupt.Affinity = 1;
  }
  return list;
}

// Sends a request down a stack and waits for it, as a driver does with an event and a completion
// routine that keeps the request.
NTSTATUS CompletionSignal(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops the walk in IoCompleteRequest so that the request stays with SendSync, which still has
  // to read its status and free it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS SendSync(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor,
                  const std::function<void(PIO_STACK_LOCATION)>& setup) {
  PDEVICE_OBJECT top = TopOfStack(pdo);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // If no driver changes it, this is the result the caller sees.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->MinorFunction = minor;
  if (setup) setup(stack);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Wanted on success, on error and on cancel, since the wait below ends only when the routine
  // sets the event.
  IoSetCompletionRoutine(irp, CompletionSignal, &done, TRUE, TRUE, TRUE);
  // Any other result means the request was completed during the call, so there is nothing to wait
  // for. The event lives on this stack, so the function must not return while a request is still
  // pending.
  if (IoCallDriver(top, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  NTSTATUS s = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return s;
}
}  // namespace

namespace vorn::kernel::detail {
std::u16string DriverKeyName(const PhysicalDeviceDesc& desc);
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
  DeviceRecord* r;
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    // Refuses anything but a live physical device before its record is read; the properties come
    // from the description given when it was created.
    if (!gDevices.count(deviceObject) || !Rec(deviceObject)->isPdo) return STATUS_INVALID_DEVICE_REQUEST;
    r = Rec(deviceObject);
  }
  std::vector<uint8_t> data;
  auto putUlong = [&](ULONG v) { data.assign(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
  auto putString = [&](const std::u16string& s, bool multi) {
    // The terminator counts as part of the value: "PCI" takes 8 bytes, and as a multi-string,
    // which ends with a second zero, 10.
    std::u16string z = s + u'\0';
    if (multi) z += u'\0';
    auto p = reinterpret_cast<const uint8_t*>(z.data());
    data.assign(p, p + z.size() * sizeof(char16_t));
  };
  const std::u16string& id = r->desc.instanceId;
  switch (property) {
    case DevicePropertyBusNumber: putUlong(r->desc.busNumber); break;
    case DevicePropertyAddress: putUlong(r->desc.address); break;
    case DevicePropertyUINumber: putUlong(r->desc.uiNumber); break;
    case DevicePropertyLegacyBusType: putUlong(PCIBus); break;
    // From an instance id "PCI\DEV_1\3" the enumerator is the part before the first backslash,
    // "PCI", and the hardware id the part before the last, "PCI\DEV_1".
    case DevicePropertyEnumeratorName: putString(id.substr(0, id.find(u'\\')), false); break;
    case DevicePropertyHardwareID: putString(id.substr(0, id.rfind(u'\\')), true); break;
    case DevicePropertyClassGuid: putString(r->desc.classGuid, false); break;
    case DevicePropertyPhysicalDeviceObjectName: putString(r->name, false); break;
    case DevicePropertyDriverKeyName:
      putString(vorn::kernel::detail::DriverKeyName(r->desc), false);
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // Written before the length is checked, so a caller can ask with a length of 0, read the size
  // needed and call again.
  if (resultLength) *resultLength = static_cast<ULONG>(data.size());
  if (bufferLength < data.size() || !propertyBuffer) return STATUS_BUFFER_TOO_SMALL;
  memcpy(propertyBuffer, data.data(), data.size());
  return STATUS_SUCCESS;
}

namespace vorn::kernel {

namespace detail {
// The driver key's name below Control\Class ("{class guid}\0001") as the device's node records it.
std::u16string DriverKeyName(const PhysicalDeviceDesc& desc) {
  auto& store = vorn::registry::Machine();
  vorn::registry::KeyId node;
  vorn::registry::Value v;
  // A recorded value wins over the description, since WriteDeviceNode may have given the device
  // another index than the one described.
  if (store.OpenKey(vorn::registry::kRoot, vorn::registry::layout::DeviceInstanceKey(desc.instanceId), &node) ==
          vorn::registry::Status::Ok &&
      store.QueryValue(node, u"Driver", &v) == vorn::registry::Status::Ok && v.data.size() >= 2) {
    // The data is bytes of UTF-16: 10 bytes make 5 characters. The registry keeps the terminator
    // with the string, so trailing zeros are stripped afterwards.
    std::u16string name(v.data.size() / 2, u'\0');
    memcpy(name.data(), v.data.data(), name.size() * 2);
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    return name;
  }
  char idx[8];
  // Index 7 gives "0007". The remainder keeps the number to four digits, which fit the buffer.
  snprintf(idx, sizeof idx, "%04u", desc.driverKeyIndex % 10000);
  return desc.classGuid + u"\\" + vorn::registry::FromUtf8(idx);
}

// Registry and memory parts ask for a physical device's description.
const PhysicalDeviceDesc* PhysicalDesc(PDEVICE_OBJECT pdo) {
  std::lock_guard<std::recursive_mutex> lock(gObjMu);
  if (!gDevices.count(pdo) || !Rec(pdo)->isPdo) return nullptr;
  // Points into the device's record, so it is good only until the device is freed; null for
  // anything that is not a physical device.
  return &Rec(pdo)->desc;
}
}  // namespace detail

namespace {
namespace reg = vorn::registry;

// The device's node under Enum, as the PnP manager keeps it: its ids, class, driver key, location
// and slot, the hardware key "Device Parameters", and the volatile "Control" sub-key that marks
// the device present (it goes with the device; the node stays for a card that is not plugged in).
void WriteDeviceNode(const PhysicalDeviceDesc& desc) {
  auto& store = reg::Machine();
  // Groups the writes below, up to the Commit at the end.
  reg::Store::Transaction t(store);
  reg::CreateResult node;
  if (store.CreateKey(reg::kRoot, reg::layout::DeviceInstanceKey(desc.instanceId), &node) != reg::Status::Ok) return;
  std::u16string hardwareId = desc.instanceId.substr(0, desc.instanceId.rfind(u'\\'));
  // A multi-string ends with an empty string, hence two zeros after its only entry.
  std::u16string multi = hardwareId + u'\0' + u'\0';
  store.SetValue(node.key, u"HardwareID", reg::kRegMultiSz, multi.data(), multi.size() * sizeof(char16_t));
  store.SetString(node.key, u"ClassGUID", desc.classGuid);
  store.SetString(node.key, u"Class", u"MEDIA");
  char text[80];
  reg::Value driver;
  // A node that already has a driver key keeps it, so a card plugged in again finds its earlier
  // settings.
  if (store.QueryValue(node.key, u"Driver", &driver) != reg::Status::Ok) {
    // A new node gets the next free driver key of its class, as the PnP manager hands them out.
    reg::CreateResult cls;
    uint32_t index = 0;
    std::u16string classKey = reg::layout::DriverKey(desc.classGuid, 0);
    classKey.resize(classKey.size() - 5);  // without "\0000"
    if (store.CreateKey(reg::kRoot, classKey, &cls) == reg::Status::Ok) {
      std::u16string name;
      for (uint32_t i = 0; store.EnumKey(cls.key, i, &name) == reg::Status::Ok; ++i) {
        // Takes one more than the highest number in use: with 0000, 0001 and 0003 present the
        // result is 4, and the gap at 2 is not filled. A sub-key whose name is not a number reads
        // as 0.
        uint32_t n = static_cast<uint32_t>(atoi(reg::ToUtf8(name).c_str()));
        if (n >= index) index = n + 1;
      }
    }
    // The description can ask for a higher index than the next free one, but not for a lower one
    // that may be taken.
    if (desc.driverKeyIndex > index) index = desc.driverKeyIndex;
    snprintf(text, sizeof text, "%04u", index % 10000);
    store.SetString(node.key, u"Driver", desc.classGuid + u"\\" + reg::FromUtf8(text));
    store.CreateKey(reg::kRoot, reg::layout::DriverKey(desc.classGuid, index), nullptr);
  }
  // The device number is in the upper 16 bits of the address and the function in the lower:
  // 0x001F0003 reads as device 31, function 3.
  snprintf(text, sizeof text, "PCI bus %u, device %u, function %u", desc.busNumber, desc.address >> 16,
           desc.address & 0xFFFF);
  store.SetString(node.key, u"LocationInformation", reg::FromUtf8(text));
  store.SetDword(node.key, u"UINumber", desc.uiNumber);
  store.SetDword(node.key, u"ConfigFlags", 0);
  store.CreateKey(node.key, u"Device Parameters", nullptr);
  store.CreateKey(node.key, u"Control", nullptr, true);
  t.Commit();
}

// Removes only the mark of presence and leaves the rest of the node for the next time the device
// appears. A key that is already gone is not an error.
void RemoveDeviceNodeControl(const PhysicalDeviceDesc& desc) {
  auto& store = reg::Machine();
  reg::KeyId control;
  if (store.OpenKey(reg::kRoot, reg::layout::DeviceInstanceKey(desc.instanceId) + u"\\Control", &control) ==
      reg::Status::Ok) {
    store.DeleteTree(control);
  }
}
}  // namespace

NTSTATUS CreatePhysicalDevice(const PhysicalDeviceDesc& desc, PDEVICE_OBJECT* pdo) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "CreatePhysicalDevice");
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    // The bus driver appears with the first device and overwrites every default entry with its own
    // dispatch routine.
    if (!gBusDriver) {
      gBusDriver = NewDriverObject(u"PCI");
      for (auto& f : gBusDriver->MajorFunction) f = BusDispatch;
    }
  }
  char name[40];
  snprintf(name, sizeof name, "\\Device\\NTPNP_PCI%04u", ++gPdoNumber);
  std::u16string n = vorn::registry::FromUtf8(name);
  UNICODE_STRING us;
  us.Buffer = const_cast<PWCH>(reinterpret_cast<const WCHAR*>(n.c_str()));
  us.Length = static_cast<USHORT>(n.size() * sizeof(WCHAR));
  us.MaximumLength = us.Length;
  PDEVICE_OBJECT d;
  NTSTATUS s = IoCreateDevice(gBusDriver, 0, &us, FILE_DEVICE_BUS_EXTENDER, FILE_DEVICE_SECURE_OPEN, FALSE, &d);
  if (!NT_SUCCESS(s)) return s;
  DeviceRecord* r = Rec(d);
  r->isPdo = true;
  r->desc = desc;
  r->raw = BuildResources(desc);
  // Two separate copies with the same contents, because FreeDevice frees each of them.
  r->translated = BuildResources(desc);
  // Cleared once the record is complete; from here on OpenFile accepts the device.
  d->Flags &= ~DO_DEVICE_INITIALIZING;
  WriteDeviceNode(desc);
  *pdo = d;
  return STATUS_SUCCESS;
}

NTSTATUS AddAndStartDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "AddAndStartDevice");
  // Checked before anything is written to the registry, so a driver without the routine leaves the
  // node as it was.
  if (!driver->DriverExtension->AddDevice) return STATUS_INVALID_DEVICE_REQUEST;
  {
    // The node names the service whose driver runs the device.
    std::u16string service(driver->DriverName.Buffer, driver->DriverName.Length / sizeof(WCHAR));
    // "\Driver\Sound" gives "Sound". It is written before the driver's add-device routine runs, so
    // the routine can already read it.
    service = service.substr(service.rfind(u'\\') + 1);
    reg::KeyId node;
    if (reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceInstanceKey(Rec(pdo)->desc.instanceId), &node) ==
        reg::Status::Ok) {
      reg::Machine().SetString(node, u"Service", service);
    }
  }
  NTSTATUS s = driver->DriverExtension->AddDevice(driver, pdo);
  if (!NT_SUCCESS(s)) return s;
  // The driver must have put its own device above the physical one; otherwise the start request
  // would reach the bus driver only, succeed, and hide the mistake.
  if (TopOfStack(pdo) == pdo) {
    ReportViolation("device", "add-device succeeded without attaching a device to the stack");
    return STATUS_UNSUCCESSFUL;
  }
  if (TopOfStack(pdo)->Flags & DO_DEVICE_INITIALIZING) {
    ReportViolation("device", "add-device left DO_DEVICE_INITIALIZING set");
  }
  DeviceRecord* r = Rec(pdo);
  // The lists are lent for the length of the request and stay the record's. The result is the
  // driver's answer; when the start fails, the attached device stays in place until RemoveDevice.
  return SendSync(pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, [&](PIO_STACK_LOCATION stack) {
    stack->Parameters.StartDevice.AllocatedResources = r->raw;
    stack->Parameters.StartDevice.AllocatedResourcesTranslated = r->translated;
  });
}

NTSTATUS QueryDevicePowerState(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  return SendSync(pdo, IRP_MJ_POWER, IRP_MN_QUERY_POWER, [&](PIO_STACK_LOCATION stack) {
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
  });
}

NTSTATUS SetDevicePowerState(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  // The stack is asked first, and a refusal ends the change before any driver has been told to act
  // on it.
  NTSTATUS s = QueryDevicePowerState(pdo, state);
  if (!NT_SUCCESS(s)) return s;
  return SendSync(pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, [&](PIO_STACK_LOCATION stack) {
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
  });
}

void RemoveDevice(PDEVICE_OBJECT pdo) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "RemoveDevice");
  // With nothing attached there is no driver to tell, and the request is skipped. A driver is
  // expected to detach and delete its own device while handling it, which the next check verifies.
  if (TopOfStack(pdo) != pdo) SendSync(pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr);
  if (TopOfStack(pdo) != pdo) ReportViolation("device", "remove request left a device attached");
  // Has to come before the deletion, which may free the record that holds the description.
  RemoveDeviceNodeControl(Rec(pdo)->desc);
  IoDeleteDevice(pdo);
}

// Only tells the drivers that the device has gone. Its objects and its node remain, and
// RemoveDevice still has to follow.
void SurpriseRemoveDevice(PDEVICE_OBJECT pdo) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "SurpriseRemoveDevice");
  if (TopOfStack(pdo) != pdo) SendSync(pdo, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr);
}

// Meant for the end of a run, when everything should have been given back. The result counts
// reports, not objects: 5 open handles make one report, while each device object and each link
// makes its own.
size_t ReportLeftovers() {
  size_t n = 0;
  auto report = [&](const std::string& what) {
    ++n;
    ReportViolation("leftover", what);
  };
  {
    std::lock_guard<std::recursive_mutex> lock(gObjMu);
    for (PDEVICE_OBJECT d : gDevices) {
      // The bus driver's devices belong to the simulation and are not counted against the driver.
      if (d->DriverObject != gBusDriver) report("device object " + Narrow(Rec(d)->name) + " still exists");
    }
    for (auto& [k, v] : gLinks) report("symbolic link " + Narrow(k) + " -> " + Narrow(v));
  }
  if (size_t h = detail::OpenHandleCount()) report(Format("%zu kernel handles open", h));
  if (size_t t = detail::PendingTimerCount()) report(Format("%zu timers still set", t));
  if (size_t i = detail::ConnectedInterruptCount()) report(Format("%zu interrupts still connected", i));
  if (size_t c = detail::ContiguousRegions()) report(Format("%zu contiguous memory regions not freed", c));
  if (size_t m = detail::IoMappings()) report(Format("%zu register windows still mapped", m));
  if (size_t u = detail::UserMappings(nullptr)) report(Format("%zu user mappings not unmapped", u));
  // Pool that the stand-in itself keeps for live objects (the bus driver and its devices) is not
  // the driver's; everything else is.
  std::map<std::string, std::pair<size_t, size_t>> byTag;
  // Summed by tag so that a leak repeated many times gives one line: three blocks of 64 bytes read
  // as 3 allocations, 192 bytes.
  for (auto& a : PoolLiveAllocations()) {
    auto& e = byTag[TagName(a.tag)];
    e.first++;
    e.second += a.bytes;
  }
  for (auto& [tag, e] : byTag) {
    // These tags also cover a driver's own device objects, but those have already been reported
    // one by one above.
    if (tag == "Drvo" || tag == "Devo" || tag == "Resl") continue;
    report(Format("pool tag %s: %zu allocations, %zu bytes", tag.c_str(), e.first, e.second));
  }
  return n;
}

}  // namespace vorn::kernel
