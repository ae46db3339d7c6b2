// Adapter devices: the start routine with the device's resources, Plug and Play and power
// requests, the subdevices and physical connections a started adapter registers, and what the
// host sees of them.
#include <platform/kernel_host.h>
#include <platform/portcls.h>
#include <platform/portcls_host.h>
#include <platform/registry.h>

#include <map>
#include <mutex>
#include <vector>

#include "internal.h"

using vorn::portcls::ISubdevice;
using vorn::portcls::SubdeviceOf;

namespace {

// Keeps one AdapterDevice for each adapter device object in gAdapters and routes that device's
// requests through it. PcAddAdapterDevice creates the entry, and PcDispatchIrp looks it up and
// sends Plug and Play and power requests to their handlers, file requests to the Ks functions. The
// start request runs the adapter's start routine, which may call back into the Pc registration
// functions to fill in subdevices, connections and the power interface. ReleaseRegistrations takes
// these away again on stop, on removal or after a failed start. gAdaptersMu guards the map and the
// lists, and is let go before a port is told of a removal or a power change.
struct Sub {
  std::u16string name;
  PUNKNOWN port;
  ISubdevice* subdevice;  // referenced
  std::u16string link;    // the enabled device interface's symbolic link
};

// The filter's device interface: of its first category (audio when it names none), with the
// subdevice's name as the reference string. Empty when it cannot be made.
std::u16string EnableInterface(PDEVICE_OBJECT pdo, const PCFILTER_DESCRIPTOR* description, const std::u16string& name) {
  const GUID* category = description->CategoryCount && description->Categories ? &description->Categories[0]
                                                                                : &KSCATEGORY_AUDIO;
  UNICODE_STRING reference;
  reference.Buffer = const_cast<PWCH>(reinterpret_cast<const WCHAR*>(name.data()));
  // UNICODE_STRING lengths count bytes without a terminator: a four-character name gives 8. The
  // string points into `name` itself, so `name` must outlive the registration call.
  reference.Length = reference.MaximumLength = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  UNICODE_STRING link = {};
  if (!NT_SUCCESS(IoRegisterDeviceInterface(pdo, category, &reference, &link))) return {};
  std::u16string out;
  // The link's buffer is freed below whether or not enabling worked; a failed enable just leaves
  // the result empty.
  if (NT_SUCCESS(IoSetDeviceInterfaceState(&link, TRUE))) {
    out.assign(reinterpret_cast<const char16_t*>(link.Buffer), link.Length / sizeof(WCHAR));
  }
  RtlFreeUnicodeString(&link);
  return out;
}

// An empty link means that no interface was enabled for the subdevice, so there is nothing to turn
// off.
void DisableInterface(const std::u16string& link) {
  if (link.empty()) return;
  UNICODE_STRING s;
  s.Buffer = const_cast<PWCH>(reinterpret_cast<const WCHAR*>(link.data()));
  s.Length = s.MaximumLength = static_cast<USHORT>(link.size() * sizeof(WCHAR));
  IoSetDeviceInterfaceState(&s, FALSE);
}

struct AdapterDevice {
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  PCPFNSTARTDEVICE start = nullptr;
  // Upper limit for the size of `subs`, checked at each registration.
  ULONG maxObjects = 0;
  std::vector<Sub> subs;
  std::vector<vorn::portcls::PhysicalConnection> connections;
  // Holds the reference that QueryInterface gave; dropped when another interface replaces it or
  // the registrations are released.
  PADAPTERPOWERMANAGEMENT power = nullptr;
  // The state last set by a power request, D0 from the moment the device is added.
  DEVICE_POWER_STATE state = PowerDeviceD0;
};

// Not recursive: code holding it must not call anything that comes back through AdapterOf or a
// registration function, or the thread deadlocks.
std::mutex gAdaptersMu;
std::map<PDEVICE_OBJECT, AdapterDevice*> gAdapters;

// Gives null for a device that has no entry, which callers use to reject foreign devices. The lock
// ends with the lookup; the entry itself lives until the remove request deletes it.
AdapterDevice* AdapterOf(PVOID device) {
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  auto it = gAdapters.find(static_cast<PDEVICE_OBJECT>(device));
  return it == gAdapters.end() ? nullptr : it->second;
}

// Moves the registrations out under the lock and calls the ports after it is released. A second
// call finds the lists empty and does nothing, so a stop followed by a remove is handled.
void ReleaseRegistrations(AdapterDevice* ad) {
  std::vector<Sub> subs;
  PADAPTERPOWERMANAGEMENT power;
  {
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    subs.swap(ad->subs);
    ad->connections.clear();
    power = ad->power;
    ad->power = nullptr;
  }
  // Last registered goes first. The interface is disabled before the port stops its streams, so
  // the link is withdrawn before the teardown begins, and the list's reference is dropped last.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    DisableInterface(it->link);
    it->subdevice->DeviceRemoved();
    it->subdevice->Release();
  }
  if (power) power->Release();
}

