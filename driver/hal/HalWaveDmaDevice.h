// Wave device of the models with the bus-master DMA engine: one contiguous host ring per device,
// moved by the device's own engine block (mode 2) or handed to the adapter's global engine
// (modes 0 and 1).
#pragma once

#include "HalRegister.h"
#include "HalWaveDeviceCommon.h"

class CHalWaveDmaDevice : public CHalWaveDeviceCommon {
 public:
  CHalWaveDmaDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Destroy();  // adapter close: stop, then not running
  HalStatus Start();    // 0, 9 (adapter gone), 12, 15 or 21
  HalStatus Stop();
  bool IsTransferActive() const { return m_TransferStarted; }
  UCHAR GetMode() const { return m_DmaMode; }

  // Engine settings. Values the engine has no code for leave the register as it is (result 0).
  // Mode 2 writes the device's own block, modes 0 and 1 the adapter's global engine; mode 3
  // belongs to neither and writes nothing.
  HalStatus SetDmaMode(UCHAR mode);
  HalStatus SetPayloadSize(UCHAR size);
  HalStatus SetDmaBufferSize(ULONG dwords);
  HalStatus SetInterruptInterval(UCHAR blocks);  // 7 on the first layout, which has none
  HalStatus SetDmaFlags(ULONG flags);
  HalStatus SetHostAddresses(ULONGLONG buffer, ULONGLONG notification);
  // The device's DMA control register (bit 0 runs the transfer).
  CHalRegister* GetDmaControlRegister() { return &m_DmaControlRegister; }
  // The engine's position in the ring, in bytes (0 once the card is gone).
  HalStatus GetPosition(ULONG* bytes);

  // Play devices: the engine has the first data in hand (record devices always are ready).
  bool IsReadyToStart();
  // Polls IsReadyToStart at most 2000 times; the start goes ahead either way.
  void WaitReady();

 protected:
  friend struct HalTestAccess;  // tests set the transfer state of a device they drive by hand
  bool OwnBlock() const { return m_DmaMode == 2; }
  bool GlobalMode() const { return m_DmaMode < 2; }
  void WriteBlock(ULONG reg, ULONG value);

  volatile ULONG* m_DmaRegisters = nullptr;
  CHalRegister m_DmaControlRegister;
  UCHAR m_DmaMode = 2;
  bool m_TransferStarted = false;
  bool m_SecondLayout = false;
};
