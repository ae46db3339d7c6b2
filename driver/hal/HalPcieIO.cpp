/*
 * Handles the digital channels of a card, its sample rate conversion switches, and the
 * miscellaneous control register with its filter, general output and wide wire bits. Open binds
 * the registers that the board has and applies defaults; it must run before the other methods,
 * which rely on the adapter, feature and capability members it sets. GetControl and SetControl
 * translate control ids into a channel number and pass the request to the matching method.
 * Settings are read back from register shadows or fields, while input status and rates come from
 * the adapter's registers and frequency counters.
 */
#include "HalPcieIO.h"

#include <vorn_ids.h>

#include "HalAdapter.h"
#include "HalSampleClock.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {

// Control ids of the eight channel pairs, by channel.
const USHORT kInStatusControls[HAL_PCIE_CHANNELS] = {59, 63, 67, 71, 75, 81, 87, 93};
const USHORT kInRateControls[HAL_PCIE_CHANNELS] = {60, 64, 68, 72, 76, 82, 88, 94};
const USHORT kSrcModeControls[HAL_PCIE_CHANNELS] = {61, 65, 69, 73, 79, 85, 91, 97};
const USHORT kSrcRatioControls[HAL_PCIE_CHANNELS] = {62, 66, 70, 74, 80, 86, 92, 98};

// Channel of a control in one of the tables above, or -1.
int ChannelOf(const USHORT (&table)[HAL_PCIE_CHANNELS], USHORT control) {
  // The ids are not evenly spaced (72, 76, then 82 in the rate table), so the channel has to be
  // searched for and cannot be calculated.
  for (ULONG n = 0; n < HAL_PCIE_CHANNELS; ++n) {
    if (table[n] == control) return static_cast<int>(n);
  }
  return -1;
}

constexpr ULONG kCounterFirstInput = 5;  // frequency counter of digital input pair 0

}  // namespace

// Keeps pointers to the adapter and to its feature record, so the adapter must outlive this
// object. The capability members are set before SetDefaults, which decides by them what to write.
HalStatus CHalPcieIO::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  const USHORT id = adapter->GetDeviceId();
  // Rate conversion is tied to these three device ids; on other boards the conversion methods
  // answer HAL_NOT_SUPPORTED.
  m_FormatControl = id == kDigraeSrc || id == kRovide50 || id == kDezu4;
  m_Features = &adapter->GetFeatures();

  volatile ULONG* regs = adapter->GetRegisters();
  if (HasDigitalIO()) {
    for (ULONG n = 0; n < HAL_PCIE_CHANNELS; ++n) {
      m_ChannelControl[n].Init(adapter, regs + HAL_REG_PCIE_CHANNEL_CONTROL + n, HAL_REG_WRITE_ONLY);
      m_ChannelStatus[n].Init(adapter, regs + HAL_REG_PCIE_CHANNEL_STATUS + n, HAL_REG_CARD_CHANGED);
    }
  }
  // Bound on each board, with or without digital channels, because the filter, general output and
  // wide wire switches all use it.
  m_MiscControl.Init(adapter, regs + HAL_REG_MISC_CONTROL, HAL_REG_WRITE_ONLY);
  if (m_Features->isAes50) m_Aes50Status.Init(adapter, regs + HAL_REG_PCIE_AES50_STATUS, HAL_REG_READ_ONLY);

  for (ULONG& mode : m_SrcMode) mode = 0;
  return SetDefaults();
}

