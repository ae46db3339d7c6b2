/*
 * Controls a converter behind the adapter through a register window, keeping host-side shadows of
 * what was last written or reported. Open picks the converter kind from the adapter's device id,
 * maps the window and seeds the shadows, so it must run before the other calls. Setters merge bits
 * into a shadow and write the resulting word, while Poll reads the converter's echo words, takes
 * changes into the same shadows and notifies the mixer and sample clock. Writes stop once the
 * adapter is marked gone, which Poll does when a read returns all ones.
 */
#include "HalConverterLink.h"

#include <vorn_ids.h>
#include <vorn_models.h>

#include "HalAdapter.h"
#include "HalRegisterAccess.h"

namespace {

enum Kind { kNone, kVestraKind, kVestraNKind, kKestKind };

// An id not listed gives kNone, and Open then leaves the window null, so reads return 0 and writes
// are dropped.
Kind KindOf(USHORT id) {
  switch (id) {
    case 0x14: case 0x24: case 0x25: case 0x28: case 0x29: case 0x30: case 0x2614: case 0x2714:
      return kVestraKind;
    case 0x16: case 0x6014: case 0x6016:
      return kVestraNKind;
    case 0x3114: case 0x3116:
      return kKestKind;
    default:
      return kNone;
  }
}

// The front panel's two-bit source codes and the control values swap 0 and 2.
ULONG PanelSource(ULONG code) { return code == 0 ? 2 : code == 2 ? 0 : code; }

}  // namespace

// Unlike WriteWord this does not test IsGone. A 0 can mean a missing window as well as a real
// zero, so callers that must tell them apart test m_Window first.
ULONG CHalConverterLink::ReadWord(ULONG n) const {
  if (m_Window == nullptr) return 0;
  return HalReadRegister(m_Window, n);
}

// Dropped writes are silent: a caller that has already updated its shadow keeps the new value.
void CHalConverterLink::WriteWord(ULONG n, ULONG value) {
  if (m_Window == nullptr || (m_Adapter != nullptr && m_Adapter->IsGone())) return;
  HalWriteRegister(m_Window, n, value);
}

void CHalConverterLink::Notify(USHORT destination, USHORT control) {
  if (m_Mixer != nullptr) m_Mixer->ControlChanged(destination, LINE_NO_SOURCE, control);
}

HalStatus CHalConverterLink::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  m_Mixer = adapter->GetMixer();
  m_AesIO = adapter->GetAesIO();
  m_PcieIO = adapter->GetPcieIO();
  m_Status = kNotOpen;
  m_Window = nullptr;
  m_FirstPollDone = 0;
  m_Polled = false;
  m_StatusShadow = 0xA5A5;
  m_ClockShadow = 0x1D;
  m_TrimShadow = 0xFF;
  m_Option2Shadow = 0x300;
  for (ULONG& t : m_Trim) t = 0;
  // kMarker stands for "not known yet": GetRate turns it into 0, and Poll recognises its start-up
  // pass by m_TrimOrigin still holding it.
  m_ClockSource = m_Rate = m_FpAnalogOut = m_FpDigitalOut = kMarker;
  m_MeterSource = m_QSlotOut = m_TrimOrigin = m_FpTrim = kMarker;
  // These hold single bits, so 0xA5 differs from both 0 and 1 and the first decoded value counts
  // as a change.
  m_Cadenzo = m_WideWireIn = m_WideWireOut = 0xA5;
  m_Thunderbolt = (adapter->IsThunderbolt() || adapter->IsThunderbolt3()) ? 1 : 0;
  const USHORT id = adapter->GetDeviceId();
  const Kind kind = KindOf(id);
  m_Vestra = kind == kVestraKind;
  m_VestraN = kind == kVestraNKind;
  m_Kest = kind == kKestKind;
  if (kind != kNone) {
    m_Window = adapter->GetConverterWindow();
    m_Status = kLinkOpen;
  } else if (id >= 0x20 && id <= 0x23) {
    // These ids get a status of their own but no window, so calls that require kLinkOpen turn them
    // away.
    m_Status = kNoLink;
  }
  // Cleared before the refresh below, which takes the current id without notifying the mixer.
  m_ConverterId = 0;
  if (m_Status == kLinkOpen) {
    RefreshStatus(false);
    // Seeds the host copy from what the converter holds. WriteField replaces one byte of a 16-bit
    // word, so without this the first write would send a wrong neighbouring byte.
    for (ULONG k = 0; k < HAL_LINK_WINDOW_REGISTERS; ++k) {
      m_WriteWindow[k] = static_cast<USHORT>(ReadWord(HAL_LINK_READ_WINDOW + k));
    }
    ReadMixerShadows();
  }
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::Close() {
  m_Status = kNotOpen;
  return HAL_SUCCESS;
}

