// CVornAdapter: the driver's object for one card. It owns the card's HAL adapter, hands the HAL the
// operating-system services, registers the card's subdevices and interrupt, creates the card's
// mixer device (and, with the first card, the ASIO device), runs the interrupt DPC and the 250 ms
// watchdog, and follows the card through its power states. The miniports, the control devices
// and the OS services reach the card through it.
//
// Exclusion rule for HAL state
// ----------------------------
// The HAL takes no locks; its callers provide exclusion. For one card:
//  1. Everything that calls into the card's CHalAdapter (or any of its sub-objects) outside the
//     interrupt service routine holds the adapter's HAL lock while it does so: request threads
//     (control devices, miniports, streams: CVornHalLock or AcquireHal/ReleaseHal), the interrupt
//     DPC around each CHalAdapter::ServiceInterrupts, the watchdog DPC around
//     CHalAdapter::Periodic. The HAL lock is a spin lock (the DPCs cannot wait), so its holder
//     runs at DISPATCH_LEVEL: it must not wait on dispatcher objects or touch the registry.
//  2. AcquireHal refuses (STATUS_POWER_STATE_INVALID) while the HAL is closed for a power
//     transition or for teardown. The power path clears that state under the lock, so once it
//     has it no request, DPC or watchdog is inside the HAL, and none enters until it reopens.
//  3. The interrupt service routine calls only CHalAdapter::HandleInterrupt, which writes the
//     interrupt ring's write side. What it reads of the adapter (open, gone, interrupts enabled)
//     changes only while the interrupt is disconnected, or with both the HAL lock and the
//     interrupt spin lock held (EnableInterrupts/DisableInterrupts go through
//     SynchronizeWithInterrupt). The interrupt is disconnected only after the card's interrupts
//     are disabled and the DPCs already queued have run out, so no DPC uses the sync object while
//     it disconnects. (The one exception: the gone flag, which HandleInterrupt sets when the card
//     has been removed, is a plain byte that any context may read.)
//  4. Lock order: mixer mutex, then HAL lock, then the interrupt spin lock; stream and ASIO spin
//     locks come after the HAL lock (the HAL calls their device callbacks with it held), so code
//     holding one of them never takes the HAL lock.
// The pending-interrupt count and the DPC-queued flag are touched only under the interrupt spin
// lock (service routine and DecrementPending). scripts/tsan-stress runs requests, interrupts, the
// watchdog and power transitions at one card at once under ThreadSanitizer.
#pragma once

#include <platform/ntkernel.h>
#include <platform/portcls.h>

#include "HalAdapter.h"
#include "VornOsServices.h"

class CVornMixer;

// {77481FA0-1EF2-11D2-883A-0080C765647D}
extern const GUID IID_IAdapterCommon;
// {80EF6667-E8B1-4252-AB09-8F6D5EBBD19F}: kept from the Wave1 port, used nowhere else.
extern const GUID IID_VornWavePortInterface;

// The adapter-common interface, in slot order after IUnknown.
struct IAdapterCommon : public IUnknown {
  STDMETHOD(Init)(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList) PURE;
  STDMETHOD_(void, SetTopologyMiniport)(PUNKNOWN miniport) PURE;
  STDMETHOD_(PUNKNOWN, GetTopologyMiniport)() PURE;
};
typedef IAdapterCommon* PADAPTERCOMMON;

constexpr ULONG VORN_MAX_ADAPTERS = 8;
constexpr ULONG VORN_SIGNATURE_ADAPTER = 0x51616470;  // 'Qadp'
constexpr ULONG VORN_POOL_TAG = 0x564F524E;           // 'VORN'
constexpr ULONG VORN_PORTCLS_TAG = 0x50634372;        // 'PcCr'
constexpr LONGLONG VORN_WATCHDOG_PERIOD = -2500000;   // 250 ms, relative, in 100 ns units

