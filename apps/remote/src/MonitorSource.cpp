/*
 * Lays out one converter page, an adapter column beside two stacked mixer panes, and passes
 * refreshes, scenes and settings down to them. The device and the choice of visible parts come
 * from owner when there is one, else from the standalone values, so the page also works without a
 * main component. Link masks are read back from scene XML or from the settings, and a missing mask
 * becomes -1, which links the pairs.
 */
#include "MonitorSource.h"

#include <algorithm>
#include <cstdio>

#include <MidiDevice.h>

#include "Adapter.h"
#include "MainComponent.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"

MonitorSource::MonitorSource(MainComponent* main, int index)
    : owner(main), deviceIndex(static_cast<uint8_t>(index)) {
  adapterPane = std::make_unique<Adapter>(this);
  inputs = std::make_unique<MonitorSourceInputs>(this);
  outputs = std::make_unique<MonitorSourceOutputs>(this);
  addAndMakeVisible(*adapterPane);
  addAndMakeVisible(*inputs);
  addAndMakeVisible(*outputs);
  // The heights are taken once, as built, and UpdateLayout applies them on every later layout.
  inputsHeight = inputs->getHeight();
  outputsHeight = outputs->getHeight();
  UpdateLayout();
}

MonitorSource::~MonitorSource() {
  // The panes were given a pointer to this page, so they go while its other members still exist.
  adapterPane.reset();
  inputs.reset();
  outputs.reset();
}

bool MonitorSource::ShowsAdapter() const { return owner != nullptr ? owner->GetShowAdapter() : standalone.showAdapter; }

bool MonitorSource::ShowsQSlot() const { return owner != nullptr ? owner->GetShowQSlot() : standalone.showQSlot; }

CMidiDevice* MonitorSource::GetDevice() const {
  return owner != nullptr ? owner->GetConverter(deviceIndex) : standalone.device;
}

void MonitorSource::UpdateLayout() {
  // The panes are built before the page's size is known; during construction some may be missing.
  if (adapterPane == nullptr || inputs == nullptr || outputs == nullptr) return;
  const bool shown = ShowsAdapter();
  // Without the adapter the mixer panes move to the left edge, and adapterHeight stays 0 so the
  // hidden column cannot stretch the page.
  const int left = shown ? adapterPane->getWidth() : 0;
  inputs->setBounds(left, 0, inputs->getWidth(), inputsHeight);
  int adapterHeight = 0;
  if (shown) {
    adapterPane->setBounds(0, 0, adapterPane->getWidth(), adapterPane->getHeight());
    adapterHeight = adapterPane->getHeight();
  }
  adapterPane->setVisible(shown);
  outputs->setBounds(left, inputsHeight, outputs->getWidth(), outputsHeight);
  setSize(left + std::max(inputs->getWidth(), outputs->getWidth()),
          std::max(inputsHeight + outputsHeight, adapterHeight));
}

void MonitorSource::Refresh() {
  adapterPane->Refresh();
  outputs->Refresh();
  inputs->Refresh();
}

void MonitorSource::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3f3f3f)); }

void MonitorSource::SaveScene(juce::XmlElement& element) {
  adapterPane->SaveScene(element);
  inputs->SaveScene(element);
  outputs->SaveScene(element);
}

void MonitorSource::RestoreScene(const juce::XmlElement& element) {
  adapterPane->RestoreScene(element);
  // A scene without this element passes a null pointer, which ReadSceneLinkMask accepts.
  inputs->SetLinkMask(ReadSceneLinkMask(element.getChildByName("SourcesPane")));
  outputs->RestoreScene(element);
}

namespace {

juce::String MaskText(int mask) {
  char text[16];
  // Narrowing to 32 bits first keeps -1 at "4294967295" where unsigned long has 64 bits; the 20
  // digits it would otherwise need do not fit the buffer.
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(mask)));
  return text;
}

}  // namespace

void MonitorSource::SaveSettings(juce::PropertySet& properties) {
  properties.setValue("InputsLinkState", MaskText(inputs->GetLinkMask()));
  properties.setValue("OutputsLinkState", MaskText(outputs->GetLinkMask()));
}

void MonitorSource::LoadSettings(juce::PropertySet& properties) {
  inputs->SetLinkMask(properties.getIntValue("InputsLinkState", -1));
  outputs->SetLinkMask(properties.getIntValue("OutputsLinkState", -1));
}

bool ReadSceneInteger(const juce::XmlElement& element, const juce::String& attribute, int* value) {
  if (!element.hasAttribute(attribute)) return false;
  const juce::String text = element.getStringAttribute(attribute).trimStart();
  const juce::String digits = text.startsWithChar('-') || text.startsWithChar('+') ? text.substring(1) : text;
  // getIntValue gives 0 for text that is no number, so a digit is required first to tell a real 0
  // from junk. Only the start is checked: "12abc" reads as 12. On failure *value is left as it
  // was.
  if (!juce::CharacterFunctions::isDigit(digits[0])) return false;
  *value = text.getIntValue();
  return true;
}

int ReadSceneLinkMask(const juce::XmlElement* paneElement) {
  const juce::XmlElement* link = paneElement != nullptr ? paneElement->getChildByName("Link") : nullptr;
  int mask = -1;
  if (link == nullptr || !ReadSceneInteger(*link, "Value", &mask)) return -1;
  return mask;
}