// The result of RefreshIdentity is ignored, so this succeeds on a closed link too, with the
// identity fields left as they were.
HalStatus CHalConverterLink::SetDefaults() {
  for (ULONG& c : m_Overload) c = 0;
  RefreshIdentity();
  return HAL_SUCCESS;
}

// One bit per running device; the module mode is sent on the first start and the last stop.
// Starting 0 and 3 gives masks 1 and 9, and mode 1 goes out once; stopping 0 leaves 8, and
// stopping 3 gives 0 and sends mode 0.
void CHalConverterLink::DeviceStarted(ULONG device) {
  // A shift by 32 or more would be undefined on the 32-bit mask.
  if (device >= 32) return;
  const bool wasEmpty = m_RunningMask == 0;
  m_RunningMask |= 1u << device;
  if (wasEmpty && (m_Kest || m_VestraN)) SetModuleMode(1);
}

void CHalConverterLink::DeviceStopped(ULONG device) {
  if (device >= 32) return;
  // Keeps a stop without a matching start from sending mode 0 again.
  const bool wasRunning = m_RunningMask != 0;
  m_RunningMask &= ~(1u << device);
  if (wasRunning && m_RunningMask == 0 && (m_Kest || m_VestraN)) SetModuleMode(0);
}

HalStatus CHalConverterLink::SetModuleMode(ULONG mode) {
  if (m_Adapter == nullptr || m_Adapter->IsGone()) return HAL_ADAPTER_GONE;
  if (m_Status != kLinkOpen) return HAL_SUCCESS;
  // The mode goes into bits 8-15, so the low byte is read back and sent along unchanged. With 0x34
  // there, mode 1 gives 0x0134 before the strobe is added.
  const ULONG low = ReadWord(HAL_LINK_MODULE_MODE) & 0xFF;
  WriteWord(HAL_LINK_MODULE, low | ((mode & 0xFF) << 8) | Strobe());
  return HAL_SUCCESS;
}

// ---- Host writes ----

HalStatus CHalConverterLink::WriteField(ULONG kind, ULONG value, ULONG mask) {
  // Kinds 1 and 2 are the trim and clock bytes of one option word, so both bytes go out whichever
  // one changed. A rate of 96000 arrives as value 0x30, mask 0x70: clock 0x1D becomes 0x3D, and
  // with trim 0xFF the word is 0x3DFF plus the strobe.
  if (kind == 1 || kind == 2) {
    UCHAR trim = m_TrimShadow;
    UCHAR clock = m_ClockShadow;
    if (kind == 1) {
      // Kest gets all trim bits set whatever the caller passes; on a Vestra(n) the trim byte stays
      // as it is.
      if (m_Kest) trim = 0xFF;
      else if (m_Vestra) trim = static_cast<UCHAR>((trim & ~mask) | (value & mask));
    } else {
      clock = static_cast<UCHAR>((clock & ~mask) | (value & mask));
    }
    if (trim != m_TrimShadow || clock != m_ClockShadow) {
      m_TrimShadow = trim;
      m_ClockShadow = clock;
      WriteWord(HAL_LINK_OPTION1, trim | (ULONG(clock) << 8) | Strobe());
    }
    return HAL_SUCCESS;
  }
  // Kinds 3 and 4 are the low and high byte of the second option word, which is written when the
  // merge changes it.
  if (kind == 3 || kind == 4) {
    const ULONG shift = kind == 3 ? 0 : 8;
    const ULONG m = (mask & 0xFF) << shift;
    const USHORT word = static_cast<USHORT>((m_Option2Shadow & ~m) | ((value << shift) & m));
    if (word != m_Option2Shadow) {
      m_Option2Shadow = word;
      WriteWord(HAL_LINK_OPTION2, word | Strobe());
    }
    return HAL_SUCCESS;
  }
  // Other kinds are accepted and ignored. Kinds 128-255 address the write window by byte: 131 is
  // the high byte of word 1.
  if (kind < 128 || kind > 255) return HAL_SUCCESS;
  if (m_Thunderbolt) return HAL_NOT_SUPPORTED;
  // Merge into the host's copy of the write window, never into the converter's echo: the echo
  // lags the writes, so a second write to the same word would undo the first.
  const ULONG k = (kind - 128) / 2;
  const ULONG shift = (kind & 1) ? 8 : 0;
  const ULONG m = (mask & 0xFF) << shift;
  m_WriteWindow[k] = static_cast<USHORT>((m_WriteWindow[k] & ~m) | ((value << shift) & m));
  // Sent even if the merge changed nothing, unlike the option words above.
  WriteWord(HAL_LINK_WRITE_WINDOW + k, m_WriteWindow[k] | HAL_LINK_STROBE);
  return HAL_SUCCESS;
}

