/*
 * Saves the cards' control values as an XML scene and writes them back. The tree runs from adapter
 * to destination line, then to that line's own controls and its source lines with theirs.
 * SaveForCard probes the driver for what exists and stores what it could read; RestoreForCard
 * walks the stored names and sets whatever it recognises. SaveScene and RestoreScene wrap these
 * for whole files and log to the batch log, and the state functions do the same with a fixed file.
 */
#include "MixerScene.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_models.h>

#include "MixerFiles.h"

using vorn::mixer::BatchLog;

namespace {

constexpr USHORT kFirstSourceLine = LINE_SRC_RECORD_0;  // 52
constexpr USHORT kLastSourceLine = LINE_DIGITALOUT_16;  // 185
constexpr USHORT kLastDestinationLine = LINE_VESTRA;    // 50
// The last control number that saving tries, so a scene control with a higher number would not be
// saved.
constexpr USHORT kLastSceneControl = CONTROL_MIXER_LOCK;  // 260

bool IsVestraNModel(USHORT model) {
  return model == vorn::models::kVestraNTb || model == vorn::models::kVestraNTb3;
}

// Controls a Vestra(n) keeps to itself: its rate and preferred source are not the card's to set.
bool LeftOutOfLine(USHORT model, USHORT control) {
  // Applied both when saving and when restoring, so these two are skipped even if a scene file
  // contains them. Controls of source lines are not filtered by it.
  return IsVestraNModel(model) && (control == CONTROL_CLOCKRATE_SELECT || control == CONTROL_CLOCKSOURCE_PREFERRED);
}

// Four digits with leading zeros: 0x28 becomes "0028".
juce::String Hex4(unsigned value) { return juce::String::toHexString(static_cast<int>(value & 0xFFFF)).paddedLeft('0', 4); }

juce::String Card2(unsigned adapter) { return juce::String(adapter).paddedLeft('0', 2); }

// A decimal integer attribute that fits in 32 bits (signed or unsigned): the value, else nothing.
std::optional<LONG> ParseNumber(const juce::String& text) {
  juce::String t = text.trim();
  int start = t.startsWithChar('-') ? 1 : 0;
  // Rejects empty text, a lone minus and anything but digits. Ten digits are enough for 32 bits
  // and keep the 64-bit conversion below from overflowing.
  if (t.length() <= start || t.length() - start > 10 || !t.substring(start).containsOnly("0123456789"))
    return std::nullopt;
  juce::int64 value = t.getLargeIntValue();
  // Ten digits can still be too large: 5000000000 is refused here.
  if (value < INT32_MIN || value > static_cast<juce::int64>(UINT32_MAX)) return std::nullopt;
  // Signed and unsigned spellings of the same 32 bits meet here: "-1" and "4294967295" both give
  // -1.
  return static_cast<LONG>(static_cast<uint32_t>(value));
}

// The arguments of one SetControl call, kept until the other controls are set.
struct PendingSet {
  USHORT destination, source, control, channel;
  ULONG value;
};

}  // namespace

juce::XmlElement::TextFormat CMixerScene::Format() {
  juce::XmlElement::TextFormat format;
  format.customEncoding = "UTF-8";
  format.lineWrapLength = 100;
  return format;
}

int CMixerScene::SaveScene(const juce::File& file) {
  juce::XmlElement root("Scene");
  root.setAttribute("Version", kBatchVersion);
  if (api_ != nullptr) {
    for (USHORT a = 0; a < CMixerAPI::kAdapterCount; ++a) {
      // Device id 0 marks a slot without a card.
      if (api_->GetDeviceId(a) == 0) continue;
      SaveForCard(a, *root.createNewChildElement("Adapter"));
    }
  }
  // The folder may not exist yet, and the file is written only once createDirectory has succeeded.
  // Controls that could not be read do not count as a failure.
  if (!file.getParentDirectory().createDirectory().wasOk() || !root.writeTo(file, Format())) {
    BatchLog("Unable to write scene file! [" + file.getFullPathName() + "]");
    return -1;
  }
  return 0;
}

