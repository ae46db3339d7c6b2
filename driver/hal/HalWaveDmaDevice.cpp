/*
 * Drives one wave device whose samples move by bus-master DMA. Init locates the device's register
 * block from its slot. The setters then fill engine fields either in that block or through the
 * adapter, as m_DmaMode decides, and Start turns the engine on before the wave side. Stop clears
 * the whole DMA control register, so engine settings held there have to be made again before the
 * next start. A register read of all ones marks the adapter as gone, after which WriteBlock and
 * Stop skip their register writes.
 */
#include "HalWaveDmaDevice.h"

#include "HalAdapter.h"
#include "HalConverterLink.h"
#include "HalDmaEngineCodes.h"
#include "HalRegisterAccess.h"

namespace {

constexpr ULONG kAllOnes = 0xFFFFFFFF;
constexpr ULONG kReadyPolls = 2000;

}  // namespace

HalStatus CHalWaveDmaDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_TransferStarted = false;
  m_DmaMode = 2;
  m_SecondLayout = adapter->HasDmaEngine2();
  InitCommon(adapter, deviceIndex);
  // The block address depends on m_Slot, so it is worked out only after InitCommon has run.
  m_DmaRegisters = adapter->GetRegisters() + HAL_REG_DMA_DEVICE + HAL_DMA_DEVICE_REGISTERS * m_Slot;
  m_DmaControlRegister.Init(adapter, m_DmaRegisters, HAL_REG_WRITE_ONLY);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::Destroy() {
  Stop();
  // Stop returns early when no adapter was ever set, so this call is what covers that case.
  SetStopped();
  return HAL_SUCCESS;
}

void CHalWaveDmaDevice::WriteBlock(ULONG reg, ULONG value) {
  if (!m_Adapter->IsGone()) HalWriteRegister(m_DmaRegisters, reg, value);
}

