// Scene files (".vms"): every saveable control of the cards as an XML document.
//
//   <Scene Version="1.0.0.0">
//     <Adapter Card="0" DeviceID="40" Name="1: Digrae">
//       <LINE_OUT_1>                       destination line: its own controls, then crosspoints
//         <CONTROL_VOLUME Channel="0" Value="0"/>      Channel only on lines of 2+ channels
//         <LINE_SRC_RECORD_0> <CONTROL_VOLUME Channel="1" Value="-960"/> </LINE_SRC_RECORD_0>
//
// The batch dialect (command line, state file, dropped files) carries Version "1.0.0.0"; the
// menu dialect carries the program's version and the strips' link masks on each Adapter.
// Element names are the control and line names of the card mixer, matched exactly.
#pragma once

#include <juce_core/juce_core.h>

#include <platform/wintypes.h>

class CMixerAPI;

class CMixerScene {
 public:
  explicit CMixerScene(CMixerAPI* api) : api_(api) {}

  void SetMixerAPI(CMixerAPI* api) { api_ = api; }
  void ClearMixerAPI() { api_ = nullptr; }

  // Writes the batch dialect for every present card. 0, or -1 when the file could not be
  // written (logged: "Unable to write scene file! [path]"). A missing folder is created.
  int SaveScene(const juce::File& file);
  // Reads the batch dialect. 0 when the file was applied; -1 when it could not be parsed or is of
  // another version (both logged), so that nothing was restored.
  int RestoreScene(const juce::File& file);

  // Fills an Adapter element with card `adapter`: Card, DeviceID, Name and its controls. 0.
  int SaveForCard(USHORT adapter, juce::XmlElement& element);
  // Applies an Adapter element to card `adapter`: 1 when applied, 0 when skipped (another
  // model, or a Kest-TB). The mixer lock, when the element holds it, is applied last.
  int RestoreForCard(USHORT adapter, const juce::XmlElement& element);

  // SaveScene and RestoreScene on the state file.
  int SaveState();
  int RestoreState();

  // How scene documents are written: UTF-8 declaration, CR LF, lines wrapped at 100.
  static juce::XmlElement::TextFormat Format();
  static constexpr const char* kBatchVersion = "1.0.0.0";

 private:
  CMixerAPI* api_;
};
