// The mixer description: building, the blob, control details and line status.
#include "VornMixerDescription.h"

#include <cstring>

#include <vorn_ids.h>
#include <vorn_models.h>

#include "HalCardMixer.h"
#include "HalWaveDmaDevice.h"
#include "VornMixerChanges.h"

using namespace vorn::ids;
namespace models = vorn::models;

// ---------------------------------------------------------------------------------------------
// Card gate

HalStatus VornCardGate::GetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, PVOID out,
                                   ULONG size) const {
  // This value comes back unchanged if the gate returns without running the lambda, so a card that
  // cannot be reached reads as a failed call and not as a success with stale data in out.
  HalStatus status = HAL_NOT_OPEN;
  Call([&](CHalAdapter* adapter) {
    status = adapter->GetMixer()->GetControl(destination, source, control, channel, out, size);
  });
  return status;
}

HalStatus VornCardGate::SetControl(USHORT destination, USHORT source, USHORT control, USHORT channel,
                                   ULONG value) const {
  HalStatus status = HAL_NOT_OPEN;
  Call([&](CHalAdapter* adapter) { status = adapter->GetMixer()->SetControl(destination, source, control, channel, value); });
  return status;
}

ULONGLONG VornCardGate::Now() const {
  // A clock supplied in time100ns takes precedence over the system time. Both must count in units
  // of 100 ns, because GetControlDetails writes the result into client data without converting it.
  if (time100ns) return time100ns();
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return static_cast<ULONGLONG>(now.QuadPart);
}

// ---------------------------------------------------------------------------------------------
// Tables

USHORT VornMixerModelNumber(USHORT deviceId) {
  switch (deviceId) {
    case models::kKcTb: return 11;
    case models::kKcTb3: return 19;
    case models::kPentraA: return 2;
    case models::kPentraB: return 3;
    case models::kPentraC: return 4;
    case models::kCorla: return 5;
    case models::kDigra: return 6;
    case models::kDigraSrc: return 7;
    case models::kDigrae: return 8;
    case models::kDigraeSrc: return 9;
    case models::kRovide50: return 10;
    case models::kDezu4: return 15;
    case models::kDezu2: return 16;
    case models::kPcieAnalog35: return 17;
    case models::kVestra16Tb: return 12;
    case models::kVestra8Tb: return 13;
    // Two device ids share one number here and in the next pair, so the number cannot be turned
    // back into a device id.
    case models::kKestTb:
    case models::kKestTb3: return 14;
    case models::kVestraNTb:
    case models::kVestraNTb3: return 18;
    // An unlisted device still gets a description. Its model number is 0 in the header and in the
    // low byte of targetProduct.
    default: return 0;
  }
}

// Bit 0 is set in every result, so a packed target is never 0. Each field is masked to its width
// so that a large value cannot spill into its neighbour. Example: adapter 1, 2 started cards,
// direction 1, index 3 and 4 devices give 1 + 2 + 32 + 128 + 3072 + 65536 = 0x10CA3.
ULONG PackMixerLineTarget(ULONG adapter, ULONG startedCards, ULONG direction, ULONG index, ULONG deviceCount) {
  return 1u | (adapter & 7) << 1 | (startedCards & 7) << 4 | (direction & 7) << 7 | (index & 0xF) << 10 |
         (deviceCount & 0xF) << 14;
}

// Takes a snapshot of the adapter's properties. Build and the later requests work from this copy,
// so device counts that change afterwards do not show until a new card is passed to Build.
VornDescriptionCard VornDescriptionCard::From(const CHalAdapter& hal, ULONG adapterNumber, ULONG startedCards) {
  VornDescriptionCard card;
  card.deviceId = hal.GetDeviceId();
  card.adapterNumber = static_cast<UCHAR>(adapterNumber);
  card.startedCards = static_cast<UCHAR>(startedCards);
  card.pciDigital = hal.IsPciDigitalFamily();
  card.pcieGeneration = hal.IsPcieGeneration();
  card.outputLine16 = hal.HasOutputLine16();
  card.outputLine11 = hal.HasOutputLine11();
  card.aes50 = hal.IsAes50Model();
  card.recordDevices = hal.GetNumRecordDevices();
  card.playDevices = hal.GetNumPlayDevices();
  return card;
}