int CMixerScene::RestoreScene(const juce::File& file) {
  std::unique_ptr<juce::XmlElement> root = file.existsAsFile() ? juce::XmlDocument::parse(file) : nullptr;
  if (root == nullptr) {
    BatchLog("Unable to open scene file! [" + file.getFullPathName() + "]");
    return -1;
  }
  // Version must be the first attribute and match exactly; the count is tested first so that index
  // 0 exists.
  if (root->getNumAttributes() == 0 || root->getAttributeName(0) != "Version" ||
      root->getAttributeValue(0) != kBatchVersion) {
    BatchLog("Scene file of another version, not restored! [" + file.getFullPathName() + "]");
    return -1;
  }
  if (api_ == nullptr) return 0;
  for (USHORT a = 0; a < CMixerAPI::kAdapterCount; ++a) {
    if (api_->GetDeviceId(a) == 0) continue;
    // The first element with this card number is used and later duplicates are ignored. The match
    // is textual, so "01" does not stand for card 1.
    for (auto* child : root->getChildIterator()) {
      if (child->hasAttribute("Card") && child->getStringAttribute("Card") == juce::String(a)) {
        RestoreForCard(a, *child);
        break;
      }
    }
  }
  // Reports that the file was accepted, even if no card matched or RestoreForCard turned one down.
  return 0;
}

int CMixerScene::SaveForCard(USHORT adapter, juce::XmlElement& element) {
  if (api_ == nullptr) return 0;
  USHORT model = api_->GetDeviceId(adapter);
  element.setAttribute("Card", adapter);
  element.setAttribute("DeviceID", model);
  char label[CMixerAPI::kNameBufferSize] = "";
  if (api_->GetAdapterLabel(adapter, label, sizeof label) != 0) label[0] = '\0';
  element.setAttribute("Name", juce::String(label));
  BatchLog("SaveForCard: Card [" + Card2(adapter) + "] DeviceID [" + Hex4(model) + "] " + juce::String(label));

  auto read = [&](USHORT d, USHORT s, USHORT c, USHORT k, ULONG* value) {
    return api_->GetControl(adapter, d, s, c, k, value, sizeof *value) == 0;
  };
  auto addControl = [](juce::XmlElement& parent, USHORT c, USHORT k, ULONG channels, ULONG value) {
    auto* control = parent.createNewChildElement(vorn::ids::ControlName(c));
    // Single-channel controls omit Channel, and the restore reads a missing one as 0.
    if (channels > 1) control->setAttribute("Channel", k);
    // Stored as a signed number, so 0xFFFFFFFF is written as -1; ParseNumber brings back the same
    // bits.
    control->setAttribute("Value", static_cast<int>(static_cast<LONG>(value)));
  };

  for (USHORT d = 0; d <= kLastDestinationLine; ++d) {
    ULONG channels = 0;
    // A line whose channel count cannot be read is taken as absent, and its sources are skipped
    // with it.
    if (!read(d, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, 0, &channels)) continue;
    auto* line = element.createNewChildElement(vorn::ids::LineName(d));
    for (USHORT c = 1; c <= kLastSceneControl; ++c) {
      if (!IsSceneControl(c) || LeftOutOfLine(model, c)) continue;
      for (ULONG k = 0; k < channels; ++k) {
        ULONG value = 0;
        // A control that cannot be read is left out rather than stored as 0, so a restore will not
        // touch it.
        if (read(d, LINE_NO_SOURCE, c, static_cast<USHORT>(k), &value)) addControl(*line, c, static_cast<USHORT>(k), channels, value);
      }
    }
    for (USHORT s = kFirstSourceLine; s <= kLastSourceLine; ++s) {
      ULONG sourceChannels = 0;
      if (!read(d, s, CONTROL_NUMCHANNELS, 0, &sourceChannels)) continue;
      juce::XmlElement* source = nullptr;
      for (USHORT c = 1; c <= kLastSceneControl; ++c) {
        if (!IsSceneControl(c)) continue;
        for (ULONG k = 0; k < sourceChannels; ++k) {
          ULONG value = 0;
          if (!read(d, s, c, static_cast<USHORT>(k), &value)) continue;
          // Created at the first readable control, so a source with none leaves no empty element.
          // The destination's element is created in any case.
          if (source == nullptr) source = line->createNewChildElement(vorn::ids::LineName(s));
          addControl(*source, c, static_cast<USHORT>(k), sourceChannels, value);
        }
      }
    }
  }
  return 0;
}

