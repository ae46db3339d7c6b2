/*
 * Turns a record source number into a long name, a short label, a tooltip and a lamp state,
 * choosing by card model, converter and expansion module. Source numbers start at 0, and in a
 * stereo pair the even number is the left side. Name, Label and LockState each split the number
 * range by themselves, so a change to a card's layout has to be carried through all three. Nothing
 * is cached: each answer follows the fields as they stand at the call.
 */
#include "InputSources.h"

#include <cstdio>

#include <vorn_models.h>
#include <vorn_shared_controls.h>

namespace {

namespace models = vorn::models;

constexpr USHORT kConverter38 = models::kConverterVestra16;
constexpr USHORT kConverter39 = models::kConverterVestra8;
constexpr USHORT kConverter96 = models::kConverterVestraN;

juce::String Printf(const char* format, int value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Takes the parity of the whole source number, not of the offset within the digital block, so the
// sides hold only while the number of analog inputs before the block is even.
const char* Side(int src) { return (src & 1) ? "Right" : "Left"; }

// "Digital In 1 Left": number n, the side by the source value's parity.
juce::String DigitalName(int n, int src) { return Printf("Digital In %d ", n) + Side(src); }

// "DI1L".
juce::String DiLabel(const char* format, int n, int src) {
  char text[32];
  std::snprintf(text, sizeof text, format, n, (src & 1) ? 'R' : 'L');
  return text;
}

juce::String AnalogName(int src) { return Printf("Analog In %d", src + 1); }
juce::String AnalogLabel(int src) { return Printf("AIn%d", src + 1); }

}  // namespace

bool InputSources::IsThunderbolt() const {
  // Only the low byte counts, so ids that differ just in the high byte give the same answer.
  const USHORT low = model & 0xFF;
  return low == models::kKcTb || low == models::kKcTb3;
}

bool InputSources::IsDigraeFamily() const {
  return model == models::kDigrae || model == models::kDigraeSrc || model == models::kRovide50;
}

juce::String InputSources::Name(USHORT value) const {
  const int src = value;
  // A fixed set of analog inputs, then the digital pairs, then nothing.
  auto fixed = [src](int analogCount, int digitalEnd) -> juce::String {
    if (src < analogCount) return AnalogName(src);
    // With 4 analog inputs and an end of 8, source 5 gives (5 - 4) / 2 + 1 = 1 and an odd parity,
    // "Digital In 1 Right"; source 8 gives "-".
    if (src < digitalEnd) return DigitalName((src - analogCount) / 2 + 1, src);
    return "-";
  };
  switch (model) {
    case models::kDezu2: return fixed(2, 4);
    case models::kDezu4: return fixed(4, 8);
    case models::kVestra8Tb: return fixed(8, 16);
    case models::kVestra16Tb: return fixed(16, 32);
    case models::kVestraNTb: return fixed(analog, analog + digital);
    default: break;
  }
  if (!IsDigraeFamily()) return DigitalName(src / 2 + 1, src);
  if (src < 16) {
    // With kConverter39 only sources 0 to 7 are analog; source 8 falls through and becomes
    // "Digital In 5 Left".
    if (converter == kConverter38 || (converter == kConverter39 && src < 8)) return AnalogName(src);
    return DigitalName(src / 2 + 1, src);
  }
  if (src < 32) {
    // ADAT and Vlink count single channels while VL-AES counts pairs, so source 18 is "ADAT In 3",
    // "Vlink In 3" or "VL-AES In 2 Left". ADAT wins if both flags are set.
    if (vlAdat) return Printf("ADAT In %d", src - 15);
    if (vlAes) return Printf("VL-AES In %d ", (src - 16) / 2 + 1) + Side(src);
    return Printf("Vlink In %d", src - 15);
  }
  if (clientModel == models::kRovide50) return Printf("AES50 In %d", src - 31);
  return DigitalName(src / 2 + 1, src);
}

juce::String InputSources::Label(USHORT value) const {
  const int src = value;
  if (model == models::kVestraNTb || model == models::kVestraNTb3) {
    if (src < analog) return AnalogLabel(src);
    // With analog at 8, source 10 gives (10 - 8) / 2 + 1 = 2, "DI2L". Past both counts the label
    // is empty rather than "-".
    if (src < analog + digital) return DiLabel("DI%d%c", (src - analog) / 2 + 1, src);
    return {};
  }
  if (src < 16) {
    const bool digrae = IsDigraeFamily();
    switch (model) {
      case models::kDezu2:
        if (src < 2) return AnalogLabel(src);
        return src < 4 ? DiLabel("DI%d%c", (src - 2) / 2 + 1, src) : juce::String("-");
      case models::kDezu4:
        if (src < 4) return AnalogLabel(src);
        return src < 8 ? DiLabel("DI%d%c", (src - 4) / 2 + 1, src) : juce::String("-");
      case models::kVestra8Tb:
        return src < 8 ? AnalogLabel(src) : DiLabel("DI%d%c", (src - 8) / 2 + 1, src);
      default:
        break;
    }
    if (model == models::kVestra16Tb || (digrae && (converter == kConverter38 || converter == kConverter96)))
      return AnalogLabel(src);
    if (digrae && converter == kConverter39 && src < 8) return AnalogLabel(src);
    return DiLabel("DI%d%c", src / 2 + 1, src);
  }
  if (src < 32) {
    if (IsThunderbolt()) return DiLabel("DI%d%c", (src - 16) / 2 + 1, src);
    // Only the lower-case d tells a VL-AES input from an on-board one: source 16 is "dI1L", source
    // 0 as a digital input "DI1L".
    if (IsDigraeFamily() && vlAes) return DiLabel("dI%d%c", (src - 16) / 2 + 1, src);
    return Printf("VIn%d", src - 15);
  }
  if (clientModel == models::kRovide50) return Printf("50.%d", src - 31);
  return "-";
}

juce::String InputSources::Tooltip(int c, USHORT src) const {
  const juce::String name = Name(src);
  // For the two Dezu models the test is on the channel c, not on the source it shows.
  if (IsThunderbolt() || (model == models::kDezu2 && c < 2) || (model == models::kDezu4 && c < 4)) return name;
  if (src < 16) return name + "\n\nGreen: Digital Input Locked\nRed: Digital Input Unlocked";
  return name;
}

int InputSources::LockState(USHORT value, const SharedControlsBlock& block, ULONG adatLock0, ULONG adatLock1) const {
  const int src = value;
  // A digital input's receiver status: bit 0 set means it has no lock.
  auto receiver = [&block](int entry) { return (block.digitalInStatus[entry] & 1u) == 0 ? 2 : 1; };
  // One bit per pair, and a set bit means locked, the opposite sense to receiver: k = 5 tests bit
  // 2. The mask keeps the shift between 0 and 7.
  auto converterInput = [&block](int k) { return (block.converterDigitalInStatus >> ((k / 2) & 7)) & 1u ? 2 : 1; };
  if (IsThunderbolt()) {
    if (model == models::kVestra8Tb) return src < 8 ? 0 : converterInput(src - 8);
    if (model == models::kVestra16Tb) return src < 16 ? 0 : converterInput(src - 16);
    return 0;
  }
  if (model == models::kDezu2) return (src >= 2 && src <= 3) ? receiver((src - 2) / 2) : 0;
  if (model == models::kDezu4) return (src >= 4 && src <= 7) ? receiver((src - 4) / 2) : 0;
  if (src < 16) return receiver(src / 2);
  if (vlAdat) {
    // Sources above the module's two ADAT ports have no lamp.
    if (src < 24) return adatLock0 != 0 ? 2 : 1;
    if (src < 32) return adatLock1 != 0 ? 2 : 1;
    return 0;
  }
  // The module's entries start at index 4, and a clear 0x10 bit means locked: source 19 reads
  // entry 4 + 3 / 2 = 5. Sources from 24 up have no lamp.
  if (vlAes && src < 24) return (block.vlinkDigitalInStatus[4 + (src - 16) / 2] & 0x10u) == 0 ? 2 : 1;
  return 0;
}
