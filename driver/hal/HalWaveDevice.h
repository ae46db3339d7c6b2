// Wave device of the models that move audio with host buffer lists (one record or play stream).
// Skeleton: binds its registers and buffer list; streaming operations come with the wave devices.
#pragma once

#include "HalDmaBufferList.h"
#include "HalRegister.h"
#include "HalWaveDeviceCommon.h"

class CHalWaveDevice : public CHalWaveDeviceCommon {
 public:
  CHalWaveDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Destroy();  // adapter close: stop, detach the descriptor memory, not running
  HalStatus Start();
  HalStatus Stop();
  bool IsTransferActive() const { return m_TransferActive; }
  CHalDmaBufferList* GetBufferList() { return &m_BufferList; }

 protected:
  CHalDmaBufferList m_BufferList;
  bool m_FreeOnDone = true;
  bool m_TransferActive = false;
  bool m_OptionA = false, m_OptionB = false, m_OptionC = false, m_OptionD = false, m_OptionE = false;
};
