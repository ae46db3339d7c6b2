#include "AdapterClass.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <client/MixerAPI.h>
#include <vorn_ids.h>

namespace vorn::mixer {

bool kestRequested = false;
bool vestraNRequested = false;

namespace {

bool IsDigraeModel(USHORT model) { return model == 0x28 || model == 0x29 || model == 0x30; }

}  // namespace

AdapterClass ClassifyModel(USHORT model, std::optional<ULONG> firmware, ClassifyFlags flags) {
  switch (model) {
    case 0x14:    // KC-TB
    case 0x33:    // Dezu4
    case 0x34:    // Dezu2
    case 0x2614:  // Vestra 16
    case 0x2714:  // Vestra 8
    case 0x6014:  // Vestra(n)-TB
      return AdapterClass::Usable;
    case 0x28:  // Digrae
    case 0x29:  // Digrae-SRC
    case 0x30:  // Rovide-50
      return firmware.has_value() && (*firmware & 0xFF) >= 9 ? AdapterClass::Usable : AdapterClass::OlderCard;
    case 0x20:  // Pentra-A
    case 0x21:  // Pentra-B
    case 0x22:  // Pentra-C
    case 0x23:  // Corla
    case 0x24:  // Digra
    case 0x25:  // Digra-SRC
      return AdapterClass::OlderCard;
    case 0x16:    // KC-TB3
    case 0x6016:  // Vestra(n)-TB3
      return flags.vestraN || flags.modifier ? AdapterClass::Usable : AdapterClass::Tb3Converter;
    case 0x3114:  // Kest-TB
    case 0x3116:  // Kest-TB3
      return flags.kest || flags.modifier ? AdapterClass::Usable : AdapterClass::KestConverter;
    default:
      return AdapterClass::None;
  }
}

AdapterClass ClassifyAdapter(CMixerAPI& api, USHORT adapter, ClassifyFlags flags) {
  USHORT model = api.GetDeviceId(adapter);
  std::optional<ULONG> firmware;
  if (IsDigraeModel(model)) {
    ULONG value = 0;
    if (api.GetControl(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREREV, 0, &value, sizeof value) == 0)
      firmware = value;
  }
  return ClassifyModel(model, firmware, flags);
}

ClassifyFlags CurrentClassifyFlags() {
  const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
  return {kestRequested, vestraNRequested, keys.isShiftDown() || keys.isCtrlDown() || keys.isAltDown()};
}

}  // namespace vorn::mixer
