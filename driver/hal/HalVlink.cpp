/*
 * Drives the two module ports of a card through four card registers: one for control, one for
 * writes to a module, one for its reports and one for status. Settings are kept per port whether
 * or not a module is present. Service drains the reports into m_Reported, and a module announcing
 * its type there is set up from the kept settings. Writes go through WriteModuleRegister, which
 * merges bits into m_Written because the module's registers are not read back. Open must run
 * first, and a port takes writes only once Service has seen a module it knows.
 */
#include "HalVlink.h"

#include <vorn_ids.h>

#include <cstring>

#include "HalAdapter.h"
#include "HalDeadline.h"

namespace {

enum : ULONG {
  REG_PORT_CONTROL = 72,
  REG_PORT_WRITE = 73,
  REG_PORT_REPORT = 74,
  REG_PORT_STATUS = 75,
};

// Register 72.
constexpr ULONG kControlOpen = 0x46;            // bits 1, 2 and 6
// Indexed by port, as kStatusLinked is.
constexpr ULONG kControlOutSelect[2] = {1u << 3, 1u << 7};
constexpr ULONG kControlGpOut = 1u << 5;
constexpr ULONG kControlDualInternal = 1u << 8;
constexpr ULONG kControlInterrupt = 1u << 10;
constexpr ULONG kControlReset = (1u << 11) | (1u << 12);

// Register 75.
constexpr ULONG kStatusNoReport = 1u << 16;
constexpr ULONG kStatusWriteBusy = 1u << 19;
constexpr ULONG kStatusLinked[2] = {1u << 20, 1u << 21};
constexpr ULONG kAllOnes = 0xFFFFFFFF;

// Counts status reads, not time.
constexpr ULONG kLinkChecks = 1000;
// The module takes a register write within a few microseconds; a write that stays busy past
// this is given up.
constexpr ULONGLONG kWriteBusyMicroseconds = 1000;
constexpr ULONG kWriteBusyPolls = 10000;
// Reports taken in one pass; more than a pass can hold wait for the next interrupt.
constexpr ULONG kReportsPerPass = 1024;

// Module registers every module has, and those of the VL-ADAT.
enum : ULONG {
  // Written and reported registers are separate sets that share numbers. Register 1 reports the
  // board revision but is written to end the set-up, register 4 reports lock flags but takes the
  // high byte of the interval, and registers 5 to 8 report the position but take the cue point.
  MOD_TYPE = 0,
  MOD_PCB = 1,
  MOD_FIRMWARE = 2,
  MOD_SET_UP_DONE = 1,  // written: 0x80 once the module is set up
  ADAT_CLOCK = 0,
  ADAT_MODE = 2,
  ADAT_INTERVAL_LOW = 3,
  ADAT_INTERVAL_HIGH = 4,
  ADAT_UNLOCKED = 4,    // reported: bit 0 input 1, bit 1 input 2
  ADAT_POSITION = 5,    // 5-8, little-endian
  ADAT_POSITION_LAST = 8,
  ADAT_MIDI = 9,
};
constexpr ULONG kAdatPositionReports = 1u << 3;
constexpr ULONG kAdatCueArmed = 1u << 5;

// Controls of LINE_VLINK, as offsets from a port's first id (117 for port 0, 154 for port 1).
constexpr USHORT kPortControls = 37;
enum : USHORT {
  C_DEVICEID = 0,
  C_PCBREV = 1,
  C_FIRMWAREREV = 2,
  C_OUTSEL = 3,
  C_ADAT_CLKSRC = 5,
  C_ADAT_IN1_LOCK = 6,
  C_ADAT_IN2_LOCK = 7,
  C_ADAT_POSITION = 8,
  C_ADAT_CUEPOINT_ENABLE = 9,
  C_ADAT_CUEPOINT = 10,
  C_AES_CLKSRC = 11,
  C_AES_WIDEWIRE = 12,
  // The pair controls fill the rest of a port's range: 13 + 4 * 6 = 37, which is kPortControls.
  // Adding a control per pair would move the ids of port 1.
  C_FIRST_PAIR = 13,  // six controls per pair: format, SRC mode, rate, SRC ratio, in status, out status
};

}  // namespace

