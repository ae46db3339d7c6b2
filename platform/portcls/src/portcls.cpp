// The port-class stand-in's core: the COM base, adapter devices with their start routine, power
// and Plug and Play requests, ports by class id, subdevices and physical connections, interrupt
// sync, resource lists, registry keys, device properties and service groups.
#include <platform/kernel_host.h>
#include <platform/portcls.h>
#include <platform/portcls_host.h>
#include <platform/registry.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

using vorn::portcls::ISubdevice;

// ---- COM base -------------------------------------------------------------------------------------

CUnknown::CUnknown(PUNKNOWN outer)
    : m_lRefCount(0), m_pUnknownOuter(outer ? outer : reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {}

CUnknown::~CUnknown() = default;

// A new object starts with a count of zero, so whoever creates it has to take the first reference
// before handing it out.
ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG r = InterlockedDecrement(&m_lRefCount);
  if (r == 0) {
    // With the count at one, a balanced AddRef and Release during destruction goes 1, 2, 1 and
    // never reaches zero again.
    m_lRefCount = 1;  // no second destruction from inside the destructor
    delete this;
  } else if (r < 0) {
    vorn::kernel::ReportViolation("COM", "Release of an object without references");
  }
  // A count of -1 cast to ULONG would read as 4294967295, so negative counts are reported as zero.
  return static_cast<ULONG>(r < 0 ? 0 : r);
}

// The base answers IID_IUnknown alone, with the non-delegating identity that an aggregating outer
// object holds. The reference is taken on this object itself and not on the outer one. Any other
// id clears the output and fails.
NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUIDAligned(iid, IID_IUnknown)) {
    *object = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(this));
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Because this operator is noexcept, a null result makes the new expression skip the constructor
// and yield null, which is why the creating functions test the pointer instead of catching an
// exception. The memory arrives zeroed.
void* CUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  return ExAllocatePoolZero(poolType, size, tag);
}
void* CUnknown::operator new(size_t size) noexcept { return ExAllocatePoolZero(NonPagedPoolNx, size, 'Unkn'); }
void CUnknown::operator delete(void* p) {
  if (p) ExFreePool(p);
}
// This form pairs with the pool-type new. The language calls it if a constructor throws; an
// ordinary delete expression uses the one-argument form above.
void CUnknown::operator delete(void* p, POOL_TYPE, ULONG) {
  if (p) ExFreePool(p);
}

// Each class below answers its interfaces from NonDelegatingQueryInterface through this helper.
#define ANSWER(iid, iface)                                \
  if (IsEqualGUIDAligned(riid, iid)) {                    \
    *object = static_cast<PVOID>(static_cast<iface>(this)); \
    static_cast<PUNKNOWN>(*object)->AddRef();             \
    return STATUS_SUCCESS;                                \
  }
// The last statement has no semicolon, so the place of use supplies it. It expands to two
// statements, so it must not become the body of an if without braces.
#define NO_ANSWER()      \
  *object = nullptr;     \
  return STATUS_INVALID_PARAMETER

namespace {

// ---- Adapter devices ---------------------------------------------------------------------------------

struct Sub {
  std::u16string name;
  // Stored as the caller passed it, without a reference of its own. The reference held in
  // subdevice, obtained from this same pointer, is what keeps the object alive.
  PUNKNOWN port;
  ISubdevice* subdevice;  // referenced
};

// PcAddAdapterDevice creates one record per adapter device and the remove request deletes it.
// Stopping the device empties the registrations but keeps the record, so the device can be started
// again.
struct AdapterDevice {
  PDEVICE_OBJECT fdo = nullptr;
  // Property queries and device registry keys go to this object, because the Plug and Play manager
  // knows the device by it and not by fdo.
  PDEVICE_OBJECT pdo = nullptr;
  // This is the device fdo was attached on top of. Requests are sent to it, and it is the one
  // detached on removal.
  PDEVICE_OBJECT lower = nullptr;
  PCPFNSTARTDEVICE start = nullptr;
  // Upper limit on the number of entries in subs, checked at registration.
  ULONG maxObjects = 0;
  std::vector<Sub> subs;
  // The ends are kept as names and pin numbers, so a connection holds no reference to a subdevice.
  std::vector<vorn::portcls::PhysicalConnection> connections;
  // Holds a reference, or null when the driver registered no power interface.
  PADAPTERPOWERMANAGEMENT power = nullptr;
  DEVICE_POWER_STATE state = PowerDeviceD0;
};

// Guards the map, and is held for changes to the subs, connections and power members of the
// records. It is not recursive, so a function that needs both calls AdapterOf before it takes the
// lock itself.
std::mutex gAdaptersMu;
std::map<PDEVICE_OBJECT, AdapterDevice*> gAdapters;

// Returns null for a device that was not added through PcAddAdapterDevice or is already removed.
// Callers use that as their test for a valid adapter device.
AdapterDevice* AdapterOf(PVOID device) {
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  auto it = gAdapters.find(static_cast<PDEVICE_OBJECT>(device));
  return it == gAdapters.end() ? nullptr : it->second;
}

// Takes everything out of the record under the lock and releases it afterwards, since a final
// Release runs destructors of ports and miniports that may call functions needing the same lock. A
// second call finds nothing left, so a stop followed by a remove releases each reference once.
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
  // Subdevices go in the reverse order of their registration, the last one first.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) it->subdevice->Release();
  if (power) power->Release();
}

// The result carries a reference that the caller must release or store. Null comes back both for a
// null argument and for an object that does not answer IID_ISubdevice.
ISubdevice* SubdeviceOf(PUNKNOWN unknown) {
  if (!unknown) return nullptr;
  PVOID p = nullptr;
  if (!NT_SUCCESS(unknown->QueryInterface(IID_ISubdevice, &p))) return nullptr;
  return static_cast<ISubdevice*>(p);
}