// Registers 15-78 are level bytes and 128-255 the read window, two bytes to a word with the even
// offset in the low half. Register 34 is offset 19, so it comes from the high byte of level word
// 9. Other registers return 0.
UCHAR CHalConverterLink::ReadRegisterByte(ULONG reg) {
  if (reg >= 15 && reg <= 78) {
    const ULONG i = reg - 15;
    const ULONG word = HAL_LINK_LEVELS + 8 * (i / 16) + (i % 16) / 2;
    return static_cast<UCHAR>(ReadWord(word) >> ((i & 1) ? 8 : 0));
  }
  if (reg >= 128 && reg <= 255) {
    const ULONG i = reg - 128;
    return static_cast<UCHAR>(ReadWord(HAL_LINK_READ_WINDOW + i / 2) >> ((i & 1) ? 8 : 0));
  }
  return 0;
}

// Returns once the command is written and does not wait for the converter; GetCommandStatus reads
// the status byte.
HalStatus CHalConverterLink::IssueCommand(ULONG number) {
  if (m_Thunderbolt) return HAL_NOT_SUPPORTED;
  WriteWord(HAL_LINK_COMMAND, (number & 0xFF) | HAL_LINK_STROBE);
  return HAL_SUCCESS;
}

// ---- Status and identity ----

// The converter's id reads only while the digital input it comes in on is locked; cards without
// digital inputs (the bridges) carry it on the link itself.
bool CHalConverterLink::PortZeroLocked() {
  if (m_AesIO != nullptr) return m_AesIO->IsInputLocked(0);
  if (m_PcieIO != nullptr && !m_Thunderbolt) return !m_PcieIO->IsDigitalInUnlocked(0);
  return true;
}

HalStatus CHalConverterLink::RefreshStatus(bool notify) {
  if (m_Window == nullptr) return HAL_SUCCESS;
  USHORT word = static_cast<USHORT>(ReadWord(HAL_LINK_STATUS));
  // Without lock the id byte counts as 0, so losing lock shows up as an id change. The low byte
  // stays valid for GetCommandStatus.
  if (!PortZeroLocked()) word &= 0x00FF;
  if (word != m_StatusShadow) {
    m_StatusShadow = word;
    const USHORT id = word >> 8;
    if (id != m_ConverterId) {
      m_ConverterId = id;
      // A caller passing false still stores the id, so a later poll reports just the changes after
      // it.
      if (notify) Notify(LINE_VESTRA, CONTROL_DEVICEID);
    }
  }
  return HAL_SUCCESS;
}

void CHalConverterLink::ReadIdentity() {
  // Must come first: the converter id it refreshes becomes the top byte of the serial number
  // below.
  RefreshStatus(false);
  for (ULONG i = 0; i < 4; ++i) m_Identity[i] = static_cast<USHORT>(ReadWord(HAL_LINK_IDENTITY + i));
  const ULONG w133 = m_Identity[1];
  const ULONG w134 = m_Identity[2];
  // Word 133 packs revision, sub-revision and board revision in 6, 6 and 4 bits: 0x2085 gives 5, 2
  // and 2.
  m_FirmwareRevision = static_cast<USHORT>(w133 & 0x3F);
  m_FirmwareSubRevision = static_cast<USHORT>((w133 >> 6) & 0x3F);
  m_PcbRevision = static_cast<USHORT>((w133 >> 12) & 0xF);
  // Word 134: bits 0-5 serial bits 12-17, bits 8-11 bits 20-23, bits 12-13 bits 18-19 (the
  // layout SetSerialNumber writes).
  m_Serial = (m_Identity[3] & 0xFFF) | ((w134 & 0x3F) << 12) | (((w134 >> 8) & 0xF) << 20) |
             (((w134 >> 12) & 3) << 18) | (ULONG(m_ConverterId & 0xFF) << 24);
}