// STATUS_MORE_PROCESSING_REQUIRED halts completion here, so the request belongs to
// ForwardAndWait's caller again, which must complete it itself.
NTSTATUS CompletionSignal(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request to the lower device and waits for it to come back.
NTSTATUS ForwardAndWait(AdapterDevice* ad, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The stack location is copied, not skipped, because the completion routine is stored in the
  // next location; skipping would put it over this driver's own.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, CompletionSignal, &done, TRUE, TRUE, TRUE);
  // Without STATUS_PENDING the completion routine has already run and there is nothing to wait
  // for. `done` lives on this stack, so a pending request must signal it before the function
  // returns.
  if (IoCallDriver(ad->lower, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

// Returns the status it was given instead of reading it back, since the request may be freed once
// it is completed.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Hands this driver's stack location to the lower device and sets no completion routine. The
// request must not be touched afterwards, so callers set its status first.
NTSTATUS PassDown(AdapterDevice* ad, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ad->lower, irp);
}

NTSTATUS DispatchPnp(AdapterDevice* ad, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      PCM_RESOURCE_LIST raw = stack->Parameters.StartDevice.AllocatedResources;
      PCM_RESOURCE_LIST translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
      // The lower devices must have started before the adapter touches its hardware; if they fail,
      // the start routine is not run.
      NTSTATUS s = ForwardAndWait(ad, irp);
      if (NT_SUCCESS(s)) {
        PRESOURCELIST list = nullptr;
        s = PcNewResourceList(&list, nullptr, NonPagedPoolNx, translated, raw);
        if (NT_SUCCESS(s)) {
          s = ad->start(ad->fdo, irp, list);
          // Drops this function's own reference; a start routine that keeps the list must hold one
          // of its own.
          list->Release();
        }
        // A start routine can fail halfway: if it registered one subdevice and failed on the
        // second, the first is withdrawn here.
        if (!NT_SUCCESS(s)) ReleaseRegistrations(ad);
      }
      return Complete(irp, s);
    }
    case IRP_MN_STOP_DEVICE:
      ReleaseRegistrations(ad);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ad, irp);
    case IRP_MN_REMOVE_DEVICE: {
      ReleaseRegistrations(ad);
      irp->IoStatus.Status = STATUS_SUCCESS;
      // The lower device and the device object are copied out, and the entry is kept until the
      // request has gone down, because PassDown still reads ad->lower.
      PDEVICE_OBJECT lower = ad->lower;
      PDEVICE_OBJECT fdo = ad->fdo;
      NTSTATUS s = PassDown(ad, irp);
      {
        std::lock_guard<std::mutex> lock(gAdaptersMu);
        // The entry leaves the map before the device and the AdapterDevice are deleted, so later
        // lookups cannot return a dangling pointer.
        gAdapters.erase(fdo);
      }
      IoDetachDevice(lower);
      IoDeleteDevice(fdo);
      delete ad;
      return s;
    }
    case IRP_MN_SURPRISE_REMOVAL: {
      // The card is gone under open files: the streaming ports stop their streams now; the
      // registrations go with the remove request once the files have closed.
      std::vector<ISubdevice*> subs;
      {
        std::lock_guard<std::mutex> lock(gAdaptersMu);
        for (auto& s : ad->subs) {
          // The extra reference keeps the port alive while it is called without the lock. The
          // entries stay in `subs`, so the later remove request calls DeviceRemoved on them again,
          // and a port must accept both calls.
          s.subdevice->AddRef();
          subs.push_back(s.subdevice);
        }
      }
      for (auto* s : subs) {
        s->DeviceRemoved();
        s->Release();
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ad, irp);
    }
    // The queries are agreed to without changing any state here, so the cancel requests have
    // nothing to undo.
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ad, irp);
    default:
      return PassDown(ad, irp);
  }
}