HalStatus CHalWaveDmaDevice::SetDmaMode(UCHAR mode) {
  m_DmaMode = mode & 3;
  m_Adapter->SetDmaEngineState(m_DmaMode, m_DeviceIndex);
  if (m_DmaMode > 2) return HAL_SUCCESS;  // mode 3 has no field
  // The field is the mode shifted left by one: mode 1 gives 0x2 and mode 2 gives 0x4.
  const ULONG field = m_DmaMode == 0 ? 0 : (m_DmaMode == 1 ? 0x2 : 0x4);
  m_DmaControlRegister.WriteMasked(field, HAL_DMA_DEVICE_MODE_MASK);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::SetPayloadSize(UCHAR size) {
  if (GlobalMode()) return m_Adapter->SetDmaPayloadSize(size);
  HalDmaField f;
  if (OwnBlock() && HalDmaPayloadField(m_SecondLayout, size, &f)) m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::SetDmaBufferSize(ULONG dwords) {
  if (GlobalMode()) return m_Adapter->SetDmaBufferSize(dwords);
  // A device's own register also takes the sizes of one and a half times a power of two.
  HalDmaField f;
  if (OwnBlock() && HalDmaBufferSizeField(m_SecondLayout, dwords, true, &f)) m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::SetInterruptInterval(UCHAR blocks) {
  // Tested before the mode, so the refusal holds for the global engine as well.
  if (!m_SecondLayout) return HAL_NO_FEATURE;
  if (GlobalMode()) return m_Adapter->SetDmaInterruptInterval(blocks);
  HalDmaField f;
  if (OwnBlock() && HalDmaIntervalField(blocks, &f)) m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::SetDmaFlags(ULONG flags) {
  // The adapter's method of this name takes the flags, not the engine mode that SetDmaMode above
  // takes.
  if (GlobalMode()) return m_Adapter->SetDmaMode(flags);
  if (OwnBlock()) {
    const HalDmaField f = HalDmaFlagsField(m_SecondLayout, flags);
    m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  }
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::SetHostAddresses(ULONGLONG buffer, ULONGLONG notification) {
  // Each address goes out as two 32-bit halves: 0x123456000 is written as low 0x23456000 and high
  // 0x1.
  WriteBlock(HAL_DMA_DEVICE_BUFFER_LOW, static_cast<ULONG>(buffer));
  WriteBlock(HAL_DMA_DEVICE_BUFFER_HIGH, static_cast<ULONG>(buffer >> 32));
  WriteBlock(HAL_DMA_DEVICE_NOTIFY_LOW, static_cast<ULONG>(notification));
  WriteBlock(HAL_DMA_DEVICE_NOTIFY_HIGH, static_cast<ULONG>(notification >> 32));
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::GetPosition(ULONG* bytes) {
  if (bytes == nullptr) return HAL_BAD_ARGUMENT;
  if (!OwnBlock()) return m_Adapter->GetDmaPosition(bytes);
  ULONG v = m_Adapter->IsGone() ? kAllOnes : HalReadRegister(m_DmaRegisters, HAL_DMA_DEVICE_POSITION);
  if (v == kAllOnes) {
    // A card that no longer answers reads as all ones. Zeroing v makes the caller get position 0
    // with success instead of a bogus offset.
    m_Adapter->SetGone(true);
    v = 0;
  }
  const HalDmaStatusLayout layout = HalDmaStatus(m_SecondLayout);
  *bytes = (v & layout.PositionMask) * layout.PositionUnit;
  return HAL_SUCCESS;
}

bool CHalWaveDmaDevice::IsReadyToStart() {
  if (m_IsRecord) return true;
  if (!OwnBlock()) return m_Adapter->IsDmaEngineReady();
  const ULONG v = HalReadRegister(m_DmaRegisters, HAL_DMA_DEVICE_POSITION);
  if (v == kAllOnes) {
    m_Adapter->SetGone(true);
    return false;
  }
  return (v & HalDmaStatus(m_SecondLayout).ReadyBit) != 0;
}

void CHalWaveDmaDevice::WaitReady() {
  for (ULONG i = 0; i < kReadyPolls; ++i) {
    // A vanished card makes IsReadyToStart return false but also sets the gone flag, so the loop
    // ends at that poll instead of using up the rest.
    if (IsReadyToStart() || m_Adapter->IsGone()) return;
  }
}

HalStatus CHalWaveDmaDevice::Start() {
  if (m_Adapter->IsGone()) return HAL_ADAPTER_GONE;
  m_TransferStarted = true;
  HalStatus status = FollowRate();
  if (status != HAL_SUCCESS) return status;
  // The code is bytes per sample less one: 16 bits gives 1, 24 gives 2 and 32 gives 3.
  const ULONG width = static_cast<ULONG>(m_BitsPerSample / 8 - 1) & 3;
  const ULONG word = (width << HAL_WAVE_PCIE_WIDTH_SHIFT) | (m_Channels == 2 ? HAL_WAVE_DMA_STEREO : 0);
  SetOwnDitherDepth();
  status = ClaimMultichannel();
  if (status != HAL_SUCCESS) return status;
  ResetOverruns();
  // The engine has to run before WaitReady, because a play device becomes ready only once the
  // engine has fetched data.
  m_DmaControlRegister.SetBits(HAL_DMA_DEVICE_ENABLE, true);
  if (m_SyncArmed) {
    // Arming is good for one start only. The adapter gets the control word and starts the device
    // with its group, so there is no wait here.
    m_SyncArmed = false;
    m_Adapter->SyncStartDevice(m_DeviceIndex, word | HAL_WAVE_DMA_SYNC_START);
  } else {
    WaitReady();
    m_ControlRegister.Write(word | HAL_WAVE_DMA_START);
  }
  if (CHalConverterLink* link = m_Adapter->GetConverterLink()) link->DeviceStarted(m_DeviceIndex);
  return SetRunning();
}

HalStatus CHalWaveDmaDevice::Stop() {
  if (m_Adapter == nullptr) return HAL_SUCCESS;  // never initialised (the adapter failed to open)
  m_Adapter->LeaveSyncGroup(m_DeviceIndex);
  m_SyncArmed = false;
  m_TransferStarted = false;
  if (!m_Adapter->IsGone()) {
    m_ControlRegister.SetBits(HAL_WAVE_DMA_STOP, false);
    m_DmaControlRegister.Write(0);
  }
  m_Adapter->SetDmaEngineState(2, m_DeviceIndex);
  ReleaseMultichannel();
  ReportSampleFormat();
  if (CHalConverterLink* link = m_Adapter->GetConverterLink()) link->DeviceStopped(m_DeviceIndex);
  return SetStopped();
}
