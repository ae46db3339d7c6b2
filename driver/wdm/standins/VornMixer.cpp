// Stand-in for CVornMixer.
#include "VornMixer.h"

#include "VornAdapter.h"

// Starts as unspecified and moves to D0 once the restore is counted, so a new object has one
// restore and no save.
CVornMixer::CVornMixer(CVornAdapter* adapter) : m_Adapter(adapter), m_PowerState(PowerDeviceUnspecified) {
  InterlockedIncrement(&m_Restores);  // the state of scene 0 is restored at construction
  InterlockedExchange(&m_PowerState, PowerDeviceD0);
}

CVornMixer::~CVornMixer() { InterlockedIncrement(&m_Saves); }

// Counts per call, not per change: D3 and then D0 after construction give one save and two
// restores, and the destructor adds a second save.
void CVornMixer::SetPowerState(DEVICE_POWER_STATE state) {
  InterlockedExchange(&m_PowerState, state);
  if (state == PowerDeviceD0) InterlockedIncrement(&m_Restores);
  if (state == PowerDeviceD2 || state == PowerDeviceD3) InterlockedIncrement(&m_Saves);
}

DEVICE_POWER_STATE CVornMixer::GetPowerState() const {
  return static_cast<DEVICE_POWER_STATE>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_PowerState), 0, 0));
}

LONG CVornMixer::SaveCount() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_Saves), 0, 0); }
LONG CVornMixer::RestoreCount() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_Restores), 0, 0);
}

// The power state is checked before the lock is taken, and the HAL adapter is touched only once
// the lock is acquired. Both early returns leave *value unwritten; a HAL refusal comes after it
// was zeroed.
NTSTATUS CVornMixer::GetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, PULONG value) {
  if (GetPowerState() != PowerDeviceD0) return STATUS_POWER_STATE_INVALID;
  CVornHalLock lock(m_Adapter);
  if (!lock.Acquired()) return lock.Status();
  *value = 0;
  HalStatus hs = m_Adapter->GetHalAdapter()->GetMixer()->GetControl(destination, source, control, channel, value,
                                                                     sizeof(*value));
  return hs == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CVornMixer::SetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, ULONG value) {
  if (GetPowerState() != PowerDeviceD0) return STATUS_POWER_STATE_INVALID;
  CVornHalLock lock(m_Adapter);
  if (!lock.Acquired()) return lock.Status();
  // Every HAL status other than success becomes the same invalid-parameter status.
  HalStatus hs = m_Adapter->GetHalAdapter()->GetMixer()->SetControl(destination, source, control, channel, value);
  return hs == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