int CMixerScene::RestoreForCard(USHORT adapter, const juce::XmlElement& element) {
  if (api_ == nullptr) return 0;
  USHORT model = api_->GetDeviceId(adapter);
  unsigned sceneId = static_cast<unsigned>(element.getIntAttribute("DeviceID")) & 0xFFFF;
  // Scenes are tied to the card model; another model in the same slot is left unchanged.
  if (sceneId != model) {
    BatchLog("RestoreScene: Device ID does not match! [" + Hex4(sceneId) + "] [" + Hex4(model) + "]");
    return 0;
  }
  if (sceneId == vorn::models::kKestTb) {
    BatchLog("Skipping Kest-TB");
    return 0;
  }
  BatchLog("RestoreForCard: Card [" + Card2(adapter) + "] DeviceID [" + Hex4(sceneId) + "] " +
           element.getStringAttribute("Name"));
  // Unlocks the card first, as a lock already set would refuse the sets below. If the scene holds
  // no mixer lock, the card stays unlocked.
  api_->SetControl(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 0);

  // The mixer lock refuses every later set while it is 1, so it goes in after everything else.
  std::vector<PendingSet> locks;
  auto apply = [&](USHORT d, USHORT s, USHORT c, const juce::XmlElement& control) {
    std::optional<LONG> channel = 0;
    if (control.hasAttribute("Channel")) channel = ParseNumber(control.getStringAttribute("Channel"));
    std::optional<LONG> value = 0;
    if (control.hasAttribute("Value")) value = ParseNumber(control.getStringAttribute("Value"));
    // Skips just this one control and goes on with the rest. The range test comes before the cast
    // to USHORT, which would turn channel 65536 into 0.
    if (!channel || !value || *channel < 0 || *channel > 0xFFFF) {
      BatchLog("RestoreForCard: Skipping " + control.getTagName() + " of " + vorn::ids::LineName(d) +
               (s == LINE_NO_SOURCE ? juce::String() : juce::String("/") + vorn::ids::LineName(s)) +
               ": Channel [" + control.getStringAttribute("Channel") + "] Value [" +
               control.getStringAttribute("Value") + "] is not a number");
      return;
    }
    PendingSet set{d, s, c, static_cast<USHORT>(*channel), static_cast<ULONG>(*value)};
    if (c == CONTROL_MIXER_LOCK) {
      locks.push_back(set);
      return;
    }
    api_->SetControl(adapter, set.destination, set.source, set.control, set.channel, set.value);
  };

  for (auto* line : element.getChildIterator()) {
    int d = vorn::ids::FindLine(line->getTagName().toRawUTF8());
    // Unknown names are passed over without a log entry.
    if (d < 0) continue;
    for (auto* child : line->getChildIterator()) {
      const char* tag = child->getTagName().toRawUTF8();
      // A child is either a control of the line itself or a source line, and the control names are
      // tried first.
      int c = vorn::ids::FindControl(tag);
      if (c >= 0) {
        if (IsSceneControl(static_cast<USHORT>(c)) && !LeftOutOfLine(model, static_cast<USHORT>(c)))
          apply(static_cast<USHORT>(d), LINE_NO_SOURCE, static_cast<USHORT>(c), *child);
        continue;
      }
      int s = vorn::ids::FindLine(tag);
      if (s < 0) continue;
      for (auto* control : child->getChildIterator()) {
        int sc = vorn::ids::FindControl(control->getTagName().toRawUTF8());
        if (sc >= 0 && IsSceneControl(static_cast<USHORT>(sc)))
          apply(static_cast<USHORT>(d), static_cast<USHORT>(s), static_cast<USHORT>(sc), *control);
      }
    }
  }
  for (const PendingSet& set : locks)
    api_->SetControl(adapter, set.destination, set.source, set.control, set.channel, set.value);
  // 1 means that the scene was applied, 0 that the card was skipped.
  return 1;
}

int CMixerScene::SaveState() { return SaveScene(vorn::mixer::StateFile()); }

int CMixerScene::RestoreState() { return RestoreScene(vorn::mixer::StateFile()); }