NTSTATUS CompletionSignal(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // This status halts completion processing, so the request belongs to the dispatch routine again
  // and can be completed later by Complete.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request to the lower device and waits for it to come back.
NTSTATUS ForwardAndWait(AdapterDevice* ad, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The completion routine is written into the next stack location, so that location must be a
  // real copy. Skipping the location, as PassDown does, would leave no place of its own for the
  // routine.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, CompletionSignal, &done, TRUE, TRUE, TRUE);
  // The event lives on this stack frame, so the function must not return while the request is
  // pending. If the lower driver finished at once, the routine has already run and no wait is
  // needed.
  if (IoCallDriver(ad->lower, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

// Returns the status it was given and does not read it back from the request, which may be gone
// once IoCompleteRequest has been called.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The lower driver gets this driver's own stack location and no completion routine is set. After
// the call the request must not be touched.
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
      // The lower devices have to start first, because the bus below makes the hardware resources
      // usable. The driver's start routine runs after they have succeeded.
      NTSTATUS s = ForwardAndWait(ad, irp);
      if (NT_SUCCESS(s)) {
        PRESOURCELIST list = nullptr;
        // The list copies the descriptors. Missing resources are valid: two null pointers give an
        // empty list.
        s = PcNewResourceList(&list, nullptr, NonPagedPoolNx, translated, raw);
        if (NT_SUCCESS(s)) {
          s = ad->start(ad->fdo, irp, list);
          // Drops the reference made here, so a start routine that wants to keep the list must
          // take its own.
          list->Release();
        }
        // A start routine can fail after it has registered some subdevices. Those registrations
        // are undone here, so a later start begins with none and does not meet its own names as
        // collisions.
        if (!NT_SUCCESS(s)) ReleaseRegistrations(ad);
      }
      return Complete(irp, s);
    }
    // The record and the device objects stay, because a stopped device may be started again. The
    // start routine then registers its subdevices anew.
    case IRP_MN_STOP_DEVICE:
      ReleaseRegistrations(ad);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ad, irp);
    // The order matters. Registrations go first, while the lower stack is still attached; the
    // request then goes down; the map entry is erased so no new lookup finds the device; and the
    // detaching and deleting come last.
    case IRP_MN_REMOVE_DEVICE: {
      ReleaseRegistrations(ad);
      irp->IoStatus.Status = STATUS_SUCCESS;
      PDEVICE_OBJECT lower = ad->lower;
      PDEVICE_OBJECT fdo = ad->fdo;
      NTSTATUS s = PassDown(ad, irp);
      {
        std::lock_guard<std::mutex> lock(gAdaptersMu);
        gAdapters.erase(fdo);
      }
      IoDetachDevice(lower);
      IoDeleteDevice(fdo);
      delete ad;
      return s;
    }
    // These need no work here beyond agreeing. A surprise removal keeps its registrations until
    // the remove request that follows it.
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(ad, irp);
    // The status is left as it came, since a driver must not alter it for a Plug and Play request
    // it does not handle.
    default:
      return PassDown(ad, irp);
  }
}

NTSTATUS DispatchPower(AdapterDevice* ad, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // System power requests are not interpreted here and go straight down. The code below can
  // therefore read the state as a device state.
  if (stack->Parameters.Power.Type != DevicePowerState) return PassDown(ad, irp);
  POWER_STATE state = stack->Parameters.Power.State;
  if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
    if (ad->power) {
      NTSTATUS s = ad->power->QueryPowerChangeState(state);
      // A refusal by the driver's power interface completes the request here, so the lower devices
      // never see the query. Subdevices are not asked.
      if (!NT_SUCCESS(s)) return Complete(irp, s);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(ad, irp);
  }
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    // A request for the state already held calls nobody. A device starts in D0, so a first request
    // for D0 just goes down, while one for D3 informs the power interface, then each subdevice,
    // and then records D3.
    if (state.DeviceState != ad->state) {
      if (ad->power) ad->power->PowerChangeState(state);
      std::vector<ISubdevice*> subs;
      {
        std::lock_guard<std::mutex> lock(gAdaptersMu);
        // The pointers are copied so that the notifications run without the lock. They reach
        // miniport code, which may call a function that takes this lock.
        for (auto& s : ad->subs) subs.push_back(s.subdevice);
      }
      for (auto* s : subs) s->PowerChangeNotify(state);
      ad->state = state.DeviceState;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(ad, irp);
  }
  return PassDown(ad, irp);
}

// ---- Resource lists ---------------------------------------------------------------------------------

