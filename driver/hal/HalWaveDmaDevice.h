// Wave device of the models with the bus-master DMA engine: one contiguous host ring per device.
// Skeleton: streaming operations come with the DMA-engine wave devices.
#pragma once

#include "HalDevice.h"
#include "HalRegister.h"

class CHalCardMixer;

class CHalWaveDmaDevice : public CHalDevice {
 public:
  CHalWaveDmaDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Destroy();  // adapter close: stop, then not running
  HalStatus Start();
  HalStatus Stop();
  bool IsRecordDevice() const { return m_IsRecord; }
  bool IsTransferActive() const { return m_TransferStarted; }
  ULONG GetDeviceBit() const { return m_DeviceBit; }
  UCHAR GetMode() const { return m_DmaMode; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetStatusRegister() { return &m_StatusRegister; }
  CHalRegister* GetDmaControlRegister() { return &m_DmaControlRegister; }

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
  volatile ULONG* m_DmaRegisters = nullptr;
  CHalRegister m_DmaControlRegister;
  UCHAR m_DmaMode = 2;
  bool m_TransferStarted = false;
  bool m_SecondLayout = false;
};
