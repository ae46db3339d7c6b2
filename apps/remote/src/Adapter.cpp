#include "Adapter.h"

Adapter::Adapter(MonitorSource* owner) : page(owner) { setSize(218, 447); }

Adapter::~Adapter() = default;

void Adapter::Refresh() {}

void Adapter::SaveScene(juce::XmlElement&) {}

void Adapter::RestoreScene(const juce::XmlElement&) {}