class CResourceList : public IResourceList, public CUnknown {
 public:
  // The limit is checked in AddEntry. Entries put in by Load do not pass through it.
  CResourceList(PUNKNOWN outer, ULONG max) : CUnknown(outer), max_(max) {}
  ~CResourceList() override {
    if (translatedList_) ExFreePool(translatedList_);
    if (untranslatedList_) ExFreePool(untranslatedList_);
  }
  // QueryInterface, AddRef and Release go to the outer object, which is this object itself when it
  // is not aggregated. The class has to define NonDelegatingQueryInterface, which follows further
  // down.
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(ULONG) NumberOfEntries() override { return static_cast<ULONG>(translated_.size()); }
  STDMETHODIMP_(ULONG) NumberOfEntriesOfType(UCHAR type) override {
    return static_cast<ULONG>(std::count_if(translated_.begin(), translated_.end(),
                                            [&](const CM_PARTIAL_RESOURCE_DESCRIPTOR& d) { return d.Type == type; }));
  }
  // The pointer refers into the vector, so it is good until the next entry is added, which may
  // move the storage.
  STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR) FindTranslatedEntry(UCHAR type, ULONG index) override {
    return Find(translated_, type, index);
  }
  STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR) FindUntranslatedEntry(UCHAR type, ULONG index) override {
    return Find(untranslated_, type, index);
  }
  STDMETHODIMP_(NTSTATUS) AddEntry(PCM_PARTIAL_RESOURCE_DESCRIPTOR t, PCM_PARTIAL_RESOURCE_DESCRIPTOR u) override {
    if (!t || !u) return STATUS_INVALID_PARAMETER;
    // With a limit of 2, the third call fails and changes nothing.
    if (translated_.size() >= max_) return STATUS_INSUFFICIENT_RESOURCES;
    // Both vectors grow together, so the same position in each describes the same resource, once
    // translated and once raw.
    translated_.push_back(*t);
    untranslated_.push_back(*u);
    return STATUS_SUCCESS;
  }
  // The index counts entries of the given type within the parent, not positions in its whole list.
  STDMETHODIMP_(NTSTATUS) AddEntryFromParent(IResourceList* parent, UCHAR type, ULONG index) override {
    if (!parent) return STATUS_INVALID_PARAMETER;
    PCM_PARTIAL_RESOURCE_DESCRIPTOR t = parent->FindTranslatedEntry(type, index);
    PCM_PARTIAL_RESOURCE_DESCRIPTOR u = parent->FindUntranslatedEntry(type, index);
    if (!t || !u) return STATUS_INVALID_PARAMETER;
    return AddEntry(t, u);
  }
  // The block belongs to this object. Each call builds a new one and frees the one before, so a
  // pointer from an earlier call to the same function must no longer be used.
  STDMETHODIMP_(PCM_RESOURCE_LIST) TranslatedList() override { return Build(translated_, &translatedList_); }
  STDMETHODIMP_(PCM_RESOURCE_LIST) UntranslatedList() override { return Build(untranslated_, &untranslatedList_); }

  // Flattens all full descriptors into one run of entries: two of them with 3 and 2 partial
  // descriptors add 5. The bus information of each full descriptor is not kept. A null list adds
  // nothing.
  void Load(PCM_RESOURCE_LIST list, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>* into) {
    if (!list) return;
    PCM_FULL_RESOURCE_DESCRIPTOR full = list->List;
    for (ULONG f = 0; f < list->Count; ++f) {
      ULONG n = full->PartialResourceList.Count;
      // Past the declared one, the descriptors are reached through a plain pointer (see Build).
      const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors = full->PartialResourceList.PartialDescriptors;
      for (ULONG i = 0; i < n; ++i) into->push_back(descriptors[i]);
      // Full descriptors vary in length, so the next one is found right behind the last partial
      // descriptor of this one and not by indexing the declared array.
      full = reinterpret_cast<PCM_FULL_RESOURCE_DESCRIPTOR>(full->PartialResourceList.PartialDescriptors + n);
    }
  }
  // Public because PcNewResourceList fills both through Load and compares their sizes.
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> translated_, untranslated_;

 private:
  static PCM_PARTIAL_RESOURCE_DESCRIPTOR Find(std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& v, UCHAR type, ULONG index) {
    for (auto& d : v) {
      // The index is decremented only when the type matches, so it counts matches. For the types
      // port, memory, interrupt, memory and a search for memory with index 1, the first memory
      // entry brings the index to 0 and the second is returned.
      if (d.Type == type && index-- == 0) return &d;
    }
    return nullptr;
  }
  PCM_RESOURCE_LIST Build(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& v, PCM_RESOURCE_LIST* keep) {
    if (*keep) ExFreePool(*keep);
    size_t n = v.size();
    // The structure already has room for one descriptor, so 4 entries add 3 more. With no entries
    // nothing is added; the test keeps the unsigned n - 1 from wrapping round.
    size_t size = sizeof(CM_RESOURCE_LIST) + (n ? n - 1 : 0) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    auto list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolZero(NonPagedPoolNx, size, 'PcRl'));
    // The old block is already freed, so the kept pointer must become null here, or the destructor
    // would free that block a second time.
    if (!list) return *keep = nullptr;
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = static_cast<ULONG>(n);
    // The record declares one descriptor and the list runs on past it: index through a plain
    // pointer, which the optimiser does not bound by the declared array.
    CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors = list->List[0].PartialResourceList.PartialDescriptors;
    for (size_t i = 0; i < n; ++i) descriptors[i] = v[i];
    return *keep = list;
  }
  ULONG max_;
  PCM_RESOURCE_LIST translatedList_ = nullptr;
  PCM_RESOURCE_LIST untranslatedList_ = nullptr;
};

NTSTATUS CResourceList::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IResourceList*)
  ANSWER(IID_IResourceList, IResourceList*)
  NO_ANSWER();
}

// ---- Registry keys -------------------------------------------------------------------------------

