// CHalAdapter: converter chips, high-pass filters, multi-rate mode and trim settling.
#include "HalAdapter.h"
#include "HalRegisterAccess.h"

HalStatus CHalAdapter::WriteCodecRegister(ULONG address, ULONG value, ULONG mask) {
  if (m_PciDigital || m_PcieGeneration) return HAL_BAD_ARGUMENT;
  if (address >= HAL_CODEC_REGISTERS) return HAL_BAD_ARGUMENT;
  const ULONG next = ((m_CodecShadow[address] & ~mask) | (value & mask)) & 0xFF;
  // A write colliding with one in progress is dropped.
  if (m_CodecBusy != 0) return HAL_SUCCESS;
  ++m_CodecBusy;
  if (!m_Gone && m_Registers != nullptr) {
    HalWriteRegister(m_Registers, HAL_REG_MISC_CONTROL, next);
    HalWriteRegister(m_Registers, HAL_REG_CODEC_ADDRESS, address);
  }
  --m_CodecBusy;
  m_CodecShadow[address] = static_cast<UCHAR>(next);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetHighPassFilter(ULONG control, bool on) {
  ULONG reg;
  ULONG k;
  switch (control) {
    case 223: reg = 144; k = 0; break;
    case 224: reg = 145; k = 1; break;
    case 225: reg = 149; k = 2; break;
    default: return HAL_SUCCESS;
  }
  WriteCodecRegister(reg, on ? 0x10 : 0x02, 0x12);
  m_HighPassFilters[k] = on ? 1 : 0;
  return HAL_SUCCESS;
}

ULONG CHalAdapter::GetHighPassFilter(ULONG control) const {
  if (control >= 223 && control <= 225) return m_HighPassFilters[control - 223];
  return 0;
}

HalStatus CHalAdapter::SetMrm(bool on) {
  m_ControlRegister.SetBits(0x200, on);
  return HAL_SUCCESS;
}

void CHalAdapter::WaitTrimSettle() {
  if (!m_PcieAnalog) return;
  if (m_Services.GetTimeMicroseconds != nullptr) {
    while (GetTime() - m_TrimTimeStamp < 30000) {
    }
  }
  m_TrimTimeStamp = GetTime();
}
