// Line LINE_VESTRA of the card mixer: the converter's own settings, its channels' meters and
// overload counters, its output mixer and the converter's shared block.
#include <vorn_ids.h>
#include <vorn_models.h>

#include <cstring>

#include "HalAdapter.h"
#include "HalConverterLink.h"

namespace {

// The exact size a client must pass for a shared block. FillSharedBlock writes at fixed offsets
// and clears the whole size first.
constexpr ULONG kBlockSize = 450;
constexpr ULONG kMaxOverload = 9;

// A range test, so it relies on the line ids running without a gap in the order of the channel
// index: analog in, digital in, analog out, digital out.
bool IsChannelSource(USHORT source) { return source >= LINE_ANALOGIN_1 && source <= LINE_DIGITALOUT_16; }
bool IsOutputSource(USHORT source) { return source >= LINE_ANALOGOUT_1 && source <= LINE_DIGITALOUT_16; }

// Channel index (inputs 0-31, outputs 32-63) -> its level word and byte. Level groups: 160
// analog inputs, 168 analog outputs, 176 digital inputs, 184 digital outputs.
ULONG LevelWord(ULONG channel, ULONG* shift) {
  // The channel index puts digital inputs before analog outputs, while the level words have them
  // the other way round, hence the swap of 1 and 2. Two channels share a word: channel 35 is the
  // fourth analog output, so it is found in the high byte of word 169. The channel must be below
  // 64.
  static const ULONG kGroup[4] = {0, 2, 1, 3};  // analog in, digital in, analog out, digital out
  const ULONG g = kGroup[channel / 16];
  const ULONG n = channel % 16;
  *shift = (n & 1) ? 8 : 0;
  return HAL_LINK_LEVELS + 8 * g + n / 2;
}

// Front-panel source control values <-> two-bit codes (0 and 2 swap; other values give 0).
ULONG PanelCode(ULONG value) { return value == 0 ? 2 : value == 2 ? 0 : value == 1 || value == 3 ? value : 0; }

// Stores the low byte first, one byte at a time, because many block offsets, such as 174, are not
// multiples of four.
void Put32(PUCHAR block, ULONG offset, ULONG value) {
  for (ULONG i = 0; i < 4; ++i) block[offset + i] = static_cast<UCHAR>(value >> (8 * i));
}

// A stored setting can hold kMarker in place of a value; clients are given 0 for it.
ULONG Stored(ULONG value) { return value == CHalConverterLink::kMarker ? 0 : value; }

}  // namespace

// Reading the meter is also what counts overloads: each read that finds level 255 adds one, up to
// kMaxOverload, and reports 0 as the level. The count is therefore the number of such reads, and
// it does not advance while nobody reads this meter. FillSharedBlock reads the level words
// directly and leaves the count alone.
HalStatus CHalConverterLink::GetPeak(ULONG channel, ULONG* out) {
  ULONG shift = 0;
  const ULONG word = LevelWord(channel, &shift);
  const UCHAR level = static_cast<UCHAR>(ReadWord(word) >> shift);
  if (level == 255) {
    if (m_Overload[channel] < kMaxOverload) ++m_Overload[channel];
    *out = 0;
  } else {
    *out = level;
  }
  return HAL_SUCCESS;
}

// The wanted volume is stored even while the input is muted, and only the register gets 255.
// Volume and source registers alternate: output 3, input 1 has index 7, volume register 142 and
// source register 143.
HalStatus CHalConverterLink::SetMixVolume(ULONG output, ULONG input, ULONG value) {
  const ULONG i = 2 * output + input;
  // 255 means mute in the register, so a volume stops at 254; a request of 300 is stored as 254.
  m_MixVolume[i] = static_cast<UCHAR>(value > 254 ? 254 : value);
  if (m_Thunderbolt) return HAL_SUCCESS;
  return WriteField(128 + 4 * output + 2 * input, m_MixMute[i] ? 255 : m_MixVolume[i], 0xFF);
}

// Writes the register by setting the stored volume again, which is how unmuting brings the old
// volume back.
HalStatus CHalConverterLink::SetMixMute(ULONG output, ULONG input, ULONG value) {
  m_MixMute[2 * output + input] = value != 0;
  return SetMixVolume(output, input, m_MixVolume[2 * output + input]);
}

HalStatus CHalConverterLink::SetMixSource(ULONG output, ULONG input, ULONG value) {
  m_MixSource[2 * output + input] = static_cast<UCHAR>(value);
  if (m_Thunderbolt) return HAL_SUCCESS;
  return WriteField(129 + 4 * output + 2 * input, value, 0x3F);
}