// The getters below ignore a refusal here and return the values last read.
HalStatus CHalConverterLink::RefreshIdentity() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  ReadIdentity();
  return HAL_SUCCESS;
}

// Reports 0 while port zero is unlocked, because RefreshStatus masks the id.
HalStatus CHalConverterLink::GetDeviceId(ULONG* id) {
  RefreshStatus(false);
  if (id != nullptr) *id = m_ConverterId;
  return HAL_SUCCESS;
}

ULONG CHalConverterLink::GetSerialNumber() {
  RefreshIdentity();
  return m_Serial;
}

USHORT CHalConverterLink::GetPcbRevision() {
  RefreshIdentity();
  return m_PcbRevision;
}

USHORT CHalConverterLink::GetFirmwareRevision() {
  RefreshIdentity();
  // Vestra(n) folds both parts into one number: revision 5 with sub-revision 2 reads as 502.
  return m_VestraN ? static_cast<USHORT>(m_FirmwareRevision * 100 + m_FirmwareSubRevision) : m_FirmwareRevision;
}

ULONG CHalConverterLink::GetFirmwareSubRevision() {
  RefreshIdentity();
  return m_FirmwareSubRevision;
}

HalStatus CHalConverterLink::SetSerialNumber(ULONG s) {
  if (m_Thunderbolt) return HAL_NOT_SUPPORTED;
  m_Serial = s;
  if (m_Status == kLinkOpen) {
    // Splits the serial over two words. For 0xABCDEF the low word carries 0xDEF and the high word
    // 0x2A3C: 0x3C is bits 12-17, 0xA bits 20-23 and the 2 bits 18-19. Bits 24-31 are not sent;
    // ReadIdentity fills them from the converter id.
    const ULONG high = ((s >> 12) & 0x3F) | ((((s >> 14) & 0x30) | ((s >> 20) & 0xF)) << 8) | HAL_LINK_STROBE;
    const ULONG low = (s & 0xFFF) | HAL_LINK_STROBE;
    WriteWord(HAL_LINK_SERIAL_HIGH, high);
    WriteWord(HAL_LINK_SERIAL_LOW, low);
    m_Identity[2] = static_cast<USHORT>(high);
    m_Identity[3] = static_cast<USHORT>(low);
  }
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::ReadMixerShadows() {
  if (m_Window == nullptr) return HAL_BAD_ADDRESS;
  if (m_Thunderbolt) return HAL_NOT_SUPPORTED;
  for (ULONG i = 0; i < kChannels; ++i) {
    const ULONG w = ReadWord(HAL_LINK_READ_WINDOW + i);
    const UCHAR volume = static_cast<UCHAR>(w & 0xFF);
    // A volume byte of 255 means muted and carries no level, so the volume is kept as 0. A word of
    // 0x05FF gives muted, volume 0, source 5.
    m_MixMute[i] = volume == 255;
    m_MixVolume[i] = volume == 255 ? 0 : volume;
    m_MixSource[i] = static_cast<UCHAR>((w >> 8) & 0x3F);
  }
  return HAL_SUCCESS;
}

// ---- Poll ----

ULONG CHalConverterLink::DecodeRate(UCHAR clock) const {
  if (!AnyKind()) return 0;
  // Bits 4-6 hold the rate code, the inverse of RateCode; codes 0, 6 and 7 all give 44100.
  switch ((clock >> 4) & 7) {
    case 1: return 48000;
    case 2: return 88200;
    case 3: return 96000;
    case 4: return 176400;
    case 5: return 192000;
    default: return 44100;
  }
}

LONG CHalConverterLink::DecodeClockSource(UCHAR clock) const {
  // Kest codes 2 and 7 decode to the sources that SetClockSource sends as those codes (0x202
  // gives code 2, 0x204 code 7), so a source taken over from the converter round-trips.
  static const LONG kKest[8] = {517, 517, 514, 514, 513, 512, 515, 516};
  // The Vestra(n) numbers are bridge sources like the others': 0x200 + the source value.
  static const LONG kVestraN[8] = {519, 516, 517, 515, 513, 512, 518, 514};
  static const LONG kVestraT[8] = {515, 517, 516, 514, 513, 512, 515, 515};
  // Bits 0-2 select the entry. The results are sample clock sources, whereas SourceValue gives the
  // mixer control's value for the same code.
  const ULONG code = clock & 7;
  if (m_Kest) return kKest[code];
  if (m_VestraN) return kVestraN[code];
  if (m_Vestra) return kVestraT[code];
  return 0;
}

// Takes over a clock byte the converter reports: source code, Cadenzo and rate, each notified
// when it changed.
void CHalConverterLink::TakeClockByte(UCHAR h, USHORT destination, bool setPreferred) {
  CHalSampleClock* clock = m_Adapter->GetSampleClock();
  // Stored first, so later WriteField calls merge into what the converter runs. As an example,
  // 0x3D carries source code 5, Cadenzo on and rate code 3, which is 96000.
  m_ClockShadow = h;
  if (ULONG(h & 7) != m_ClockSource) {
    m_ClockSource = h & 7;
    // Vestra(n) stores the preferred source when the code changes; the other kinds store it on
    // each call that asks for it.
    if (setPreferred && m_VestraN) clock->StorePreferredSource(DecodeClockSource(h));
    Notify(destination, CONTROL_CLOCKSOURCE);
  }
  if (setPreferred && !m_VestraN) clock->StorePreferredSource(DecodeClockSource(h));
  const UCHAR cadenzo = (h >> 3) & 1;
  if (cadenzo != m_Cadenzo) {
    m_Cadenzo = cadenzo;
    Notify(destination, CONTROL_CADENZO_ENABLE);
  }
  const ULONG rate = DecodeRate(h);
  if (rate != m_Rate) {
    m_Rate = rate;
    // The sample clock takes the rate just on Thunderbolt or a Vestra(n); otherwise the mixer
    // alone is told.
    if (m_Thunderbolt || m_VestraN) clock->StoreRate(static_cast<LONG>(rate));
    Notify(destination, CONTROL_CLOCKRATE_SELECT);
  }
}

HalStatus CHalConverterLink::Poll() {
  if (m_Adapter == nullptr || m_Adapter->IsGone()) return HAL_ADAPTER_GONE;
  if (m_Window == nullptr) return HAL_SUCCESS;
  // On Thunderbolt the poll leaves the status word alone, so the id tested below comes from Open
  // or a later query.
  if (!m_Thunderbolt) RefreshStatus(true);
  const ULONG echo = ReadWord(HAL_LINK_OPTION1_ECHO);
  // Reads from a PCIe device that no longer answers return all ones. Marking the adapter gone
  // stops later writes and polls.
  if (echo == 0xFFFFFFFF) {
    m_Adapter->SetGone(true);
    return HAL_ADAPTER_GONE;
  }
  // The shadows start at values a converter may well report; the first poll takes both words
  // whatever they hold, so every value is known (and reported) from then on.
  const bool first = !m_Polled;
  m_Polled = true;
  const UCHAR h = static_cast<UCHAR>(echo >> 8);
  const UCHAR l = static_cast<UCHAR>(echo);
  // A bridge that reports no converter has no converter clock to follow.
  const bool idle = m_RunningMask == 0 && !(m_Thunderbolt && m_ConverterId == 0);
  if (m_VestraN) {
    m_TrimOrigin = 256;
    // While devices run, the shadow is left alone, so a changed clock byte still differs and is
    // picked up by a later idle poll.
    if (m_Adapter->FollowsConverterClock() && (h != m_ClockShadow || first) && idle) {
      TakeClockByte(h, LINE_ADAPTER, true);
    }
    return HAL_SUCCESS;
  }
  if (h != m_ClockShadow || first) {
    // Off Thunderbolt the converter's clock byte is taken even while devices run. On Thunderbolt
    // the first poll takes it, and after that just an idle Kest does.
    if ((m_Kest && idle) || !m_FirstPollDone || !m_Thunderbolt) {
      TakeClockByte(h, m_Thunderbolt ? LINE_ADAPTER : LINE_VESTRA, m_Thunderbolt != 0);
    }
    m_FirstPollDone = 1;
  }
  if (m_Vestra) {
    // Sampled before PollFrontPanel, which replaces the marker. The panel also has to be read
    // before the trims, because PollTrims does nothing when the panel sets them.
    const bool startUp = m_TrimOrigin == kMarker;
    PollFrontPanel(first);
    PollTrims(l);
    if (startUp) {
      // Push the trim byte to the converter once after start-up, whatever the shadows say.
      WriteWord(HAL_LINK_OPTION1, m_TrimShadow | (ULONG(m_ClockShadow) << 8) | Strobe());
    }
  }
  return HAL_SUCCESS;
}

// Each field is stored and notified when it differs from the last value. A word of 0x242 gives
// analog source 0, digital source 2, both wide-wire flags 0, meter 1, QSlot 1, trim origin 0 and
// panel trim 0.
void CHalConverterLink::DecodeFrontPanel(ULONG w, bool notify) {
  struct Field {
    ULONG* value;
    ULONG now;
    USHORT control;
  };
  // Locals, because the table points at ULONG values and these two members are bytes.
  ULONG wideIn = m_WideWireIn;
  ULONG wideOut = m_WideWireOut;
  Field fields[] = {
      {&m_FpAnalogOut, PanelSource(w & 3), CONTROL_FP_ANALOGOUT_SOURCE},
      {&m_FpDigitalOut, PanelSource((w >> 2) & 3), CONTROL_FP_DIGITALOUT_SOURCE},
      {&wideIn, (w >> 4) & 1, CONTROL_WIDEWIREIN},
      {&wideOut, (w >> 5) & 1, CONTROL_WIDEWIREOUT},
      {&m_MeterSource, (w >> 6) & 1, CONTROL_FP_METER_SOURCE},
      {&m_QSlotOut, (w & 0x80) ? 0u : 1u, CONTROL_QSLOT_OUT_SOURCE},
      {&m_TrimOrigin, w & 0x100, CONTROL_TRIM_ORIGIN},
      {&m_FpTrim, (w & 0x200) ? 0u : 1u, CONTROL_FP_TRIM},
  };
  for (Field& f : fields) {
    if (*f.value == f.now) continue;
    *f.value = f.now;
    if (notify) Notify(LINE_VESTRA, f.control);
  }
  m_WideWireIn = static_cast<UCHAR>(wideIn);
  m_WideWireOut = static_cast<UCHAR>(wideOut);
  // With bit 8 clear one panel setting covers all eight trims. Trim bits are inverted, so trim 0
  // is a byte of 0xFF.
  if (m_TrimOrigin == 0) {
    for (ULONG& t : m_Trim) t = m_FpTrim;
    m_TrimShadow = m_FpTrim == 0 ? 0xFF : 0;
  }
}

void CHalConverterLink::PollFrontPanel(bool force) {
  const USHORT w = static_cast<USHORT>(ReadWord(HAL_LINK_FRONT_PANEL) & 0x3FFF);
  if (w == m_Option2Shadow && !force) return;
  // The reported word becomes the base that WriteField merges kinds 3 and 4 into.
  m_Option2Shadow = w;
  if (m_ConverterId == vorn::models::kConverterVestra16 || m_ConverterId == vorn::models::kConverterVestra8) {
    DecodeFrontPanel(w, true);
  } else {
    // Other converters' panel words are not decoded; a non-zero origin lets PollTrims follow the
    // individual trim bits.
    m_TrimOrigin = 256;
  }
}

// A clear bit means trim 1. Going from 0xFF to 0xFE sets trim 0 to 1 and notifies
// CONTROL_TRIM_AIN_1_4 alone, since the control numbers follow the bit order.
void CHalConverterLink::PollTrims(UCHAR l) {
  if (m_TrimOrigin == 0 || l == m_TrimShadow) return;
  m_TrimShadow = l;
  for (ULONG j = 0; j < 8; ++j) {
    const ULONG trim = (l >> j) & 1 ? 0 : 1;
    if (trim == m_Trim[j]) continue;
    m_Trim[j] = trim;
    Notify(LINE_VESTRA, static_cast<USHORT>(CONTROL_TRIM_AIN_1_4 + j));
  }
}

// ---- Clock ----

namespace {
// CONTROL_CLOCKSOURCE values on LINE_VESTRA -> the clock byte's source code, per kind (-1:
// refused).
constexpr int kKestCodes[7] = {5, 4, 2, 7, 0, -1, -1};
constexpr int kVestraNCodes[7] = {5, 4, 7, 1, 2, 0, 3};
constexpr int kVestraCodes[7] = {5, 4, 3, 2, 1, 0, 6};
}  // namespace

// The range test runs before the table lookup, which keeps the index inside it. With no known kind
// the Vestra table is used, so bad values are refused there too. Value 2 becomes code 2 on Kest, 7
// on Vestra(n) and 3 on Vestra.
ULONG CHalConverterLink::SourceCode(ULONG value, bool* ok) const {
  const int* codes = m_Kest ? kKestCodes : m_VestraN ? kVestraNCodes : kVestraCodes;
  *ok = value < 7 && codes[value] >= 0;
  return *ok ? static_cast<ULONG>(codes[value]) : 0;
}

ULONG CHalConverterLink::SourceValue(ULONG code) const {
  // Table entries for codes without a value of their own also read as 0.
  if (!AnyKind() || code > 7) return 0;
  static const ULONG kKest[8] = {4, 0, 2, 0, 1, 0, 0, 3};
  static const ULONG kVestraN[8] = {7, 4, 5, 3, 1, 0, 6, 2};
  static const ULONG kVestraT[8] = {5, 4, 3, 2, 1, 0, 6, 0};
  return m_Kest ? kKest[code] : m_VestraN ? kVestraN[code] : kVestraT[code];
}

HalStatus CHalConverterLink::SetClockSource(ULONG value) {
  bool ok = false;
  const ULONG code = SourceCode(value, &ok);
  if (!ok) return HAL_OUT_OF_RANGE;
  if (!AnyKind()) return HAL_SUCCESS;
  // Mask 0x07 leaves the Cadenzo and rate bits of the shared clock byte alone, and setting the
  // current source again writes nothing.
  if (code != m_ClockSource) {
    m_ClockSource = code;
    WriteField(2, code, 0x07);
  }
  return HAL_SUCCESS;
}

// Answers from the last known code without polling, unlike GetRate.
HalStatus CHalConverterLink::GetClockSource(ULONG* value) {
  if (value == nullptr) return HAL_BAD_ARGUMENT;
  *value = SourceValue(m_ClockSource);
  return HAL_SUCCESS;
}

namespace {
bool RateCode(ULONG rate, ULONG* code) {
  switch (rate) {
    case 44100: *code = 0; return true;
    case 48000: *code = 1; return true;
    case 88200: *code = 2; return true;
    case 96000: *code = 3; return true;
    case 176400: *code = 4; return true;
    case 192000: *code = 5; return true;
    default: return false;
  }
}
}  // namespace

// A rate the converter has no code for is refused: stored, it would read back as a rate the
// converter does not run.
HalStatus CHalConverterLink::SetRate(ULONG rate) {
  ULONG code = 0;
  if (!RateCode(rate, &code)) return HAL_OUT_OF_RANGE;
  if (rate == m_Rate) return HAL_SUCCESS;
  // Remembered even when no converter kind is known, in which case nothing is written.
  m_Rate = rate;
  if (AnyKind()) WriteField(2, code << 4, 0x70);
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::GetRate(ULONG* rate) {
  if (rate == nullptr) return HAL_BAD_ARGUMENT;
  // Polling first picks up a rate changed at the converter, and may notify the mixer on the way.
  // Its result is ignored, so with the adapter gone the last known rate is returned.
  Poll();
  *rate = m_Rate == kMarker ? 0 : m_Rate;
  return HAL_SUCCESS;
}

bool CHalConverterLink::IsClockUnlocked() {
  // Without a window there is no converter clock to lose, so this reports it as not unlocked.
  if (m_Window == nullptr) return false;
  return (ReadWord(HAL_LINK_OPTION1_ECHO) & HAL_LINK_CLOCK_FALLBACK) != 0;
}

HalStatus CHalConverterLink::SetCadenzoEnable(ULONG on) {
  // Any non-zero value counts as on; bit 3 of the clock byte carries it.
  m_Cadenzo = on != 0;
  WriteField(2, on != 0 ? 0x08 : 0, 0x08);
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::GetCadenzoEnable(ULONG* on) {
  // Before the first clock byte is taken the member holds 0xA5, which reads as off.
  if (on == nullptr) return HAL_BAD_ARGUMENT;
  *on = m_Cadenzo == 1 ? 1 : 0;
  return HAL_SUCCESS;
}

// The Kest and Vestra(n) recover their clock on their own: to the sample clock they always
// report it working.
HalStatus CHalConverterLink::GetCadenzoStatus(ULONG* status) {
  // The high byte of the input status word, whose low byte is GetDigitalInStatus: 0x0103 gives 1
  // here and 3 there.
  if (status == nullptr) return HAL_BAD_ARGUMENT;
  *status = (m_Kest || m_VestraN) ? 1 : (ReadWord(HAL_LINK_INPUT_STATUS) & 0xFFFF) >> 8;
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::GetDigitalInStatus(ULONG* status) {
  if (status == nullptr) return HAL_BAD_ARGUMENT;
  *status = ReadWord(HAL_LINK_INPUT_STATUS) & 0xFF;
  return HAL_SUCCESS;
}

// ---- Services ----

HalStatus CHalConverterLink::Command6or7() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  ReadIdentity();
  // Bit 15 of the first identity word, freshly read, selects the command. The choice is kept so
  // that Command8or9 can pair 6 with 8 and 7 with 9.
  m_Command6 = (m_Identity[0] & 0x8000) != 0;
  IssueCommand(m_Command6 ? 6 : 7);
  return HAL_SUCCESS;
}

// Relies on the choice stored by Command6or7 and does not read the bit again.
HalStatus CHalConverterLink::Command8or9() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  IssueCommand(m_Command6 ? 8 : 9);
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::Command3() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  // On Thunderbolt IssueCommand refuses, and that result goes back to the caller.
  return IssueCommand(3);
}

HalStatus CHalConverterLink::Command5() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  return IssueCommand(5);
}

HalStatus CHalConverterLink::Command10() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  return IssueCommand(10);
}

