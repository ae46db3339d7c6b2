// Wave device of the models that move audio with host buffer lists (one record or play stream).
// Skeleton: binds its registers and buffer list; streaming operations come with the wave devices.
#pragma once

#include "HalDevice.h"
#include "HalDmaBufferList.h"
#include "HalRegister.h"

class CHalCardMixer;

class CHalWaveDevice : public CHalDevice {
 public:
  CHalWaveDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Destroy();  // adapter close: stop, detach the descriptor memory, not running
  HalStatus Start();
  HalStatus Stop();
  bool IsRecordDevice() const { return m_IsRecord; }
  bool IsTransferActive() const { return m_TransferActive; }
  ULONG GetDeviceBit() const { return m_DeviceBit; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetStatusRegister() { return &m_StatusRegister; }
  CHalDmaBufferList* GetBufferList() { return &m_BufferList; }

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
  CHalDmaBufferList m_BufferList;
  bool m_FreeOnDone = true;
  bool m_TransferActive = false;
  bool m_OptionA = false, m_OptionB = false, m_OptionC = false, m_OptionD = false, m_OptionE = false;
};