class CRegistryKey : public IRegistryKey, public CUnknown {
 public:
  // Takes ownership of the handle, which the destructor closes.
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
    // The open key is the root, so the name is taken relative to it. OBJ_KERNEL_HANDLE keeps the
    // new handle out of the handle table of whichever process happens to be current.
    InitializeObjectAttributes(&oa, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, h_, nullptr);
    HANDLE h;
    NTSTATUS s = ZwCreateKey(&h, access, &oa, 0, nullptr, createOptions, disposition);
    if (!NT_SUCCESS(s)) return s;
    return Wrap(h, outer, subKey);
  }
  // The handle stays open after the deletion and is closed by the destructor as usual.
  STDMETHODIMP_(NTSTATUS) DeleteKey() override { return ZwDeleteKey(h_); }

  // Takes over the handle in either outcome: the new object owns it on success, and it is closed
  // here if the allocation fails. Callers must not close it after this call.
  static NTSTATUS Wrap(HANDLE h, PUNKNOWN outer, IRegistryKey** out) {
    auto* k = new (NonPagedPoolNx, 'PcRk') CRegistryKey(outer, h);
    if (!k) {
      ZwClose(h);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The first reference is counted on the object itself. An ordinary AddRef would go to the
    // outer object when there is one.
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

// ---- Interrupt sync -----------------------------------------------------------------------------------

class CInterruptSync : public IInterruptSync, public CUnknown {
 public:
  CInterruptSync(PUNKNOWN outer, const CM_PARTIAL_RESOURCE_DESCRIPTOR& d, INTERRUPTSYNCMODE mode)
      : CUnknown(outer),
        vector_(d.u.Interrupt.Vector),
        level_(static_cast<KIRQL>(d.u.Interrupt.Level)),
        shared_(d.ShareDisposition == CmResourceShareShared),
        mode_(mode) {
    KeInitializeSpinLock(&lock_);
  }
  ~CInterruptSync() override {
    // The service routine gets a bare pointer to this object, so it must be disconnected before
    // the members go away.
    if (kint_) Disconnect();
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) CallSynchronizedRoutine(PINTERRUPTSYNCROUTINE routine, PVOID context) override {
    if (!routine) return STATUS_INVALID_PARAMETER;
    if (kint_) {
      // The kernel callback returns only a BOOLEAN, so the routine's NTSTATUS travels back through
      // this record on the stack.
      SyncCall call{this, routine, context, STATUS_SUCCESS};
      KeSynchronizeExecution(kint_, SyncThunk, &call);
      return call.status;
    }
    KIRQL old;
    // KeRaiseIrql must never be asked to lower the level, hence the maximum: level 8 called from
    // level 2 gives 8, while a caller already at 10 stays at 10. The lock call below does not
    // raise the level itself.
    KeRaiseIrql(std::max<KIRQL>(level_, KeGetCurrentIrql()), &old);
    KeAcquireSpinLockAtDpcLevel(&lock_);
    NTSTATUS s = routine(this, context);
    KeReleaseSpinLockFromDpcLevel(&lock_);
    KeLowerIrql(old);
    return s;
  }
  STDMETHODIMP_(PKINTERRUPT) GetKInterrupt() override { return kint_; }
  STDMETHODIMP_(NTSTATUS) Connect() override {
    if (kint_) return STATUS_SUCCESS;
    // The object's own lock is handed over, so the interrupt routine and the unconnected path
    // above use the same one. Passing the level twice makes the service level and the
    // synchronisation level equal.
    return IoConnectInterrupt(&kint_, Isr, this, &lock_, vector_, level_, level_, LevelSensitive, shared_, 1, FALSE);
  }
  STDMETHODIMP_(void) Disconnect() override {
    if (!kint_) return;
    IoDisconnectInterrupt(kint_);
    // A null pointer marks the object as unconnected, which makes a repeated Disconnect harmless
    // and lets Connect work again.
    kint_ = nullptr;
  }
  STDMETHODIMP_(NTSTATUS) RegisterServiceRoutine(PINTERRUPTSYNCROUTINE routine, PVOID context, BOOLEAN first) override {
    if (!routine) return STATUS_INVALID_PARAMETER;
    // Service walks this vector from the interrupt, so a connected interrupt has to be held off
    // while it changes. Without a connection nothing is locked, and the returned level is ignored
    // on release.
    KIRQL old = KeAcquireInterruptSpinLockIfConnected();
    // The position matters most in normal mode, where the first routine to succeed ends the walk.
    if (first) routines_.insert(routines_.begin(), {routine, context});
    else routines_.push_back({routine, context});
    ReleaseInterruptSpinLockIfConnected(old);
    return STATUS_SUCCESS;
  }

 private:
  struct SyncCall {
    CInterruptSync* self;
    PINTERRUPTSYNCROUTINE routine;
    PVOID context;
    NTSTATUS status;
  };
  static BOOLEAN SyncThunk(PVOID p) {
    auto c = static_cast<SyncCall*>(p);
    c->status = c->routine(c->self, c->context);
    return TRUE;
  }
  static BOOLEAN Isr(PKINTERRUPT, PVOID p) { return static_cast<CInterruptSync*>(p)->Service(); }
  // The result tells the kernel whether this device claimed the interrupt, which matters on a
  // shared line. A routine claims it by returning a success status.
  BOOLEAN Service() {
    bool any = false;
    switch (mode_) {
      case InterruptSyncModeNormal:
        for (auto& r : routines_) {
          if (NT_SUCCESS(r.first(this, r.second))) return TRUE;
        }
        return FALSE;
      case InterruptSyncModeAll:
        // The bitwise form calls each routine, even after one has already succeeded.
        for (auto& r : routines_) any |= NT_SUCCESS(r.first(this, r.second));
        return any;
      case InterruptSyncModeRepeat:
        // Passes repeat until one has no success. If the first pass has one success and the second
        // none, the loop ends after two passes and the interrupt is still reported as claimed. A
        // routine that always succeeds would keep it here forever.
        for (bool again = true; again;) {
          again = false;
          for (auto& r : routines_) again |= NT_SUCCESS(r.first(this, r.second));
          any |= again;
        }
        return any;
    }
    // Not reached for the three modes above, and PcNewInterruptSync refuses values outside their
    // range.
    return FALSE;
  }
  KIRQL KeAcquireInterruptSpinLockIfConnected() { return kint_ ? KeAcquireInterruptSpinLock(kint_) : KeGetCurrentIrql(); }
  void ReleaseInterruptSpinLockIfConnected(KIRQL old) {
    if (kint_) KeReleaseInterruptSpinLock(kint_, old);
  }

  ULONG vector_;
  KIRQL level_;
  bool shared_;
  INTERRUPTSYNCMODE mode_;
  KSPIN_LOCK lock_;
  // Not null exactly while the interrupt is connected; the other methods choose their path by it.
  PKINTERRUPT kint_ = nullptr;
  std::vector<std::pair<PINTERRUPTSYNCROUTINE, PVOID>> routines_;
};

NTSTATUS CInterruptSync::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IInterruptSync*)
  ANSWER(IID_IInterruptSync, IInterruptSync*)
  NO_ANSWER();
}

// ---- Service groups --------------------------------------------------------------------------------