class CVornAdapter : public IAdapterCommon, public IAdapterPowerManagement, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CVornAdapter(PUNKNOWN outer);
  ~CVornAdapter();

  // ---- IAdapterCommon ----
  NTSTATUS Init(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList) override;
  void SetTopologyMiniport(PUNKNOWN miniport) override { m_TopologyMiniport = miniport; }
  PUNKNOWN GetTopologyMiniport() override { return m_TopologyMiniport; }

  // ---- IAdapterPowerManagement ----
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE newState) override;
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE newState) override;
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) override;

  // ---- Accessors for the miniports, the control devices and the OS services ----
  CHalAdapter* GetHalAdapter() const { return m_HalAdapter; }
  ULONG GetAdapterNumber() const;
  PDEVICE_OBJECT GetDeviceObject() const { return m_DeviceObject; }
  PDRIVER_OBJECT GetDriverObject() const;
  CVornMixer* GetMixer() const { return m_Mixer; }
  LONG GetWaveSubdeviceIndex() const { return m_WaveSubdeviceIndex; }
  DEVICE_POWER_STATE GetDevicePowerState() const;
  ULONG GetTestMode() const { return m_TestMode; }
  // The wave-device count of the configuration word ClaimAdapterNumber took (the HAL gets the
  // word's fields through MapResources).
  UCHAR GetWaveDeviceCount() const { return m_WaveDeviceCount; }

  NTSTATUS GetDev1Channels(PULONG channels);
  NTSTATUS SetDev1Channels(ULONG channels);
  void SetWavePortInterface(PUNKNOWN portInterface);

  // The adapter object behind an IAdapterCommon (a miniport's Init gets one), or null when the
  // interface is not a valid CVornAdapter.
  static CVornAdapter* FromAdapterCommon(IAdapterCommon* common);

  // ---- Adapter number (driver-wide) ----
  NTSTATUS ClaimAdapterNumber(PUCHAR adapterNumber);

  // ---- HAL lock (the exclusion rule above) ----
  // Takes the HAL lock; fails with STATUS_POWER_STATE_INVALID, without the lock, while the HAL is
  // closed (power transition, failed re-open, teardown).
  NTSTATUS AcquireHal(PKIRQL oldIrql);
  void ReleaseHal(KIRQL oldIrql);
  // Runs routine(hal) under the HAL lock and, while the interrupt is connected, the interrupt spin
  // lock. For the HAL operations that change what the service routine reads.
  void SynchronizeWithInterrupt(void (*routine)(CHalAdapter* hal));

  // ---- Interrupt, DPC, watchdog ----
  static NTSTATUS InterruptServiceRoutine(PINTERRUPTSYNC interruptSync, PVOID context);
  static void InterruptDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
  static NTSTATUS DecrementPending(PINTERRUPTSYNC interruptSync, PVOID context);
  static void WatchdogDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
  void SuspendWatchdog();
  void ResumeWatchdog();
  LONG GetWatchdogSuspendCount() const { return m_WatchdogSuspendCount; }

  // What the interrupt DPC and the watchdog have done since the card started.
  struct Statistics {
    LONG InterruptDpcs;    // interrupt DPC runs
    LONG EntriesServiced;  // ring entries the DPC dispatched
    LONG WatchdogTicks;    // watchdog DPC runs that ran the periodic task
  };
  Statistics GetStatistics() const;

  // ---- Registry options, event log, fail reason ----
  void ReadServiceDword(PCWSTR valueName, PULONG value);
  void ReadSettingsDword(PCWSTR valueName, PULONG value);
  void WriteFailReason(PCWSTR text);
  void LogEvent(ULONG eventId, ULONG argument, PCWSTR insertion);

  // ---- Driver-wide adapter table ----
  // The registered adapter of that number, referenced against teardown (release it with
  // ReleaseReference), or null for a number that names no started card.
  static CVornAdapter* ReferenceAdapter(ULONG number);
  void ReleaseReference();
  // The HAL adapter of a registered card, or null. Reads the table under its lock; the pointer is
  // used by the HAL's sync start only, which reaches only cards with armed wave devices (a card
  // being torn down has none: its streams are gone before its last reference).
  static CHalAdapter* LookupHalAdapter(ULONG number);
  static LONG GetAdapterCount();

 private:
  NTSTATUS OpenHalAdapter(PDEVICE_OBJECT deviceObject);
  NTSTATUS InstallTopology(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList, PUNKNOWN* topologyPort,
                           bool* essentialFailed);
  ULONG WaveSubdeviceCount();
  void ConnectFirstWaveSubdevice(PDEVICE_OBJECT deviceObject, PUNKNOWN port, PUNKNOWN topologyPort);
  NTSTATUS InstallWaveSubdevices(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList,
                                 PUNKNOWN topologyPort, bool* essentialFailed);
  void InstallMidi(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList);
  NTSTATUS RegisterSubdevices(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList,
                              bool* essentialFailed);
  NTSTATUS ConnectInterrupt(PRESOURCELIST resourceList);
  void CreateAsioDevice();
  void CreateMixer();
  void ArmWatchdog();
  // Enters this adapter in the driver-wide table (registered) or clears its entry.
  void SetTableEntry(CVornAdapter* adapter);
  void Teardown();
  void DisconnectInterrupt();
  void CloseHalForPower();
  NTSTATUS ReopenHalForPower();
  void SetHalUsable(bool usable);

  ULONG m_Signature = 0;
  PUNKNOWN m_WavePortInterface = nullptr;
  PRESOURCELIST m_ResourceList = nullptr;
  CHalAdapter* m_HalAdapter = nullptr;
  PINTERRUPTSYNC m_InterruptSync = nullptr;
  PDEVICE_OBJECT m_DeviceObject = nullptr;
  DEVICE_POWER_STATE m_DevicePowerState = PowerDeviceUnspecified;
  PUNKNOWN m_TopologyMiniport = nullptr;
  UCHAR m_AdapterNumber = 0;
  UCHAR m_WaveDeviceCount = 16;
  UCHAR m_DeviceMode = 0;
  UCHAR m_FixedMode = 0;
  UCHAR m_PayloadCode = 0;
  ULONG m_TestMode = 0;
  KSPIN_LOCK m_SpinLock = 0;  // the adapter spin lock, also the HAL lock
  KTIMER m_WatchdogTimer = {};
  KDPC m_WatchdogDpc = {};
  volatile LONG m_WatchdogSuspendCount = 0;
  CVornMixer* m_Mixer = nullptr;
  LONG m_WaveSubdeviceIndex = 0;
  LONG m_PendingInterrupts = 0;
  UCHAR m_DpcQueued = 0;
  KDPC m_InterruptDpc = {};

  // State of this implementation beyond the members above.
  bool m_NumberClaimed = false;
  bool m_Registered = false;
  bool m_AsioUser = false;         // counted among the ASIO device's users
  bool m_WatchdogInitialised = false;
  bool m_InterruptConnected = false;
  bool m_HalUsable = false;        // guarded by m_SpinLock
  bool m_Stopping = false;         // guarded by m_SpinLock: teardown has begun, nothing re-arms
  volatile LONG m_References = 0;  // ReferenceAdapter holders
  KEVENT m_ReferencesGone = {};
  HalOsServices m_Services = {};
  VornOsContext m_OsContext = {};  // the services' context
  volatile LONG m_InterruptDpcs = 0;
  volatile LONG m_EntriesServiced = 0;
  volatile LONG m_WatchdogTicks = 0;
};