HalStatus CHalVlink::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  std::memset(m_Written, 0, sizeof(m_Written));
  std::memset(m_Reported, 0, sizeof(m_Reported));
  // Zero is not the mark for an empty port, so the cleared image needs this value before anyone
  // asks for the module type.
  for (ULONG p = 0; p < HAL_VLINK_PORTS; ++p) m_Reported[p][MOD_TYPE] = HAL_VLINK_NO_MODULE;
  m_Interface = adapter != nullptr && adapter->HasVlinkControl() && adapter->GetRegisters() != nullptr;
  m_ControlRegister = CHalRegister();
  m_WriteRegister = CHalRegister();
  m_ReportRegister = CHalRegister();
  m_StatusRegister = CHalRegister();
  if (m_Interface) {
    volatile ULONG* r = adapter->GetRegisters();
    m_ControlRegister.Init(adapter, r + REG_PORT_CONTROL, HAL_REG_WRITE_ONLY);
    m_WriteRegister.Init(adapter, r + REG_PORT_WRITE, HAL_REG_WRITE_ONLY);
    m_ReportRegister.Init(adapter, r + REG_PORT_REPORT, HAL_REG_READ_ONLY);
    m_StatusRegister.Init(adapter, r + REG_PORT_STATUS, HAL_REG_READ_ONLY);
    m_ControlRegister.Write(kControlOpen);
  }
  m_MidiIn = adapter != nullptr ? adapter->GetMidiDevice(0) : nullptr;

  // The clock is opened first: its rate, where it has one (a rate set later arrives through
  // SetSampleRate).
  const LONG clockRate = adapter != nullptr ? adapter->GetSampleClock()->GetRate() : -1;
  // A missing adapter, or a clock that reports zero or less, falls back to 44100. The interval and
  // time code arithmetic needs a real rate.
  m_SampleRate = clockRate > 0 ? static_cast<ULONG>(clockRate) : 44100;
  m_RateShift = 0;
  for (ULONG p = 0; p < HAL_VLINK_PORTS; ++p) {
    m_OutSelect[p] = 0;
    m_PortReady[p] = false;
    m_AdatClockSource[p] = 0;
    m_PositionInterval[p] = 0;
    m_CuePoint[p] = 0;
    m_TimecodeReports[p] = false;
    // Port 0 starts on source 0 and port 1 on source 1, the same pairing SetDualInternal goes back
    // to.
    m_AesClockSource[p] = p;
    m_WideWire[p] = 0;
    for (ULONG pair = 0; pair < HAL_VLINK_AES_PAIRS; ++pair) {
      m_DigitalFormat[p][pair] = 0;
      m_SrcMode[p][pair] = 0;
      m_DigitalOutFlags[p][pair] = 1;
    }
  }
  m_DualInternal = false;
  m_GpOut = false;
  m_ControlRegister.SetBits(kControlReset, true);
  EnableInterrupt();
  return HAL_SUCCESS;
}

HalStatus CHalVlink::Close() {
  DisableInterrupt();
  m_ControlRegister.SetBits(kControlReset, true);
  return HAL_SUCCESS;
}

void CHalVlink::EnableInterrupt() {
  if (m_Interface) m_ControlRegister.SetBits(kControlInterrupt, true);
}

void CHalVlink::DisableInterrupt() {
  if (m_Interface) m_ControlRegister.SetBits(kControlInterrupt, false);
}