class CServiceGroup : public IServiceGroup, public CUnknown {
 public:
  explicit CServiceGroup(PUNKNOWN outer) : CUnknown(outer) {
    KeInitializeSpinLock(&lock_);
    // One DPC serves both kinds of request: RequestService queues it directly and
    // RequestDelayedService lets the timer queue it.
    KeInitializeDpc(&dpc_, Run, this);
    KeInitializeTimer(&timer_);
  }
  ~CServiceGroup() override {
    // The timer goes first, since it could otherwise queue the DPC again after its removal from
    // the queue.
    KeCancelTimer(&timer_);
    KeRemoveQueueDpc(&dpc_);
    for (auto* m : members_) m->Release();
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(void) RequestService() override { KeInsertQueueDpc(&dpc_, nullptr, nullptr); }
  STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK sink) override {
    if (!sink) return STATUS_INVALID_PARAMETER;
    sink->AddRef();
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    // Duplicates are not filtered. A sink added twice is called twice per round and must be
    // removed twice.
    members_.push_back(sink);
    KeReleaseSpinLock(&lock_, old);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) RemoveMember(PSERVICESINK sink) override {
    bool found = false;
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    auto it = std::find(members_.begin(), members_.end(), sink);
    if (it != members_.end()) {
      members_.erase(it);
      found = true;
    }
    KeReleaseSpinLock(&lock_, old);
    // Released after the lock is dropped, because the last Release runs the sink's destructor. A
    // sink that was not a member is left alone, since no reference was taken for it.
    if (found) sink->Release();
  }
  STDMETHODIMP_(void) SupportDelayedService() override {}
  STDMETHODIMP_(void) RequestDelayedService(ULONGLONG delay) override {
    LARGE_INTEGER due;
    // The bits pass to the timer unchanged, so a negative time cast to unsigned by the caller
    // becomes negative again. KeSetTimer counts in units of 100 nanoseconds and treats negative
    // values as relative: -10000 means one millisecond from now. Setting a pending timer replaces
    // its due time.
    due.QuadPart = static_cast<LONGLONG>(delay);
    KeSetTimer(&timer_, due, &dpc_);
  }
  STDMETHODIMP_(void) CancelDelayedService() override { KeCancelTimer(&timer_); }

 private:
  static void Run(PKDPC, PVOID context, PVOID, PVOID) {
    auto self = static_cast<CServiceGroup*>(context);
    KeAcquireSpinLockAtDpcLevel(&self->lock_);
    // The sinks are called from a copy without the lock, so a sink may add or remove members
    // during its call. Such a change takes effect in the next round.
    std::vector<PSERVICESINK> members = self->members_;
    KeReleaseSpinLockFromDpcLevel(&self->lock_);
    for (auto* m : members) m->RequestService();
  }
  KSPIN_LOCK lock_;
  KDPC dpc_;
  KTIMER timer_;
  std::vector<PSERVICESINK> members_;
};

NTSTATUS CServiceGroup::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  // Answering as a service sink lets one group be a member of another. Its RequestService then
  // queues its own DPC instead of calling its members directly.
  ANSWER(IID_IUnknown, IServiceGroup*)
  ANSWER(IID_IServiceSink, IServiceSink*)
  ANSWER(IID_IServiceGroup, IServiceGroup*)
  NO_ANSWER();
}

// ---- Ports -------------------------------------------------------------------------------------------

// The topology port: binds the miniport, keeps its description, registers as a subdevice.
class CPortTopology : public IPortTopology, public IPortEvents, public ISubdevice, public CUnknown {
 public:
  explicit CPortTopology(PUNKNOWN outer) : CUnknown(outer) {}
  ~CPortTopology() override {
    if (miniport_) miniport_->Release();
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT device, PIRP, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                               PRESOURCELIST resourceList) override {
    // A port is bound once. After a failed attempt miniport_ is still null, so Init may be called
    // again.
    if (miniport_) return STATUS_INVALID_DEVICE_REQUEST;
    if (!device || !unknownMiniport) return STATUS_INVALID_PARAMETER;
    PVOID p = nullptr;
    NTSTATUS s = unknownMiniport->QueryInterface(IID_IMiniportTopology, &p);
    if (!NT_SUCCESS(s) || !p) return STATUS_INVALID_PARAMETER;
    auto* miniport = static_cast<PMINIPORTTOPOLOGY>(p);
    // Set before the miniport is initialised, because the miniport receives this port and may ask
    // it for device properties or registry keys from inside its own Init.
    device_ = device;
    s = miniport->Init(unknownAdapter, resourceList, this);
    PPCFILTER_DESCRIPTOR desc = nullptr;
    if (NT_SUCCESS(s)) s = miniport->GetDescription(&desc);
    // A miniport that reports success without a description is treated as failed, since
    // registration and property requests depend on one.
    if (NT_SUCCESS(s) && !desc) s = STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(s)) {
      miniport->Release();
      return s;
    }
    // The reference from QueryInterface passes to the port here and is released in the destructor.
    miniport_ = miniport;
    // The description is not copied, so the miniport has to keep it in place for as long as the
    // port exists.
    description_ = desc;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                            PULONG result) override {
    return PcGetDeviceProperty(device_, property, length, buffer, result);
  }
  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY* key, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                                         POBJECT_ATTRIBUTES oa, ULONG createOptions, PULONG disposition) override {
    return PcNewRegistryKey(key, outer, type, access, device_, static_cast<ISubdevice*>(this), oa, createOptions,
                            disposition);
  }
  STDMETHODIMP_(void) AddEventToEventList(PVOID) override {}
  STDMETHODIMP_(void) GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override { events_++; }

  STDMETHODIMP_(const PCFILTER_DESCRIPTOR*) GetFilterDescription() override { return description_; }
  // Returned without a new reference, so the caller must not release it.
  STDMETHODIMP_(PUNKNOWN) GetMiniport() override { return miniport_; }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override {
    PVOID p = nullptr;
    // The interface is looked up on each change and released straight after. A miniport that does
    // not offer it is simply not told.
    if (miniport_ && NT_SUCCESS(miniport_->QueryInterface(IID_IPowerNotify, &p)) && p) {
      static_cast<PPOWERNOTIFY>(p)->PowerChangeNotify(state);
      static_cast<PPOWERNOTIFY>(p)->Release();
    }
  }

 private:
  PDEVICE_OBJECT device_ = nullptr;
  PMINIPORTTOPOLOGY miniport_ = nullptr;
  const PCFILTER_DESCRIPTOR* description_ = nullptr;
  ULONG events_ = 0;
};