NTSTATUS DispatchPower(AdapterDevice* ad, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // System power requests go down untouched; the code below deals with device states.
  if (stack->Parameters.Power.Type != DevicePowerState) return PassDown(ad, irp);
  POWER_STATE state = stack->Parameters.Power.State;
  if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
    // The adapter may refuse the change: its failure completes the request here and the lower
    // device does not see it. Without a power interface the query is accepted.
    if (ad->power) {
      NTSTATUS s = ad->power->QueryPowerChangeState(state);
      if (!NT_SUCCESS(s)) return Complete(irp, s);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(ad, irp);
  }
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    // A repeated request for the current state notifies nobody, but still goes down the stack.
    if (state.DeviceState != ad->state) {
      std::vector<ISubdevice*> subs;
      {
        std::lock_guard<std::mutex> lock(gAdaptersMu);
        for (auto& s : ad->subs) subs.push_back(s.subdevice);
      }
      // A deeper state (a higher number) is a power-down: the subdevices stop their streams while
      // the adapter still runs the card, and the adapter goes down last. Powering up, the adapter
      // brings the card back before the subdevices are told.
      bool down = state.DeviceState > ad->state;
      // D0 is 1 and D3 is 4, so going from D0 to D3 gives 4 > 1 and the subdevices are told first;
      // coming back gives 1 > 4, which is false, and the adapter runs first.
      if (down) {
        for (auto* s : subs) s->PowerChangeNotify(state);
      }
      if (ad->power) ad->power->PowerChangeState(state);
      if (!down) {
        for (auto* s : subs) s->PowerChangeNotify(state);
      }
      // Stored after the notifications, so DevicePowerState still reports the old state while they
      // run.
      ad->state = state.DeviceState;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(ad, irp);
  }
  return PassDown(ad, irp);
}

}  // namespace

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING, PDRIVER_ADD_DEVICE addDevice) {
  if (!driverObject || !addDevice) return STATUS_INVALID_PARAMETER;
  driverObject->DriverExtension->AddDevice = addDevice;
  // Fills the whole dispatch table, so a driver that wants its own handler for a request must set
  // it after this call.
  for (auto& f : driverObject->MajorFunction) f = PcDispatchIrp;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject,
                            PCPFNSTARTDEVICE startDevice, ULONG maxObjects, ULONG deviceExtensionSize) {
  if (!driverObject || !physicalDeviceObject || !startDevice || maxObjects == 0) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT fdo;
  // The extension is the port-class area followed by the adapter's own bytes, so the adapter's
  // data starts PORT_CLASS_DEVICE_EXTENSION_SIZE bytes in.
  NTSTATUS s = IoCreateDevice(driverObject, PORT_CLASS_DEVICE_EXTENSION_SIZE + deviceExtensionSize, nullptr,
                              FILE_DEVICE_KS, FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(s)) return s;
  PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo, physicalDeviceObject);
  if (!lower) {
    IoDeleteDevice(fdo);
    return STATUS_UNSUCCESSFUL;
  }
  auto ad = new AdapterDevice;
  ad->fdo = fdo;
  ad->pdo = physicalDeviceObject;
  ad->lower = lower;
  ad->start = startDevice;
  ad->maxObjects = maxObjects;
  static_cast<PVOID*>(fdo->DeviceExtension)[0] = ad;
  {
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    // Entered before DO_DEVICE_INITIALIZING is cleared, so the entry is in place by the time the
    // device is marked ready.
    gAdapters[fdo] = ad;
  }
  fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// A device without an entry still gets its requests completed: Plug and Play keeps the status it
