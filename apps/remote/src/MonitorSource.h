// The routing page of one converter: the converter's Adapter pane on the left, the Sources pane
// (its input mix for the selected output pair) at the top right and the Outputs pane below it.
// The page places the panes by the main component's Adapter flag, refreshes them from the
// converter's register image on every main-component tick, and carries the panes' state into
// scene files and the link masks into the properties file. The conventions the two mixer panes
// share are in MixerPane.h. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

#include "MixerPane.h"

class Adapter;
class CMidiDevice;
class MainComponent;
class MonitorSourceInputs;
class MonitorSourceOutputs;

using routing::FormatDecibels;

class MonitorSource : public juce::Component {
 public:
  // owner may be absent: the page then reads its converter and view flags from `standalone`.
  MonitorSource(MainComponent* owner, int deviceIndex);
  ~MonitorSource() override;

  // Places the panes by the Adapter flag and sizes the page to them (its position stays).
  void UpdateLayout();
  // The Adapter pane, then the Outputs pane, then the Sources pane, from the register image.
  void Refresh();

  // The entry deviceIndex of the main window's Kest list, or none.
  CMidiDevice* GetDevice() const;
  // The main component's view flags: Adapter pane shown (true without owner), QSlot view
  // (false without owner).
  bool ShowsAdapter() const;
  bool ShowsQSlot() const;

  // The page's part of a scene: the panes' elements into or out of the converter's element.
  void SaveScene(juce::XmlElement& element);
  void RestoreScene(const juce::XmlElement& element);
  // "InputsLinkState" and "OutputsLinkState": the same two keys for every page.
  void SaveSettings(juce::PropertySet& properties);
  void LoadSettings(juce::PropertySet& properties);

  MainComponent* GetOwner() const { return owner; }
  uint8_t GetDeviceIndex() const { return deviceIndex; }
  Adapter* GetAdapterPane() const { return adapterPane.get(); }
  MonitorSourceInputs* GetInputs() const { return inputs.get(); }
  MonitorSourceOutputs* GetOutputs() const { return outputs.get(); }

  void paint(juce::Graphics& g) override;
  void resized() override {}

  // What a page without a main component (tests, tools) works with.
  struct Standalone {
    CMidiDevice* device = nullptr;
    bool showAdapter = true;
    bool showQSlot = false;
  };
  Standalone standalone;

 private:
  MainComponent* owner;
  uint8_t deviceIndex;
  int inputsHeight = 0;
  int outputsHeight = 0;
  std::unique_ptr<Adapter> adapterPane;
  std::unique_ptr<MonitorSourceInputs> inputs;
  std::unique_ptr<MonitorSourceOutputs> outputs;
};

// The integer at the start of an attribute's text (after white space, optionally signed); false
// when the attribute is missing or does not start with a number.
bool ReadSceneInteger(const juce::XmlElement& element, const juce::String& attribute, int* value);
// The link mask under element/child "Link"/"Value"; -1 (all linked) when any of them is missing
// or the value is not a number.
int ReadSceneLinkMask(const juce::XmlElement* paneElement);
