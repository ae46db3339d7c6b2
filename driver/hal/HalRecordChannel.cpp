/*
 * Keeps one record channel's source, mute and dither settings and folds them into a shared control
 * register through its shadow, so changing one field keeps the others. Init binds the registers
 * and must come first, since the setters and the source mapping rely on the adapter and features
 * it stores.
 */
#include "HalRecordChannel.h"

#include "HalAdapter.h"
#include "HalOutputLine.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {
constexpr ULONG kSelectionBits = 0x7F;
constexpr USHORT kDepthWidths[] = {0, 8, 16, 20, 24};  // selections 1-4 force these widths
}  // namespace

void CHalRecordChannel::Init(CHalAdapter* adapter, ULONG controlRegister, ULONG meterRegister) {
  m_Adapter = adapter;
  volatile ULONG* window = adapter->GetRegisters();
  m_ControlRegister.Init(adapter, window != nullptr ? window + controlRegister : nullptr, HAL_REG_READ_WRITE);
  m_MeterRegister.Init(adapter, window != nullptr ? window + meterRegister : nullptr, HAL_REG_READ_WRITE);
  m_Features = &adapter->GetFeatures();
  m_Source = 0;
  SetMute(false);
  // Set directly because SetDitherDepth below ends in ApplyDither, which writes the bit.
  m_Dither = true;
  m_DitherWidth = 24;
  SetDitherDepth(0);
}

// Skips gaps in the hardware numbering. On PCI analog cards 8 becomes 32 and 39 becomes 63, while
// 40 gives 64 and is refused. Thunderbolt models clamp to 31 instead.
LONG CHalRecordChannel::MapSource(ULONG value) const {
  // Bits above the selection field would be lost, and the value would alias onto another input.
  if (value > kSelectionBits) return -1;
  ULONG s = value;
  ULONG mask = HAL_RECORD_SOURCE_MASK;
  if (m_Features->outputLine16) {
    mask = HAL_RECORD_SOURCE_MASK16;
    if (m_Adapter->IsThunderbolt()) {
      if (m_Adapter->GetDeviceId() == kVestra8Tb && s > 7) s += 8;
      if (s > 31) s = 31;
    } else if (s > 31) {
      s += 32;
    }
  } else if (m_Adapter->IsPciAnalogFamily()) {
    if (s > 7) s += 24;
  } else if (s > 15) {
    s += 16;
  }
  return s <= mask ? static_cast<LONG>(s) : -1;
}

HalStatus CHalRecordChannel::SetSource(ULONG value) {
  LONG s = MapSource(value);
  if (s < 0) return HAL_OUT_OF_RANGE;
  m_ControlRegister.WriteMasked(static_cast<ULONG>(s), m_Features->outputLine16 ? HAL_RECORD_SOURCE_MASK16 : HAL_RECORD_SOURCE_MASK);
  // Keeps the caller's selection, not the mapped hardware number.
  m_Source = static_cast<USHORT>(value);
  return HAL_SUCCESS;
}

void CHalRecordChannel::SetMute(bool on) {
  m_Mute = on;
  m_ControlRegister.SetBits(HAL_RECORD_MUTE, on);
}

void CHalRecordChannel::SetDither(bool on) {
  m_Dither = on;
  ApplyDither();
}

void CHalRecordChannel::ApplyDither() {
  // A 24-bit word is not dithered.
  m_ControlRegister.SetBits(HAL_RECORD_DITHER_ON, m_DitherWidth != 24 && m_Dither);
}

void CHalRecordChannel::SetDitherDepth(ULONG value) {
  // A stream width leaves the stored selection in place, and a selection of 1-4 overrides it: with
  // selection 2, a 24-bit stream still gets width 16. Selections 0 and 5 let the stream's width
  // stand.
  if (value > 5) {
    // Clamping stops a large value from truncating to a valid width.
    m_DitherWidth = static_cast<USHORT>(value > 0xFFFF ? 0xFFFF : value);
    value = m_DitherDepth;
  }
  m_DitherDepth = static_cast<USHORT>(value);
  if (value >= 1 && value <= 4) m_DitherWidth = kDepthWidths[value];
  ULONG code;
  switch (m_DitherWidth) {
    case 8: code = 0; break;
    case 16: code = 1; break;
    case 20: code = 2; break;
    default:
      code = 3;
      m_DitherWidth = 24;
      break;
  }
  m_ControlRegister.WriteMasked(code << HAL_RECORD_WIDTH_SHIFT, HAL_RECORD_WIDTH_MASK);
  ApplyDither();
}

ULONG CHalRecordChannel::GetPeak() {
  ULONG peak = m_MeterRegister.Read() & HAL_LINE_PEAK_MASK;
  return peak > HAL_PEAK_CAP ? HAL_PEAK_CAP : peak;
}

void CHalRecordChannel::ResetPeak() {
  if (!m_Features->outputLine16) m_MeterRegister.Write(HAL_RECORD_PEAK_RESET);
}
