/*
 * Builds the four panes of a tab, reads their natural sizes once in the constructor, and from then
 * on places them by the main component's view flags. A polled block enters through Update and goes
 * on to the panes in view and to the output strips. Setting the size leads back into UpdateLayout
 * through resized, so its argument tells the two ways in apart. Scenes and properties pass through
 * here on their way to the strips, with a temporary CMixerScene doing the card's controls.
 */
#include "MonitorSource.h"

#include <algorithm>

#include "Adapter.h"
#include "MainComponent.h"
#include "MixerScene.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "MonitorSourcePlay.h"

MonitorSource::MonitorSource(MainComponent* main, CMixerAPI* api, USHORT adapter)
    : main_(main), api_(api), adapter_(adapter) {
  adapterPanel_ = std::make_unique<::Adapter>(api, adapter);
  addAndMakeVisible(*adapterPanel_);
  inputs_ = std::make_unique<MonitorSourceInputs>(api, adapter);
  addAndMakeVisible(*inputs_);
  play_ = std::make_unique<MonitorSourcePlay>(api, adapter);
  addAndMakeVisible(*play_);
  outputs_ = std::make_unique<MonitorSourceOutputs>(this, api, adapter);
  addAndMakeVisible(*outputs_);
  inputHeight_ = inputs_->getHeight();
  playHeight_ = play_->getHeight();
  outputHeight_ = outputs_->getHeight();
  outputWidth_ = outputs_->getWidth();
  // A change of size calls resized and so UpdateLayout(true), which uses the panes and the cached
  // heights, so both must be set before this.
  setSize(1280, 1024);
  setSize(adapterPanel_->getWidth() + outputWidth_, inputHeight_ + playHeight_ + outputHeight_);
}

MonitorSource::~MonitorSource() {
  // The output strips ask this tab for the input and play panes. Those getters return null after
  // the reset, which SelectPair checks.
  adapterPanel_.reset();
  inputs_.reset();
  play_.reset();
  outputs_.reset();
}

int MonitorSource::SelectedOutputPair() const { return outputs_->GetSelectedPair(); }

MonitorSource::ViewFlags MonitorSource::Flags() const {
  if (main_ == nullptr) return {true, true, true};
  return {main_->getShowAdapter(), main_->getShowRecord(), main_->getShowPlay()};
}

void MonitorSource::Update(const SharedControlsBlock& block) {
  ++updates;
  // A hidden pane gets no blocks and catches up on the ticks after it is shown again. The output
  // strips have no view flag.
  const ViewFlags flags = Flags();
  if (flags.adapter) adapterPanel_->Update(block);
  if (flags.record) inputs_->Update(block);
  if (flags.play) play_->Update(block);
  outputs_->Update(block);
}

void MonitorSource::UpdateLayout(bool fromResized) {
  const int aw = adapterPanel_->getWidth();
  int ah = adapterPanel_->getHeight();
  // Copies, because a hidden pane sets its height to 0 to move the panes below it up: with record
  // hidden, play starts at y = 0.
  int ih = inputHeight_, ph = playHeight_;
  const int oh = outputHeight_, ow = outputWidth_;
  const ViewFlags flags = Flags();
  const int m = flags.adapter ? aw : 0;
  if (flags.record)
    inputs_->setBounds(m, 0, ow, ih);
  else
    ih = 0;
  if (flags.play)
    play_->setBounds(m, ih, ow, ph);
  else
    ph = 0;
  if (flags.adapter)
    adapterPanel_->setBounds(0, 0, aw, ah);
  else
    ah = 0;
  adapterPanel_->setVisible(flags.adapter);
  inputs_->setVisible(flags.record);
  play_->setVisible(flags.play);
  outputs_->setBounds(m, ih + ph, ow, oh);
  // Inside resized the size is already decided, and setting it here would override it and enter
  // resized again.
  if (fromResized) return;

  const int t = std::max(ih + ph + oh, ah);
  setSize(m + ow, t);
  if (main_ != nullptr) main_->fitToContent(m + ow, t);
}

void MonitorSource::RestoreCard(const juce::XmlElement& element) {
  // An element without link masks, such as one of the batch dialect, hands -1 to ApplyLinkMask.
  // The masks do not depend on the result of RestoreForCard.
  inputs_->ApplyLinkMask(element.getIntAttribute("InputsLinkState", -1));
  play_->ApplyLinkMask(element.getIntAttribute("PlaysLinkState", -1));
  outputs_->ApplyLinkMask(element.getIntAttribute("OutputsLinkState", -1));
  CMixerScene(api_).RestoreForCard(adapter_, element);
}

void MonitorSource::SaveCard(juce::XmlElement& element) {
  element.setAttribute("InputsLinkState", static_cast<int>(inputs_->GetLinkMask()));
  element.setAttribute("PlaysLinkState", static_cast<int>(play_->GetLinkMask()));
  element.setAttribute("OutputsLinkState", static_cast<int>(outputs_->GetLinkMask()));
  CMixerScene(api_).SaveForCard(adapter_, element);
}

void MonitorSource::LoadLinkStates(juce::PropertiesFile& properties) {
  inputs_->LoadLinkStates(properties);
  play_->LoadLinkStates(properties);
  outputs_->LoadLinkStates(properties);
}

void MonitorSource::SaveLinkStates(juce::PropertiesFile& properties) {
  inputs_->SaveLinkStates(properties);
  play_->SaveLinkStates(properties);
  outputs_->SaveLinkStates(properties);
}
