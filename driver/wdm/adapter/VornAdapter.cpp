// CVornAdapter: construction, interfaces, start-up (Init), adapter numbering, the driver-wide
// adapter table and teardown.
#include "VornAdapter.h"

#include <platform/kernel_host.h>

#include "VornAsio.h"
#include "VornDriver.h"
#include "VornEvents.h"
#include "VornMixer.h"

const GUID IID_IAdapterCommon = {0x77481FA0, 0x1EF2, 0x11D2, {0x88, 0x3A, 0x00, 0x80, 0xC7, 0x65, 0x64, 0x7D}};
const GUID IID_VornWavePortInterface = {0x80EF6667, 0xE8B1, 0x4252, {0xAB, 0x09, 0x8F, 0x6D, 0x5E, 0xBB, 0xD1, 0x9F}};

namespace {

// Card controls the adapter reads and sets for the wave miniports.
constexpr USHORT kLineAdapter = 48;
constexpr USHORT kLineNoSource = 51;
constexpr USHORT kControlDev1Channels = 250;

// Sets bit 'number' in the claimed-number mask; false when it was set already. The mask is only
// ever touched with interlocked operations: one locked OR sets the bit and tells whether it was set.
bool TryClaimNumber(ULONG number) {
  const SHORT bit = static_cast<SHORT>(1u << number);
  return (InterlockedOr16(&VornDriverState().ClaimedNumbers, bit) & bit) == 0;
}

}  // namespace

// ---- Construction and interfaces ---------------------------------------------------------------

CVornAdapter::CVornAdapter(PUNKNOWN outer) : CUnknown(outer) {
  KeInitializeSpinLock(&m_SpinLock);
  KeInitializeEvent(&m_ReferencesGone, NotificationEvent, FALSE);
  KeInitializeTimer(&m_WatchdogTimer);
  KeInitializeDpc(&m_WatchdogDpc, WatchdogDpc, this);
  KeInitializeDpc(&m_InterruptDpc, InterruptDpc, this);
}

CVornAdapter::~CVornAdapter() { Teardown(); }

