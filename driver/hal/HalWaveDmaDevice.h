// Wave device of the models with the bus-master DMA engine: one contiguous host ring per device.
// Skeleton: streaming operations come with the DMA-engine wave devices.
#pragma once

#include "HalRegister.h"
#include "HalWaveDeviceCommon.h"

class CHalWaveDmaDevice : public CHalWaveDeviceCommon {
 public:
  CHalWaveDmaDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Destroy();  // adapter close: stop, then not running
  HalStatus Start();
  HalStatus Stop();
  bool IsTransferActive() const { return m_TransferStarted; }
  UCHAR GetMode() const { return m_DmaMode; }
  // Play devices: the engine has the first data in hand (record devices always are ready).
  bool IsReadyToStart();
  // Polls IsReadyToStart at most 2000 times; the start goes ahead either way.
  void WaitReady();
  CHalRegister* GetDmaControlRegister() { return &m_DmaControlRegister; }

 protected:
  friend struct HalTestAccess;  // tests set the transfer state until the device's start exists
  volatile ULONG* m_DmaRegisters = nullptr;
  CHalRegister m_DmaControlRegister;
  UCHAR m_DmaMode = 2;
  bool m_TransferStarted = false;
  bool m_SecondLayout = false;
};
