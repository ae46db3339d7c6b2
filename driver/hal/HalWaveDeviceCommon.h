// What the two kinds of wave device share: the device base, sync-start arming, record or play,
// device bit, format, overrun count, stream registers, mixer address and buffer size.
#pragma once

#include "HalDevice.h"
#include "HalRegister.h"

class CHalCardMixer;

class CHalWaveDeviceCommon : public CHalDevice {
 public:
  CHalWaveDeviceCommon() = default;

  // Common initialiser: record or play, mixer, then the device base.
  void InitCommon(CHalAdapter* adapter, ULONG deviceIndex);
  bool IsRecordDevice() const { return m_IsRecord; }
  ULONG GetDeviceBit() const { return m_DeviceBit; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetStatusRegister() { return &m_StatusRegister; }

 protected:
  bool m_SyncArmed = false;
  bool m_IsRecord = false;
  ULONG m_DeviceBit = 0;
  USHORT m_FormatTag = 1;
  LONG m_Channels = 2;
  LONG m_SampleRate = 44100;
  LONG m_BitsPerSample = 32;
  LONG m_BlockAlign = 8;
  ULONG m_OverrunCount = 0;
  CHalRegister m_ControlRegister;
  CHalRegister m_StatusRegister;
  CHalCardMixer* m_Mixer = nullptr;
  USHORT m_MixerDestination = 0;
  USHORT m_MixerSource = 0;
  ULONG m_BufferSize = 0;
};
