/*
 * Builds one strip per play channel on the shared crosspoint layout and feeds it from the control
 * block, with a single probe at construction deciding whether meters are built and updated.
 */
#include "MonitorSourcePlay.h"

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_shared_controls.h>

namespace {

constexpr CrosspointStrips::Layout kLayout{6, LINE_SRC_PLAY_0, "Play %02d+%02d", "", "", "PlaysLinkState"};

}  // namespace

MonitorSourcePlay::MonitorSourcePlay(CMixerAPI* api, USHORT adapter) : CrosspointStrips(api, adapter, kLayout) {
  ULONG peak = 0;
  // Result 0 for the first play line stands for the whole adapter; BuildStrip needs the answer, so
  // the probe comes first.
  hasMeters_ = api_->GetControl(adapter_, LINE_OUT_1, LINE_PLAY_0, CONTROL_PEAKMETER, 0, &peak, sizeof peak) == 0;
  for (int c = 0; c < n_; ++c) BuildStrip(c, hasMeters_);
  FinishLayout();
}

MonitorSourcePlay::~MonitorSourcePlay() = default;

void MonitorSourcePlay::Update(const SharedControlsBlock& block) {
  if (hasMeters_) UpdateMeters(block.meter);
  if ((block.flags & SHARED_CONTROLS_SLOW_VALID) == 0) return;
  ApplyLock(block.mixerLock, lockables_);
  UpdateStrips(block.playGain, block.playGainNext, block.playMute, block.playFormat, block.playOverruns);
}