ULONG CHalVlink::GetModuleType(ULONG port) const {
  return port < HAL_VLINK_PORTS ? ULONG(m_Reported[port][MOD_TYPE]) : ULONG(HAL_VLINK_NO_MODULE);
}
ULONG CHalVlink::GetPcbRevision(ULONG port) const { return port < HAL_VLINK_PORTS ? m_Reported[port][MOD_PCB] : 0; }
ULONG CHalVlink::GetFirmwareRevision(ULONG port) const {
  return port < HAL_VLINK_PORTS ? m_Reported[port][MOD_FIRMWARE] : 0;
}
UCHAR CHalVlink::GetWrittenImage(ULONG port, ULONG reg) const {
  return port < HAL_VLINK_PORTS && reg < HAL_VLINK_IMAGE_SIZE ? m_Written[port][reg] : 0;
}
UCHAR CHalVlink::GetReportedImage(ULONG port, ULONG reg) const {
  return port < HAL_VLINK_PORTS && reg < HAL_VLINK_IMAGE_SIZE ? m_Reported[port][reg] : 0;
}

// ---- Module register writes ----

bool CHalVlink::IsPortLinked(ULONG port) {
  if (!m_Interface || port >= HAL_VLINK_PORTS) return false;
  const ULONG status = m_StatusRegister.Read();
  if (status == kAllOnes) {  // a removed card reads all ones, links included
    m_Adapter->SetGone(true);
    return false;
  }
  return (status & kStatusLinked[port]) != 0;
}

HalStatus CHalVlink::WaitPortLinked(ULONG port) {
  for (ULONG n = 0; n < kLinkChecks; ++n) {
    if (IsPortLinked(port)) return HAL_SUCCESS;
    // IsPortLinked answers false both for an open link and for a removed card; this check ends the
    // wait at once in the second case.
    if (m_Adapter->IsGone()) return HAL_ADAPTER_GONE;
  }
  return HAL_TIMEOUT;
}

HalStatus CHalVlink::WaitWriteFree() {
  HalDeadline deadline(m_Adapter, kWriteBusyMicroseconds, kWriteBusyPolls);
  for (;;) {
    const ULONG status = m_StatusRegister.Read();
    // All ones also has the busy bit set, so without this test a removed card would use up the
    // whole deadline and be reported as a timeout.
    if (status == kAllOnes) {
      m_Adapter->SetGone(true);
      return HAL_ADAPTER_GONE;
    }
    if ((status & kStatusWriteBusy) == 0) return HAL_SUCCESS;
    // Tested after the read, so the register is looked at least once and a write that has just
    // finished still counts as success.
    if (deadline.Expired()) return HAL_TIMEOUT;
  }
}

// Forgets the module so that its next type report goes through the full set-up again. The other
// reported bytes stay, which is why readers check the module type as well.
void CHalVlink::DropModule(ULONG port) {
  m_PortReady[port] = false;
  m_Reported[port][MOD_TYPE] = HAL_VLINK_NO_MODULE;
}

HalStatus CHalVlink::SendModuleRegister(ULONG port, ULONG reg, UCHAR value) {
  const HalStatus linked = WaitPortLinked(port);
  // A link that stays down means the module has gone, so the port is dropped. A write register
  // that stays busy only fails this one write and leaves the port ready.
  if (linked == HAL_TIMEOUT) DropModule(port);
  if (linked != HAL_SUCCESS) return linked;
  const HalStatus free = WaitWriteFree();
  if (free != HAL_SUCCESS) return free;
  // One word carries the port in bit 15, the register in bits 8-14 and the value in bits 0-7: port
  // 1, register 3, value 0x6E gives 0x836E. Reports come back in the same layout.
  m_WriteRegister.Write((port << 15) | ((reg & 0x7F) << 8) | value);
  return HAL_SUCCESS;
}