NTSTATUS CPortTopology::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  // Several bases derive from IUnknown, so one has to be chosen for the cast. It must stay the
  // same one, as COM callers compare this pointer to tell whether two interfaces belong to one
  // object.
  ANSWER(IID_IUnknown, IPortTopology*)
  ANSWER(IID_IPort, IPortTopology*)
  ANSWER(IID_IPortTopology, IPortTopology*)
  ANSWER(IID_IPortEvents, IPortEvents*)
  ANSWER(IID_ISubdevice, ISubdevice*)
  NO_ANSWER();
}

// The wave-cyclic port exists for the system's capability probe: it answers its interfaces, but a
// miniport cannot be bound to it.
class CPortWaveCyclic : public IPort, public IPortEvents, public CUnknown {
 public:
  explicit CPortWaveCyclic(PUNKNOWN outer) : CUnknown(outer) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override {
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
                                         PULONG) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  STDMETHODIMP_(void) AddEventToEventList(PVOID) override {}
  STDMETHODIMP_(void) GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override {}
};

NTSTATUS CPortWaveCyclic::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IPort*)
  ANSWER(IID_IPort, IPort*)
  ANSWER(IID_IPortWaveCyclic, IPort*)
  ANSWER(IID_IPortEvents, IPortEvents*)
  NO_ANSWER();
}

// Each instance of this template has the signature of PFNCREATEINSTANCE and can stand in a factory
// table. The result is the non-delegating unknown with one reference, owned by the caller.
template <class T>
NTSTATUS CreateObject(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE pool) {
  T* obj = new (pool, 'PcPt') T(outer);
  if (!obj) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(obj));
  obj->NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

struct Factory {
  GUID id;
  PFNCREATEINSTANCE create;
};
// Guards both factory tables below.
std::mutex gFactoryMu;
// The search runs from the front, so a class registered later under one of these ids does not
// replace the built-in one.
std::vector<Factory> gPorts = {{CLSID_PortTopology, CreateObject<CPortTopology>},
                               {CLSID_PortWaveCyclic, CreateObject<CPortWaveCyclic>}};
// Empty until RegisterMiniportClass is called; before that PcNewMiniport finds no class and
// returns STATUS_INVALID_PARAMETER.
std::vector<Factory> gMiniports;

// Returns the function pointer by value, so the object is created after the lock is released and
// its constructor is free to use the tables.
PFNCREATEINSTANCE FindFactory(const std::vector<Factory>& v, const GUID& id) {
  std::lock_guard<std::mutex> lock(gFactoryMu);
  for (auto& f : v) {
    if (IsEqualGUIDAligned(f.id, id)) return f.create;
  }
  return nullptr;
}

NTSTATUS NewFromFactory(PFNCREATEINSTANCE create, REFCLSID id, const GUID& iid, PVOID* out) {
  if (!create) return STATUS_INVALID_PARAMETER;
  PUNKNOWN unknown = nullptr;
  NTSTATUS s = create(&unknown, id, nullptr, NonPagedPoolNx);
  if (!NT_SUCCESS(s)) return s;
  s = unknown->QueryInterface(iid, out);
  // Creation leaves one reference and a successful query adds a second, so this brings the count
  // back to the caller's one. If the query failed, the count drops from one to zero and the object
  // is destroyed.
  unknown->Release();
  return s;
}

}  // namespace

// ---- Functions --------------------------------------------------------------------------------------

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING, PDRIVER_ADD_DEVICE addDevice) {
  if (!driverObject || !addDevice) return STATUS_INVALID_PARAMETER;
  driverObject->DriverExtension->AddDevice = addDevice;
  // Fills the whole table. A driver that wants its own handler for a request type has to set it
  // after this call.
  for (auto& f : driverObject->MajorFunction) f = PcDispatchIrp;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject,
                            PCPFNSTARTDEVICE startDevice, ULONG maxObjects, ULONG deviceExtensionSize) {
  if (!driverObject || !physicalDeviceObject || !startDevice || maxObjects == 0) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT fdo;
  // The extension holds the port class part first and the driver's own bytes behind it.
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
    gAdapters[fdo] = ad;
  }
  fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  // The system clears this flag only for devices created during driver entry. It goes last, once
  // the record can be found, because the device accepts opens from then on.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  AdapterDevice* ad = AdapterOf(deviceObject);
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
      if (ad) return DispatchPnp(ad, irp);
      // For an unknown device the status is handed back as it came, as with any Plug and Play
      // request that is not handled.
      return Complete(irp, irp->IoStatus.Status);
    case IRP_MJ_POWER:
      if (ad) return DispatchPower(ad, irp);
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
      irp->IoStatus.Information = 0;
      return Complete(irp, STATUS_SUCCESS);
    default:
      irp->IoStatus.Information = 0;
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN unknown, PVOID deviceObject) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad || !unknown) return STATUS_INVALID_PARAMETER;
  PVOID p = nullptr;
  NTSTATUS s = unknown->QueryInterface(IID_IAdapterPowerManagement, &p);
  if (!NT_SUCCESS(s) || !p) return STATUS_INVALID_PARAMETER;
  PADAPTERPOWERMANAGEMENT old;
  {
    // The new interface is referenced before the old one is released, so registering the same
    // object again does not destroy it in between.
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    old = ad->power;
    ad->power = static_cast<PADAPTERPOWERMANAGEMENT>(p);
  }
  if (old) old->Release();
  return STATUS_SUCCESS;
}

NTSTATUS PcNewPort(PPORT* outPort, REFCLSID classId) {
  if (!outPort) return STATUS_INVALID_PARAMETER;
  *outPort = nullptr;
  PVOID p = nullptr;
  // An unknown class id gives a null factory, which NewFromFactory turns into
  // STATUS_INVALID_PARAMETER.
  NTSTATUS s = NewFromFactory(FindFactory(gPorts, classId), classId, IID_IPort, &p);
  if (NT_SUCCESS(s)) *outPort = static_cast<PPORT>(p);
  return s;
}

