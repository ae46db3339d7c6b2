#include "MonitorSourceInputs.h"

MonitorSourceInputs::MonitorSourceInputs(MonitorSource* page) : MixerPane(page, 28) { setSize(4 * 48 + 3, 285); }

MonitorSourceInputs::~MonitorSourceInputs() = default;

void MonitorSourceInputs::Refresh() {}

void MonitorSourceInputs::SaveScene(juce::XmlElement& element) {
  element.createNewChildElement("SourcesPane")->createNewChildElement("Link")->setAttribute("Value", GetLinkMask());
}