HalStatus CHalVlink::WriteModuleRegister(ULONG port, ULONG reg, ULONG value, ULONG mask) {
  if (port >= HAL_VLINK_PORTS || reg >= HAL_VLINK_IMAGE_SIZE) return HAL_BAD_ARGUMENT;
  // Not an error: setters store their value before calling this, and the set-up draws on those
  // stored values once a module appears.
  if (!m_PortReady[port]) return HAL_SUCCESS;
  // Bits outside the mask come from the last value sent. With 0x07 in the mode register, setting
  // bit 3 sends 0x0F, and arming the cue then sends 0x2F. The image changes only after the word
  // has gone out, so a failed write leaves it matching what was last sent.
  const UCHAR next = static_cast<UCHAR>((m_Written[port][reg] & ~mask) | (value & mask));
  const HalStatus status = SendModuleRegister(port, reg, next);
  if (status == HAL_SUCCESS) m_Written[port][reg] = next;
  return status;
}

// ---- Report drain and module set-up ----

HalStatus CHalVlink::Service(bool poll) {
  (void)poll;  // both paths drain only while the card says a report waits
  if (!m_Interface || m_Adapter == nullptr || m_Adapter->IsGone()) return HAL_SUCCESS;
  HalStatus result = HAL_SUCCESS;
  for (ULONG n = 0; n < kReportsPerPass; ++n) {
    const ULONG status = m_StatusRegister.Read();
    // This has to come before the test for an empty queue: all ones has that bit set too, and a
    // removed card would pass for one with nothing to report.
    if (status == kAllOnes) {
      m_Adapter->SetGone(true);
      break;
    }
    if (status & kStatusNoReport) break;
    const ULONG word = m_ReportRegister.Read();
    // The card can disappear between the two reads, so the report word is checked on its own.
    if (word == kAllOnes) {
      m_Adapter->SetGone(true);
      break;
    }
    ULONG value = word & 0xFF;
    const ULONG reg = (word >> 8) & 0x7F;
    const ULONG port = (word >> 15) & 1;

    if (reg == MOD_TYPE && value != 0) {
      // Bit 7 marks a restart and the low seven bits hold the type. For 0x81 the port is dropped
      // and 1 is recorded as a new type, so the set-up runs even though the same module was there
      // before. A repeated type without the bit leaves a ready port alone.
      if (value & 0x80) {  // the module restarted
        DropModule(port);
        value &= 0x7F;
      }
      if (value != m_Reported[port][MOD_TYPE]) {
        m_Reported[port][MOD_TYPE] = static_cast<UCHAR>(value);
        m_PortReady[port] = false;
      }
      if (!m_PortReady[port]) SetUpModule(port);
    }
    m_Reported[port][reg] = static_cast<UCHAR>(value);

    if (IsModule(port, HAL_VLINK_ADAT)) {
      if (reg == ADAT_MIDI && m_MidiIn != nullptr && m_MidiIn->IsRunning()) {
        m_MidiIn->PutByte(static_cast<UCHAR>(value));
        result = HAL_VLINK_MIDI;
      } else if (reg == ADAT_POSITION_LAST && m_TimecodeReports[port]) {
        result = HAL_VLINK_POSITION;
      }
    }
  }
  return result;
}

void CHalVlink::SetUpModule(ULONG port) {
  const ULONG type = m_Reported[port][MOD_TYPE];
  if (type != HAL_VLINK_ADAT && type != HAL_VLINK_AES && type != HAL_VLINK_CONVERTER_A &&
      type != HAL_VLINK_CONVERTER_B) {
    return;  // not a module this driver knows: the port stays not ready
  }
  // A module that announces itself holds its power-on values, not what was last written to
  // the port: every setting goes out again.
  std::memset(m_Written[port], 0, sizeof(m_Written[port]));
  // Set before the writes below, since WriteModuleRegister sends nothing to a port that is not
  // ready. If the link fails on the way, DropModule clears it again and the remaining writes do
  // nothing.
  m_PortReady[port] = true;
  if (type == HAL_VLINK_ADAT) SetUpAdat(port);
  if (type == HAL_VLINK_AES) SetUpAes(port);
  // Comes last, after the settings the module is to run with.
  WriteModuleRegister(port, MOD_SET_UP_DONE, 0x80, 0xFF);
}