HalStatus CHalConverterLink::GetControl(USHORT source, USHORT control, PVOID out, ULONG size) {
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  if (source == LINE_NO_SOURCE) {
    // For the block controls the size check is left to GetNoSource, and no value pointer is passed
    // because the buffer is not a single ULONG.
    if (control == CONTROL_FAST_SHARED_CONTROLS || control == CONTROL_SLOW_SHARED_CONTROLS) {
      return GetNoSource(control, nullptr, out, size);
    }
    if (size < sizeof(ULONG)) return HAL_BAD_ARGUMENT;
    return GetNoSource(control, static_cast<ULONG*>(out), out, size);
  }
  // With m_Thunderbolt set there are no channel lines to read. SetControl has no such test; there
  // the mixer setters keep the value and skip the register write.
  if (m_Thunderbolt || !IsChannelSource(source)) return HAL_BAD_LINE;
  if (size < sizeof(ULONG)) return HAL_BAD_ARGUMENT;
  ULONG* value = static_cast<ULONG*>(out);
  const ULONG channel = source - LINE_ANALOGIN_1;
  switch (control) {
    case CONTROL_NUMCHANNELS:
      *value = 1;
      return HAL_SUCCESS;
    case CONTROL_OVERLOAD:
      *value = m_Overload[channel];
      return HAL_SUCCESS;
    case CONTROL_PEAKMETER:
      return GetPeak(channel, value);
    default:
      break;
  }
  // Past this point only outputs are served, since the mixer has no settings for inputs. Input A
  // of an output is the even entry of its pair and input B the odd one.
  if (!IsOutputSource(source)) return HAL_NOT_SUPPORTED;
  const ULONG output = source - LINE_ANALOGOUT_1;
  switch (control) {
    case CONTROL_VOLUMEA: *value = m_MixVolume[2 * output]; return HAL_SUCCESS;
    case CONTROL_MUTEA: *value = m_MixMute[2 * output]; return HAL_SUCCESS;
    case CONTROL_SOURCEA: *value = m_MixSource[2 * output]; return HAL_SUCCESS;
    case CONTROL_VOLUMEB: *value = m_MixVolume[2 * output + 1]; return HAL_SUCCESS;
    case CONTROL_MUTEB: *value = m_MixMute[2 * output + 1]; return HAL_SUCCESS;
    case CONTROL_SOURCEB: *value = m_MixSource[2 * output + 1]; return HAL_SUCCESS;
    default: return HAL_NOT_SUPPORTED;
  }
}

