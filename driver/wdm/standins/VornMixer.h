// Stand-in for the card's mixer control device object (CVornMixer), until the mixer-device issue
// replaces it: the adapter creates and destroys it and tells it the card's power state; requests
// through it follow the adapter's exclusion rule and are refused outside D0.
#pragma once

#include <platform/ntkernel.h>

class CVornAdapter;

class CVornMixer {
 public:
  explicit CVornMixer(CVornAdapter* adapter);
  ~CVornMixer();
  CVornMixer(const CVornMixer&) = delete;
  CVornMixer& operator=(const CVornMixer&) = delete;

  // D0 restores the mixer state, D2/D3 save it (the state issue fills both in); D1 only stores.
  void SetPowerState(DEVICE_POWER_STATE state);
  DEVICE_POWER_STATE GetPowerState() const;

  // One control of the card, as the get and set control requests reach it:
  // STATUS_POWER_STATE_INVALID outside D0, STATUS_INVALID_PARAMETER for a HAL refusal.
  NTSTATUS GetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, PULONG value);
  NTSTATUS SetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, ULONG value);

  // How often the state was saved and restored (power transitions, construction, destruction).
  LONG SaveCount() const;
  LONG RestoreCount() const;

 private:
  CVornAdapter* m_Adapter;
  volatile LONG m_PowerState;
  volatile LONG m_Saves = 0;
  volatile LONG m_Restores = 0;
};
