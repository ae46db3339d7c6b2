// The play strips of an adapter tab: strip c for play channel c, with the crosspoints of the play
// channel at the selected output pair and, on cards that have them, the hardware play meters.
#pragma once

#include "CrosspointStrips.h"

class MonitorSourcePlay : public CrosspointStrips {
 public:
  MonitorSourcePlay(CMixerAPI* api, USHORT adapter);
  ~MonitorSourcePlay() override;

  // Meters on every tick (with hardware play meters); lamps and crosspoints on slow ones.
  void Update(const SharedControlsBlock& block);

  bool HasPlayMeters() const { return hasMeters_; }

 private:
  bool hasMeters_ = false;
};
