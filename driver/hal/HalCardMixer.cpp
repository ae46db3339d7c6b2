/*
 * Routes mixer requests, addressed by destination, source, control and channel, to the object
 * holding the setting: an output line of one of three register kinds, a record channel, or the
 * clock, digital I/O, timecode, expansion-port, converter or adapter object. Open has to run
 * before the rest, because it takes the adapter links, counts the lines and sets up the line
 * objects that later index checks rely on; callbacks are registered after it. GetControl and
 * SetControl choose the target by destination, and line changes are reported through
 * ControlChanged. The shared-controls block is filled through the same getters, so a control that
 * a card refuses reads there as 0. Scene restore, the lock flag and the defaults work on the same
 * state.
 */
#include "HalCardMixer.h"

#include <vorn_ids.h>

#include <cstring>

#include <vorn_shared_controls.h>

#include "HalAdapter.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {

// SetDefaults puts both values back even when it is told to keep other settings, so a buffer size
// or channel count set earlier does not survive Open or a restore of scene 0.
constexpr ULONG kDefaultAsioBufferSize = 256;
constexpr ULONG kDefaultDev1Channels = 2;

// The refusal used in the conditional returns below, where the object that would serve the control
// may be absent on this card.
constexpr HalStatus kRefused = HAL_NOT_SUPPORTED;

// Both ends belong to the range. The callers rely on the control ids between two named ones being
// consecutive, so renumbering an id can move it to another handler.
bool InRange(USHORT c, USHORT low, USHORT high) { return c >= low && c <= high; }

// Month number of a __DATE__ text ("Mmm dd yyyy").
constexpr ULONG MonthOf(const char* d) {
  // Three letters per month, so month m starts at index 3 * m. For "Mar" the match comes at m = 2,
  // letters 6 to 8, and the result is 3.
  const char* names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (ULONG m = 0; m < 12; ++m)
    if (d[0] == names[3 * m] && d[1] == names[3 * m + 1] && d[2] == names[3 * m + 2]) return m + 1;
  // A text that matches no name counts as January, which keeps the month field of the packed date
  // within 1 to 12.
  return 1;
}
// The compiler pads a day below 10 with a space in __DATE__. The space counts as 0 here, so the
// day of "Mar  5 2000" comes out as 0 * 10 + 5 = 5.
constexpr ULONG DigitOf(char c) { return c >= '0' && c <= '9' ? ULONG(c - '0') : 0; }
// Packs the day into bits 0-4, the month into bits 5-8 and the years since 1980 from bit 9 up.
// "Mar  5 2000" gives (20 << 9) + (3 << 5) + 5 = 10240 + 96 + 5 = 10341. The fields are unsigned,
// so a year before 1980 would wrap.
constexpr ULONG DosDateOf(const char* d) {
  ULONG day = DigitOf(d[4]) * 10 + DigitOf(d[5]);
  ULONG year = DigitOf(d[7]) * 1000 + DigitOf(d[8]) * 100 + DigitOf(d[9]) * 10 + DigitOf(d[10]);
  return ((year - 1980) << 9) | (MonthOf(d) << 5) | day;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open, close, callbacks, change path

// The output-line objects the card's line kind has: the Vestra 8 behind a KC-TB has 16
// sixteen-register lines, the PCI analog cards 16 four-register lines, every other model 32.
// The Thunderbolt 3 bridge has no mixer lines and refuses every line request itself.
ULONG CHalCardMixer::OutputLineObjects() const {
  // Needs the feature flags and device id that TakeAdapterLinks stores. CountLines limits
  // m_NumOutputs to this result, which is why a destination below m_NumOutputs can index the line
  // arrays directly.
  if (m_Features->outputLine16) return m_DeviceId == kVestra8Tb ? 16 : HAL_MIXER_MAX_LINES;
  if (m_Features->outputLine4) return 16;
  return HAL_MIXER_MAX_LINES;
}

// The sample clock is used later without a test, while the digital I/O, converter, expansion-port
// and timecode pointers may be null and are tested where they are used. m_Features keeps the
// address of what the adapter returns by reference, so the adapter has to outlive every use of
// this mixer.
void CHalCardMixer::TakeAdapterLinks(CHalAdapter* adapter) {
  m_Adapter = adapter;
  m_SampleClock = adapter->GetSampleClock();
  m_AesIO = adapter->GetAesIO();
  m_PcieIO = adapter->GetPcieIO();
  m_ConverterLink = adapter->GetConverterLink();
  m_Vlink = adapter->GetVlink();
  m_TimecodeOut = adapter->GetTimecodeOut();
  m_TimecodeIn = adapter->GetTimecodeIn();
  m_DeviceId = adapter->GetDeviceId();
  m_Features = &adapter->GetFeatures();
}

// One mono output line and one record channel per wave device, as far as the card has line
// objects: a configuration word may ask a bridge for more wave devices than its converter has
// lines, and no request may reach a line that was never set up.
void CHalCardMixer::CountLines() {
  ULONG count = m_Adapter->GetNumWaveDevices();
  // The record channel array is used up to HAL_MIXER_MAX_LINES, so the count is cut before it
  // becomes m_NumInputs.
  if (count > HAL_MIXER_MAX_LINES) count = HAL_MIXER_MAX_LINES;
  m_NumInputs = count;
  // Outputs can be fewer than inputs. With 24 wave devices on a card with 16 line objects,
  // m_NumInputs is 24 and m_NumOutputs is 16; the surplus destinations then fail the d <
  // m_NumOutputs test in GetControl and SetControl.
  m_NumOutputs = count < OutputLineObjects() ? count : OutputLineObjects();
}

// Sixteen-register kind: the meter registers, the output lines (hardware lines 0-7 and 16-23 on
// the Vestra 8 behind a KC-TB) and all 32 record channels.
void CHalCardMixer::InitSixteenRegisterLines(volatile ULONG* window) {
  if (m_Features->hasMeterRegisters) {
    // Without a mapped register window each meter gets a null address rather than an offset
    // counted from null.
    for (ULONG i = 0; i < HAL_MIXER_METER_REGISTERS; ++i)
      m_MeterRegisters[i].Init(m_Adapter, window != nullptr ? window + HAL_REG_METERS + i : nullptr,
                               HAL_REG_READ_ONLY);
  }
  const ULONG lines = OutputLineObjects();
  for (ULONG i = 0; i < lines; ++i) {
    const ULONG h = (m_DeviceId == kVestra8Tb && i >= 8) ? i + 8 : i;
    m_Lines16[i].Init(m_Adapter, this, static_cast<USHORT>(i), HAL_REG_LINE16_MIX + 16 * h,
                      HAL_REG_LINE16_CONTROL + h, HAL_REG_LINE16_STATUS + h);
  }
  for (ULONG i = 0; i < HAL_MIXER_MAX_LINES; ++i)
    m_RecordChannels[i].Init(m_Adapter, HAL_REG_RECORD16_CONTROL + i, HAL_REG_RECORD16_METER + i);
}

void CHalCardMixer::InitElevenRegisterLines() {
  for (ULONG i = 0; i < m_NumOutputs; ++i)
    m_Lines11[i].Init(m_Adapter, this, static_cast<USHORT>(i), HAL_REG_LINE11_MIX_FIRST + 8 * i,
                      HAL_REG_LINE11_MIX_SECOND + 4 * i, HAL_REG_LINE11_LINE + i);
  for (ULONG i = 0; i < m_NumInputs; ++i)
    m_RecordChannels[i].Init(m_Adapter, HAL_REG_RECORD11_CONTROL + i, HAL_REG_RECORD11_METER + i);
}

void CHalCardMixer::InitFourRegisterLines() {
  for (ULONG i = 0; i < m_NumOutputs; ++i)
    m_Lines4[i].Init(m_Adapter, this, static_cast<USHORT>(i), HAL_REG_LINE4_MIX + 4 * i, HAL_REG_LINE4_LINE + i);
  for (ULONG i = 0; i < m_NumInputs; ++i)
    m_RecordChannels[i].Init(m_Adapter, HAL_REG_RECORD4_CONTROL + i, HAL_REG_RECORD4_METER + i);
}

HalStatus CHalCardMixer::Open(CHalAdapter* adapter) {
  // The links come first because counting reads the adapter and the feature flags, and the counts
  // come before the line setup because the eleven- and four-register kinds set up only that many
  // objects. A card with none of the three kinds gets no record channels set up either.
  TakeAdapterLinks(adapter);
  CountLines();
  if (m_Features->outputLine16) {
    InitSixteenRegisterLines(adapter->GetRegisters());
  } else if (m_Features->outputLine11) {
    InitElevenRegisterLines();
  } else if (m_Features->outputLine4) {
    InitFourRegisterLines();
  }

  // Callbacks do not survive an Open, so RegisterCallbacks has to be called after it.
  m_Changed = nullptr;
  m_Restore = nullptr;
  m_Save = nullptr;
  m_CallbackContext = nullptr;

  // Still closed while the defaults are applied: they notify nobody and leave the mixer clean.
  SetDefaults(true);
  m_Open = true;
  return HAL_SUCCESS;
}

// Only drops the flag that GetControl, SetControl and ControlChanged test; they answer
// HAL_NOT_OPEN from then on. Links, callbacks and hardware settings stay as they are.
HalStatus CHalCardMixer::Close() {
  m_Open = false;
  return HAL_SUCCESS;
}

// Replaces all three callbacks and the context together. Null is accepted for each function,
// because every call site tests its pointer first.
HalStatus CHalCardMixer::RegisterCallbacks(ControlChangedFn changed, RestoreStateFn restore, SaveStateFn save,
                                           PVOID context) {
  m_Changed = changed;
  m_Restore = restore;
  m_Save = save;
  m_CallbackContext = context;
  return HAL_SUCCESS;
}

// Marks the state dirty even when no callback is registered, and does neither while the mixer is
// closed. The callback's result is returned, but the calls in this code drop it, so a failing
// listener does not turn a completed change into an error.
HalStatus CHalCardMixer::ControlChanged(USHORT destination, USHORT source, USHORT control) {
  if (!m_Open) return HAL_NOT_OPEN;
  m_Dirty = true;
  if (m_Changed != nullptr) return m_Changed(m_CallbackContext, destination, source, control);
  return HAL_SUCCESS;
}

// True for a sixteen-register card that has 32 line objects but exposes exactly 16 outputs. The
// Vestra 8 behind a KC-TB also has 16 outputs but only 16 objects, so for it an index of d + 16
// would name a line that was not set up.
bool CHalCardMixer::IsMirrored() const {
  return m_Features->outputLine16 && m_NumOutputs == 16 && m_DeviceId != kVestra8Tb;
}

// ---------------------------------------------------------------------------------------------
// Get

HalStatus CHalCardMixer::GetControl(USHORT d, USHORT s, USHORT c, USHORT ch, PVOID out, ULONG size) {
  // Every control but the blocks answers one 32-bit value; a smaller area cannot take it.
  if (out == nullptr || size < sizeof(ULONG)) return HAL_BAD_ARGUMENT;
  // The word is cleared before the open test, so a request to a closed mixer leaves 0 in the
  // caller's area rather than old contents.
  ULONG* value = static_cast<ULONG*>(out);
  *value = 0;
  if (!m_Open) return HAL_NOT_OPEN;

  // Despite its name, HAL_HANDLED means that the line did not take the request: routing goes on
  // with the tests below. Any other status, including a refusal, is the final answer.
  if (d < m_NumOutputs) {
    if (m_Features->thunderbolt3) return HAL_BAD_LINE;
    HalStatus status = GetOutputLine(d, s, c, ch, value);
    if (status != HAL_HANDLED) return status;
  }
  // These tests run in rising order of line id, and each relies on the earlier ones having taken
  // the lower ids. Moving one would send destinations to the wrong handler.
  if (d <= LINE_OUT_2) return GetPlayDevice(d, s, c, ch, value);
  if (d <= LINE_OUT_32) return HAL_BAD_LINE;
  if (d <= LINE_RECORD_15) return GetRecordLine(d, s, c, ch, value);
  switch (d) {
    case LINE_ADAPTER:
      if (s != LINE_NO_SOURCE) return HAL_BAD_LINE;
      // The whole area and its size are passed on, not just the first word, because the
      // shared-controls requests fill a full block.
      return GetAdapterControl(c, ch, out, size);
    case LINE_VLINK:
      if (s != LINE_NO_SOURCE || m_Vlink == nullptr) return HAL_BAD_LINE;
      return m_Vlink->GetControl(c, value);
    case LINE_VESTRA:
      if (m_ConverterLink == nullptr) return HAL_BAD_LINE;
      return m_ConverterLink->GetControl(s, c, out, size);
    default:
      return HAL_BAD_LINE;
  }
}

// The destination indexes the arrays unchecked, so callers must keep it below m_NumOutputs. Only
// the sixteen-register lines take a channel; for the other kinds ch is dropped.
HalStatus CHalCardMixer::GetOutputLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG* out) {
  if (m_Features->outputLine16) return m_Lines16[d].GetControl(s, c, ch, out);
  if (m_Features->outputLine11) return m_Lines11[d].GetControl(s, c, out);
  if (m_Features->outputLine4 && d < 16) return m_Lines4[d].GetControl(s, c, out);
  return HAL_HANDLED;
}

