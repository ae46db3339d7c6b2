// CVornAdapter: interrupt service routine, interrupt DPC, the 250 ms watchdog and power states.
// The exclusion rule these follow is written down in VornAdapter.h.
#include "VornAdapter.h"
#include "VornAsio.h"
#include "VornMixer.h"

namespace {

void EnableHalInterrupts(CHalAdapter* hal) { hal->EnableInterrupts(); }
void DisableHalInterrupts(CHalAdapter* hal) { hal->DisableInterrupts(); }

LARGE_INTEGER WatchdogDue() {
  LARGE_INTEGER due;
  due.QuadPart = VORN_WATCHDOG_PERIOD;
  return due;
}

}  // namespace

// ---- Interrupt -----------------------------------------------------------------------------------

NTSTATUS CVornAdapter::ConnectInterrupt(PRESOURCELIST resourceList) {
  PINTERRUPTSYNC sync = nullptr;
  NTSTATUS status = PcNewInterruptSync(&sync, nullptr, resourceList, 0, InterruptSyncModeNormal);
  if (!NT_SUCCESS(status) || !sync) {
    if (sync) sync->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_InterruptSync = sync;
  status = sync->RegisterServiceRoutine(InterruptServiceRoutine, this, FALSE);
  if (!NT_SUCCESS(status)) return status;
  // The DPC is ready before the first interrupt can arrive.
  m_PendingInterrupts = 0;
  m_DpcQueued = 0;
  KeInitializeDpc(&m_InterruptDpc, InterruptDpc, this);
  status = sync->Connect();
  if (!NT_SUCCESS(status)) return status;
  m_InterruptConnected = true;
  SynchronizeWithInterrupt(EnableHalInterrupts);
  return STATUS_SUCCESS;
}

NTSTATUS CVornAdapter::InterruptServiceRoutine(PINTERRUPTSYNC, PVOID context) {
  CVornAdapter* adapter = static_cast<CVornAdapter*>(context);
  CHalAdapter* hal = adapter->m_HalAdapter;
  if (!hal) return STATUS_UNSUCCESSFUL;
  switch (hal->HandleInterrupt()) {
    case HAL_SUCCESS:  // an entry was queued for the deferred pass
      adapter->m_PendingInterrupts++;
      break;
    case HAL_HANDLED:  // the card's, handled in place (or folded into the newest entry of a full ring)
    case HAL_BAD_ARGUMENT:  // the ring is full
      // Entries may still wait in the ring (left over from before the interrupt was last taken
      // away, or a full ring): a DPC on its way drains them.
      break;
    default:  // not this card's, closed, gone or disabled
      return STATUS_UNSUCCESSFUL;
  }
  if (!adapter->m_DpcQueued) {
    adapter->m_DpcQueued = 1;
    KeInsertQueueDpc(&adapter->m_InterruptDpc, nullptr, nullptr);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CVornAdapter::DecrementPending(PINTERRUPTSYNC, PVOID context) {
  CVornAdapter* adapter = static_cast<CVornAdapter*>(context);
  if (--adapter->m_PendingInterrupts > 0) return STATUS_UNSUCCESSFUL;  // go on
  adapter->m_PendingInterrupts = 0;
  adapter->m_DpcQueued = 0;
  return STATUS_SUCCESS;
}

void CVornAdapter::InterruptDpc(PKDPC, PVOID context, PVOID, PVOID) {
  CVornAdapter* adapter = static_cast<CVornAdapter*>(context);
  InterlockedIncrement(&adapter->m_InterruptDpcs);
  // Each pass drains the ring, one entry at a time under the HAL lock, until it is empty (so that
  // entries left behind while the interrupt was taken away are not stranded); the count and the
  // queued flag change under the interrupt spin lock, so an interrupt arriving meanwhile either
  // adds a pass to this DPC or, once the flag is clear, queues the next one.
  do {
    for (;;) {
      KeAcquireSpinLockAtDpcLevel(&adapter->m_SpinLock);
      bool serviced = adapter->m_HalUsable && adapter->m_HalAdapter->ServiceInterrupts() == HAL_SUCCESS;
      KeReleaseSpinLockFromDpcLevel(&adapter->m_SpinLock);
      if (!serviced) break;
      InterlockedIncrement(&adapter->m_EntriesServiced);
    }
  } while (adapter->m_InterruptSync->CallSynchronizedRoutine(DecrementPending, adapter) != STATUS_SUCCESS);
}

// ---- Watchdog ------------------------------------------------------------------------------------

void CVornAdapter::WatchdogDpc(PKDPC, PVOID context, PVOID, PVOID) {
  CVornAdapter* adapter = static_cast<CVornAdapter*>(context);
  KeAcquireSpinLockAtDpcLevel(&adapter->m_SpinLock);
  CHalAdapter* hal = adapter->m_HalAdapter;
  // Runs the HAL's periodic task and re-arms only while powered, open and not suspended; a
  // periodic failure (the card gone) stops the watchdog until something re-arms it.
  bool rearm = !adapter->m_Stopping && adapter->m_DevicePowerState == PowerDeviceD0 && adapter->m_HalUsable &&
               hal && hal->IsOpen() && InterlockedCompareExchange(&adapter->m_WatchdogSuspendCount, 0, 0) == 0;
  if (rearm) {
    InterlockedIncrement(&adapter->m_WatchdogTicks);
    rearm = hal->Periodic() == HAL_SUCCESS;
  }
  if (rearm) KeSetTimer(&adapter->m_WatchdogTimer, WatchdogDue(), &adapter->m_WatchdogDpc);
  KeReleaseSpinLockFromDpcLevel(&adapter->m_SpinLock);
}

CVornAdapter::Statistics CVornAdapter::GetStatistics() const {
  auto read = [](const volatile LONG* p) { return InterlockedCompareExchange(const_cast<volatile LONG*>(p), 0, 0); };
  return Statistics{read(&m_InterruptDpcs), read(&m_EntriesServiced), read(&m_WatchdogTicks)};
}

void CVornAdapter::SuspendWatchdog() {
  if (InterlockedIncrement(&m_WatchdogSuspendCount) == 1) KeCancelTimer(&m_WatchdogTimer);
}

void CVornAdapter::ResumeWatchdog() {
  if (InterlockedDecrement(&m_WatchdogSuspendCount) != 0) return;
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  if (!m_Stopping) KeSetTimer(&m_WatchdogTimer, WatchdogDue(), &m_WatchdogDpc);
  KeReleaseSpinLock(&m_SpinLock, irql);
}

void CVornAdapter::ArmWatchdog() {
  if (InterlockedCompareExchange(&m_WatchdogSuspendCount, 0, 0) != 0) return;
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  if (!m_Stopping) KeSetTimer(&m_WatchdogTimer, WatchdogDue(), &m_WatchdogDpc);
  KeReleaseSpinLock(&m_SpinLock, irql);
}

// ---- Power ---------------------------------------------------------------------------------------

// Takes the interrupt away: the card stops interrupting, the DPCs already queued run out, then
// the routine is disconnected (no DPC is left to use the sync object while it disconnects, and no
// card asserts a line nobody serves).
void CVornAdapter::DisconnectInterrupt() {
  if (!m_InterruptSync || !m_InterruptConnected) return;
  if (m_HalAdapter && m_HalAdapter->IsOpen()) SynchronizeWithInterrupt(DisableHalInterrupts);
  KeFlushQueuedDpcs();
  m_InterruptSync->Disconnect();
  m_InterruptConnected = false;
}

// Leaving the working state: the interrupt off and disconnected, the watchdog cancelled, the
// DPCs flushed, then the HAL closed once no request is inside it.
void CVornAdapter::CloseHalForPower() {
  DisconnectInterrupt();
  KeCancelTimer(&m_WatchdogTimer);
  KeFlushQueuedDpcs();
  if (!m_HalAdapter) return;
  KIRQL irql;
  KeAcquireSpinLock(&m_SpinLock, &irql);
  bool open = m_HalUsable;
  KeReleaseSpinLock(&m_SpinLock, irql);
  if (!open) return;
  SetHalUsable(false);
  m_HalAdapter->DisableInterrupts();
  m_HalAdapter->Close(true);
}

NTSTATUS CVornAdapter::ReopenHalForPower() {
  if (!m_HalAdapter) return STATUS_NO_SUCH_DEVICE;
  if (m_HalAdapter->Open(true) != HAL_SUCCESS) return STATUS_ADAPTER_HARDWARE_ERROR;
  SetHalUsable(true);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CVornAdapter::PowerChangeState(POWER_STATE newState) {
  const DEVICE_POWER_STATE to = newState.DeviceState;
  const DEVICE_POWER_STATE from = GetDevicePowerState();
  if (to == from || to < PowerDeviceD0 || to > PowerDeviceD3) return;

  auto storeState = [this](DEVICE_POWER_STATE state) {
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    m_DevicePowerState = state;
    KeReleaseSpinLock(&m_SpinLock, irql);
  };

  if (to == PowerDeviceD2 || to == PowerDeviceD3) {
    // The watchdog sees the new state at once and stops.
    storeState(to);
    if (m_Mixer) m_Mixer->SetPowerState(to);  // saves the mixer state while the HAL is open
    CloseHalForPower();
    return;
  }

  if (to == PowerDeviceD1) {
    // The HAL stays open; only the interrupt goes (and the card stops raising it meanwhile).
    DisconnectInterrupt();
    storeState(to);
    return;
  }

  // Back to D0.
  bool working = true;
  if (from == PowerDeviceD2 || from == PowerDeviceD3) {
    working = NT_SUCCESS(ReopenHalForPower());
    if (working && m_Mixer) m_Mixer->SetPowerState(PowerDeviceD0);  // restores the mixer state
  }
  if (m_InterruptSync && !m_InterruptConnected && NT_SUCCESS(m_InterruptSync->Connect())) {
    m_InterruptConnected = true;
  }
  storeState(PowerDeviceD0);
  if (!working) return;  // a failed re-open leaves the card without interrupts and watchdog
  SynchronizeWithInterrupt(EnableHalInterrupts);
  ArmWatchdog();
}

STDMETHODIMP_(NTSTATUS) CVornAdapter::QueryPowerChangeState(POWER_STATE newState) {
  switch (newState.DeviceState) {
    case PowerDeviceD0:
    case PowerDeviceD1:
      return STATUS_SUCCESS;
    case PowerDeviceD2:
    case PowerDeviceD3: {
      // Every gathered card paces the ASIO buffer switch: none may sleep while it runs.
      CVornAsio* asio = CVornAsio::GetInstance();
      return asio && CVornAsio::IsStarted(asio) && CVornAsio::IsGathered(asio, this) ? STATUS_DEVICE_BUSY
                                                                                      : STATUS_SUCCESS;
    }
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

STDMETHODIMP_(NTSTATUS) CVornAdapter::QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) {
  UNREFERENCED_PARAMETER(capabilities);
  return STATUS_SUCCESS;
}