// A break means that this model lacks the control: it leaves the switch for the HAL_NOT_SUPPORTED
// at the end, with the caller's value unwritten. For the two shared-block controls out is null and
// only buffer may be used.
HalStatus CHalConverterLink::GetNoSource(USHORT control, ULONG* out, PVOID buffer, ULONG size) {
  const bool bridge = m_Thunderbolt != 0;
  const bool vestraN = m_VestraN != 0;
  const bool kest = m_Kest != 0;
  switch (control) {
    case CONTROL_NUMCHANNELS:
      *out = 1;
      return HAL_SUCCESS;
    case CONTROL_CLOCKSOURCE:
      if (bridge) break;
      return GetClockSource(out);
    case CONTROL_CLOCKRATE_SELECT:
      if (bridge) break;
      *out = Stored(m_Rate);
      // Runs after the value was taken, so anything this poll updates shows up only on the next
      // read.
      Poll();
      return HAL_SUCCESS;
    case CONTROL_WIDEWIREIN:
    case CONTROL_WIDEWIREOUT:
      if (vestraN) break;
      *out = (control == CONTROL_WIDEWIREIN ? m_WideWireIn : m_WideWireOut) == 1;
      return HAL_SUCCESS;
    case CONTROL_CADENZO_STATUS:
      if (bridge) break;
      return GetCadenzoStatus(out);
    case CONTROL_DIGITALIN_STATUS:
      if (vestraN || kest) break;
      return GetDigitalInStatus(out);
    case CONTROL_VL1_DEVICEID:
    case CONTROL_VL1_PCBREV:
    case CONTROL_VL1_FIRMWAREREV:
    case CONTROL_VL1_KCMODE: {
      if (vestraN || bridge) break;
      // With the link not open the module reads as 0 and the call still succeeds.
      if (m_Status != kLinkOpen) {
        *out = 0;
        return HAL_SUCCESS;
      }
      // Each word packs two values. The id word holds the device id in its low byte and the
      // firmware revision in its high byte; the mode word holds the board revision and the KC mode
      // in the same way.
      const ULONG word = ReadWord(control == CONTROL_VL1_DEVICEID || control == CONTROL_VL1_FIRMWAREREV
                                      ? HAL_LINK_MODULE_ID
                                      : HAL_LINK_MODULE_MODE);
      *out = (control == CONTROL_VL1_DEVICEID || control == CONTROL_VL1_PCBREV) ? (word & 0xFF) : ((word >> 8) & 0xFF);
      return HAL_SUCCESS;
    }
    case CONTROL_FP_ANALOGOUT_SOURCE:
    case CONTROL_FP_DIGITALOUT_SOURCE:
      if (bridge) break;
      *out = Stored(control == CONTROL_FP_ANALOGOUT_SOURCE ? m_FpAnalogOut : m_FpDigitalOut);
      return HAL_SUCCESS;
    case CONTROL_FP_METER_SOURCE:
      if (vestraN) break;
      *out = Stored(m_MeterSource);
      return HAL_SUCCESS;
    case CONTROL_QSLOT_OUT_SOURCE:
    case CONTROL_TRIM_ORIGIN:
    case CONTROL_FP_TRIM:
      if (vestraN || kest) break;
      *out = Stored(control == CONTROL_QSLOT_OUT_SOURCE ? m_QSlotOut : control == CONTROL_TRIM_ORIGIN ? m_TrimOrigin : m_FpTrim);
      return HAL_SUCCESS;
    case CONTROL_IDENTIFY:
      return HAL_SUCCESS;
    case CONTROL_INT_TEMP: {
      if (!bridge) break;
      const ULONG t = ReadWord(HAL_LINK_TEMPERATURE) & 0xFF;
      *out = t > 150 ? 0 : t;
      return HAL_SUCCESS;
    }
    case CONTROL_FW_ERASE_COUNT:
    case CONTROL_FW_COMPLETE_COUNT: {
      if (!bridge) break;
      // The stored byte is one less than the count, and 255 stands for none: 0 is reported as 1, 4
      // as 5 and 255 as 0. The store count below follows the same rule with 16 bits.
      const ULONG b = (ReadWord(HAL_LINK_FW_COUNTS) >> (control == CONTROL_FW_ERASE_COUNT ? 0 : 8)) & 0xFF;
      *out = b == 255 ? 0 : b + 1;
      return HAL_SUCCESS;
    }
    case CONTROL_SETTINGS_STORE_COUNT: {
      if (!bridge) break;
      const ULONG w = ReadWord(HAL_LINK_STORE_COUNT) & 0xFFFF;
      *out = w == 0xFFFF ? 0 : w + 1;
      return HAL_SUCCESS;
    }
    case CONTROL_N_INFO:
      if (!bridge) break;
      *out = ReadWord(HAL_LINK_FRONT_PANEL) & 0xFFFF;
      return HAL_SUCCESS;
    case CONTROL_CADENZO_ENABLE:
      if (bridge) break;
      return GetCadenzoEnable(out);
    case CONTROL_DEVICEID:
      return GetDeviceId(out);
    case CONTROL_PCBREV:
      *out = GetPcbRevision();
      return HAL_SUCCESS;
    case CONTROL_FIRMWAREREV:
      *out = GetFirmwareRevision();
      return HAL_SUCCESS;
    case CONTROL_SERIALNUMBER:
      *out = GetSerialNumber();
      return HAL_SUCCESS;
    case CONTROL_FAST_SHARED_CONTROLS:
    case CONTROL_SLOW_SHARED_CONTROLS:
      if (!bridge) break;
      // A request for four bytes succeeds without filling anything; otherwise the size must match
      // the block exactly.
      if (size == sizeof(ULONG)) return HAL_SUCCESS;
      if (size != kBlockSize) return HAL_BAD_ARGUMENT;
      return FillSharedBlock(control, static_cast<PUCHAR>(buffer));
    default:
      if (control >= CONTROL_TRIM_AIN_1_4 && control <= CONTROL_TRIM_AOUT_13_16) {
        const ULONG j = control - CONTROL_TRIM_AIN_1_4;
        // A Vestra 8 has no channels 9-16.
        const bool missing = m_ConverterId == vorn::models::kConverterVestra8 && (j == 2 || j == 3 || j == 6 || j == 7);
        if (vestraN || kest || missing) break;
        *out = m_Trim[j];
        return HAL_SUCCESS;
      }
      break;
  }
  return HAL_NOT_SUPPORTED;
}