void CHalVlink::SetUpAdat(ULONG port) {
  // The interval sent below is scaled by the shift, so the shift is brought up to date first.
  UpdateRateShift();
  // Writes the whole register; SetAdatClockSource at the end then replaces only bits 4 and 5.
  WriteModuleRegister(port, ADAT_CLOCK, 10, 0xFF);
  m_Reported[port][ADAT_UNLOCKED] = 3;  // both inputs unlocked until the module says otherwise
  // Must precede the interval, which adds bit 3 to this register: 0x07 becomes 0x0F. In the other
  // order this full write would turn the position reports off again.
  WriteModuleRegister(port, ADAT_MODE, 7, 0xFF);
  // EnableMtcPosition refuses and switches the reports off when an interval is already set, so it
  // is called only while there is none.
  if (m_TimecodeReports[port] && m_PositionInterval[port] == 0) {
    EnableMtcPosition(port, true);
  } else {
    // Also with time-code reports on: the interval they asked for before the module restarted.
    SetPositionInterval(port, m_PositionInterval[port]);
  }
  SetAdatClockSource(port, m_AdatClockSource[port]);
}

void CHalVlink::UpdateRateShift() {
  // The module counts positions at a base rate and the shift converts them: 48000 gives 0, 96000
  // gives 1 and 192000 gives 2.
  m_RateShift = m_SampleRate > 100000 ? 2 : (m_SampleRate > 50000 ? 1 : 0);
}

HalStatus CHalVlink::SetSampleRate(ULONG rate) {
  m_SampleRate = rate;
  for (ULONG p = 0; p < HAL_VLINK_PORTS; ++p) {
    if (IsModule(p, HAL_VLINK_ADAT)) {
      UpdateRateShift();
      // The kept interval has not changed, but the value sent for it depends on the shift and,
      // when it is 0, on the rate itself.
      SetPositionInterval(p, m_PositionInterval[p]);
    } else if (IsModule(p, HAL_VLINK_AES)) {
      ApplyAllFormats(p);
    }
  }
  return HAL_SUCCESS;
}

// ---- VL-ADAT ----

HalStatus CHalVlink::GetPosition(ULONG port, ULONG* out) {
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  *out = 0;
  // An absent or unlinked module gives position 0 with success, so callers need no special case.
  if (port >= HAL_VLINK_PORTS || !IsModule(port, HAL_VLINK_ADAT) || !IsPortLinked(port)) return HAL_SUCCESS;
  ULONG raw = 0;
  for (ULONG b = 0; b < 4; ++b) raw |= ULONG(m_Reported[port][ADAT_POSITION + b]) << (8 * b);
  *out = (raw > HAL_VLINK_POSITION_OFFSET ? raw - HAL_VLINK_POSITION_OFFSET : 0) << m_RateShift;
  return HAL_SUCCESS;
}

HalStatus CHalVlink::GetTimecode(ULONG port, ULONG* out) {
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  *out = 0;
  // Below 30 the samples per frame would be 0 and the division further down would fail.
  if (m_SampleRate < 30) return HAL_SUCCESS;
  ULONG position = 0;
  GetPosition(port, &position);
  const ULONG seconds = position / m_SampleRate;
  // At 48000 a frame is 1600 samples. Position 172872000 is 3601 seconds and frame 108045 % 30 =
  // 15, so the result is 0x0100010F, or 01:00:01:15.
  const ULONG frames = (position / (m_SampleRate / 30)) % 30;
  *out = frames | ((seconds % 60) << 8) | (((seconds / 60) % 60) << 16) | ((seconds / 3600) << 24);
  return HAL_SUCCESS;
}