HalStatus CHalPcieIO::SetDefaults() {
  // Having nothing to set counts as success; otherwise Open would fail on a board without digital
  // channels.
  if (!HasDigitalIO()) return HAL_SUCCESS;
  for (ULONG n = 0; n < HAL_PCIE_CHANNELS; ++n) {
    SetDigitalOutStatus(n, 1);
    if (m_FormatControl) SetSrcMode(n, 0);
  }
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::GetDigitalInStatus(ULONG channel, ULONG* status) {
  if (!HasDigitalIO()) return HAL_NOT_SUPPORTED;
  if (!ChannelOk(channel) || status == nullptr) return HAL_BAD_ARGUMENT;
  *status = m_ChannelStatus[channel].Read();
  return HAL_SUCCESS;
}

// A missing digital section or a bad channel also counts as unlocked, so a false result means that
// a real channel has bit 0 set in its status.
bool CHalPcieIO::IsDigitalInUnlocked(ULONG channel) {
  if (!HasDigitalIO() || !ChannelOk(channel)) return true;
  return (m_ChannelStatus[channel].Read() & 1) == 0;
}

// The measured rate is mapped to a nominal one by the adapter. The output is zeroed first, so a
// failed counter read leaves 0 rather than an old value.
HalStatus CHalPcieIO::GetDigitalInRate(ULONG channel, ULONG* rate) {
  if (rate == nullptr || !ChannelOk(channel)) return HAL_BAD_ARGUMENT;
  *rate = 0;
  ULONG measured = 0;
  const HalStatus status = m_Adapter->GetFrequencyCounter(kCounterFirstInput + channel, &measured);
  if (status != HAL_SUCCESS) return status;
  return m_Adapter->MeasureToNominalRate(measured, rate, nullptr);
}

HalStatus CHalPcieIO::GetSrcMode(ULONG channel, ULONG* mode) {
  if (!m_FormatControl) return HAL_NOT_SUPPORTED;
  if (!ChannelOk(channel) || mode == nullptr) return HAL_BAD_ARGUMENT;
  *mode = m_SrcMode[channel];
  return HAL_SUCCESS;
}

// Only 0 and 1 are accepted. The masked write leaves the output status bits in the same register
// alone, and the stored mode is what GetSrcMode and GetSrcRatio consult afterwards.
HalStatus CHalPcieIO::SetSrcMode(ULONG channel, ULONG mode) {
  if (!m_FormatControl) return HAL_NOT_SUPPORTED;
  if (!ChannelOk(channel)) return HAL_BAD_ARGUMENT;
  if (mode > 1) return HAL_OUT_OF_RANGE;
  m_ChannelControl[channel].WriteMasked(mode ? HAL_PCIE_CHANNEL_SRC_ON : 0, HAL_PCIE_CHANNEL_SRC_MASK);
  m_SrcMode[channel] = mode;
  return HAL_SUCCESS;
}

// 0xFFFFFFFF together with HAL_SUCCESS means that there is no ratio, either because conversion is
// off or because the input shows no rate. With the card at 96000 and the input at 48000, the
// scaled value is 20000 and the result 131072, or 2.0. The ratio is cut to four decimals on the
// way: 44100 against 48000 gives 9187 and then 60207.
HalStatus CHalPcieIO::GetSrcRatio(ULONG channel, ULONG* ratio) {
  if (!m_FormatControl) return HAL_NOT_SUPPORTED;
  if (!ChannelOk(channel) || ratio == nullptr) return HAL_BAD_ARGUMENT;
  *ratio = 0xFFFFFFFF;
  if (m_SrcMode[channel] != 1) return HAL_SUCCESS;
  ULONG input = 0;
  ULONG card = 0;
  m_Adapter->GetFrequencyCounter(kCounterFirstInput + channel, &input);
  // Guards the division below. As input starts at 0, a counter read that stores nothing ends here
  // too.
  if (input == 0) return HAL_SUCCESS;
  m_Adapter->GetFrequencyCounter(0, &card);
  // 16.16 ratio of the card's clock to the input's rate. Worked in 64 bits: a fast card clock
  // against a slow input (192 kHz against 22.05 kHz) overflows 32 bits in the middle step.
  const ULONGLONG scaled = (static_cast<ULONGLONG>(card) * 10000) / input;
  *ratio = static_cast<ULONG>((scaled * 65536) / 10000);
  return HAL_SUCCESS;
}

// The control register is opened write-only, so the answer is the last value written, taken from
// the shadow.
HalStatus CHalPcieIO::GetDigitalOutStatus(ULONG channel, ULONG* status) {
  if (!HasDigitalIO()) return HAL_NOT_SUPPORTED;
  if (!ChannelOk(channel) || status == nullptr) return HAL_BAD_ARGUMENT;
  *status = m_ChannelControl[channel].GetShadow() & HAL_PCIE_CHANNEL_OUT_STATUS_MASK;
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::SetDigitalOutStatus(ULONG channel, ULONG status) {
  if (!HasDigitalIO()) return HAL_NOT_SUPPORTED;
  if (!ChannelOk(channel)) return HAL_BAD_ARGUMENT;
  // Bits outside the status mask are dropped without an error, which protects the conversion bits
  // of the same channel.
  m_ChannelControl[channel].WriteMasked(status, HAL_PCIE_CHANNEL_OUT_STATUS_MASK);
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::GetAes50Status(ULONG* status) {
  if (!m_Features->isAes50) return HAL_NOT_SUPPORTED;
  if (status == nullptr) return HAL_BAD_ARGUMENT;
  *status = m_Aes50Status.Read();
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::GetAdHpfDisable(ULONG control, ULONG* on) {
  if (on == nullptr) return HAL_BAD_ARGUMENT;
  ULONG bit = 0;
  if (control == CONTROL_ADHPF0_DISABLE) {
    bit = HAL_MISC_ADHPF0_DISABLE;
  } else if (control == CONTROL_ADHPF1_DISABLE && m_Adapter->HasSecondAdHpf()) {
    bit = HAL_MISC_ADHPF1_DISABLE;
  } else {
    return HAL_NOT_SUPPORTED;
  }
  *on = (m_MiscControl.GetShadow() & bit) ? 1 : 0;
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::SetAdHpfDisable(ULONG control, ULONG on) {
  // The second filter switch exists only on boards that have the second filter; a set on
  // other boards is refused like the read, instead of writing a bit that reads back as absent.
  if (control == CONTROL_ADHPF0_DISABLE) {
    m_MiscControl.SetBits(HAL_MISC_ADHPF0_DISABLE, on != 0);
  } else if (control == CONTROL_ADHPF1_DISABLE && m_Adapter->HasSecondAdHpf()) {
    m_MiscControl.SetBits(HAL_MISC_ADHPF1_DISABLE, on != 0);
  } else {
    return HAL_NOT_SUPPORTED;
  }
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::GetGpOut(ULONG* on) {
  if (on == nullptr) return HAL_BAD_ARGUMENT;
  *on = m_MiscControl.GetShadow() & HAL_MISC_GP_OUT;
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::SetGpOut(ULONG on) {
  // Only bit 0 of the argument counts, so 1 and 3 switch the output on and 2 switches it off.
  m_MiscControl.SetBits(HAL_MISC_GP_OUT, (on & 1) != 0);
  return HAL_SUCCESS;
}

// Wide wire is active only above 50000 Hz: 48000 leaves both bits off and 88200 allows them. Both
// bits are in the mask, so a change to a slower rate clears them, while the wishes held by the
// clock object remain. It has to be called again after a change of rate or of those wishes for the
// register to follow.
void CHalPcieIO::SetWideWire(LONG rate) {
  CHalSampleClock* clock = m_Adapter->GetSampleClock();
  const bool fast = rate > 50000;
  ULONG bits = 0;
  if (clock->GetWideWireIn() && fast) bits |= HAL_MISC_WIDEWIRE_IN;
  if (clock->GetWideWireOut() && fast) bits |= HAL_MISC_WIDEWIRE_OUT;
  m_MiscControl.WriteMasked(bits, HAL_MISC_WIDEWIRE_IN | HAL_MISC_WIDEWIRE_OUT);
}

HalStatus CHalPcieIO::GetControl(USHORT control, ULONG* out) {
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  if (control == CONTROL_AES50_STATUS) return GetAes50Status(out);
  int n = ChannelOf(kInStatusControls, control);
  if (n >= 0) return GetDigitalInStatus(static_cast<ULONG>(n), out);
  n = ChannelOf(kInRateControls, control);
  // Delivers the counter value as measured, whereas GetDigitalInRate maps it to a nominal rate.
  if (n >= 0) return m_Adapter->GetFrequencyCounter(kCounterFirstInput + static_cast<ULONG>(n), out);
  n = ChannelOf(kSrcModeControls, control);
  if (n >= 0) return GetSrcMode(static_cast<ULONG>(n), out);
  n = ChannelOf(kSrcRatioControls, control);
  if (n >= 0) return GetSrcRatio(static_cast<ULONG>(n), out);
  // The digital output ids are consecutive, so the channel comes from a subtraction instead of a
  // table.
  if (control >= CONTROL_DIGITALOUT1_STATUS && control <= CONTROL_DIGITALOUT8_STATUS) {
    return GetDigitalOutStatus(control - CONTROL_DIGITALOUT1_STATUS, out);
  }
  return HAL_NOT_SUPPORTED;
}

// Only the conversion mode and the output status can be set by control id. Ids of input status,
// rate and ratio are readable through GetControl but end in HAL_NOT_SUPPORTED here.
HalStatus CHalPcieIO::SetControl(USHORT control, ULONG value) {
  const int n = ChannelOf(kSrcModeControls, control);
  if (n >= 0) return SetSrcMode(static_cast<ULONG>(n), value);
  if (control >= CONTROL_DIGITALOUT1_STATUS && control <= CONTROL_DIGITALOUT8_STATUS) {
    return SetDigitalOutStatus(control - CONTROL_DIGITALOUT1_STATUS, value);
  }
  return HAL_NOT_SUPPORTED;
}