// came with, while power and create succeed.
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  AdapterDevice* ad = AdapterOf(deviceObject);
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
      if (ad) return DispatchPnp(ad, irp);
      return Complete(irp, irp->IoStatus.Status);
    case IRP_MJ_POWER:
      if (ad) return DispatchPower(ad, irp);
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_CREATE:
      irp->IoStatus.Information = 0;
      return Complete(irp, ad ? vorn::portcls::KsCreate(deviceObject, irp) : STATUS_SUCCESS);
    case IRP_MJ_CLOSE:
      vorn::portcls::KsClose(irp);
      irp->IoStatus.Information = 0;
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_CLEANUP:
      irp->IoStatus.Information = 0;
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_DEVICE_CONTROL: {
      NTSTATUS s = vorn::portcls::KsDeviceControl(irp);
      // A pending request is completed later by the port, possibly already on another thread, so
      // it must not be touched here.
      if (s == STATUS_PENDING) return s;
      return Complete(irp, s);
    }
    default:
      irp->IoStatus.Information = 0;
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// The reference from QueryInterface passes to the entry. A second registration replaces the first,
// whose reference is released after the lock is dropped.
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN unknown, PVOID deviceObject) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad || !unknown) return STATUS_INVALID_PARAMETER;
  PVOID p = nullptr;
  NTSTATUS s = unknown->QueryInterface(IID_IAdapterPowerManagement, &p);
  if (!NT_SUCCESS(s) || !p) return STATUS_INVALID_PARAMETER;
  PADAPTERPOWERMANAGEMENT old;
  {
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    old = ad->power;
    ad->power = static_cast<PADAPTERPOWERMANAGEMENT>(p);
  }
  if (old) old->Release();
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT deviceObject, PWSTR name, PUNKNOWN unknown) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad || !name || !*name) return STATUS_INVALID_PARAMETER;
  ISubdevice* sub = SubdeviceOf(unknown);
  if (!sub) return STATUS_INVALID_PARAMETER;
  // The port must have been initialized with its miniport first, because the description supplies
  // the interface category here and the pin counts for connections.
  if (!sub->GetFilterDescription()) {
    sub->Release();
    return STATUS_INVALID_DEVICE_STATE;
  }
  std::u16string n(reinterpret_cast<const char16_t*>(name));
  {
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    NTSTATUS refused = STATUS_SUCCESS;
    // Names are compared after FoldName, as the lookups do, so one name cannot match two entries.
    // With maxObjects 2 and both places taken, repeating a name gives the collision status, and a
    // new name gives STATUS_INSUFFICIENT_RESOURCES.
    for (auto& s : ad->subs) {
      if (vorn::registry::FoldName(s.name) == vorn::registry::FoldName(n)) refused = STATUS_OBJECT_NAME_COLLISION;
    }
    if (NT_SUCCESS(refused) && ad->subs.size() >= ad->maxObjects) refused = STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(refused)) {
      sub->Release();
      return refused;
    }
    // The reference from SubdeviceOf moves into the entry; the refusals above release it instead.
    // The link is filled in below, once the interface has been made without the lock.
    ad->subs.push_back(Sub{n, unknown, sub, {}});
  }
  // Programs reach the filter through its device interface.
  std::u16string link = EnableInterface(ad->pdo, sub->GetFilterDescription(), n);
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  // The entry is searched for again because the vector may have changed while the lock was free.
  // If no interface could be made, the link stays empty and the registration still succeeds.
  for (auto& s : ad->subs) {
    if (s.subdevice == sub) s.link = link;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT deviceObject, PUNKNOWN fromUnknown, ULONG fromPin,
                                      PUNKNOWN toUnknown, ULONG toPin) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad) return STATUS_INVALID_PARAMETER;
  // Both references are temporary and are released at the end on success and failure alike. A null
  // pointer matches no entry, so it ends in STATUS_INVALID_PARAMETER.
  ISubdevice* from = SubdeviceOf(fromUnknown);
  ISubdevice* to = SubdeviceOf(toUnknown);
  NTSTATUS s = STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    const Sub* f = nullptr;
    const Sub* t = nullptr;
    for (auto& sd : ad->subs) {
      if (sd.subdevice == from) f = &sd;
      if (sd.subdevice == to) t = &sd;
    }
    // Pin ids count from zero: with a PinCount of 4, pin 3 is accepted and pin 4 refused.
    auto pinOk = [](ISubdevice* sd, ULONG pin) { return pin < sd->GetFilterDescription()->PinCount; };
    if (f && t && pinOk(from, fromPin) && pinOk(to, toPin)) {
      // Keeps copies of the names rather than pointers, so a connection holds no reference to a
      // port.
      ad->connections.push_back({f->name, fromPin, t->name, toPin});
      s = STATUS_SUCCESS;
    }
  }
  if (from) from->Release();
  if (to) to->Release();
  return s;
}

