// CHalAdapter: the global DMA engine (control register 65, status register 80) in its two layouts.
// Values the engine has no code for leave the register as it is.
#include "HalAdapter.h"
#include "HalDmaEngineCodes.h"
#include "HalRegisterAccess.h"

namespace {
// Runs one DMA engine shared by several wave devices. Each device using it holds a bit in
// m_DmaGlobalModeMask, and the engine stops only when the last bit is cleared. The setters ask
// helpers for a value and mask that fit the layout chosen by hasDmaEngine2, then merge them into
// the control register. Status reads double as a presence check: all ones marks the adapter as
// gone.
constexpr ULONG kAllOnes = 0xFFFFFFFF;
}

HalStatus CHalAdapter::SetDmaEngineState(ULONG mode, ULONG deviceIndex) {
  // Also keeps the shift below within the mask.
  if (deviceIndex >= HAL_MAX_WAVE_DEVICES) return HAL_BAD_ARGUMENT;
  if (mode > 2) return HAL_SUCCESS;  // mode 3 is written nowhere
  const ULONG bit = 1u << deviceIndex;
  if (mode == 2) {
    m_DmaGlobalModeMask &= ~bit;
  } else {
    m_DmaGlobalModeMask |= bit;
  }
  // The device mask is already updated here, so the bookkeeping stays right even when the card is
  // gone.
  if (m_Gone) return HAL_SUCCESS;
  if (mode == 0) {
    m_DmaControlRegister.WriteMasked(HAL_DMA_ENGINE_COMMAND_MODE0, HAL_DMA_ENGINE_COMMAND_MASK);
  } else if (mode == 1) {
    m_DmaControlRegister.WriteMasked(HAL_DMA_ENGINE_COMMAND_MODE1, HAL_DMA_ENGINE_COMMAND_MASK);
  } else if (m_DmaGlobalModeMask == 0) {
    // With devices 0 and 2 active the mask is 0101 in binary. Releasing device 2 leaves 0001 and
    // the engine keeps running; releasing device 0 gives 0 and stops it.
    m_DmaControlRegister.SetBits(HAL_DMA_ENGINE_RUN | HAL_DMA_ENGINE_SYNC_ARMED, false);
  }
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::ArmDmaEngineStart() {
  m_DmaControlRegister.SetBits(HAL_DMA_ENGINE_SYNC_ARMED, true);
  return HAL_SUCCESS;
}

bool CHalAdapter::IsDmaEngineReady() {
  if (!m_Features.hasDmaEngine) return false;
  const ULONG v = m_DmaStatusRegister.Read();
  // Reads from a device that has left the bus return all ones, which would otherwise look like a
  // set ready bit.
  if (v == kAllOnes) {
    SetGone(true);
    return false;
  }
  return (v & HalDmaStatus(m_Features.hasDmaEngine2).ReadyBit) != 0;
}

HalStatus CHalAdapter::SetDmaPayloadSize(ULONG size) {
  HalDmaField f;
  if (m_Features.hasDmaEngine && HalDmaPayloadField(m_Features.hasDmaEngine2, size, &f)) m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetDmaBufferSize(ULONG dwords) {
  // The global engine takes the power-of-two sizes only.
  HalDmaField f;
  if (m_Features.hasDmaEngine && HalDmaBufferSizeField(m_Features.hasDmaEngine2, dwords, false, &f)) {
    m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  }
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetDmaInterruptInterval(ULONG blocks) {
  if (!m_Features.hasDmaEngine2) return HAL_NO_FEATURE;
  HalDmaField f;
  // An interval the helper refuses writes nothing, yet the call still succeeds.
  if (HalDmaIntervalField(blocks, &f)) m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetDmaMode(ULONG flags) {
  if (!m_Features.hasDmaEngine) return HAL_SUCCESS;
  const HalDmaField f = HalDmaFlagsField(m_Features.hasDmaEngine2, flags);
  m_DmaControlRegister.WriteMasked(f.Value, f.Mask);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::GetDmaPosition(ULONG* bytes) {
  if (bytes == nullptr) return HAL_BAD_ARGUMENT;
  ULONG v = m_DmaStatusRegister.Read();
  if (v == kAllOnes) {
    SetGone(true);
    // Without this the all-ones value would be turned into a false position; the caller gets 0 and
    // HAL_SUCCESS.
    v = 0;
  }
  const HalDmaStatusLayout layout = HalDmaStatus(m_Features.hasDmaEngine2);
  *bytes = (v & layout.PositionMask) * layout.PositionUnit;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::GetPcieLatency(ULONG* latency) {
  if (latency == nullptr) return HAL_BAD_ARGUMENT;
  *latency = 0;
  if (!m_Features.pcieGeneration) return HAL_NOT_SUPPORTED;
  // Latency stays 0 with HAL_SUCCESS when the card cannot be read.
  if (m_Gone || m_Registers == nullptr) return HAL_SUCCESS;
  const ULONG v = HalReadRegister(m_Registers, HAL_REG_DMA_ENGINE_STATUS);
  if (v == kAllOnes) {
    SetGone(true);
    return HAL_SUCCESS;
  }
  *latency = v >> HalDmaStatus(m_Features.hasDmaEngine2).LatencyShift;
  return HAL_SUCCESS;
}