HalStatus CHalConverterLink::Command11() {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  return IssueCommand(11);
}

UCHAR CHalConverterLink::GetCommandStatus() {
  if (m_Status != kLinkOpen) return 0;
  RefreshStatus(false);
  return static_cast<UCHAR>(m_StatusShadow & 0xFF);
}

UCHAR CHalConverterLink::GetLinkStatusHigh() {
  if (m_Status != kLinkOpen) return 0;
  // Reads just this word, not the whole identity; bit 7 of the result is the bit Command6or7
  // tests.
  m_Identity[0] = static_cast<USHORT>(ReadWord(HAL_LINK_IDENTITY));
  return static_cast<UCHAR>(m_Identity[0] >> 8);
}

HalStatus CHalConverterLink::WriteBlock(const UCHAR* data, ULONG length) {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  if (m_Thunderbolt) return HAL_NOT_SUPPORTED;
  if (data == nullptr || length != 128) return HAL_BAD_ARGUMENT;
  for (ULONG i = 0; i < HAL_LINK_WINDOW_REGISTERS; ++i) {
    // Low byte first: 0x34, 0x12 become 0x1234. Updating the host copy keeps later WriteField
    // merges in step with the block.
    m_WriteWindow[i] = static_cast<USHORT>(data[2 * i] | (data[2 * i + 1] << 8));
    WriteWord(HAL_LINK_WRITE_WINDOW + i, m_WriteWindow[i]);
  }
  // Sent last, after all the words have been written to the window.
  return IssueCommand(4);
}

// Uses the same byte order as WriteBlock, but reads the converter's window and leaves the host's
// write copy untouched. It works on Thunderbolt as well.
HalStatus CHalConverterLink::ReadBlock(PUCHAR data, ULONG length) {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  if (data == nullptr || length != 128) return HAL_BAD_ARGUMENT;
  for (ULONG i = 0; i < HAL_LINK_WINDOW_REGISTERS; ++i) {
    const ULONG w = ReadWord(HAL_LINK_READ_WINDOW + i);
    data[2 * i] = static_cast<UCHAR>(w);
    data[2 * i + 1] = static_cast<UCHAR>(w >> 8);
  }
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::SetOption16(bool on) {
  if (m_Status != kLinkOpen) return HAL_NOT_AVAILABLE;
  // Kind 4 shifts the bit into the high byte, so a shadow of 0x0300 becomes 0x1300 when switched
  // on.
  return WriteField(4, on ? 0x10 : 0, 0x10);
}