HalStatus CHalConverterLink::SetControl(USHORT source, USHORT control, ULONG value) {
  if (source == LINE_NO_SOURCE) return SetNoSource(control, value);
  if (!IsChannelSource(source)) return HAL_BAD_LINE;
  const ULONG channel = source - LINE_ANALOGIN_1;
  if (!IsOutputSource(source)) {
    // On an input line only the overload count can be written, and any value resets it to 0.
    if (control != CONTROL_OVERLOAD) return HAL_NOT_SUPPORTED;
    m_Overload[channel] = 0;
    return HAL_SUCCESS;
  }
  const ULONG output = source - LINE_ANALOGOUT_1;
  switch (control) {
    case CONTROL_VOLUMEA: return SetMixVolume(output, 0, value);
    case CONTROL_VOLUMEB: return SetMixVolume(output, 1, value);
    case CONTROL_MUTEA: return SetMixMute(output, 0, value);
    case CONTROL_MUTEB: return SetMixMute(output, 1, value);
    case CONTROL_SOURCEA: return SetMixSource(output, 0, value);
    case CONTROL_SOURCEB: return SetMixSource(output, 1, value);
    default: return HAL_NOT_SUPPORTED;
  }
}

// Most settings are stored first and then written with a mask that covers their own bits, because
// several share a register. Register 3 holds the analog source in bits 0-1, the digital source in
// 2-3, wide wire in and out in 4 and 5, the meter source in 6 and the QSLOT source in 7.
HalStatus CHalConverterLink::SetNoSource(USHORT control, ULONG value) {
  const bool on = value != 0;
  switch (control) {
    case CONTROL_CLOCKSOURCE:
      return SetClockSource(value);
    case CONTROL_CLOCKRATE_SELECT:
      return SetRate(value);
    case CONTROL_WIDEWIREIN:
      m_WideWireIn = on;
      return WriteField(3, on ? 0x10 : 0, 0x10);
    case CONTROL_WIDEWIREOUT:
      m_WideWireOut = on;
      return WriteField(3, on ? 0x20 : 0, 0x20);
    case CONTROL_VL1_KCMODE:
      return SetModuleMode(value);
    case CONTROL_FP_ANALOGOUT_SOURCE:
      m_FpAnalogOut = value;
      return WriteField(3, PanelCode(value), 0x03);
    case CONTROL_FP_DIGITALOUT_SOURCE:
      m_FpDigitalOut = value;
      // Value 0 becomes code 2, which lands in bits 2-3 as 8.
      return WriteField(3, PanelCode(value) << 2, 0x0C);
    case CONTROL_FP_METER_SOURCE:
      m_MeterSource = on;
      return WriteField(3, on ? 0x40 : 0, 0x40);
    case CONTROL_QSLOT_OUT_SOURCE:
      m_QSlotOut = value;
      // The bit has the opposite sense of the value: 0 sets it. The front-panel trim and the
      // channel trims below work the same way, and FillSharedBlock inverts all of them back.
      return WriteField(3, value == 0 ? 0x80 : 0, 0x80);
    case CONTROL_FP_TRIM:
      m_FpTrim = value;
      return WriteField(4, value == 0 ? 0x02 : 0, 0x02);
    case CONTROL_IDENTIFY:
      return WriteField(4, on ? 0x80 : 0, 0x80);
    case CONTROL_CADENZO_ENABLE:
      return SetCadenzoEnable(value);
    case CONTROL_SERIALNUMBER:
      return SetSerialNumber(value);
    default:
      if (control >= CONTROL_TRIM_AIN_1_4 && control <= CONTROL_TRIM_AOUT_13_16) {
        const ULONG j = control - CONTROL_TRIM_AIN_1_4;
        m_Trim[j] = on;
        // The trim's position in the id range is also its bit: the sixth trim has j = 5 and mask
        // 0x20.
        return WriteField(1, value == 0 ? (1u << j) : 0, 1u << j);
      }
      return HAL_NOT_SUPPORTED;
  }
}

