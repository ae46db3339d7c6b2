// What the two kinds of wave device share: the device base, sync-start arming, record or play,
// device bit, format, overrun count, stream registers, mixer address and buffer size.
#pragma once

#include "HalDevice.h"
#include "HalRegister.h"

class CHalCardMixer;

// Slot of a wave device: its index on the PCI cards; on the PCIe generation record devices keep
// their index and play devices take the slots from 16 on. The slot numbers the device's
// registers, its bit in the device status word and (buffer lists) its descriptor slot.
inline ULONG HalWaveSlot(bool pcieGeneration, ULONG recordCount, ULONG deviceIndex) {
  if (!pcieGeneration || deviceIndex < recordCount) return deviceIndex;
  return deviceIndex + (16 - recordCount);
}

class CHalWaveDeviceCommon : public CHalDevice {
 public:
  CHalWaveDeviceCommon() = default;

  // Common initialiser: record or play, mixer, slot, device bit and the stream registers (the
  // control register written 0), then the device base.
  void InitCommon(CHalAdapter* adapter, ULONG deviceIndex);
  bool IsRecordDevice() const { return m_IsRecord; }
  ULONG GetDeviceBit() const { return m_DeviceBit; }
  ULONG GetSlot() const { return m_Slot; }

  // Sync start: an armed device hands its start command to the adapter's group.
  HalStatus ArmSyncStart();
  HalStatus DisarmSyncStart();
  bool IsSyncArmed() const { return m_SyncArmed; }
  void ClearSyncArmed() { m_SyncArmed = false; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetStatusRegister() { return &m_StatusRegister; }
  USHORT GetFormatTag() const { return m_FormatTag; }
  LONG GetChannels() const { return m_Channels; }
  LONG GetBitsPerSample() const { return m_BitsPerSample; }
  LONG GetSampleRate() const { return m_SampleRate; }
  // Overruns: the card's counter (status register bits 22-31) on the PCIe generation, else the
  // driver's own count.
  ULONG GetOverrunCount();
  void AddOverruns(ULONG n) { m_OverrunCount += n; }
  USHORT GetMixerDestination() const { return m_MixerDestination; }
  USHORT GetMixerSource() const { return m_MixerSource; }
  ULONG GetBufferSize() const { return m_BufferSize; }

  // Format: 0, 12 (tag, width, channels, block align) or 15 (rate).
  HalStatus ValidateFormat(USHORT tag, LONG channels, LONG rate, LONG bits, LONG blockAlign);
  // 11 while the device runs; else the validation, and on success the format is kept.
  HalStatus SetFormat(USHORT tag, LONG channels, LONG rate, LONG bits, LONG blockAlign);
  // At most 2048 samples; the adapter's common size follows (its answer is not needed).
  void SetBufferSize(ULONG samples);

 protected:
  // Steps every start takes before it touches the stream registers.
  HalStatus FollowRate();            // the clock to the device's rate; 15 when it cannot
  void SetOwnDitherDepth();          // record devices: dither to the word width, past a mixer lock
  HalStatus ClaimMultichannel();     // 12 not this device or too many channels, 21 claim refused
  void ReleaseMultichannel();
  void ResetOverruns();              // zero, and report the overrun count and sample format
  void ReportSampleFormat();

  bool m_SyncArmed = false;
  bool m_IsRecord = false;
  ULONG m_DeviceBit = 0;
  ULONG m_Slot = 0;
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
  bool m_ClaimHeld = false;  // this device holds the multichannel claim of its direction
};
