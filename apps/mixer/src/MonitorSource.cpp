#include "MonitorSource.h"

#include "MainComponent.h"
#include "MixerScene.h"

namespace {

LONG ReadMask(juce::PropertiesFile& properties, const juce::String& key) {
  juce::String text = properties.getValue(key);
  if (text.isEmpty()) return -1;
  return static_cast<LONG>(static_cast<ULONG>(text.getLargeIntValue()));
}

}  // namespace

MonitorSource::MonitorSource(MainComponent* main, CMixerAPI* api, USHORT adapter)
    : main_(main), api_(api), adapter_(adapter) {
  setSize(1280, 1024);
  setSize(kContentWidth, kContentHeight);
}

void MonitorSource::Update(const SharedControlsBlock&) { ++updates; }

void MonitorSource::UpdateLayout(bool fromResized) {
  if (fromResized) return;
  setSize(kContentWidth, kContentHeight);
  if (main_ != nullptr) main_->fitToContent(kContentWidth, kContentHeight);
}

void MonitorSource::RestoreCard(const juce::XmlElement& element) {
  inputsLinkState = element.getIntAttribute("InputsLinkState", -1);
  playsLinkState = element.getIntAttribute("PlaysLinkState", -1);
  outputsLinkState = element.getIntAttribute("OutputsLinkState", -1);
  CMixerScene(api_).RestoreForCard(adapter_, element);
}

void MonitorSource::SaveCard(juce::XmlElement& element) {
  element.setAttribute("InputsLinkState", static_cast<int>(inputsLinkState));
  element.setAttribute("PlaysLinkState", static_cast<int>(playsLinkState));
  element.setAttribute("OutputsLinkState", static_cast<int>(outputsLinkState));
  CMixerScene(api_).SaveForCard(adapter_, element);
}

void MonitorSource::LoadLinkStates(juce::PropertiesFile& properties) {
  inputsLinkState = ReadMask(properties, "InputsLinkState" + juce::String(adapter_));
  playsLinkState = ReadMask(properties, "PlaysLinkState" + juce::String(adapter_));
  outputsLinkState = ReadMask(properties, "OutputsLinkState" + juce::String(adapter_));
}

void MonitorSource::SaveLinkStates(juce::PropertiesFile& properties) {
  properties.setValue("InputsLinkState" + juce::String(adapter_), juce::String(static_cast<ULONG>(inputsLinkState)));
  properties.setValue("PlaysLinkState" + juce::String(adapter_), juce::String(static_cast<ULONG>(playsLinkState)));
  properties.setValue("OutputsLinkState" + juce::String(adapter_), juce::String(static_cast<ULONG>(outputsLinkState)));
}