NTSTATUS PcGetDeviceProperty(PVOID deviceObject, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad) return STATUS_INVALID_PARAMETER;
  // Device properties belong to the physical device, so the question goes there and not to the
  // adapter's own device object.
  return IoGetDeviceProperty(ad->pdo, property, bufferLength, propertyBuffer, resultLength);
}


namespace vorn::portcls {

PDEVICE_OBJECT PhysicalDeviceOf(PVOID adapterDevice) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  return ad ? ad->pdo : nullptr;
}

// A non-null result carries a reference that the caller must release or hand on.
ISubdevice* SubdeviceOf(PUNKNOWN unknown) {
  if (!unknown) return nullptr;
  PVOID p = nullptr;
  if (!NT_SUCCESS(unknown->QueryInterface(IID_ISubdevice, &p))) return nullptr;
  return static_cast<ISubdevice*>(p);
}

// A snapshot: the names and links are copies, while the port and description pointers hold no
// reference.
std::vector<SubdeviceInfo> Subdevices(PDEVICE_OBJECT adapterDevice) {
  std::vector<SubdeviceInfo> out;
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return out;
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  for (auto& s : ad->subs) out.push_back({s.name, s.port, s.subdevice->GetFilterDescription(), s.link});
  return out;
}

std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT adapterDevice) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return {};
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  return ad->connections;
}

// The returned port carries no reference; ReferenceSubdevice is the variant for callers that need
// to hold on to it.
PUNKNOWN FindSubdevice(PDEVICE_OBJECT adapterDevice, std::u16string_view name) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return nullptr;
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  for (auto& s : ad->subs) {
    if (vorn::registry::FoldName(s.name) == vorn::registry::FoldName(name)) return s.port;
  }
  return nullptr;
}

ISubdevice* ReferenceSubdevice(PDEVICE_OBJECT adapterDevice, std::u16string_view name) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return nullptr;
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  for (auto& s : ad->subs) {
    if (vorn::registry::FoldName(s.name) == vorn::registry::FoldName(name)) {
      // Referenced while the lock is still held, so ReleaseRegistrations cannot drop the last
      // reference between finding the entry and returning it.
      s.subdevice->AddRef();
      return s.subdevice;
    }
  }
  return nullptr;
}

PADAPTERPOWERMANAGEMENT PowerInterface(PDEVICE_OBJECT adapterDevice) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  return ad ? ad->power : nullptr;
}

DEVICE_POWER_STATE DevicePowerState(PDEVICE_OBJECT adapterDevice) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  return ad ? ad->state : PowerDeviceUnspecified;
}

}  // namespace vorn::portcls
