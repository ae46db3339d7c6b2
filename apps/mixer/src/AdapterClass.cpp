/*
 * Sorts a card into the class that decides which program shows it. ClassifyAdapter asks the driver
 * for the model id, and for some models also the firmware revision, then leaves the decision to
 * ClassifyModel, which touches no hardware and depends on its arguments alone.
 * CurrentClassifyFlags builds the flags from the two request globals and the keyboard.
 */
#include "AdapterClass.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_models.h>

namespace vorn::mixer {

namespace models = vorn::models;

bool kestRequested = false;
bool vestraNRequested = false;

namespace {

bool IsDigraeModel(USHORT model) {
  return model == models::kDigrae || model == models::kDigraeSrc || model == models::kRovide50;
}

}  // namespace

AdapterClass ClassifyModel(USHORT model, std::optional<ULONG> firmware, ClassifyFlags flags) {
  switch (model) {
    case models::kKcTb:
    case models::kDezu4:
    case models::kDezu2:
    case models::kVestra16Tb:
    case models::kVestra8Tb:
    case models::kVestraNTb:
      return AdapterClass::Usable;
    case models::kDigrae:
    case models::kDigraeSrc:
    case models::kRovide50:
      // Only the low byte counts: 0x0109 gives 9 and is usable, 0x0208 gives 8 and is not. A
      // missing revision falls to the older class.
      return firmware.has_value() && (*firmware & 0xFF) >= 9 ? AdapterClass::Usable : AdapterClass::OlderCard;
    case models::kPentraA:
    case models::kPentraB:
    case models::kPentraC:
    case models::kCorla:
    case models::kDigra:
    case models::kDigraSrc:
      return AdapterClass::OlderCard;
    case models::kKcTb3:
    case models::kVestraNTb3:
      return flags.vestraN || flags.modifier ? AdapterClass::Usable : AdapterClass::Tb3Converter;
    case models::kKestTb:
    case models::kKestTb3:
      return flags.kest || flags.modifier ? AdapterClass::Usable : AdapterClass::KestConverter;
    default:
      return AdapterClass::None;
  }
}

AdapterClass ClassifyAdapter(CMixerAPI& api, USHORT adapter, ClassifyFlags flags) {
  USHORT model = api.GetDeviceId(adapter);
  std::optional<ULONG> firmware;
  // The models tested here must match the firmware cases in ClassifyModel; one left out would
  // never have its revision read.
  if (IsDigraeModel(model)) {
    ULONG value = 0;
    if (api.GetControl(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREREV, 0, &value, sizeof value) == 0)
      firmware = value;
  }
  return ClassifyModel(model, firmware, flags);
}

ClassifyFlags CurrentClassifyFlags() {
  const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
  // Filled by position, so the order must stay that of the struct's three bool fields.
  return {kestRequested, vestraNRequested, keys.isShiftDown() || keys.isCtrlDown() || keys.isAltDown()};
}

}  // namespace vorn::mixer