NTSTATUS PcNewMiniport(PMINIPORT* outMiniport, REFCLSID classId) {
  if (!outMiniport) return STATUS_INVALID_PARAMETER;
  *outMiniport = nullptr;
  PVOID p = nullptr;
  NTSTATUS s = NewFromFactory(FindFactory(gMiniports, classId), classId, IID_IMiniport, &p);
  if (NT_SUCCESS(s)) *outMiniport = static_cast<PMINIPORT>(p);
  return s;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT deviceObject, PWSTR name, PUNKNOWN unknown) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad || !name || !*name) return STATUS_INVALID_PARAMETER;
  // The reference obtained here moves into the record on success; each failure path below gives it
  // back.
  ISubdevice* sub = SubdeviceOf(unknown);
  if (!sub) return STATUS_INVALID_PARAMETER;
  // A topology port has no description until its Init has succeeded, so the port must be
  // initialised before it is registered.
  if (!sub->GetFilterDescription()) {
    sub->Release();
    return STATUS_INVALID_DEVICE_STATE;
  }
  std::u16string n(reinterpret_cast<const char16_t*>(name));
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  for (auto& s : ad->subs) {
    // Names are compared in their folded form, so two that fold alike collide.
    if (vorn::registry::FoldName(s.name) == vorn::registry::FoldName(n)) {
      sub->Release();
      return STATUS_OBJECT_NAME_COLLISION;
    }
  }
  // With maxObjects 2, the third subdevice is refused.
  if (ad->subs.size() >= ad->maxObjects) {
    sub->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ad->subs.push_back(Sub{n, unknown, sub});
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT deviceObject, PUNKNOWN fromUnknown, ULONG fromPin,
                                      PUNKNOWN toUnknown, ULONG toPin) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad) return STATUS_INVALID_PARAMETER;
  ISubdevice* from = SubdeviceOf(fromUnknown);
  ISubdevice* to = SubdeviceOf(toUnknown);
  NTSTATUS s = STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(gAdaptersMu);
    const Sub* f = nullptr;
    const Sub* t = nullptr;
    for (auto& sd : ad->subs) {
      // A null from or to matches nothing, as registered subdevices are never null. Both ends must
      // be registered on this same adapter device.
      if (sd.subdevice == from) f = &sd;
      if (sd.subdevice == to) t = &sd;
    }
    // Pins count from zero, so a filter with 2 pins accepts 0 and 1. The description can be used
    // unchecked because registration demanded one.
    auto pinOk = [](ISubdevice* sd, ULONG pin) { return pin < sd->GetFilterDescription()->PinCount; };
    if (f && t && pinOk(from, fromPin) && pinOk(to, toPin)) {
      ad->connections.push_back({f->name, fromPin, t->name, toPin});
      s = STATUS_SUCCESS;
    }
  }
  if (from) from->Release();
  if (to) to->Release();
  return s;
}

NTSTATUS PcNewInterruptSync(PINTERRUPTSYNC* outInterruptSync, PUNKNOWN outerUnknown, PRESOURCELIST resourceList,
                            ULONG resourceIndex, INTERRUPTSYNCMODE mode) {
  if (!outInterruptSync) return STATUS_INVALID_PARAMETER;
  *outInterruptSync = nullptr;
  if (!resourceList || mode < InterruptSyncModeNormal || mode > InterruptSyncModeRepeat) return STATUS_INVALID_PARAMETER;
  // The index counts interrupt entries alone, so 0 means the first interrupt wherever it stands in
  // the list. The new object is not connected yet; the caller does that with Connect.
  PCM_PARTIAL_RESOURCE_DESCRIPTOR d = resourceList->FindTranslatedEntry(CmResourceTypeInterrupt, resourceIndex);
  if (!d) return STATUS_INVALID_PARAMETER;
  auto* sync = new (NonPagedPoolNx, 'PcIs') CInterruptSync(outerUnknown, *d, mode);
  if (!sync) return STATUS_INSUFFICIENT_RESOURCES;
  sync->NonDelegatingAddRef();
  *outInterruptSync = sync;
  return STATUS_SUCCESS;
}

NTSTATUS PcNewResourceList(PRESOURCELIST* outResourceList, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                           PCM_RESOURCE_LIST translatedResources, PCM_RESOURCE_LIST untranslatedResources) {
  if (!outResourceList) return STATUS_INVALID_PARAMETER;
  auto* list = new (poolType, 'PcRl') CResourceList(outerUnknown, 0xFFFFFFFF);
  if (!list) return STATUS_INSUFFICIENT_RESOURCES;
  list->Load(translatedResources, &list->translated_);
  list->Load(untranslatedResources, &list->untranslated_);
  // The two lists must pair up entry by entry. One null list beside a filled one fails here, while
  // two null lists pass as empty. No reference exists yet, so the object is deleted directly.
  if (list->translated_.size() != list->untranslated_.size()) {
    delete list;
    return STATUS_INVALID_PARAMETER;
  }
  list->NonDelegatingAddRef();
  *outResourceList = list;
  return STATUS_SUCCESS;
}