STDMETHODIMP_(NTSTATUS) CVornAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUIDAligned(iid, IID_IUnknown) || IsEqualGUIDAligned(iid, IID_IAdapterCommon)) {
    *object = PVOID(static_cast<PADAPTERCOMMON>(this));
  } else if (IsEqualGUIDAligned(iid, IID_IAdapterPowerManagement)) {
    *object = PVOID(static_cast<PADAPTERPOWERMANAGEMENT>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

CVornAdapter* CVornAdapter::FromAdapterCommon(IAdapterCommon* common) {
  if (!common) return nullptr;
  CVornAdapter* adapter = static_cast<CVornAdapter*>(common);
  return adapter->m_Signature == VORN_SIGNATURE_ADAPTER ? adapter : nullptr;
}

NTSTATUS NewAdapterCommon(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType) {
  UNREFERENCED_PARAMETER(classId);
  UNREFERENCED_PARAMETER(outer);  // the adapter aggregates nothing
  *unknown = nullptr;
  CVornAdapter* adapter = new (poolType, VORN_PORTCLS_TAG) CVornAdapter(nullptr);
  if (!adapter) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = PUNKNOWN(static_cast<PADAPTERCOMMON>(adapter));
  (*unknown)->AddRef();
  return STATUS_SUCCESS;
}

// ---- Accessors ---------------------------------------------------------------------------------

ULONG CVornAdapter::GetAdapterNumber() const {
  return m_HalAdapter ? m_HalAdapter->GetAdapterNumber() : m_AdapterNumber;
}

PDRIVER_OBJECT CVornAdapter::GetDriverObject() const {
  return m_DeviceObject ? m_DeviceObject->DriverObject : nullptr;
}

DEVICE_POWER_STATE CVornAdapter::GetDevicePowerState() const {
  KIRQL irql;
  KeAcquireSpinLock(const_cast<PKSPIN_LOCK>(&m_SpinLock), &irql);
  DEVICE_POWER_STATE state = m_DevicePowerState;
  KeReleaseSpinLock(const_cast<PKSPIN_LOCK>(&m_SpinLock), irql);
  return state;
}

void CVornAdapter::SetWavePortInterface(PUNKNOWN portInterface) {
  if (m_WavePortInterface) m_WavePortInterface->Release();
  m_WavePortInterface = portInterface;
  if (portInterface) portInterface->AddRef();
}

NTSTATUS CVornAdapter::GetDev1Channels(PULONG channels) {
  *channels = 2;
  ULONG value = 0;
  HalStatus hs;
  {
    CVornHalLock lock(this);
    if (!lock.Acquired()) return lock.Status();
    hs = m_HalAdapter->GetMixer()->GetControl(kLineAdapter, kLineNoSource, kControlDev1Channels, 0, &value,
                                              sizeof(value));
  }
  if (hs == HAL_SUCCESS && value >= 4 && value <= 16 && value % 2 == 0) *channels = value;
  return STATUS_SUCCESS;
}

NTSTATUS CVornAdapter::SetDev1Channels(ULONG channels) {
  CVornHalLock lock(this);
  if (!lock.Acquired()) return lock.Status();
  CHalCardMixer* mixer = m_HalAdapter->GetMixer();
  HalStatus hs = mixer->SetControl(kLineAdapter, kLineNoSource, kControlDev1Channels, 0, channels);
  mixer->ControlChanged(kLineAdapter, kLineNoSource, kControlDev1Channels);
  return hs == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// ---- HAL lock ----------------------------------------------------------------------------------

NTSTATUS CVornAdapter::AcquireHal(PKIRQL oldIrql) {
  KeAcquireSpinLock(&m_SpinLock, oldIrql);
  if (!m_HalUsable || !m_HalAdapter) {
    KeReleaseSpinLock(&m_SpinLock, *oldIrql);
    return STATUS_POWER_STATE_INVALID;
  }
  return STATUS_SUCCESS;
}

void CVornAdapter::ReleaseHal(KIRQL oldIrql) { KeReleaseSpinLock(&m_SpinLock, oldIrql); }

void CVornAdapter::SetHalUsable(bool usable) {
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  m_HalUsable = usable;
  KeReleaseSpinLock(&m_SpinLock, irql);
}

namespace {
struct SyncCall {
  CHalAdapter* hal;
  void (*routine)(CHalAdapter* hal);
};
NTSTATUS RunSynchronized(PINTERRUPTSYNC, PVOID context) {
  SyncCall* call = static_cast<SyncCall*>(context);
  call->routine(call->hal);
  return STATUS_SUCCESS;
}
}  // namespace

void CVornAdapter::SynchronizeWithInterrupt(void (*routine)(CHalAdapter* hal)) {
  if (!m_HalAdapter) return;
  // The interrupt DPC reads what these routines change under the HAL lock, the service routine
  // under the interrupt spin lock: hold both, in that order.
  SyncCall call = {m_HalAdapter, routine};
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  if (m_InterruptSync && m_InterruptConnected) {
    m_InterruptSync->CallSynchronizedRoutine(RunSynchronized, &call);
  } else {
    routine(m_HalAdapter);
  }
  KeReleaseSpinLock(&m_SpinLock, irql);
}

// ---- Start-up ----------------------------------------------------------------------------------

NTSTATUS CVornAdapter::Init(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList) {
  // The object is valid from here on.
  m_Signature = VORN_SIGNATURE_ADAPTER;
  m_DeviceObject = deviceObject;
  m_ResourceList = resourceList;
  if (resourceList) resourceList->AddRef();
  m_WavePortInterface = nullptr;
  m_Mixer = nullptr;

  // Test mode from the driver's service key.
  m_TestMode = 0;
  ReadServiceDword(u"TestMode", &m_TestMode);

  // Adapter number: by default the number of cards started before this one.
  UCHAR number = static_cast<UCHAR>(GetAdapterCount());
  NTSTATUS status = ClaimAdapterNumber(&number);
  if (!NT_SUCCESS(status)) return status;
  m_AdapterNumber = number;

  // The HAL adapter, created and opened.
  status = OpenHalAdapter(deviceObject);
  if (!NT_SUCCESS(status)) return status;

  // Powered and usable.
  {
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    m_DevicePowerState = PowerDeviceD0;
    m_HalUsable = true;
    KeReleaseSpinLock(&m_SpinLock, irql);
  }

  // Subdevices, interrupt, MIDI. A card without its interrupt or without a single wave
  // subdevice does not start; the other subdevices' failures are only logged.
  bool essentialFailed = false;
  NTSTATUS result = RegisterSubdevices(deviceObject, irp, resourceList, &essentialFailed);
  if (essentialFailed) return result;

  // The ASIO device goes with the first card.
  CreateAsioDevice();

  // The card's mixer device.
  CreateMixer();

  // The watchdog.
  m_WatchdogSuspendCount = 0;
  LARGE_INTEGER due;
  due.QuadPart = VORN_WATCHDOG_PERIOD;
  KeSetTimer(&m_WatchdogTimer, due, &m_WatchdogDpc);

  // Registered: requests can find the card from here on.
  SetTableEntry(this);

  LogEvent(VORN_EVENT_STARTED, 0, nullptr);
  return result;
}

NTSTATUS CVornAdapter::OpenHalAdapter(PDEVICE_OBJECT deviceObject) {
  // The services table: the OS services in slot order, this card's context, the test mode.
  m_OsContext.DeviceObject = deviceObject;
  m_OsContext.ResourceList = m_ResourceList;
  m_OsContext.WaveDeviceCount = m_WaveDeviceCount;
  m_OsContext.DeviceMode = m_DeviceMode;
  m_OsContext.FixedMode = m_FixedMode;
  m_OsContext.PayloadCode = m_PayloadCode;
  VornFillOsServices(&m_Services, &m_OsContext, m_TestMode);

  bool allocated = false;
  bool exception = false;
  HalStatus hs = HAL_SUCCESS;
  vorn::kernel::TryExcept(
      [&] {
        PVOID memory = ExAllocatePoolZero(NonPagedPoolNx, sizeof(CHalAdapter), VORN_POOL_TAG);
        if (!memory) return;
        allocated = true;
        m_HalAdapter = new (memory) CHalAdapter(&m_Services, m_AdapterNumber);
        hs = m_HalAdapter->Open(false);
      },
      [&](NTSTATUS) { exception = true; });

  if (exception) {
    LogEvent(VORN_EVENT_HAL_EXCEPTION, 0, nullptr);
    return STATUS_NO_MEMORY;
  }
  if (!allocated) {
    LogEvent(VORN_EVENT_CREATE_FAILED, 0, nullptr);
    WriteFailReason(u"Unable to Create New Vorn Adapter!");
    return STATUS_NO_MEMORY;
  }

  struct Outcome {
    ULONG event;
    PCWSTR reason;
    NTSTATUS status;
  };
  Outcome outcome;
  switch (hs) {
    case HAL_SUCCESS:
      return STATUS_SUCCESS;
    case HAL_PCI_CONFIG_FAILED:
      outcome = {VORN_EVENT_NOT_FOUND, u"Unable to find a Vorn Adapter!", STATUS_DEVICE_DOES_NOT_EXIST};
      break;
    case HAL_MAP_FAILED:
      outcome = {VORN_EVENT_MAP_FAILED, u"Unable to map Vorn Adapter!", STATUS_DEVICE_CONFIGURATION_ERROR};
      break;
    case HAL_MEMORY_TEST_FAILED:
      outcome = {VORN_EVENT_BAD_RAM, u"The Vorn Adapter has Bad Adapter RAM!", STATUS_ADAPTER_HARDWARE_ERROR};
      break;
    case HAL_NO_FEATURE:
      outcome = {VORN_EVENT_WRONG_FIRMWARE, u"The Vorn Adapter has the incorrect firmware!",
                 STATUS_DEVICE_CONFIGURATION_ERROR};
      break;
    case HAL_BAD_ADDRESS:
      outcome = {VORN_EVENT_INVALID_ADDRESS, u"The Vorn Adapter was assigned an invalid address!",
                 STATUS_ADAPTER_HARDWARE_ERROR};
      break;
    default:
      outcome = {VORN_EVENT_OPEN_FAILED, u"Unable to Open Vorn Adapter!", STATUS_ADAPTER_HARDWARE_ERROR};
      break;
  }
  LogEvent(outcome.event, outcome.event == VORN_EVENT_OPEN_FAILED ? hs : 0, nullptr);
  WriteFailReason(outcome.reason);
  return outcome.status;
}

void CVornAdapter::CreateAsioDevice() {
  // One driver-wide lock around the ASIO device's creation and deletion, so that cards starting
  // and stopping together create it once and delete it once.
  VornDriverLock lock;
  VornDriverStatus& driver = VornDriverState();
  if (driver.AsioUsers++ == 0) {
    NTSTATUS status = CVornAsio::CreateDevice(GetDriverObject());
    if (!NT_SUCCESS(status)) LogEvent(VORN_EVENT_DEVICE_FAILED, 0, u"\\Device\\PxAsio");
  }
  m_AsioUser = true;
}

void CVornAdapter::CreateMixer() {
  bool exception = false;
  PVOID memory = nullptr;
  vorn::kernel::TryExcept(
      [&] {
        memory = ExAllocatePoolZero(NonPagedPoolNx, sizeof(CVornMixer), VORN_POOL_TAG);
        if (!memory) {
          LogEvent(VORN_EVENT_DEVICE_FAILED, 0, u"CVornMixer");
          return;
        }
        m_Mixer = new (memory) CVornMixer(this);
      },
      [&](NTSTATUS) { exception = true; });
  if (exception) {
    if (!m_Mixer && memory) ExFreePoolWithTag(memory, VORN_POOL_TAG);
    LogEvent(VORN_EVENT_DEVICE_FAILED, 0, u"CVornMixer");
    WriteFailReason(u"CVornAdapter::Init CVornMixer Exception Handler Failed!");
  }
}

void CVornAdapter::SetTableEntry(CVornAdapter* adapter) {
  VornDriverStatus& driver = VornDriverState();
  KIRQL irql;
  KeAcquireSpinLock(&driver.TableLock, &irql);
  driver.Adapters[m_AdapterNumber] = adapter;
  KeReleaseSpinLock(&driver.TableLock, irql);
  if (adapter) InterlockedIncrement(&driver.AdapterCount);
  else InterlockedDecrement(&driver.AdapterCount);
  m_Registered = adapter != nullptr;
}

// ---- Adapter number ----------------------------------------------------------------------------

NTSTATUS CVornAdapter::ClaimAdapterNumber(PUCHAR adapterNumber) {
  // The configuration word, from the register window mapped for the moment.
  ULONG word = HAL_NO_CONFIG_WORD;
  PCM_PARTIAL_RESOURCE_DESCRIPTOR memory =
      m_ResourceList ? m_ResourceList->FindTranslatedEntry(CmResourceTypeMemory, 0) : nullptr;
  if (memory) {
    PVOID window = MmMapIoSpace(memory->u.Memory.Start, memory->u.Memory.Length, MmNonCached);
    if (window) {
      CHalAdapter::ReadConfigWord(static_cast<volatile ULONG*>(window), &word);
      MmUnmapIoSpace(window, memory->u.Memory.Length);
    }
  }

  // Preferred number and wave device count.
  ULONG preferred = *adapterNumber;
  ULONG deviceCount = 16;
  if (word == HAL_NO_CONFIG_WORD) {
    ULONG setting = 16;
    ReadSettingsDword(u"DeviceCount", &setting);
    deviceCount = setting & 0xFF;
    m_DeviceMode = m_FixedMode = m_PayloadCode = 0;
  } else {
    UCHAR wanted, count, deviceMode, fixedMode, payloadCode;
    CHalAdapter::UnpackConfigWord(word, &wanted, &count, &deviceMode, &fixedMode, &payloadCode);
    if (wanted <= 7) preferred = wanted;
    deviceCount = count;
    m_DeviceMode = deviceMode;
    m_FixedMode = fixedMode;
    m_PayloadCode = payloadCode;
  }

  // Normalised device count.
  switch (deviceCount) {
    case 2: case 4: case 8: case 24: case 32: break;
    default: deviceCount = 16; break;
  }
  if (m_TestMode) deviceCount = 32;
  m_WaveDeviceCount = static_cast<UCHAR>(deviceCount);

  // The preferred number when free, else the lowest free one.
  ULONG taken = VORN_MAX_ADAPTERS;
  if (preferred < VORN_MAX_ADAPTERS && TryClaimNumber(preferred)) {
    taken = preferred;
  } else {
    for (ULONG n = 0; n < VORN_MAX_ADAPTERS; ++n) {
      if (TryClaimNumber(n)) {
        taken = n;
        break;
      }
    }
  }

  // Eight cards already hold every number.
  if (taken == VORN_MAX_ADAPTERS) return STATUS_INSUFFICIENT_RESOURCES;
  *adapterNumber = static_cast<UCHAR>(taken);
  m_NumberClaimed = true;
  return STATUS_SUCCESS;
}

// ---- Driver-wide adapter table -----------------------------------------------------------------

CVornAdapter* CVornAdapter::ReferenceAdapter(ULONG number) {
  if (number >= VORN_MAX_ADAPTERS) return nullptr;
  VornDriverStatus& driver = VornDriverState();
  KIRQL irql;
  KeAcquireSpinLock(&driver.TableLock, &irql);
  CVornAdapter* adapter = driver.Adapters[number];
  if (adapter) InterlockedIncrement(&adapter->m_References);
  KeReleaseSpinLock(&driver.TableLock, irql);
  return adapter;
}

void CVornAdapter::ReleaseReference() {
  if (InterlockedDecrement(&m_References) == 0) KeSetEvent(&m_ReferencesGone, 0, FALSE);
}

CHalAdapter* CVornAdapter::LookupHalAdapter(ULONG number) {
  if (number >= VORN_MAX_ADAPTERS) return nullptr;
  VornDriverStatus& driver = VornDriverState();
  KIRQL irql;
  KeAcquireSpinLock(&driver.TableLock, &irql);
  CVornAdapter* adapter = driver.Adapters[number];
  CHalAdapter* hal = adapter ? adapter->m_HalAdapter : nullptr;
  KeReleaseSpinLock(&driver.TableLock, irql);
  return hal;
}

LONG CVornAdapter::GetAdapterCount() {
  return InterlockedCompareExchange(&VornDriverState().AdapterCount, 0, 0);
}

// ---- Teardown ----------------------------------------------------------------------------------

void CVornAdapter::Teardown() {
  if (m_Signature != VORN_SIGNATURE_ADAPTER) {
    WriteFailReason(u"CVornAdapter::~CVornAdapter Signature not valid!");
    return;
  }
  VornDriverStatus& driver = VornDriverState();

  // Off the table first, so that no request finds the card any more, and wait for the requests
  // that found it before.
  if (m_Registered) SetTableEntry(nullptr);
  for (;;) {
    KeClearEvent(&m_ReferencesGone);
    if (InterlockedCompareExchange(&m_References, 0, 0) == 0) break;
    KeWaitForSingleObject(&m_ReferencesGone, Executive, KernelMode, FALSE, nullptr);
  }

  // The ASIO session lets go of the card first: its devices stop, its claims and memory go, and
  // the session's requests naming it fail from now on.
  if (m_AsioUser) CVornAsio::ReleaseAdapter(this);

  // Interrupts off and disconnected, the watchdog cancelled, then no DPC of this card is queued
  // or running, and none re-arms the watchdog.
  {
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    m_Stopping = true;
    KeReleaseSpinLock(&m_SpinLock, irql);
  }
  DisconnectInterrupt();
  KeCancelTimer(&m_WatchdogTimer);
  KeFlushQueuedDpcs();

  // The mixer saves its state through the HAL, which is still open.
  if (m_Mixer) {
    PoolDelete(m_Mixer);
    m_Mixer = nullptr;
  }

  if (m_AsioUser) {
    VornDriverLock lock;
    if (--driver.AsioUsers == 0) CVornAsio::DeleteDevice();
    m_AsioUser = false;
  }

  if (m_InterruptSync) {
    m_InterruptSync->Release();
    m_InterruptSync = nullptr;
  }

  if (m_HalAdapter) {
    SetHalUsable(false);
    m_HalAdapter->Close(false);
    PoolDelete(m_HalAdapter);
    m_HalAdapter = nullptr;
  }

  // The number is free again only once the card's HAL is gone.
  if (m_NumberClaimed) {
    InterlockedAnd16(&driver.ClaimedNumbers, static_cast<SHORT>(~(1u << m_AdapterNumber)));
    m_NumberClaimed = false;
  }

  SetWavePortInterface(nullptr);
  if (m_ResourceList) {
    m_ResourceList->Release();
    m_ResourceList = nullptr;
  }
  m_Signature = 0;
}