// The HAL lock as a scope: Acquired() tells whether the HAL may be used.
class CVornHalLock {
 public:
  explicit CVornHalLock(CVornAdapter* adapter) : m_Adapter(adapter) {
    m_Status = adapter ? adapter->AcquireHal(&m_OldIrql) : STATUS_NO_SUCH_DEVICE;
  }
  ~CVornHalLock() {
    if (NT_SUCCESS(m_Status)) m_Adapter->ReleaseHal(m_OldIrql);
  }
  CVornHalLock(const CVornHalLock&) = delete;
  CVornHalLock& operator=(const CVornHalLock&) = delete;
  bool Acquired() const { return NT_SUCCESS(m_Status); }
  NTSTATUS Status() const { return m_Status; }

 private:
  CVornAdapter* m_Adapter;
  KIRQL m_OldIrql = PASSIVE_LEVEL;
  NTSTATUS m_Status;
};

// A wave stream's locks as a scope: the HAL lock, then the stream's own spin lock (the order the
// interrupt DPC takes them in). The stream's lock is held only while the HAL lock is.
class CVornStreamLocks {
 public:
  CVornStreamLocks(CVornAdapter* adapter, PKSPIN_LOCK lock) : m_Hal(adapter), m_Lock(lock) {
    if (m_Hal.Acquired()) KeAcquireSpinLockAtDpcLevel(m_Lock);
  }
  ~CVornStreamLocks() {
    if (m_Hal.Acquired()) KeReleaseSpinLockFromDpcLevel(m_Lock);
  }
  CVornStreamLocks(const CVornStreamLocks&) = delete;
  CVornStreamLocks& operator=(const CVornStreamLocks&) = delete;
  bool Acquired() const { return m_Hal.Acquired(); }
  NTSTATUS Status() const { return m_Hal.Status(); }

 private:
  CVornHalLock m_Hal;
  PKSPIN_LOCK m_Lock;
};

// Creator of the adapter object (StartDevice uses it).
NTSTATUS NewAdapterCommon(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);
