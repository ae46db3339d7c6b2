// The input strips of an adapter tab: strip c for record channel c, with a source button that
// chooses the channel's physical input (and is coloured by that input's lock), the record meter,
// and the crosspoints of the record channel at the selected output pair.
#pragma once

#include "CrosspointStrips.h"
#include "InputSources.h"

class MonitorSourceInputs : public CrosspointStrips {
 public:
  MonitorSourceInputs(CMixerAPI* api, USHORT adapter);
  ~MonitorSourceInputs() override;

  // Meters on every tick; names, lamps and crosspoints when the slow part is present.
  void Update(const SharedControlsBlock& block);

  juce::String GetSourceName(USHORT src) const { return sources_.Name(src); }
  juce::String GetSourceLabel(USHORT src) const { return sources_.Label(src); }
  int GetSourceLockState(USHORT src, const SharedControlsBlock& block) const;
  void SetSourceLockColours(int c, int state);

  // The source menu of the channel of this button: choose, send, relabel (Ctrl fills the strips
  // to the right with the following inputs).
  void ShowSourceMenu(juce::Button* button);
  // The menu for channel c: item k stands for source value k - 1. *highest gets the largest
  // source value the menu offers.
  juce::PopupMenu BuildSourceMenu(int c, int* highest);

  VornButton* GetSourceButton(int c) const { return sourceButtons_[static_cast<size_t>(c)]; }
  const InputSources& GetSources() const { return sources_; }

 protected:
  void OtherButtonClicked(juce::Button* button, int tag) override;

 private:
  // What the names ask of the driver client: its model id and the port-2 module.
  void RefreshClientAnswers();

  InputSources sources_;  // model, converter and Vestra(n) counts as last seen
  USHORT moduleType_ = 0;
  ULONG adatLock_[2] = {165, 165};
  std::array<VornButton*, strips::kMaxChannels> sourceButtons_{};
  std::array<ULONG, strips::kMaxChannels> sourceCache_;
  std::array<UCHAR, strips::kMaxChannels> lampState_;
};