HalStatus CHalVlink::EnableMtcPosition(ULONG port, bool on) {
  if (port >= HAL_VLINK_PORTS) return HAL_BAD_ARGUMENT;
  m_TimecodeReports[port] = on;
  if (!m_PortReady[port]) return HAL_NOT_AVAILABLE;  // the module's set-up applies it
  // An interval set by someone else wins: the request is refused and the flag taken back, so
  // Service raises no position events at the wrong spacing.
  if (on && m_PositionInterval[port] != 0) {
    m_TimecodeReports[port] = false;
    return HAL_NOT_AVAILABLE;
  }
  // 120 reports a second: four per frame at 30 frames a second.
  return SetPositionInterval(port, on ? m_SampleRate / 120 : 0);
}

HalStatus CHalVlink::SetPositionInterval(ULONG port, ULONG samples) {
  if (port >= HAL_VLINK_PORTS) return HAL_BAD_ARGUMENT;
  m_PositionInterval[port] = samples;
  if (!IsModule(port, HAL_VLINK_ADAT)) return HAL_SUCCESS;
  // Zero is stored as zero but sent as a quarter of a second, so the default keeps following the
  // rate. At 48000 that is 12000 samples, sent less one as 0x2EDF: 0xDF in the low register and
  // 0x2E in the high one.
  if (samples == 0) samples = m_SampleRate / 4;
  const ULONG value = ((samples >> m_RateShift) - 1) & 0xFFFF;
  HalStatus s = WriteModuleRegister(port, ADAT_INTERVAL_LOW, value & 0xFF, 0xFF);
  if (s == HAL_SUCCESS) s = WriteModuleRegister(port, ADAT_INTERVAL_HIGH, value >> 8, 0xFF);
  // Each write depends on the one before, so reports are not switched on after half an interval.
  if (s == HAL_SUCCESS) s = WriteModuleRegister(port, ADAT_MODE, kAdatPositionReports, kAdatPositionReports);
  return s;
}

HalStatus CHalVlink::SetCuePoint(ULONG port, ULONG samples) {
  if (port >= HAL_VLINK_PORTS) return HAL_BAD_ARGUMENT;
  m_CuePoint[port] = samples;
  if (!IsModule(port, HAL_VLINK_ADAT)) return HAL_SUCCESS;
  ReportChanged(port == 0 ? CONTROL_VL1_ADAT_CUEPOINT : CONTROL_VL2_ADAT_CUEPOINT);
  // Disarmed before the bytes change, so the module cannot trigger on a half-written cue point. It
  // stays disarmed until ArmCuePoint, which therefore has to be called after this.
  HalStatus s = WriteModuleRegister(port, ADAT_MODE, 0, kAdatCueArmed);
  // Reverses the conversion in GetPosition: at 96000, a cue at 2000 samples is sent as 1000 plus
  // the offset.
  const ULONG raw = (samples >> m_RateShift) + HAL_VLINK_POSITION_OFFSET;
  for (ULONG b = 0; b < 4 && s == HAL_SUCCESS; ++b) {
    s = WriteModuleRegister(port, ADAT_POSITION + b, (raw >> (8 * b)) & 0xFF, 0xFF);
  }
  return s;
}

HalStatus CHalVlink::ArmCuePoint() {
  // Arms a single module and prefers port 1. The port count stands for no ADAT module on either
  // port.
  const ULONG port = IsModule(1, HAL_VLINK_ADAT) ? 1 : (IsModule(0, HAL_VLINK_ADAT) ? 0 : HAL_VLINK_PORTS);
  if (port == HAL_VLINK_PORTS) return HAL_NOT_AVAILABLE;
  // A write the module did not take leaves the start to the card.
  return WriteModuleRegister(port, ADAT_MODE, kAdatCueArmed, kAdatCueArmed);
}

// Changes the kept values only and sends nothing; a module sees them at its next set-up or when a
// setter writes them.
HalStatus CHalVlink::ResetSettings() {
  for (ULONG p = 0; p < HAL_VLINK_PORTS; ++p) {
    m_AdatClockSource[p] = 0;
    m_TimecodeReports[p] = false;
    m_CuePoint[p] = 0;
    m_PositionInterval[p] = 0;
  }
  return HAL_SUCCESS;
}