NTSTATUS PcNewResourceSublist(PRESOURCELIST* outResourceList, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                              PRESOURCELIST parentList, ULONG maximumEntries) {
  if (!outResourceList || !parentList || maximumEntries == 0) return STATUS_INVALID_PARAMETER;
  // The sublist starts empty and the parent is only checked for presence. The caller moves entries
  // over with AddEntryFromParent.
  auto* list = new (poolType, 'PcRl') CResourceList(outerUnknown, maximumEntries);
  if (!list) return STATUS_INSUFFICIENT_RESOURCES;
  list->NonDelegatingAddRef();
  *outResourceList = list;
  return STATUS_SUCCESS;
}

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* outRegistryKey, PUNKNOWN outerUnknown, ULONG registryKeyType,
                          ACCESS_MASK desiredAccess, PVOID deviceObject, PVOID, POBJECT_ATTRIBUTES objectAttributes,
                          ULONG createOptions, PULONG disposition) {
  if (!outRegistryKey) return STATUS_INVALID_PARAMETER;
  *outRegistryKey = nullptr;
  HANDLE h = nullptr;
  NTSTATUS s;
  switch (registryKeyType) {
    // This type takes its path from the object attributes and needs no adapter device. The other
    // types ignore the attributes, the create options and the disposition, and open a key that
    // belongs to the device.
    case GeneralRegistryKey:
      if (!objectAttributes) return STATUS_INVALID_PARAMETER;
      s = ZwCreateKey(&h, desiredAccess, objectAttributes, 0, nullptr, createOptions, disposition);
      break;
    case DeviceRegistryKey:
    case DriverRegistryKey:
    case HwProfileRegistryKey: {
      AdapterDevice* ad = AdapterOf(deviceObject);
      if (!ad) return STATUS_INVALID_PARAMETER;
      ULONG type = registryKeyType == DriverRegistryKey ? PLUGPLAY_REGKEY_DRIVER
                   : registryKeyType == HwProfileRegistryKey ? PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE
                                                             : PLUGPLAY_REGKEY_DEVICE;
      s = IoOpenDeviceRegistryKey(ad->pdo, type, desiredAccess, &h);
      break;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(s)) return s;
  // Wrap owns the handle from here on, so a failure needs no closing of it.
  return CRegistryKey::Wrap(h, outerUnknown, outRegistryKey);
}

NTSTATUS PcGetDeviceProperty(PVOID deviceObject, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength) {
  AdapterDevice* ad = AdapterOf(deviceObject);
  if (!ad) return STATUS_INVALID_PARAMETER;
  return IoGetDeviceProperty(ad->pdo, property, bufferLength, propertyBuffer, resultLength);
}

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* outServiceGroup, PUNKNOWN outerUnknown) {
  if (!outServiceGroup) return STATUS_INVALID_PARAMETER;
  auto* g = new (NonPagedPoolNx, 'PcSg') CServiceGroup(outerUnknown);
  if (!g) return STATUS_INSUFFICIENT_RESOURCES;
  g->NonDelegatingAddRef();
  *outServiceGroup = g;
  return STATUS_SUCCESS;
}

// The time is in units of 100 nanoseconds. Passing 0 returns the current time, which can later be
// passed back to get the time elapsed since.
ULONGLONG PcGetTimeInterval(ULONGLONG since) { return KeQueryInterruptTime() - since; }

// ---- Host side ---------------------------------------------------------------------------------------

namespace vorn::portcls {

std::vector<SubdeviceInfo> Subdevices(PDEVICE_OBJECT adapterDevice) {
  std::vector<SubdeviceInfo> out;
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return out;
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  for (auto& s : ad->subs) out.push_back({s.name, s.port, s.subdevice->GetFilterDescription()});
  return out;
}

std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT adapterDevice) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return {};
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  return ad->connections;
}

// The port comes back without a new reference, so the caller must not release it. Null means an
// unknown device or name.
PUNKNOWN FindSubdevice(PDEVICE_OBJECT adapterDevice, std::u16string_view name) {
  AdapterDevice* ad = AdapterOf(adapterDevice);
  if (!ad) return nullptr;
  std::lock_guard<std::mutex> lock(gAdaptersMu);
  for (auto& s : ad->subs) {
    if (vorn::registry::FoldName(s.name) == vorn::registry::FoldName(name)) return s.port;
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

void RegisterPortClass(const GUID& classId, PFNCREATEINSTANCE create) {
  std::lock_guard<std::mutex> lock(gFactoryMu);
  gPorts.push_back({classId, create});
}

void RegisterMiniportClass(const GUID& classId, PFNCREATEINSTANCE create) {
  std::lock_guard<std::mutex> lock(gFactoryMu);
  gMiniports.push_back({classId, create});
}

NTSTATUS SendPropertyRequest(PUNKNOWN port, ULONG node, const GUID& set, ULONG id, ULONG verb, PVOID instance,
                             ULONG instanceSize, PVOID value, ULONG* valueSize) {
  ISubdevice* sub = SubdeviceOf(port);
  if (!sub) return STATUS_INVALID_PARAMETER;
  const PCFILTER_DESCRIPTOR* desc = sub->GetFilterDescription();
  PUNKNOWN miniport = sub->GetMiniport();
  // The description and the miniport pointer are still used after this release, so the caller's
  // own reference to the port has to last for the whole call.
  sub->Release();
  if (!desc) return STATUS_INVALID_DEVICE_STATE;
  const PCAUTOMATION_TABLE* table = nullptr;
  if (node == PCFILTER_NODE) {
    table = desc->AutomationTable;
  } else if (node < desc->NodeCount) {
    // Nodes are stepped by the size the miniport declares, which lets it append its own fields to
    // each descriptor. Node 2 with a NodeSize of 48 starts at byte 96.
    auto nodeDesc = reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(desc->Nodes) +
                                                               static_cast<size_t>(node) * desc->NodeSize);
    table = nodeDesc->AutomationTable;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  if (!table) return STATUS_NOT_FOUND;
  // A declared item size of zero means plain PCPROPERTY_ITEM records.
  ULONG step = table->PropertyItemSize ? table->PropertyItemSize : sizeof(PCPROPERTY_ITEM);
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    auto item = reinterpret_cast<const PCPROPERTY_ITEM*>(reinterpret_cast<const char*>(table->Properties) +
                                                         static_cast<size_t>(i) * step);
    // Any verb bit shared with the item's flags is enough. An item with the right set and id but
    // another verb is passed over, so reading and writing one property may be served by separate
    // items.
    if (!item->Set || !IsEqualGUIDAligned(*item->Set, set) || item->Id != id || !(item->Flags & verb) || !item->Handler) {
      continue;
    }
    PCPROPERTY_REQUEST req = {};
    req.MajorTarget = miniport;
    req.Node = node;
    req.PropertyItem = item;
    req.Verb = verb;
    req.InstanceSize = instanceSize;
    req.Instance = instance;
    req.ValueSize = valueSize ? *valueSize : 0;
    req.Value = value;
    NTSTATUS s = item->Handler(&req);
    // The size is copied back whatever the handler returned, so a handler that finds the buffer
    // too small can still report the size it needs.
    if (valueSize) *valueSize = req.ValueSize;
    return s;
  }
  return STATUS_NOT_FOUND;
}

}  // namespace vorn::portcls