// The block a client fetches in one call. The slow part reads the converter's settings as they
// are now and reports them; the poll's shadows stay as they are, so a change the fill sees is
// still found, reported and followed by the next poll.
HalStatus CHalConverterLink::FillSharedBlock(USHORT control, PUCHAR block) {
  // Bytes that are not filled below must read as 0; a fast block carries only the levels and the
  // flags.
  std::memset(block, 0, kBlockSize);
  ULONG flags = 1;
  for (ULONG g = 0; g < 4; ++g) {
    for (ULONG k = 0; k < 8; ++k) {
      const ULONG w = ReadWord(HAL_LINK_LEVELS + 8 * g + k);
      const UCHAR lo = static_cast<UCHAR>(w);
      const UCHAR hi = static_cast<UCHAR>(w >> 8);
      // Each level byte is split, the high nibbles going to the table at 12 and the low ones to
      // the table at 76. With g = 1 and k = 2, a word of 0x3A7F puts 7 and 3 at 32 and 33, and 15
      // and 10 at 96 and 97. Groups keep the order of the level words, not that of the channel
      // index.
      block[12 + 16 * g + 2 * k] = lo >> 4;
      block[12 + 16 * g + 2 * k + 1] = hi >> 4;
      block[76 + 16 * g + 2 * k] = lo & 0x0F;
      block[76 + 16 * g + 2 * k + 1] = hi & 0x0F;
    }
  }
  if (control == CONTROL_SLOW_SHARED_CONTROLS) {
    flags |= 2;
    RefreshStatus(false);
    block[140] = static_cast<UCHAR>(m_ConverterId);
    block[141] = static_cast<UCHAR>(m_ConverterId >> 8);
    const ULONG echo = ReadWord(HAL_LINK_OPTION1_ECHO);
    const UCHAR trimByte = static_cast<UCHAR>(echo);
    const UCHAR clock = static_cast<UCHAR>(echo >> 8);
    ULONG trims[8];
    // A set bit means trim value 0, so a trim byte of 0x05 gives 0 for trims 0 and 2 and 1 for the
    // rest. Without m_Vestra the stored trims are used.
    for (ULONG j = 0; j < 8; ++j) trims[j] = m_Vestra ? ((trimByte >> j) & 1 ? 0u : 1u) : m_Trim[j];
    Put32(block, 174, SourceValue(clock & 7));
    Put32(block, 178, (clock >> 3) & 1);
    Put32(block, 182, DecodeRate(clock));
    if (!m_VestraN) {
      const ULONG w = ReadWord(HAL_LINK_FRONT_PANEL) & 0x3FFF;
      const ULONG origin = w & 0x100;
      const ULONG fpTrim = (w & 0x200) ? 0 : 1;
      const ULONG panel[8] = {PanelCode(w & 3), PanelCode((w >> 2) & 3), (w >> 4) & 1, (w >> 5) & 1,
                              (w >> 6) & 1, (w & 0x80) ? 0u : 1u, origin, fpTrim};
      for (ULONG i = 0; i < 8; ++i) Put32(block, 186 + 4 * i, panel[i]);
      // With the origin bit clear, the front-panel trim applies to all eight groups and replaces
      // their own values. The trims are therefore put into the block only after this step.
      if (origin == 0) {
        for (ULONG& t : trims) t = fpTrim;
      }
    }
    for (ULONG j = 0; j < 8; ++j) Put32(block, 142 + 4 * j, trims[j]);
    const ULONG status = ReadWord(HAL_LINK_INPUT_STATUS);
    Put32(block, 218, status & 0xFF);
    Put32(block, 222, (status >> 8) & 0xFF);
    for (ULONG i = 0; i < kChannels; ++i) {
      const ULONG w = ReadWord(HAL_LINK_READ_WINDOW + i);
      const UCHAR volume = static_cast<UCHAR>(w);
      // A volume byte of 255 only says that the input is muted, so the last known volume is kept
      // and reported next to the mute flag. A word of 0x0528 gives volume 40 and source 5; if it
      // then reads 0x05FF, the volume stays 40 and mute becomes 1.
      m_MixMute[i] = volume == 255;
      if (volume != 255) m_MixVolume[i] = volume;
      m_MixSource[i] = static_cast<UCHAR>((w >> 8) & 0x3F);
      block[226 + i] = m_MixSource[i];
      block[290 + i] = m_MixVolume[i];
      block[354 + i] = m_MixMute[i];
    }
  }
  // The flags tell the client which parts are filled: 1 for a fast block, 3 for a slow one.
  Put32(block, 8, flags);
  return HAL_SUCCESS;
}