HalStatus CHalVlink::SetAdatClockSource(ULONG port, ULONG source) {
  if (port >= HAL_VLINK_PORTS) return HAL_BAD_ARGUMENT;
  m_AdatClockSource[port] = source;  // kept even when refused below: it reads back as set
  if (!IsModule(port, HAL_VLINK_ADAT)) return HAL_WRONG_MODULE;
  if (source > 3) return HAL_BAD_ARGUMENT;
  // Two bits hold the source, hence the limit of 3. After the set-up value 0x0A, source 2 makes
  // the register 0x2A.
  return WriteModuleRegister(port, ADAT_CLOCK, source << 4, 0x30);
}

ULONG CHalVlink::GetAdatClockSource(ULONG port) const {
  return port < HAL_VLINK_PORTS ? m_AdatClockSource[port] : 0;
}

// ---- Card-wide settings ----

HalStatus CHalVlink::SetDualInternal(ULONG on) {
  m_DualInternal = on != 0;
  if (m_DualInternal) {
    m_ControlRegister.SetBits(kControlDualInternal, true);
  } else {
    m_ControlRegister.SetBits(kControlDualInternal, false);
    // Port 0 has to be announced again: with no type recorded and the port not ready, the next
    // type report runs the set-up.
    m_PortReady[0] = false;
    m_Reported[0][MOD_TYPE] = 0;
  }
  // Both ports return to their own source whichever way the switch went, so both clock controls
  // are reported as changed.
  SetAesClockSource(0, 0, false);
  SetAesClockSource(1, 1, false);
  ReportChanged(CONTROL_VL1_AES_CLKSRC);
  ReportChanged(CONTROL_VL2_AES_CLKSRC);
  return HAL_SUCCESS;
}

HalStatus CHalVlink::SetGpOut(ULONG on) {
  m_GpOut = on != 0;
  m_ControlRegister.SetBits(kControlGpOut, m_GpOut);
  return HAL_SUCCESS;
}

void CHalVlink::ReportChanged(USHORT control) {
  if (m_Adapter != nullptr) m_Adapter->GetMixer()->ControlChanged(LINE_VLINK, LINE_NO_SOURCE, control);
}

// ---- Controls ----