namespace {

constexpr ULONG kHeaderSize = sizeof(MixerDescriptionHeader);
// Marks a line that has no control yet. AddControl replaces it with the index of the line's first
// control.
constexpr ULONG kNoControl = 0xFFFFFFFF;

// Windows mixer line component types.
constexpr ULONG kDstUndefined = 0;
constexpr ULONG kDstDigital = 1;
constexpr ULONG kDstLine = 2;
constexpr ULONG kDstSpeakers = 4;
constexpr ULONG kDstWaveIn = 7;
constexpr ULONG kSrcDigital = 0x1001;
constexpr ULONG kSrcLine = 0x1002;
constexpr ULONG kSrcWaveOut = 0x1008;

// Controls whose record carries only the uniform flag.
bool IsUniformOnly(USHORT c) {
  switch (c) {
    case 20: case 21: case 23: case 46: case 51: case 58: case 77: case 83: case 89: case 95:
    case 107: case 108: case 109: case 112: case 114: case 123: case 124: case 126: case 129:
    case 160: case 161: case 163: case 166: case 211: case 214:
    case 230: case 231: case 232: case 234: case 235: case 236: case 260:
      return true;
    default:
      return c >= 219 && c <= 228;
  }
}

bool InRange(ULONG v, ULONG low, ULONG high) { return v >= low && v <= high; }

// Lines that stand for wave devices, with their targets.
struct WaveLine {
  USHORT first, last;
  ULONG componentType;
  USHORT targetType;
  ULONG direction;
  bool recordCount;  // device count: record devices, else play devices
};
// AddLine goes through all rows without stopping at a match, so the ranges must stay disjoint;
// with an overlap the later row would win.
constexpr WaveLine kWaveLines[] = {
    {LINE_RECORD_0, LINE_RECORD_15, kDstWaveIn, 2, 1, true},
    {LINE_SRC_RECORD_0, LINE_SRC_RECORD_15, kSrcLine, 2, 1, false},
    {LINE_SRC_PLAY_0, LINE_SRC_PLAY_15, kSrcLine, 1, 2, false},
    {LINE_PLAY_0, LINE_PLAY_15, kSrcWaveOut, 6, 2, false},
};

// Control record of each control kind but the level (whose range depends on the line kind).
struct KindRecord {
  ULONG type;
  LONG minimum;
  LONG maximum;
  ULONG steps;
  ULONG flags;
};
constexpr ULONG kBoth = VORN_MIXERCONTROL_UNIFORM | VORN_MIXERCONTROL_MULTIPLE;
// Indexed by the control kind, so the order of the rows is part of the contract. AddControl sends
// kinds above 7 to the last row, whose maximum has all bits set and is meant to be read as
// unsigned.
constexpr KindRecord kKindRecords[8] = {
    {0, 0, 0, 0, 0},                                           // 0 level: by line kind
    {VORN_MIXERCONTROL_PAN, -32768, 32767, 65535, 0},          // 1
    {VORN_MIXERCONTROL_PEAKMETER, -32768, 32767, 65535, 0},    // 2 meter
    {VORN_MIXERCONTROL_MUTE, 0, 1, 1, 0},                      // 3 mute
    {VORN_MIXERCONTROL_MUX, 0, 1, 1, kBoth},                   // 4 list
    {VORN_MIXERCONTROL_MIXER, 0, 1, 1, kBoth},                 // 5
    {VORN_MIXERCONTROL_BOOLEAN, 0, 1, 1, 0},                   // 6 switch
    {VORN_MIXERCONTROL_UNSIGNED, 0, static_cast<LONG>(0xFFFFFFFF), 0xFFFFFFFF, VORN_MIXERCONTROL_UNIFORM},  // 7 number
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Building

void CVornMixerDescription::Build(const VornCardGate& gate, const VornDescriptionCard& card,
                                  CVornMixerChanges* changes) {
  // The gate is borrowed for the length of the build only and cleared at the end. AddLine refuses
  // to work without it, and the later requests get a gate passed in instead.
  m_Gate = &gate;
  m_Changes = changes;
  m_Card = card;
  m_ModelNumber = VornMixerModelNumber(card.deviceId);
  m_DestinationCount = m_LineCount = m_ControlCount = m_ValueCount = 0;

  // Ids the card does not have are skipped without using up a number, so the destination number
  // passed in always equals the index of the line about to be added. The 255 is not stored, since
  // AddLine writes source 0 for a destination.
  for (USHORT id = LINE_OUT_1; id <= LINE_VESTRA; id++) {
    if (AddLine(id, m_DestinationCount, 255)) m_DestinationCount++;
  }
  // Destinations are the first lines, so destination j is line j.
  for (ULONG j = 0; j < m_DestinationCount; j++) {
    // Counts just the sources that exist under this destination, so their numbers run from 0
    // without gaps. The same source id may appear under several destinations, each time as a line
    // of its own with its own controls.
    ULONG k = 0;
    for (USHORT id = LINE_SRC_RECORD_0; id <= LINE_DIGITALOUT_16; id++) {
      if (AddLine(id, j, k)) {
        k++;
        m_Lines[j].connections++;
      }
    }
  }
  // Has to wait until all lines and controls are in, because the offsets depend on the final
  // counts of both.
  FixValueOffsets();
  m_Gate = nullptr;
}

// Appends one line if the card has it, together with its controls, and returns whether it did. The
// record is filled in at index m_LineCount and the count is raised at the very end, so a line that
// is turned down leaves the table as it was.
bool CVornMixerDescription::AddLine(USHORT lineId, ULONG destination, ULONG source) {
  if (m_LineCount >= VORN_DESC_MAX_LINES || !m_Gate) return false;
  // Ids up to LINE_NO_SOURCE are destinations and are addressed with LINE_NO_SOURCE as their
  // source half. Higher ids are sources and take the destination half from a line that is already
  // in the table.
  const bool isDestination = lineId <= LINE_NO_SOURCE;
  USHORT addrDestination = lineId;
  USHORT addrSource = LINE_NO_SOURCE;
  if (!isDestination) {
    if (destination >= m_LineCount) return false;
    addrDestination = m_Lines[destination].lineId;
    addrSource = lineId;
  }

  ULONG channels = 0;
  // The channel count doubles as the existence test: a line for which the card mixer does not
  // answer is left out of the description.
  if (m_Gate->GetControl(addrDestination, addrSource, CONTROL_NUMCHANNELS, 0, &channels, sizeof channels) != HAL_SUCCESS) {
    return false;
  }

  const ULONG index = m_LineCount;
  MixerLineRecord& line = m_Lines[index];
  line = MixerLineRecord{};
  line.destination = static_cast<UCHAR>(destination);
  line.source = isDestination ? 0 : static_cast<UCHAR>(source);
  line.channels = static_cast<UCHAR>(channels);
  // Destination in the upper 16 bits, source in the lower. FindControl builds the same key, so the
  // two must be changed together.
  line.address = static_cast<ULONG>(addrDestination) << 16 | addrSource;
  line.lineId = lineId;
  line.firstControl = kNoControl;
  line.shortName = 1000 + lineId;
  line.longName = 1200 + lineId;

  const USHORT dev = m_Card.deviceId;
  ULONG targetDirection = 0, targetIndex = 0, targetCount = 0;
  if (lineId <= LINE_OUT_32) {
    line.componentType = kDstSpeakers;
    if (lineId == 2 || lineId == 3) {
      if (dev == models::kPentraA || dev == models::kPentraB) line.longName = 1388 + lineId;
      if (dev == models::kCorla) line.longName = 1384 + lineId;
    } else if (lineId == 4 || lineId == 5) {
      if (dev == models::kPentraA) line.longName = 1388 + lineId;
      if (dev == models::kPentraB) line.longName = 1390 + lineId;
      if (dev == models::kCorla) line.longName = 1384 + lineId;
    }
    if (m_Card.pciDigital || m_Card.pcieGeneration) line.longName = 1396 + lineId;
  } else if (lineId == LINE_ADAPTER) {
    line.componentType = kDstUndefined;
  } else if (lineId == LINE_VLINK) {
    line.componentType = kDstDigital;
  } else if (lineId == LINE_VESTRA) {
    line.componentType = kDstLine;
    line.longName = 1050;
  } else {
    // A provisional type for all remaining lines, wave destinations included. The table pass below
    // replaces it for lines that stand for wave devices, so it must run after this chain.
    line.componentType = kSrcDigital;
  }
  for (const WaveLine& w : kWaveLines) {
    if (!InRange(lineId, w.first, w.last)) continue;
    line.componentType = w.componentType;
    line.targetType = w.targetType;
    targetIndex = lineId - w.first;
    targetDirection = w.direction;
    targetCount = w.recordCount ? m_Card.recordDevices : m_Card.playDevices;
  }
  // A line outside the wave table keeps targetType 0 and with it zeroed target fields.
  if (line.targetType) {
    // Model number in the low byte, device index in bits 8 to 11, adapter number in bits 12 to 15.
    // Model 11, index 2 on adapter 1 gives 0x120B.
    line.targetProduct = static_cast<USHORT>((m_ModelNumber & 0xFF) | (targetIndex & 0xF) << 8 |
                                             (m_Card.adapterNumber & 0xF) << 12);
    line.targetDevice =
        PackMixerLineTarget(m_Card.adapterNumber, m_Card.startedCards, targetDirection, targetIndex, targetCount);
  }

  // Each control id is tried on channel 0 and described if the read succeeds. As nothing else adds
  // controls in between, a line's controls end up next to each other, which firstControl plus a
  // count relies on.
  for (USHORT c = 1; c <= CONTROL_MIXER_LOCK; c++) {
    ULONG value = 0;
    if (m_Gate->GetControl(addrDestination, addrSource, c, 0, &value, sizeof value) == HAL_SUCCESS) {
      AddControl(m_ControlCount, index, c);
    }
  }
  if (m_Changes) m_Changes->AddNode(VORN_CHANGE_KIND_LINE, index);
  m_LineCount++;
  return true;
}

void CVornMixerDescription::AddControl(ULONG control, ULONG lineIndex, USHORT controlId) {
  // Controls can only be appended, so the index must equal the current count. The line index is
  // checked against the table size and not against m_LineCount, because AddLine has not counted
  // the line yet. When the table is full the control is dropped and the line is kept.
  if (lineIndex >= VORN_DESC_MAX_LINES || m_ControlCount >= VORN_DESC_MAX_CONTROLS || control != m_ControlCount) {
    return;
  }
  MixerLineRecord& line = m_Lines[lineIndex];
  MixerControlRecord& rec = m_Controls[control];
  rec = MixerControlRecord{};
  rec.controlId = controlId;
  rec.line = lineIndex;
  rec.shortName = 1499 + controlId;
  rec.longName = 1799 + controlId;

  const USHORT kind = CHalCardMixer::GetControlType(controlId);
  if (kind == HAL_CONTROL_KIND_LEVEL) {
    if (m_Card.outputLine16) {
      rec.type = VORN_MIXERCONTROL_FADER_DB;
      rec.minimum = -960;
      rec.maximum = line.lineId > LINE_OUT_32 ? 120 : 0;
      rec.steps = line.lineId > LINE_OUT_32 ? 216 : 192;
    } else if (m_Card.outputLine11) {
      rec.type = VORN_MIXERCONTROL_FADER_DB;
      rec.maximum = 255;
      rec.steps = 255;
    } else {
      rec.type = VORN_MIXERCONTROL_VOLUME;
      rec.maximum = 65535;
      rec.steps = 65535;
    }
  } else {
    const KindRecord& k = kKindRecords[kind < 7 ? kind : 7];
    rec.type = k.type;
    rec.minimum = k.minimum;
    rec.maximum = k.maximum;
    rec.steps = k.steps;
    rec.flags = k.flags;
  }
  if (InRange(controlId, CONTROL_FREQUENCY_COUNTER_1, CONTROL_FREQUENCY_COUNTER_16) &&
      (m_Card.pciDigital || m_Card.pcieGeneration)) {
    rec.longName = 2188 + controlId;
  }
  // Replaces the flags from the kind table, so a MULTIPLE flag set there is lost too. It must come
  // before the channel count, which depends on UNIFORM.
  if (IsUniformOnly(controlId)) rec.flags = VORN_MIXERCONTROL_UNIFORM;

  if (rec.flags & VORN_MIXERCONTROL_UNIFORM) {
    rec.channels = 1;
  } else {
    const USHORT d = AddressDestination(line), s = AddressSource(line);
    // Counts the channels that can be read, at most two. Uniform controls skip this and have one
    // channel by definition.
    for (USHORT ch = 0; ch < 2; ch++) {
      ULONG value = 0;
      if (m_Gate && m_Gate->GetControl(d, s, controlId, ch, &value, sizeof value) == HAL_SUCCESS) rec.channels++;
    }
  }

  if (m_Changes) m_Changes->AddNode(VORN_CHANGE_KIND_CONTROL, control);
  if (line.controls == 0) line.firstControl = control;
  line.controls++;
  m_ControlCount++;
  // Must follow the increment of m_ControlCount, since AddValueEntry turns down a control index
  // that is not below the count.
  AddControlAdditions(control, lineIndex, controlId);
}

void CVornMixerDescription::AddValueEntry(ULONG line, ULONG parameter, ULONG text, ULONG control) {
  // Once the table is full, further entries are dropped. The control's item count grows only with
  // entries really stored, so the two stay in step.
  if (m_ValueCount >= VORN_DESC_MAX_VALUES || control >= m_ControlCount) return;
  m_Values[m_ValueCount++] = MixerValueEntry{line, parameter, text, control};
  m_Controls[control].items++;
}

// Adds entries with consecutive text numbers: a count of 3 from 2180 gives 2180, 2181 and 2182.
void CVornMixerDescription::AddItems(ULONG control, ULONG line, ULONG count, ULONG firstText, ULONG parameter) {
  for (ULONG i = 0; i < count; i++) AddValueEntry(line, parameter, firstText + i, control);
}

void CVornMixerDescription::AddClockList(ULONG control, ULONG line) {
  if (m_Card.pciDigital || m_Card.pcieGeneration) {
    AddItems(control, line, 8, 2147, 0);
    if (m_Card.outputLine16) AddItems(control, line, 4, 2155, 0);
    if (m_Card.aes50) AddItems(control, line, 1, 2159, 0);
  } else {
    AddItems(control, line, 7, 2140, 0);
  }
}

void CVornMixerDescription::AddControlAdditions(ULONG control, ULONG lineIndex, USHORT c) {
  const MixerLineRecord& line = m_Lines[lineIndex];
  const ULONG param = line.componentType;
  switch (c) {
    case CONTROL_SOURCE:
      // On other lines this control is still described, but without entries.
      if (InRange(line.lineId, LINE_PLAYMIX_1, LINE_PLAYMIX_22)) AddItems(control, lineIndex, 32, 2227, param);
      return;
    case CONTROL_SOURCE_LEFT:
    case CONTROL_SOURCE_RIGHT:
      if (m_Card.pciDigital || m_Card.pcieGeneration) {
        AddItems(control, lineIndex, 32, 2378, param);
        if (m_Card.deviceId == models::kRovide50) AddItems(control, lineIndex, 48, 2410, param);
      } else {
        ULONG base = 0;
        switch (m_Card.deviceId) {
          case models::kPentraA: base = 2310; break;
          case models::kPentraB: base = 2351; break;
          case models::kPentraC: base = 2360; break;
          case models::kCorla: base = 2369; break;
          default: break;
        }
        // Eight entries that depend on the model, then 32 common ones, 2318 to 2349. On kPentraA
        // the two runs join into 2310 to 2349.
        AddItems(control, lineIndex, 8, base, param);
        for (ULONG item = 8; item < 40; item++) AddValueEntry(lineIndex, param, 2310 + item, control);
      }
      return;
    case CONTROL_DITHER_DEPTH: AddItems(control, lineIndex, 5, 2133, 0); return;
    case CONTROL_INPUT_SOURCE: AddItems(control, lineIndex, 2, 2125, 0); return;
    case CONTROL_CLOCKSOURCE:
      if (line.componentType == kDstLine && line.lineId == LINE_VESTRA) {
        AddItems(control, lineIndex, 6, 2160, param);
      } else {
        AddClockList(control, lineIndex);
      }
      return;
    case CONTROL_CLOCKSOURCE_PREFERRED: AddClockList(control, lineIndex); return;
    case 42: case 130: case 136: case 142: case 148: case 167: case 173: case 179: case 185:
      AddItems(control, lineIndex, 2, 2108, 0);
      return;
    case CONTROL_SRC_MODE: AddItems(control, lineIndex, 4, 2166, 0); return;
    case 49: case 52: case 53: case 54: case 55: case 56: case 57:
    case 196: case 197: case 198: case 199: case 200: case 201: case 202: case 203: case 204:
      AddItems(control, lineIndex, 2, 2105, 0);
      return;
    case CONTROL_MONITOR_SOURCE: AddItems(control, lineIndex, 4, 2100, 0); return;
    case 61: case 65: case 69: case 73: case 79: case 85: case 91: case 97:
      // Added one by one because the order is not ascending; sorting them would swap the meaning
      // of items 0 and 1.
      AddValueEntry(lineIndex, 0, 2168, control);
      AddValueEntry(lineIndex, 0, 2166, control);
      return;
    case 113: AddItems(control, lineIndex, 4, 2172, 0); return;
    case 115: AddItems(control, lineIndex, 2, 2177, 0); return;
    case 120: case 157: AddItems(control, lineIndex, 2, 2195, 0); return;
    case 122: case 159: AddItems(control, lineIndex, 4, 2184, 0); return;
    case 128: case 165: AddItems(control, lineIndex, 5, 2189, 0); return;
    case 131: case 137: case 143: case 149: case 168: case 174: case 180: case 186:
      AddValueEntry(lineIndex, 0, 2166, control);
      AddValueEntry(lineIndex, 0, 2168, control);
      AddValueEntry(lineIndex, 0, 2169, control);
      return;
    case 191: case 192: AddItems(control, lineIndex, 4, 2198, param); return;
    case 193: AddItems(control, lineIndex, 2, 2203, param); return;
    case 194: AddItems(control, lineIndex, 2, 2206, param); return;
    case 195: AddItems(control, lineIndex, 2, 2209, param); return;
    case CONTROL_SOURCEA:
    case CONTROL_SOURCEB:
      AddItems(control, lineIndex, 48, 2261, param);
      return;
    case CONTROL_DITHER_TYPE: AddItems(control, lineIndex, 2, 2130, 0); return;
    case CONTROL_MTC_SOURCE: AddItems(control, lineIndex, 3, 2180, 0); return;
    default: return;
  }
}

void CVornMixerDescription::FixValueOffsets() {
  // Byte offset of the value entries from the start of the blob. It has to match the order in
  // which GetDescription lays out the pieces.
  const ULONG base = kHeaderSize + sizeof(MixerLineRecord) * m_LineCount + sizeof(MixerControlRecord) * m_ControlCount;
  // Goes backwards so that the last write for a control comes from its first entry: with entries
  // 4, 5 and 6 the offset ends up at entry 4. A control without entries keeps firstValue 0.
  for (ULONG i = m_ValueCount; i-- > 0;) {
    m_Controls[m_Values[i].control].firstValue = base + sizeof(MixerValueEntry) * i;
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

ULONG CVornMixerDescription::GetTotalSize() const {
  return kHeaderSize + sizeof(MixerLineRecord) * m_LineCount + sizeof(MixerControlRecord) * m_ControlCount +
         sizeof(MixerValueEntry) * m_ValueCount;
}

// Copies as much of the blob as fits. A caller can pass a buffer of header size first, read
// totalSize from it, and ask again with enough room. STATUS_BUFFER_OVERFLOW is a warning and not
// an error, so the partial data still reaches the caller of a buffered request.
NTSTATUS CVornMixerDescription::GetDescription(PVOID out, ULONG outLength, ULONG startedCards,
                                               ULONG_PTR* information) const {
  const ULONG total = GetTotalSize();
  const ULONG count = total < outLength ? total : outLength;
  *information = count;
  if (count && !out) {
    *information = 0;
    return STATUS_INVALID_PARAMETER;
  }

  MixerDescriptionHeader header = {};
  header.totalSize = total;
  header.manufacturerId = VORN_DESC_MANUFACTURER_ID;
  header.modelNumber = m_ModelNumber;
  header.interfaceVersion = VORN_DESC_INTERFACE_VERSION;
  // Taken from the argument and so current at each request, while the started-card count packed
  // into the line targets dates from the build.
  header.startedCards = static_cast<USHORT>(startedCards);
  header.adapterNumber = m_Card.adapterNumber;
  header.modelNumber32 = m_ModelNumber;
  header.destinationCount = m_DestinationCount;
  header.lineCount = m_LineCount;
  header.controlCount = m_ControlCount;

  // The blob's pieces, copied up to the output's length.
  const struct {
    const void* data;
    ULONG size;
  } pieces[] = {
      {&header, kHeaderSize},
      {m_Lines, static_cast<ULONG>(sizeof(MixerLineRecord) * m_LineCount)},
      {m_Controls, static_cast<ULONG>(sizeof(MixerControlRecord) * m_ControlCount)},
      {m_Values, static_cast<ULONG>(sizeof(MixerValueEntry) * m_ValueCount)},
  };
  PUCHAR dst = static_cast<PUCHAR>(out);
  ULONG left = count;
  for (const auto& piece : pieces) {
    // When the space ends inside a piece, that piece is cut and all later ones copy 0 bytes.
    const ULONG n = piece.size < left ? piece.size : left;
    if (n) memcpy(dst, piece.data, n);
    dst += n;
    left -= n;
  }
  return count < total ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS CVornMixerDescription::GetControlDetails(const VornCardGate& gate, ULONG control, ULONG byteCount,
                                                  PVOID out) const {
  // The limit also protects the copy from items at the end, so VORN_DESC_MAX_DETAILS_BYTES must
  // not exceed the size of that array.
  if (control >= m_ControlCount || byteCount > VORN_DESC_MAX_DETAILS_BYTES) return STATUS_INVALID_PARAMETER;
  if (byteCount && !out) return STATUS_INVALID_PARAMETER;
  bool open = false;
  // Checked up front because the results of the reads below are mostly ignored; without this a
  // closed card would be reported as success with made-up values.
  if (!gate.Call([&](CHalAdapter* adapter) { open = adapter->GetMixer()->IsOpen(); }) || !open) {
    return STATUS_DEVICE_REMOVED;
  }
  memset(out, 0, byteCount);

  const MixerControlRecord& rec = m_Controls[control];
  const MixerLineRecord& line = m_Lines[rec.line];
  const USHORT d = AddressDestination(line), s = AddressSource(line);

  if (rec.controlId == CONTROL_FAST_SHARED_CONTROLS || rec.controlId == CONTROL_SLOW_SHARED_CONTROLS) {
    // The card mixer fills the caller's bytes directly; a filled block gets the time stamp of this
    // read in its first eight bytes.
    if (gate.GetControl(d, s, rec.controlId, 0, out, byteCount) == HAL_SUCCESS && byteCount >= sizeof(ULONGLONG)) {
      const ULONGLONG now = gate.Now();
      memcpy(out, &now, sizeof now);
    }
    // A refused block read is still a success; the buffer was zeroed above for that case.
    return STATUS_SUCCESS;
  }

  ULONG items[VORN_DESC_MAX_ITEMS] = {};
  if (rec.type == VORN_MIXERCONTROL_MUX) {
    ULONG v = 0;
    gate.GetControl(d, s, rec.controlId, 0, &v, sizeof v);
    // The card's single value becomes one flag per item: 3 sets items[3] and leaves the rest 0. A
    // value beyond the array selects nothing.
    if (v < VORN_DESC_MAX_ITEMS) items[v] = 1;
  } else if (rec.type == VORN_MIXERCONTROL_MIXER) {
    ULONG v = 0;
    gate.GetControl(d, s, rec.controlId, 0, &v, sizeof v);
    // One bit per item: 5 sets items 0 and 2. The bit number wraps after 32 items, which keeps the
    // shift within the width of a ULONG.
    for (ULONG j = 0; j < byteCount / 4; j++) items[j] = (v >> (j % 32)) & 1;
  } else {
    const ULONG channels = line.channels < VORN_DESC_MAX_ITEMS ? line.channels : VORN_DESC_MAX_ITEMS;
    for (ULONG ch = 0; ch < channels; ch++) {
      gate.GetControl(d, s, rec.controlId, static_cast<USHORT>(ch), &items[ch], sizeof items[ch]);
    }
  }
  memcpy(out, items, byteCount);
  return STATUS_SUCCESS;
}

// Turns the client's items back into card values, the reverse of GetControlDetails. reached
// becomes true once the arguments have passed and the card mixer is about to be addressed, so it
// tells a refusal by the card from a request that was never sent.
NTSTATUS CVornMixerDescription::SetControlDetails(const VornCardGate& gate, ULONG control, ULONG byteCount,
                                                  const void* values, bool* reached) const {
  *reached = false;
  if (control >= m_ControlCount || !values || byteCount == 0 || byteCount > VORN_DESC_MAX_DETAILS_BYTES) {
    return STATUS_INVALID_PARAMETER;
  }
  const MixerControlRecord& rec = m_Controls[control];
  const MixerLineRecord& line = m_Lines[rec.line];
  const USHORT d = AddressDestination(line), s = AddressSource(line);
  ULONG items[VORN_DESC_MAX_ITEMS] = {};
  memcpy(items, values, byteCount);
  const ULONG count = byteCount / 4;

  HalStatus status = HAL_SUCCESS;
  if (rec.type == VORN_MIXERCONTROL_MUX) {
    // The first item that is set wins, so 0, 0, 1, 1 selects 2. With no item set, the card mixer
    // is given all ones and decides what to do with it.
    ULONG v = 0xFFFFFFFF;
    for (ULONG j = 0; j < count; j++) {
      if (items[j]) {
        v = j;
        break;
      }
    }
    *reached = true;
    status = gate.SetControl(d, s, rec.controlId, 0, v);
  } else if (rec.type == VORN_MIXERCONTROL_MIXER) {
    ULONG mask = 0;
    for (ULONG j = 0; j < count; j++) {
      if (items[j]) mask |= 1u << (j % 32);
    }
    *reached = true;
    status = gate.SetControl(d, s, rec.controlId, 0, mask);
  } else {
    // Either one value for all channels or one for each of two. This check comes before reached is
    // set, since nothing has been sent yet.
    if (byteCount != 4 && byteCount != 8) return STATUS_INVALID_PARAMETER;
    const ULONG channels = line.channels < 2 ? line.channels : 2;
    *reached = true;
    for (ULONG ch = 0; ch < channels; ch++) {
      // Four bytes holding 100 set both channels of a stereo line to 100; eight bytes set them
      // separately.
      const ULONG v = byteCount == 4 ? items[0] : items[ch];
      const HalStatus one = gate.SetControl(d, s, rec.controlId, static_cast<USHORT>(ch), v);
      // The first failure is kept as the result, but the remaining channel is still written.
      if (one != HAL_SUCCESS && status == HAL_SUCCESS) status = one;
    }
  }
  // A refusal by the card mixer is the request's result (the change is still signalled, so that
  // clients read the real value).
  return status == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CVornMixerDescription::LineStatus(const VornCardGate& gate, ULONG lineIndex, ULONG outLength,
                                           PULONG flags) const {
  if (outLength != sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  if (lineIndex >= m_LineCount) return STATUS_INVALID_PARAMETER;
  ULONG result = 0;
  // Works because Build puts all destinations ahead of the sources.
  if (lineIndex >= m_DestinationCount) result |= VORN_LINE_STATUS_SOURCE;
  const USHORT id = m_Lines[lineIndex].lineId;
  // Wave devices are numbered with record devices first, then play devices: with 8 record devices,
  // the third play line is device 8 + 2 = 10. A line beyond the card's device count stays at -1
  // and is never reported active.
  LONG device = -1;
  if (InRange(id, LINE_RECORD_0, LINE_RECORD_15) && id - LINE_RECORD_0 < static_cast<LONG>(m_Card.recordDevices)) {
    device = id - LINE_RECORD_0;
  } else if (InRange(id, LINE_PLAY_0, LINE_PLAY_15) && id - LINE_PLAY_0 < static_cast<LONG>(m_Card.playDevices)) {
    device = static_cast<LONG>(m_Card.recordDevices) + (id - LINE_PLAY_0);
  }
  if (device >= 0) {
    // If the gate does not run the lambda, the line is reported as not active and the request
    // still succeeds.
    gate.Call([&](CHalAdapter* adapter) {
      CHalWaveDmaDevice* wave = adapter->GetWaveDmaDevice(static_cast<ULONG>(device));
      if (wave && wave->IsRunning()) result |= VORN_LINE_STATUS_ACTIVE;
    });
  }
  *flags = result;
  return STATUS_SUCCESS;
}

// Looks a control up by its card address and returns its description index, or -1. The line id
// alone would not do, as a source can occur under several destinations.
LONG CVornMixerDescription::FindControl(USHORT destination, USHORT source, USHORT controlId) const {
  const ULONG address = static_cast<ULONG>(destination) << 16 | source;
  for (ULONG i = 0; i < m_LineCount; i++) {
    const MixerLineRecord& line = m_Lines[i];
    if (line.address != address) continue;
    for (ULONG k = 0; k < line.controls; k++) {
      const ULONG c = line.firstControl + k;
      if (c < m_ControlCount && m_Controls[c].controlId == controlId) return static_cast<LONG>(c);
    }
    // An address occurs once in the table, so there is no point in searching further lines.
    return -1;
  }
  return -1;
}