// Returns the peak unscaled; GetPlayDevice drops its low four bits, the shared block takes it
// capped. Sixteen-register lines answer 0 here, and ReadOutputPeak reads their peak by another
// way.
ULONG CHalCardMixer::GetMixInputPeak(ULONG line) {
  if (m_Features->outputLine11) return m_Lines11[line].GetPeak();
  if (m_Features->outputLine4) return m_Lines4[line].GetPeak();
  return 0;
}

HalStatus CHalCardMixer::GetPlayDevice(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG* out) {
  if (s == LINE_NO_SOURCE) return HAL_NOT_SUPPORTED;
  if (s < LINE_PLAY_0 || s > LINE_PLAY_15) return HAL_BAD_LINE;
  if (d != LINE_OUT_1) return HAL_BAD_LINE;
  ULONG k = s - LINE_PLAY_0;
  // Two output lines make one play device, so a card with 8 outputs accepts devices 0 to 3.
  if (k >= m_NumOutputs / 2) return HAL_BAD_LINE;
  // A play device has two channels; a larger channel would name the next device's.
  if (ch > 1) return HAL_BAD_ARGUMENT;
  // Play channels are numbered as mix sources from 16 up, two per device. The right channel of
  // play device 3 is 16 + 6 + 1 = 23.
  const ULONG source = 16 + 2 * k + ch;
  ULONG line = 0;
  USHORT input = 0;
  switch (c) {
    case CONTROL_NUMCHANNELS:
      *out = 2;
      return HAL_SUCCESS;
    case CONTROL_PEAKMETER:
      if (m_Features->hasMeterRegisters) {
        ULONG meter = m_MeterRegisters[k].Read();
        if (meter > HAL_PEAK_CAP) meter = HAL_PEAK_CAP;
        *out = meter >> 4;
        return HAL_SUCCESS;
      }
      // Without meter registers the play device has no peak of its own, so the answer comes from
      // the line whose mixer carries this source. If no mix input has the source selected, the
      // control is refused.
      if (FindMixSource(source, &line, &input) != HAL_SUCCESS || m_Features->outputLine16) return HAL_NOT_SUPPORTED;
      *out = GetMixInputPeak(line) >> 4;
      return HAL_SUCCESS;
    case CONTROL_VOLUME:
      // The volume belongs to the mix input that carries the play channel. FindMixSource returns
      // that input as a line id, and subtracting LINE_PLAYMIX_1 turns it back into an index from
      // 0. Eleven-register lines answer an attenuation and four-register lines a volume, so the
      // two kinds do not share a scale.
      if (FindMixSource(source, &line, &input) != HAL_SUCCESS || m_Features->outputLine16) return HAL_NOT_SUPPORTED;
      if (m_Features->outputLine11) {
        *out = m_Lines11[line].GetInputAttenuation(input - LINE_PLAYMIX_1);
      } else {
        *out = m_Lines4[line].GetInputVolume(input - LINE_PLAYMIX_1);
      }
      return HAL_SUCCESS;
    case CONTROL_OVERRUN_COUNT:
      *out = GetOverrunCount(false, k);
      return HAL_SUCCESS;
    case CONTROL_SAMPLE_FORMAT:
      *out = GetSampleFormatWord(false, k);
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalCardMixer::GetRecordLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG* out) {
  const ULONG r = d - LINE_RECORD_0;
  if (r >= m_NumInputs / 2) return HAL_BAD_LINE;
  if (s != LINE_NO_SOURCE) return HAL_BAD_LINE;
  switch (c) {
    case CONTROL_NUMCHANNELS:
      *out = 2;
      return HAL_SUCCESS;
    case CONTROL_SOURCE_LEFT:
    case CONTROL_SOURCE_RIGHT:
      if (m_Features->thunderbolt3 || ch != 0) return HAL_NOT_SUPPORTED;
      *out = m_RecordChannels[2 * r + (c == CONTROL_SOURCE_RIGHT ? 1 : 0)].GetSource();
      return HAL_SUCCESS;
    case CONTROL_PEAKMETER:
    case CONTROL_MUTE:
    case CONTROL_DITHER:
    case CONTROL_DITHER_DEPTH: {
      if (m_Features->thunderbolt3) return HAL_NOT_SUPPORTED;
      // A record line holds two channels; a larger channel would reach the next line's.
      if (ch > 1) return HAL_BAD_ARGUMENT;
      CHalRecordChannel& rc = m_RecordChannels[2 * r + ch];
      // Reading restarts the peak, so each answer covers the time since the last read.
      // FillMetersAndPositions resets the same channels, so a peak it has taken is no longer seen
      // here, and the other way round.
      if (c == CONTROL_PEAKMETER) {
        *out = rc.GetPeak() >> 4;
        rc.ResetPeak();
      } else if (c == CONTROL_MUTE) {
        *out = rc.GetMute() ? 1 : 0;
      } else if (c == CONTROL_DITHER) {
        *out = rc.GetDither() ? 1 : 0;
      } else {
        *out = rc.GetDitherDepth();
      }
      return HAL_SUCCESS;
    }
    // The count and the format word come from the wave devices and not from the mixer registers,
    // so they are answered on a Thunderbolt 3 card too.
    case CONTROL_OVERRUN_COUNT:
      *out = GetOverrunCount(true, r);
      return HAL_SUCCESS;
    case CONTROL_SAMPLE_FORMAT:
      *out = GetSampleFormatWord(true, r);
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

// At most one object is asked: the AES I/O if there is one, otherwise the PCIe I/O. A card with
// neither refuses.
HalStatus CHalCardMixer::GetDigitalIO(USHORT c, ULONG* out) {
  if (m_AesIO != nullptr) return m_AesIO->GetControl(c, out);
  if (m_PcieIO != nullptr) return m_PcieIO->GetControl(c, out);
  return HAL_NOT_SUPPORTED;
}

// Chooses in the same order as GetDigitalIO, so a setting is written to the object it is later
// read from.
HalStatus CHalCardMixer::SetDigitalIO(USHORT c, ULONG v) {
  if (m_AesIO != nullptr) return m_AesIO->SetControl(c, v);
  if (m_PcieIO != nullptr) return m_PcieIO->SetControl(c, v);
  return HAL_NOT_SUPPORTED;
}

HalStatus CHalCardMixer::GetAdapterControl(USHORT c, USHORT ch, PVOID area, ULONG size) {
  ULONG* out = static_cast<ULONG*>(area);
  CHalAdapter* a = m_Adapter;
  const bool noAnalogCodec = m_Features->pciDigital || m_Features->pcieGeneration;
  const bool pcieAnalog = a->IsPcieAnalogFamily();

  // Whole id ranges are handed to their objects before the switch is reached. A new case whose id
  // falls inside one of these ranges would never run.
  if (InRange(c, CONTROL_CLOCKSOURCE, CONTROL_CADENZO_STATUS) || c == CONTROL_CLOCKSOURCE_PREFERRED ||
      c == CONTROL_CLOCK_CHANGE_IF_ACTIVE || c == CONTROL_CADENZO_ENABLE)
    return m_SampleClock->GetControl(c, out);
  // The object counts from 0, so the control for counter 3 asks for index 2.
  if (InRange(c, CONTROL_FREQUENCY_COUNTER_1, CONTROL_FREQUENCY_COUNTER_16))
    return a->GetFrequencyCounter(c - CONTROL_FREQUENCY_COUNTER_1, out);
  // Status and rate of the first two inputs are tested ahead of the PCIe analog refusal below, so
  // that family is still asked for them.
  if (c == CONTROL_DIGITALIN1_STATUS || c == CONTROL_DIGITALIN1_RATE || c == CONTROL_DIGITALIN2_STATUS ||
      c == CONTROL_DIGITALIN2_RATE)
    return GetDigitalIO(c, out);
  if (c == CONTROL_AES50_STATUS || c == CONTROL_DIO1_SRC_MODE || c == CONTROL_DIO1_SRC_RATIO ||
      InRange(c, CONTROL_DIO2_SRC_MODE, CONTROL_DIGITALOUT8_STATUS) || c == CONTROL_DIGITALIN_SRC_MATCHPHASE) {
    if (pcieAnalog) return HAL_NOT_SUPPORTED;
    return GetDigitalIO(c, out);
  }
  if (InRange(c, CONTROL_AIN12_TRIM, CONTROL_AOUT56_TRIM)) return a->GetTrim(c, out);
  if (InRange(c, CONTROL_LTCIN_LOCKED, CONTROL_LTCIN_POSITION))
    return m_TimecodeIn != nullptr ? m_TimecodeIn->GetControl(c, out) : kRefused;
  if (InRange(c, CONTROL_LTCOUT_ENABLE, CONTROL_LTCOUT_POSITION))
    return m_TimecodeOut != nullptr ? m_TimecodeOut->GetControl(c, out) : kRefused;

  switch (c) {
    case CONTROL_NUMCHANNELS: *out = 1; return HAL_SUCCESS;
    case CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO: *out = m_PayloadSizeMode; return HAL_SUCCESS;
    // The flag is held by the adapter, but it is answered only where a timecode input exists.
    case CONTROL_SYNCIN_NTSC:
      if (m_TimecodeIn == nullptr) return HAL_NOT_SUPPORTED;
      *out = a->GetSyncInNtsc();
      return HAL_SUCCESS;
    case CONTROL_DITHER_TYPE: *out = a->GetDitherType(); return HAL_SUCCESS;
    case CONTROL_FWPGM_MISTAT:
      // Reading register 66 acknowledges pending interrupts; answer what the interrupt path saw.
      return a->GetFirmwareStatus(out);
    case CONTROL_ADDA_RECALIBRATE:
    case CONTROL_AD_RECALIBRATE:
    case CONTROL_DA_RECALIBRATE:
      // A recalibration is an action with nothing to read back: cards with an analog codec answer
      // success and the word stays at the 0 the caller's path put there.
      return noAnalogCodec ? HAL_NOT_SUPPORTED : HAL_SUCCESS;
    case CONTROL_AUTO_RECALIBRATE:
      if (noAnalogCodec) return HAL_NOT_SUPPORTED;
      *out = a->GetAutoRecalibrate() ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_AIN12_HPF:
    case CONTROL_AIN34_HPF:
    case CONTROL_AIN56_HPF: {
      // Each input pair has its own list of models. For example kPentraA has a filter on pairs 12
      // and 34 but not on 56, and kPentraC on pair 56 as well. The first test is a range, so it
      // depends on the order of the device ids.
      const bool has = c == CONTROL_AIN12_HPF   ? (m_DeviceId >= kPentraA && m_DeviceId <= kCorla)
                       : c == CONTROL_AIN34_HPF ? (m_DeviceId == kPentraA || m_DeviceId == kPentraC)
                                                : m_DeviceId == kPentraC;
      if (!has) return HAL_NOT_SUPPORTED;
      *out = a->GetHighPassFilter(c);
      return HAL_SUCCESS;
    }
    case CONTROL_ADHPF0_DISABLE:
    case CONTROL_ADHPF1_DISABLE:
      if (!pcieAnalog || m_PcieIO == nullptr) return HAL_NOT_SUPPORTED;
      return m_PcieIO->GetAdHpfDisable(c, out);
    case CONTROL_DA_DEEMPHASIS:
      if (noAnalogCodec) return HAL_NOT_SUPPORTED;
      *out = a->GetDeemphasis() ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_SYNCSTART: *out = a->GetSyncStart(); return HAL_SUCCESS;
    case CONTROL_MTC_SOURCE: return a->GetMtcSource(out);
    case CONTROL_VLINK_DUAL_INTERNAL:
      if (m_Features->pciDigital || m_Features->pcieDigital || m_Vlink == nullptr) return HAL_NOT_SUPPORTED;
      *out = m_Vlink->GetDualInternal() ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_MRM_ENABLE: return a->GetMrm(out);
    case CONTROL_GPOUT:
      // The output pin sits on the PCIe I/O for the PCIe analog family and on the expansion port
      // for the others; SetAdapterControl makes the same choice.
      if (pcieAnalog) return m_PcieIO != nullptr ? m_PcieIO->GetGpOut(out) : kRefused;
      if (m_Vlink == nullptr) return HAL_NOT_SUPPORTED;
      *out = m_Vlink->GetGpOut() ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_NUMBER_OF_OUTPUTS: *out = m_NumOutputs; return HAL_SUCCESS;
    case CONTROL_NUMBER_OF_INPUTS: *out = m_NumInputs; return HAL_SUCCESS;
    case CONTROL_FWPGM_MISCCTL: return a->GetMiscControl(out);
    case CONTROL_DEVICEID: *out = m_DeviceId; return HAL_SUCCESS;
    case CONTROL_PCBREV: *out = a->GetPcbRevision(); return HAL_SUCCESS;
    case CONTROL_FIRMWAREREV: *out = a->GetFirmwareRevision(); return HAL_SUCCESS;
    case CONTROL_FIRMWAREDATE: *out = a->GetFirmwareDate(); return HAL_SUCCESS;
    case CONTROL_SERIALNUMBER: *out = a->GetSerialNumber(); return HAL_SUCCESS;
    case CONTROL_DRV_VERSION: *out = HAL_DRIVER_VERSION; return HAL_SUCCESS;
    // __DATE__ is expanded when this source is compiled, so the answer is the build day of this
    // unit and does not move when only other units are rebuilt.
    case CONTROL_DRV_DATE: *out = DosDateOf(__DATE__); return HAL_SUCCESS;
    case CONTROL_DRV_ASIO_BUFFERSIZE: *out = m_AsioBufferSize; return HAL_SUCCESS;
    case CONTROL_DRV_DEV1_NUMCHANNELS: *out = m_Dev1Channels; return HAL_SUCCESS;
    case CONTROL_DRV_BOOLEAN_1: *out = m_SpareSwitch1; return HAL_SUCCESS;
    case CONTROL_DRV_BOOLEAN_2: *out = m_SpareSwitch2; return HAL_SUCCESS;
    case CONTROL_DRV_PCI_LATENCY:
      if (!m_Features->pcieGeneration) return HAL_NOT_SUPPORTED;
      return a->GetPcieLatency(out);
    case CONTROL_DRV_PCIE_PAYLOADSIZE: *out = a->GetPayloadSize(); return HAL_SUCCESS;
    case CONTROL_DRV_CARDID: return CHalAdapter::ReadConfigWord(a->GetRegisters(), out);
    case CONTROL_DRV_PCICTL: *out = a->GetControlRegister()->GetShadow(); return HAL_SUCCESS;
    case CONTROL_FAST_SHARED_CONTROLS:
    case CONTROL_SLOW_SHARED_CONTROLS:
      // The size tells what the caller wants. One word succeeds with 0 and so works as a probe,
      // the exact block size gets the block, and anything in between or larger is refused before a
      // byte is written past the first word.
      if (size == sizeof(ULONG)) return HAL_SUCCESS;
      if (size == HAL_SHARED_CONTROLS_SIZE) return FillSharedControls(c, ch, area);
      return HAL_BAD_ARGUMENT;
    case CONTROL_MIXER_RESTORE_SCENE:
    case CONTROL_MIXER_SAVE_SCENE:
      return HAL_SUCCESS;
    case CONTROL_MIXER_LOCK: *out = m_Locked ? 1 : 0; return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

// ---------------------------------------------------------------------------------------------
// Set

HalStatus CHalCardMixer::SetControl(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG v) {
  if (!m_Open) return HAL_NOT_OPEN;
  // While locked, only the scene and lock controls pass, whatever the destination, so that the
  // lock can be lifted again. The test needs their ids to stay consecutive.
  if (m_Locked && !InRange(c, CONTROL_MIXER_RESTORE_SCENE, CONTROL_MIXER_LOCK)) return HAL_LOCKED;
  // Set before routing, so a request that is refused further down marks the state dirty as well.
  // For adapter, expansion-port and converter settings this is the only mark made here, since
  // their results are returned without a ControlChanged call.
  m_Dirty = true;

  if (d < m_NumOutputs) {
    if (m_Features->thunderbolt3) return HAL_BAD_LINE;
    HalStatus status = SetOutputLine(d, s, c, ch, v);
    // As in GetControl, HAL_HANDLED lets the request run on to the play-device branch. Listeners
    // are told only after the line reports success, and the line's status is returned whatever
    // they answer.
    if (status != HAL_HANDLED) {
      if (status == HAL_SUCCESS) ControlChanged(d, s, c);
      return status;
    }
  }
  if (d == LINE_OUT_1) return SetPlayDevice(d, s, c, ch, v);
  if (d <= LINE_OUT_32) return HAL_BAD_LINE;
  if (d <= LINE_RECORD_15) return SetRecordLine(d, s, c, ch, v);
  switch (d) {
    case LINE_ADAPTER:
      if (s != LINE_NO_SOURCE) return HAL_BAD_LINE;
      return SetAdapterControl(c, ch, v);
    case LINE_VLINK:
      if (s != LINE_NO_SOURCE || m_Vlink == nullptr) return HAL_BAD_LINE;
      return m_Vlink->SetControl(c, v);
    case LINE_VESTRA:
      if (m_ConverterLink == nullptr) return HAL_BAD_LINE;
      return m_ConverterLink->SetControl(s, c, v);
    default:
      return HAL_BAD_LINE;
  }
}

HalStatus CHalCardMixer::SetOutputLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG v) {
  if (m_Features->outputLine16) {
    HalStatus status = m_Lines16[d].SetControl(s, c, ch, v);
    // A 16-output card drives its outputs 17-32 from the same settings as 1-16.
    if (IsMirrored()) status = m_Lines16[d + 16].SetControl(s, c, ch, v);
    return status;
  }
  if (m_Features->outputLine11) return m_Lines11[d].SetControl(s, c, v);
  if (m_Features->outputLine4 && d < 16) return m_Lines4[d].SetControl(s, c, v);
  return HAL_HANDLED;
}

HalStatus CHalCardMixer::SetPlayDevice(USHORT, USHORT s, USHORT c, USHORT ch, ULONG v) {
  if (s < LINE_PLAY_0 || s > LINE_PLAY_15) return HAL_BAD_LINE;
  // The volume is the one play-device control that can be set; peaks, counts and formats can only
  // be read.
  if (c != CONTROL_VOLUME) return HAL_NOT_SUPPORTED;
  if (ch > 1) return HAL_BAD_ARGUMENT;
  ULONG line = 0;
  USHORT input = 0;
  // Finds the mix input that carries the play channel: device 2, right, is source 16 + 4 + 1 = 21.
  // A device number beyond the card's outputs has no check of its own and is refused when no mix
  // input carries its source.
  if (m_Features->outputLine16 || FindMixSource(16 + 2 * (s - LINE_PLAY_0) + ch, &line, &input) != HAL_SUCCESS)
    return HAL_NOT_SUPPORTED;
  if (m_Features->outputLine11) {
    m_Lines11[line].SetInputAttenuation(input - LINE_PLAYMIX_1, v);
  } else {
    m_Lines4[line].SetInputVolume(input - LINE_PLAYMIX_1, v);
  }
  // One setting has two addresses, the play device and the mix input that holds the value. Both
  // are reported, so a listener showing either one learns of the change.
  ControlChanged(LINE_OUT_1, s, CONTROL_VOLUME);
  ControlChanged(static_cast<USHORT>(line), input, CONTROL_VOLUME);
  return HAL_SUCCESS;
}

HalStatus CHalCardMixer::SetRecordLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG v) {
  if (m_Features->thunderbolt3) return HAL_NOT_SUPPORTED;
  const ULONG r = d - LINE_RECORD_0;
  if (r >= m_NumInputs / 2) return HAL_BAD_LINE;
  if (s != LINE_NO_SOURCE) return HAL_BAD_LINE;
  switch (c) {
    case CONTROL_SOURCE_LEFT:
    case CONTROL_SOURCE_RIGHT: {
      if (ch != 0) return HAL_NOT_SUPPORTED;
      // This model does not accept sources 2 to 5; SetDefaults gives channels 2 to 5 the sources 0
      // and 1 instead of their own numbers.
      if (m_DeviceId == kPentraB && v >= 2 && v <= 5) return HAL_OUT_OF_RANGE;
      HalStatus status = m_RecordChannels[2 * r + (c == CONTROL_SOURCE_RIGHT ? 1 : 0)].SetSource(v);
      if (status != HAL_SUCCESS) return status;
      ControlChanged(d, LINE_NO_SOURCE, c);
      return HAL_SUCCESS;
    }
    case CONTROL_MUTE:
    case CONTROL_DITHER:
    case CONTROL_DITHER_DEPTH: {
      if (ch > 1) return HAL_BAD_ARGUMENT;
      const ULONG rc = 2 * r + ch;
      if (c == CONTROL_MUTE) {
        // Only the low byte decides: 1 mutes, while 0x100 counts as off. The switches in
        // SetAdapterControl that mask with 0xFF read their value the same way.
        m_RecordChannels[rc].SetMute((v & 0xFF) != 0);
        ControlChanged(d, LINE_NO_SOURCE, CONTROL_MUTE);
      } else if (c == CONTROL_DITHER) {
        m_RecordChannels[rc].SetDither((v & 0xFF) != 0);
      } else {
        m_RecordChannels[rc].SetDitherDepth(v);
        // A selection on the left channel applies to the pair; a bit count only to the channel.
        if (rc % 2 == 0 && v < 5) m_RecordChannels[rc + 1].SetDitherDepth(v);
      }
      return HAL_SUCCESS;
    }
    default:
      return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalCardMixer::SetAdapterControl(USHORT c, USHORT ch, ULONG v) {
  CHalAdapter* a = m_Adapter;
  const bool pcieAnalog = a->IsPcieAnalogFamily();

  // The ranges are narrower than in GetAdapterControl, since part of the controls can only be
  // read. An id with no row here ends at the default with HAL_NOT_SUPPORTED.
  if (InRange(c, CONTROL_CLOCKRATE_SELECT, CONTROL_WIDEWIREOUT) || c == CONTROL_CLOCKSOURCE_PREFERRED ||
      c == CONTROL_CLOCK_CHANGE_IF_ACTIVE || c == CONTROL_CADENZO_ENABLE)
    return m_SampleClock->SetControl(c, v);
  if (c == CONTROL_AES50_STATUS || c == CONTROL_DIO1_SRC_MODE || c == CONTROL_DIO2_SRC_MODE ||
      c == CONTROL_DIO3_SRC_MODE || c == CONTROL_DIO4_SRC_MODE || c == CONTROL_DIGITALIN5_SRC_ENABLE ||
      c == CONTROL_DIO5_SRC_MODE || c == CONTROL_DIGITALIN6_SRC_ENABLE || c == CONTROL_DIO6_SRC_MODE ||
      c == CONTROL_DIGITALIN7_SRC_ENABLE || c == CONTROL_DIO7_SRC_MODE || c == CONTROL_DIGITALIN8_SRC_ENABLE ||
      c == CONTROL_DIO8_SRC_MODE || InRange(c, CONTROL_DIGITALOUT1_STATUS, CONTROL_DIGITALOUT8_STATUS) ||
      c == CONTROL_DIGITALIN_SRC_MATCHPHASE)
    return SetDigitalIO(c, v);
  if (InRange(c, CONTROL_AIN12_TRIM, CONTROL_AOUT56_TRIM)) return a->SetTrim(c, v);
  if (InRange(c, CONTROL_LTCOUT_ENABLE, CONTROL_LTCOUT_POSITION))
    return m_TimecodeOut != nullptr ? m_TimecodeOut->SetControl(c, v) : kRefused;

  // Every row passes the result of the object that served it back to the caller.
  switch (c) {
    case CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO:
      m_PayloadSizeMode = v;
      return HAL_SUCCESS;
    case CONTROL_DITHER_TYPE:
      return a->SetDitherType(m_RecordChannels[0].GetControlRegister(), v);
    case CONTROL_ADDA_RECALIBRATE: return a->RecalibrateAll();
    case CONTROL_AD_RECALIBRATE: return a->RecalibrateAd();
    case CONTROL_DA_RECALIBRATE: return a->RecalibrateDa();
    case CONTROL_AUTO_RECALIBRATE: return a->SetAutoRecalibrate((v & 0xFF) != 0);
    case CONTROL_AIN12_HPF:
    case CONTROL_AIN34_HPF:
    case CONTROL_AIN56_HPF:
      return a->SetHighPassFilter(c, (v & 0xFF) != 0);
    case CONTROL_ADHPF0_DISABLE:
    case CONTROL_ADHPF1_DISABLE:
      if (!pcieAnalog || m_PcieIO == nullptr) return HAL_NOT_SUPPORTED;
      return m_PcieIO->SetAdHpfDisable(c, v);
    case CONTROL_DA_DEEMPHASIS: return a->SetDeemphasis((v & 0xFF) != 0);
    case CONTROL_SYNCSTART: return a->SetSyncStart((v & 0xFF) != 0);
    case CONTROL_MTC_SOURCE: return a->SetMtcSource(v);
    case CONTROL_VLINK_DUAL_INTERNAL:
      return m_Vlink != nullptr ? m_Vlink->SetDualInternal(v) : kRefused;
    case CONTROL_MRM_ENABLE: return a->SetMrm(v);
    case CONTROL_GPOUT:
      if (pcieAnalog) return m_PcieIO != nullptr ? m_PcieIO->SetGpOut(v) : kRefused;
      return m_Vlink != nullptr ? m_Vlink->SetGpOut(v) : kRefused;
    case CONTROL_FWPGM_MISCCTL: return a->SetMiscControl(v);
    case CONTROL_DRV_ASIO_BUFFERSIZE:
    case CONTROL_DRV_DEV1_NUMCHANNELS:
    case CONTROL_DRV_BOOLEAN_1:
    case CONTROL_DRV_BOOLEAN_2:
      // Not while streams run, unless the driver itself forces it (channel non-zero).
      if (ch == 0 && a->GetNumRunningWaveDevices() != 0) return HAL_NOT_AVAILABLE;
      if (c == CONTROL_DRV_ASIO_BUFFERSIZE) m_AsioBufferSize = v;
      if (c == CONTROL_DRV_DEV1_NUMCHANNELS) m_Dev1Channels = v;
      if (c == CONTROL_DRV_BOOLEAN_1) m_SpareSwitch1 = v;
      if (c == CONTROL_DRV_BOOLEAN_2) m_SpareSwitch2 = v;
      return HAL_SUCCESS;
    case CONTROL_DRV_PCIE_PAYLOADSIZE: return a->SetPayloadSize(v);
    case CONTROL_DRV_CARDID:
      // Unlike the driver settings above, a non-zero channel does not override this refusal: the
      // configuration word is not written while a wave device runs.
      if (a->GetNumRunningWaveDevices() != 0) return HAL_NOT_AVAILABLE;
      return a->WriteConfigWord(v);
    case CONTROL_MIXER_RESTORE_SCENE:
      // The lock goes first, because while it stands SetControl would answer HAL_LOCKED to
      // settings written back through it. Scene 0 means the full defaults; any other number goes
      // to the restore callback, and without a callback the request succeeds and restores nothing.
      m_Locked = false;
      if (v != 0) {
        if (m_Restore != nullptr) m_Restore(m_CallbackContext, v);
      } else {
        SetDefaults(false);
      }
      return HAL_SUCCESS;
    case CONTROL_MIXER_SAVE_SCENE:
      // Scene 0 stands for the built-in defaults on restore, so it cannot be used as a place to
      // save to.
      if (v == 0) return HAL_OUT_OF_RANGE;
      if (m_Save != nullptr) m_Save(m_CallbackContext, v);
      return HAL_SUCCESS;
    case CONTROL_MIXER_LOCK:
      // Only bit 0 counts: 1 and 3 lock, 0 and 2 unlock.
      m_Locked = (v & 1) != 0;
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

// ---------------------------------------------------------------------------------------------
// Defaults, mix sources, wave-device words

HalStatus CHalCardMixer::SetDefaults(bool keep) {
  // With keep set, as Open calls it, the record sources, analog trims and driver settings are
  // still written, but mutes, dither, clock, digital I/O, timecode, converter and expansion port
  // are left as found. Without it everything below is reset. The objects are written directly and
  // not through SetControl, so the lock does not stand in the way.
  CHalAdapter* a = m_Adapter;
  if (m_Features->outputLine16) {
    for (ULONG i = 0; i < m_NumOutputs; ++i) {
      m_Lines16[i].SetDefaults(keep);
      // The upper half has to follow here too, or outputs 17-32 of a mirrored card would keep old
      // settings until the next change of each control.
      if (IsMirrored()) m_Lines16[i + 16].SetDefaults(keep);
    }
  } else if (m_Features->outputLine11) {
    for (ULONG i = 0; i < m_NumOutputs; ++i) m_Lines11[i].SetDefaults(keep);
  } else if (m_Features->outputLine4) {
    for (ULONG i = 0; i < m_NumOutputs && i < 16; ++i) m_Lines4[i].SetDefaults(keep);
  }

  if (!m_Features->thunderbolt3) {
    // Gives each record channel its straight-through source, whose numbering depends on the card.
    // On an AES50 model channel 0 takes source 32; on PCI digital and PCIe cards channel 8 takes
    // source 8; on the remaining cards channel 7 takes 7 and channel 8 jumps to 24.
    for (ULONG i = 0; i < m_NumInputs; ++i) {
      ULONG source;
      if (a->IsAes50Model()) {
        source = i + 32;
      } else if (m_Features->pciDigital || m_Features->pcieGeneration) {
        source = i;
      } else {
        source = i <= 7 ? i : i + 16;
      }
      m_RecordChannels[i].SetSource(source);
      if (!keep) {
        m_RecordChannels[i].SetMute(false);
        m_RecordChannels[i].SetDither(true);
      }
    }
    // Has to follow the loop, which has just given these four channels the sources 2 to 5 that
    // SetRecordLine refuses on this model. Each pair records sources 0 and 1 instead.
    if (m_DeviceId == kPentraB) {
      m_RecordChannels[2].SetSource(0);
      m_RecordChannels[3].SetSource(1);
      m_RecordChannels[4].SetSource(0);
      m_RecordChannels[5].SetSource(1);
    }
  }

  if (!keep) {
    m_SampleClock->SetDefaults();
    if (m_AesIO != nullptr) m_AesIO->Reset();
    if (m_PcieIO != nullptr) m_PcieIO->SetDefaults();
    if (m_TimecodeOut != nullptr) m_TimecodeOut->SetDefaults();
    a->SetMtcSource(0);
    // The call needs the control register of record channel 0, which a Thunderbolt 3 card does not
    // use.
    if (!m_Features->thunderbolt3) a->SetDitherType(m_RecordChannels[0].GetControlRegister(), 0);
    a->SetHighPassFilter(CONTROL_AIN12_HPF, true);
    a->SetHighPassFilter(CONTROL_AIN34_HPF, true);
    a->SetHighPassFilter(CONTROL_AIN56_HPF, true);
    a->SetDeemphasis(false);
    a->SetSyncStart(true);
  }

  // Runs with keep set as well, so trims return to 0 at every Open. The loop needs the trim ids to
  // be consecutive.
  if (a->IsPciAnalogFamily() || a->IsPcieAnalogFamily()) {
    for (USHORT c = CONTROL_AIN12_TRIM; c <= CONTROL_AOUT56_TRIM; ++c) a->SetTrim(c, 0);
  }

  if (!keep) {
    if (m_ConverterLink != nullptr) m_ConverterLink->SetDefaults();
    if (m_Vlink != nullptr) m_Vlink->ResetSettings();
  }

  // These return to their defaults in both modes. Clearing the lock here means that Open starts
  // unlocked.
  m_AsioBufferSize = kDefaultAsioBufferSize;
  m_Dev1Channels = kDefaultDev1Channels;
  m_PayloadSizeMode = 0;
  m_Locked = false;
  return HAL_SUCCESS;
}

HalStatus CHalCardMixer::FindMixSource(ULONG source, ULONG* line, USHORT* mixInput) {
  // Searches line by line and, within a line, input by input; the first match wins. If a source
  // feeds several mix inputs, a play-device volume therefore acts on the lowest one only.
  // Sixteen-register lines are not searched and give HAL_BAD_LINE. On failure the two results are
  // left untouched.
  if (m_Features->outputLine11) {
    for (ULONG i = 0; i < m_NumOutputs; ++i)
      for (ULONG n = 0; n < CHalOutputLine11::kInputs; ++n)
        if (m_Lines11[i].GetInputSource(n) == source) {
          *line = i;
          *mixInput = static_cast<USHORT>(LINE_PLAYMIX_1 + n);
          return HAL_SUCCESS;
        }
  } else if (m_Features->outputLine4) {
    for (ULONG i = 0; i < m_NumOutputs && i < 16; ++i)
      for (ULONG n = 0; n < CHalOutputLine4::kInputs; ++n)
        if (m_Lines4[i].GetInputSource(n) == source) {
          *line = i;
          *mixInput = static_cast<USHORT>(LINE_PLAYMIX_1 + n);
          return HAL_SUCCESS;
        }
  }
  return HAL_BAD_LINE;
}

ULONG CHalCardMixer::ReadOutputPeak(ULONG i) {
  // A line past the outputs reads as silence rather than as an error, so meter loops need no check
  // of their own. The value is not capped here.
  if (i >= m_NumOutputs) return 0;
  if (m_Features->outputLine16) return m_Lines16[i].ReadPeak();
  return GetMixInputPeak(i);
}

namespace {

template <typename Device>
ULONG FormatBits(Device* device) {
  // The low byte holds the bits per sample and the next byte the channel count, so 24-bit stereo
  // gives 0x18 + 0x200 = 0x218. It is a template because the DMA and the plain wave devices are
  // separate types that offer the same getters.
  ULONG word = (static_cast<ULONG>(device->GetBitsPerSample()) & 0xFF) |
               (static_cast<ULONG>(device->GetChannels()) & 0xFF) << 8;
  switch (device->GetFormatTag()) {
    case 0x164: word |= HAL_FORMAT_TAG_164; break;
    case 0x92: word |= HAL_FORMAT_TAG_92; break;
    case 1: word |= HAL_FORMAT_TAG_PCM; break;
    // An unlisted format sets no tag bit; the sample size, channel count and active flag are still
    // reported.
    default: break;
  }
  if (device->IsTransferActive()) word |= HAL_FORMAT_ACTIVE;
  return word;
}

}  // namespace

ULONG CHalCardMixer::GetSampleFormatWord(bool record, ULONG index) {
  CHalAdapter* a = m_Adapter;
  // The adapter has one of two device types, and only the matching getters are called. A device
  // that does not exist gives 0, which a caller can tell from a configured one by the missing
  // sample size.
  if (a->HasDmaEngine()) {
    CHalWaveDmaDevice* device = record ? a->GetRecordDmaDevice(index) : a->GetPlayDmaDevice(index);
    if (device == nullptr) return 0;
    // Two bits of transfer mode are added for DMA devices; the plain devices below report their
    // option D flag instead.
    return FormatBits(device) | (static_cast<ULONG>(device->GetMode()) & 3) << HAL_FORMAT_DMA_MODE_SHIFT;
  }
  CHalWaveDevice* device = record ? a->GetRecordDevice(index) : a->GetPlayDevice(index);
  if (device == nullptr) return 0;
  return FormatBits(device) | (device->GetOptionD() ? ULONG(HAL_FORMAT_OPTION_D) : 0u);
}

ULONG CHalCardMixer::GetOverrunCount(bool record, ULONG index) {
  CHalAdapter* a = m_Adapter;
  // Makes the same choice of device type as the format word; a missing device counts no overruns.
  if (a->HasDmaEngine()) {
    CHalWaveDmaDevice* device = record ? a->GetRecordDmaDevice(index) : a->GetPlayDmaDevice(index);
    return device != nullptr ? device->GetOverrunCount() : 0;
  }
  CHalWaveDevice* device = record ? a->GetRecordDevice(index) : a->GetPlayDevice(index);
  return device != nullptr ? device->GetOverrunCount() : 0;
}

// ---------------------------------------------------------------------------------------------
// Shared-controls block

static_assert(sizeof(SharedControlsBlock) == HAL_SHARED_CONTROLS_SIZE, "the block the get request fills");

namespace {

// A word whose getter refuses stays 0.
template <typename Getter>
ULONG WordOf(Getter&& get) {
  ULONG v = 0;
  // Clears the word again in case the getter wrote something before it refused, so the block never
  // carries a half-made value.
  if (get(&v) != HAL_SUCCESS) v = 0;
  return v;
}

ULONG Capped(ULONG peak) { return peak > HAL_PEAK_CAP ? HAL_PEAK_CAP : peak; }

// The per-port expansion-module controls, port 1 then port 2.
constexpr USHORT kVlinkAdatClock[2] = {CONTROL_VL1_ADAT_CLKSRC, CONTROL_VL2_ADAT_CLKSRC};
// The first index is the port and the second the input on it, the order in which
// FillExpansionModules walks them.
constexpr USHORT kVlinkAdatLock[2][2] = {{CONTROL_VL1_ADAT_IN1_LOCK, CONTROL_VL1_ADAT_IN2_LOCK},
                                         {CONTROL_VL2_ADAT_IN1_LOCK, CONTROL_VL2_ADAT_IN2_LOCK}};
constexpr USHORT kVlinkDiStatus[2][4] = {
    {CONTROL_VL1_DI1_STATUS, CONTROL_VL1_DI2_STATUS, CONTROL_VL1_DI3_STATUS, CONTROL_VL1_DI4_STATUS},
    {CONTROL_VL2_DI1_STATUS, CONTROL_VL2_DI2_STATUS, CONTROL_VL2_DI3_STATUS, CONTROL_VL2_DI4_STATUS}};
constexpr USHORT kVlinkDiRatio[2][4] = {
    {CONTROL_VL1_DI1_SRC_RATIO, CONTROL_VL1_DI2_SRC_RATIO, CONTROL_VL1_DI3_SRC_RATIO, CONTROL_VL1_DI4_SRC_RATIO},
    {CONTROL_VL2_DI1_SRC_RATIO, CONTROL_VL2_DI2_SRC_RATIO, CONTROL_VL2_DI3_SRC_RATIO, CONTROL_VL2_DI4_SRC_RATIO}};
constexpr USHORT kVlinkPosition[2] = {CONTROL_VL1_ADAT_POSITION, CONTROL_VL2_ADAT_POSITION};
constexpr USHORT kDigitalInStatus[8] = {CONTROL_DIGITALIN1_STATUS, CONTROL_DIGITALIN2_STATUS, CONTROL_DIGITALIN3_STATUS,
                                        CONTROL_DIGITALIN4_STATUS, CONTROL_DIGITALIN5_STATUS, CONTROL_DIGITALIN6_STATUS,
                                        CONTROL_DIGITALIN7_STATUS, CONTROL_DIGITALIN8_STATUS};
constexpr USHORT kDioSrcMode[8] = {CONTROL_DIO1_SRC_MODE, CONTROL_DIO2_SRC_MODE, CONTROL_DIO3_SRC_MODE,
                                   CONTROL_DIO4_SRC_MODE, CONTROL_DIO5_SRC_MODE, CONTROL_DIO6_SRC_MODE,
                                   CONTROL_DIO7_SRC_MODE, CONTROL_DIO8_SRC_MODE};
constexpr USHORT kDioSrcRatio[8] = {CONTROL_DIO1_SRC_RATIO, CONTROL_DIO2_SRC_RATIO, CONTROL_DIO3_SRC_RATIO,
                                    CONTROL_DIO4_SRC_RATIO, CONTROL_DIO5_SRC_RATIO, CONTROL_DIO6_SRC_RATIO,
                                    CONTROL_DIO7_SRC_RATIO, CONTROL_DIO8_SRC_RATIO};
// Entry 0 belongs to digital input 5, so on a card served by the AES I/O dioSrcRatio[0] is the
// ratio of input 5, while on the PCIe I/O it is that of port 1.
constexpr USHORT kAesSrcRatio[4] = {CONTROL_DIGITALIN5_SRC_RATIO, CONTROL_DIGITALIN6_SRC_RATIO,
                                    CONTROL_DIGITALIN7_SRC_RATIO, CONTROL_DIGITALIN8_SRC_RATIO};

}  // namespace

ULONG CHalCardMixer::AdapterWord(USHORT control) {
  // Goes through the normal get path, so the block agrees with single requests and follows the
  // same refusals. The size of one word also keeps a shared-controls id from filling a block
  // inside a block.
  return WordOf([&](ULONG* v) { return GetAdapterControl(control, 0, v, sizeof(ULONG)); });
}

ULONG CHalCardMixer::SharedOutputs() const {
  // Limits the loops to the arrays of the block, which have SHARED_CONTROLS_LINES entries whatever
  // the card has.
  return m_NumOutputs < SHARED_CONTROLS_LINES ? m_NumOutputs : SHARED_CONTROLS_LINES;
}

ULONG CHalCardMixer::SharedInputs() const {
  return m_NumInputs < SHARED_CONTROLS_LINES ? m_NumInputs : SHARED_CONTROLS_LINES;
}

// The fast part, read many times a second by the meters: record and output peaks (the record
// peaks restart with every read), the meter registers and the timecode and expansion-port
// positions.
void CHalCardMixer::FillMetersAndPositions(SharedControlsBlock* b) {
  if (m_Features->thunderbolt3) return;
  for (ULONG i = 0; i < SharedOutputs(); ++i) {
    b->recordPeak[i] = m_RecordChannels[i].GetPeak();
    // Must come after the read above it. The reset also affects GetRecordLine, which reads the
    // same peak.
    m_RecordChannels[i].ResetPeak();
    if (m_Features->hasMeterRegisters) b->meter[i] = Capped(m_MeterRegisters[i].Read());
    b->outputPeak[i] = Capped(ReadOutputPeak(i));
  }
  if (m_TimecodeIn) b->ltcInPosition = WordOf([&](ULONG* v) { return m_TimecodeIn->GetControl(CONTROL_LTCIN_POSITION, v); });
  if (m_TimecodeOut) {
    b->ltcOutPosition = WordOf([&](ULONG* v) { return m_TimecodeOut->GetControl(CONTROL_LTCOUT_POSITION, v); });
  }
  if (m_Vlink) {
    for (ULONG p = 0; p < 2; ++p) b->vlinkPosition[p] = WordOf([&](ULONG* v) { return m_Vlink->GetControl(kVlinkPosition[p], v); });
  }
}

void CHalCardMixer::FillClock(SharedControlsBlock* b) {
  b->mixerLock = m_Locked ? 1 : 0;
  b->clockSource = AdapterWord(CONTROL_CLOCKSOURCE);
  b->clockRate = AdapterWord(CONTROL_CLOCKRATE);
  b->clockSourcePreferred = AdapterWord(CONTROL_CLOCKSOURCE_PREFERRED);
  b->clockRateLock = AdapterWord(CONTROL_CLOCKRATE_LOCK);
  b->clockRateSelect = AdapterWord(CONTROL_CLOCKRATE_SELECT);
  for (ULONG k = 0; k < 16; ++k) b->frequencyCounter[k] = WordOf([&](ULONG* v) { return m_Adapter->GetFrequencyCounter(k, v); });
  if (m_Adapter->HasCadenzo()) {
    b->cadenzoEnable = AdapterWord(CONTROL_CADENZO_ENABLE);
    b->cadenzoStatus = AdapterWord(CONTROL_CADENZO_STATUS);
  }
}

// Overloads, master gains and record sources of every line, and the per-source gains of output
// lines c and c+1 (the lines that exist only) for the mixer window showing them.
void CHalCardMixer::FillLines(SharedControlsBlock* b, ULONG c) {
  if (m_Features->thunderbolt3) return;
  const ULONG outputs = SharedOutputs(), inputs = SharedInputs();
  for (ULONG i = 0; i < outputs; ++i) {
    // Asked through GetOutputLine, so it works for every line kind; a line that does not know the
    // control leaves 0, and so does HAL_HANDLED, since only HAL_SUCCESS keeps a value.
    b->outputOverload[i] = WordOf([&](ULONG* v) {
      return GetOutputLine(static_cast<USHORT>(i), LINE_NO_SOURCE, CONTROL_OVERLOAD, 0, v);
    });
    if (m_Features->outputLine16) {
      b->masterGain[i] = m_Lines16[i].GetMasterGain();
      b->masterMute[i] = m_Lines16[i].GetMasterMute();
    }
  }
  for (ULONG i = 0; i < inputs; ++i) b->recordSource[i] = m_RecordChannels[i].GetSource();
  // The gain and mute fields below are read from sixteen-register lines only; on other cards they
  // stay at the 0 from the initial clearing.
  if (!m_Features->outputLine16) return;
  for (ULONG i = 0; i < inputs; ++i) {
    // A line addresses its mix sources by pair and side, with record inputs at pairs 0 to 15 and
    // play channels 16 pairs higher. Entry 5 is pair 2, side 1, and its play counterpart is pair
    // 18, side 1.
    const ULONG pair = i / 2, ch = i % 2;
    if (c < outputs) {
      b->inputGain[i] = m_Lines16[c].GetGain(pair, ch);
      b->inputMute[i] = m_Lines16[c].GetMute(pair, ch);
      b->playGain[i] = m_Lines16[c].GetGain(16 + pair, ch);
      b->playMute[i] = m_Lines16[c].GetMute(16 + pair, ch);
    }
    // When c is the last output there is no next line, and its fields stay 0. A c beyond the
    // outputs fills neither set.
    if (c + 1 < outputs) {
      b->inputGainNext[i] = m_Lines16[c + 1].GetGain(pair, ch);
      b->playGainNext[i] = m_Lines16[c + 1].GetGain(16 + pair, ch);
    }
  }
}

// Digital inputs and their sample-rate converters: eight on the PCIe I/O block, four rate
// ratios on the PCI digital I/O.
void CHalCardMixer::FillDigitalInputs(SharedControlsBlock* b) {
  if (m_AesIO || m_PcieIO) {
    // The inputs a card refuses, such as the third and later ones on a PCIe analog card, come back
    // as 0.
    for (ULONG k = 0; k < 8; ++k) b->digitalInStatus[k] = AdapterWord(kDigitalInStatus[k]);
  }
  if (m_PcieIO) {
    for (ULONG k = 0; k < 8; ++k) {
      b->dioSrcMode[k] = AdapterWord(kDioSrcMode[k]);
      b->dioSrcRatio[k] = AdapterWord(kDioSrcRatio[k]);
    }
  } else if (m_AesIO) {
    for (ULONG k = 0; k < 4; ++k) b->dioSrcRatio[k] = AdapterWord(kAesSrcRatio[k]);
  }
}

void CHalCardMixer::FillTrimsAndTimecode(SharedControlsBlock* b) {
  if (m_Adapter->IsPciAnalogFamily() || m_Adapter->IsPcieAnalogFamily()) {
    // Counts up from the first trim id, so the six ids must stay consecutive and in the order the
    // block expects.
    for (ULONG k = 0; k < 6; ++k) b->analogTrim[k] = AdapterWord(static_cast<USHORT>(CONTROL_AIN12_TRIM + k));
  }
  if (m_TimecodeIn) {
    auto ltc = [&](USHORT c) { return WordOf([&](ULONG* v) { return m_TimecodeIn->GetControl(c, v); }); };
    b->ltcInLocked = ltc(CONTROL_LTCIN_LOCKED);
    b->ltcInDirection = ltc(CONTROL_LTCIN_DIRECTION);
    b->ltcInDropFrame = ltc(CONTROL_LTCIN_DROPFRAME);
    b->ltcInFrameRate = ltc(CONTROL_LTCIN_FRAMERATE);
  }
}

void CHalCardMixer::FillWaveDevices(SharedControlsBlock* b) {
  // Two channels make one device, so 32 inputs give 16 entries, cut further if the block has room
  // for fewer devices.
  for (ULONG d = 0; d < SharedInputs() / 2 && d < SHARED_CONTROLS_DEVICES; ++d) {
    b->recordOverruns[d] = GetOverrunCount(true, d);
    b->recordFormat[d] = GetSampleFormatWord(true, d);
  }
  for (ULONG d = 0; d < SharedOutputs() / 2 && d < SHARED_CONTROLS_DEVICES; ++d) {
    b->playOverruns[d] = GetOverrunCount(false, d);
    b->playFormat[d] = GetSampleFormatWord(false, d);
  }
}

// The modules on the expansion ports: ADAT modules report clock and lock, digital-input
// modules the status and rate ratio of their four inputs.
void CHalCardMixer::FillExpansionModules(SharedControlsBlock* b) {
  if (!m_Vlink) return;
  auto port = [&](USHORT c) { return WordOf([&](ULONG* v) { return m_Vlink->GetControl(c, v); }); };
  for (ULONG p = 0; p < 2; ++p) {
    const ULONG type = m_Vlink->GetModuleType(p);
    // The type tells the reader which of the following fields mean something: type 1 fills the
    // ADAT fields, type 2 the digital-input fields, and any other type leaves both at 0.
    b->vlinkModuleType[p] = type;
    if (type == 1) {
      b->vlinkAdatClockSource[p] = port(kVlinkAdatClock[p]);
      for (ULONG n = 0; n < 2; ++n) b->vlinkAdatInLock[2 * p + n] = port(kVlinkAdatLock[p][n]);
    } else if (type == 2) {
      for (ULONG n = 0; n < 4; ++n) {
        // Four entries per port: input 3 of port 2 has p = 1 and n = 2 and lands in entry 6. The
        // ADAT locks above use two per port, so input 2 of port 2 is entry 3.
        b->vlinkDigitalInStatus[4 * p + n] = port(kVlinkDiStatus[p][n]);
        b->vlinkDigitalInSrcRatio[4 * p + n] = port(kVlinkDiRatio[p][n]);
      }
    }
  }
}

void CHalCardMixer::FillConverter(SharedControlsBlock* b) {
  if (!m_ConverterLink) return;
  auto converter = [&](USHORT c) {
    return WordOf([&](ULONG* v) { return m_ConverterLink->GetControl(LINE_NO_SOURCE, c, v, sizeof(ULONG)); });
  };
  b->converterDeviceId = converter(CONTROL_DEVICEID);
  b->converterClockSource = converter(CONTROL_CLOCKSOURCE);
  // Eight trims are read by counting up from the first id, which relies on those ids being
  // consecutive.
  for (ULONG k = 0; k < 8; ++k) b->converterTrim[k] = converter(static_cast<USHORT>(CONTROL_TRIM_AIN_1_4 + k));
  b->converterDigitalInStatus = converter(CONTROL_DIGITALIN_STATUS);
}

HalStatus CHalCardMixer::FillSharedControls(USHORT control, USHORT channel, PVOID area) {
  if (area == nullptr) return HAL_BAD_ARGUMENT;
  // Tested before the block is touched, so no register of a removed card is read and the caller's
  // area is not filled.
  if (m_Adapter == nullptr || m_Adapter->IsGone()) return HAL_NOT_AVAILABLE;
  auto* b = static_cast<SharedControlsBlock*>(area);
  // Every part below may skip fields the card does not have, and relies on them being 0 already.
  memset(b, 0, sizeof *b);
  b->flags = SHARED_CONTROLS_FAST_VALID;
  FillMetersAndPositions(b);
  // A fast request ends here with the slow fields cleared, not left from an earlier call. A reader
  // has to look at the flags before taking a slow field's 0 for a real value.
  if (control != CONTROL_SLOW_SHARED_CONTROLS) return HAL_SUCCESS;

  b->flags |= SHARED_CONTROLS_SLOW_VALID;
  FillClock(b);
  // For the slow request the channel names the first of the two output lines whose gains are
  // wanted.
  FillLines(b, channel);
  FillDigitalInputs(b);
  FillTrimsAndTimecode(b);
  FillWaveDevices(b);
  FillExpansionModules(b);
  FillConverter(b);
  return HAL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Control tables

namespace {

// Kind of every control id 0-260 (CHalCardMixer::GetControlType).
constexpr UCHAR kControlKinds[261] = {
    7, 4, 4, 4, 7, 2, 0, 3, 6, 7, 6, 4, 7, 7, 7, 4, 4, 7, 7, 6,  // 0-19
    6, 6, 7, 6, 4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 20-39
    7, 7, 4, 4, 7, 7, 6, 7, 7, 4, 4, 6, 4, 4, 4, 4, 4, 4, 6, 7,  // 40-59
    7, 4, 7, 7, 7, 4, 7, 7, 7, 4, 7, 7, 7, 4, 7, 7, 7, 6, 7, 4,  // 60-79
    7, 7, 7, 6, 7, 4, 7, 7, 7, 6, 7, 4, 7, 7, 7, 6, 7, 4, 7, 7,  // 80-99
    7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 7, 7, 6, 4, 6, 4, 7, 7, 7, 7,  // 100-119
    4, 7, 4, 6, 6, 7, 6, 7, 4, 6, 4, 4, 7, 7, 7, 7, 4, 4, 7, 7,  // 120-139
    7, 7, 4, 4, 7, 7, 7, 7, 4, 4, 7, 7, 7, 7, 7, 7, 7, 4, 7, 4,  // 140-159
    6, 6, 7, 6, 7, 4, 6, 4, 4, 7, 7, 7, 7, 4, 4, 7, 7, 7, 7, 4,  // 160-179
    4, 7, 7, 7, 7, 4, 4, 7, 7, 7, 7, 4, 4, 4, 4, 4, 4, 4, 4, 4,  // 180-199
    4, 4, 4, 4, 4, 7, 7, 7, 7, 7, 7, 3, 4, 7, 3, 4, 4, 7, 7, 6,  // 200-219
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 4, 6, 6, 6, 7, 7, 7,  // 220-239
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 7, 7, 7, 7, 7, 7, 7,  // 240-259
    6,                                                           // 260
};

// Whether each control id 0-260 goes into the saved mixer state (CHalCardMixer::IsControlSaved):
// meters, counters, status words, identity and one-shot actions are not saved.
constexpr bool kControlSaved[261] = {
    1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1,  // 0-19
    1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20-39
    0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,  // 40-59
    0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1,  // 60-79
    0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1,  // 80-99
    1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0,  // 100-119
    1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0,  // 120-139
    0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1,  // 140-159
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1,  // 160-179
    1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1,  // 180-199
    1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,  // 200-219
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1,  // 220-239
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,  // 240-259
    1,                                                           // 260
};

}  // namespace

USHORT CHalCardMixer::GetControlType(USHORT control) {
  // The id is the index, twenty entries to a row, so id 5 is the sixth entry of the first row and
  // gives 2. New ids have to be added at the end and the bound raised here and in IsControlSaved;
  // an id past the table counts as a plain number.
  return control < 261 ? kControlKinds[control] : USHORT(HAL_CONTROL_KIND_NUMBER);
}

// An id past the table counts as saved, so a control added without an entry is kept in the saved
// state rather than silently dropped.
bool CHalCardMixer::IsControlSaved(USHORT control) { return control < 261 ? kControlSaved[control] : true; }