HalStatus CHalVlink::GetControl(USHORT control, ULONG* out) {
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  *out = 0;
  if (control == CONTROL_NUMCHANNELS) {
    *out = 1;
    return HAL_SUCCESS;
  }
  if (control < CONTROL_VL1_DEVICEID || control >= CONTROL_VL1_DEVICEID + 2 * kPortControls) return HAL_NOT_SUPPORTED;
  // Control 162 is 45 past the first id of 117: 45 / 37 gives port 1 and 45 % 37 gives offset 8,
  // the ADAT position.
  const ULONG port = (control - CONTROL_VL1_DEVICEID) / kPortControls;
  const USHORT c = static_cast<USHORT>((control - CONTROL_VL1_DEVICEID) % kPortControls);
  // The digital families leave port 0's controls to the card's own inputs.
  const HalFeatures& f = m_Adapter->GetFeatures();
  if (port == 0 && (f.pciDigital || f.pcieDigital)) return HAL_NOT_SUPPORTED;
  if (control == CONTROL_VL2_OUTSEL && f.pcieDigital) return HAL_NOT_SUPPORTED;

  if (c >= C_FIRST_PAIR) {
    // Control 138 has offset 21, which is 8 past the first pair control: pair 1, item 2, its input
    // rate.
    const ULONG pair = (c - C_FIRST_PAIR) / 6;
    switch ((c - C_FIRST_PAIR) % 6) {
      case 0: *out = GetDigitalFormat(port, pair); break;
      case 1: *out = GetSrcMode(port, pair); break;
      case 2: *out = GetDigitalInRate(port, pair); break;
      case 3: *out = GetSrcRatio(port, pair); break;
      case 4: *out = GetDigitalInStatus(port, pair); break;
      default: *out = GetDigitalOutStatus(port, pair); break;
    }
    return HAL_SUCCESS;
  }
  switch (c) {
    case C_DEVICEID: *out = GetModuleType(port); return HAL_SUCCESS;
    case C_PCBREV: *out = GetPcbRevision(port); return HAL_SUCCESS;
    case C_FIRMWAREREV: *out = GetFirmwareRevision(port); return HAL_SUCCESS;
    case C_OUTSEL: *out = m_OutSelect[port]; return HAL_SUCCESS;
    case C_ADAT_CLKSRC: *out = m_AdatClockSource[port] & 0xFF; return HAL_SUCCESS;
    case C_ADAT_IN1_LOCK:
    case C_ADAT_IN2_LOCK: {
      // The module reports unlocked inputs, bit 0 for input 1 and bit 1 for input 2, so the test
      // is inverted. The link and type are checked too, because the reported byte outlives the
      // module.
      const ULONG unlocked = 1u << (c - C_ADAT_IN1_LOCK);
      *out = IsPortLinked(port) && IsModule(port, HAL_VLINK_ADAT) && (m_Reported[port][ADAT_UNLOCKED] & unlocked) == 0;
      return HAL_SUCCESS;
    }
    case C_ADAT_POSITION: return GetPosition(port, out);
    // The pending cue start belongs to the adapter, so this control gives the same answer on
    // either port.
    case C_ADAT_CUEPOINT_ENABLE: *out = m_Adapter->IsCueStartPending() ? 1 : 0; return HAL_SUCCESS;
    case C_ADAT_CUEPOINT: *out = m_CuePoint[port]; return HAL_SUCCESS;
    case C_AES_CLKSRC: *out = GetAesClockSource(port); return HAL_SUCCESS;
    case C_AES_WIDEWIRE: *out = GetWideWire(port); return HAL_SUCCESS;
    default: return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalVlink::SetControl(USHORT control, ULONG value) {
  if (control < CONTROL_VL1_DEVICEID || control >= CONTROL_VL1_DEVICEID + 2 * kPortControls) return HAL_NOT_SUPPORTED;
  const ULONG port = (control - CONTROL_VL1_DEVICEID) / kPortControls;
  const USHORT c = static_cast<USHORT>((control - CONTROL_VL1_DEVICEID) % kPortControls);
  if (c >= C_FIRST_PAIR) {
    const ULONG pair = (c - C_FIRST_PAIR) / 6;
    switch ((c - C_FIRST_PAIR) % 6) {
      case 0: return SetDigitalFormat(port, pair, value);
      case 1: return SetSrcMode(port, pair, value);
      // Of the six items of a pair only format, SRC mode and output status can be set; the rest
      // are measured or reported.
      case 5: return SetDigitalOutStatus(port, pair, value);
      default: return HAL_NOT_SUPPORTED;
    }
  }
  switch (c) {
    case C_OUTSEL:
      // Only bit 0 drives the card, but the full value is kept and reads back as it was set.
      m_ControlRegister.SetBits(kControlOutSelect[port], (value & 1) != 0);
      m_OutSelect[port] = value;
      return HAL_SUCCESS;
    case C_ADAT_CLKSRC: return SetAdatClockSource(port, value);
    case C_ADAT_CUEPOINT_ENABLE: return m_Adapter->SetCueStartPending(value != 0);
    case C_ADAT_CUEPOINT: return SetCuePoint(port, value);
    case C_AES_CLKSRC: return SetAesClockSource(port, value, false);
    case C_AES_WIDEWIRE: return SetWideWire(port, value);
    default: return HAL_NOT_SUPPORTED;
  }
}
