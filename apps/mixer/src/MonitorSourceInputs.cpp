/*
 * Keeps one strip per record channel in step with the polled block and sends source choices to the
 * card. The names, menus and lock colours come from sources_, which the constructor fills and
 * Update renews when the model, the converter or the lock words of an ADAT module change. A click
 * runs through OtherButtonClicked to ShowSourceMenu, which sends the choice and relabels that
 * button at once. The next slow block then brings the new source back through Update.
 */
#include "MonitorSourceInputs.h"

#include <algorithm>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_models.h>
#include <vorn_shared_controls.h>

#include "Seams.h"

using namespace strips;

namespace {

constexpr CrosspointStrips::Layout kLayout{27,
                                           LINE_SRC_RECORD_0,
                                           "Record %02d+%02d",
                                           "Mute source for selected output",
                                           "Link left and right channels",
                                           "InputsLinkState"};

// A record line holds a left and a right channel: channel 5 is the right source of LINE_RECORD_0 +
// 2.
USHORT SourceControl(int c) { return (c & 1) ? CONTROL_SOURCE_RIGHT : CONTROL_SOURCE_LEFT; }
USHORT RecordLine(int c) { return static_cast<USHORT>(LINE_RECORD_0 + c / 2); }

}  // namespace

MonitorSourceInputs::MonitorSourceInputs(CMixerAPI* api, USHORT adapter) : CrosspointStrips(api, adapter, kLayout) {
  // Neither start value is a source the menu offers or a palette index, so the first slow block
  // sets the labels and colours.
  sourceCache_.fill(0xA5A5A5A5);
  lampState_.fill(255);
  sources_.model = api_->GetDeviceId(adapter_);
  sources_.converter = api_->GetVestraDeviceId(adapter_);
  ULONG module = 0;
  // The module type is read once, here. If the call fails it stays 0 and the ADAT lock words never
  // count as a change of names.
  if (api_->GetControl(adapter_, LINE_VLINK, LINE_NO_SOURCE, CONTROL_VL2_DEVICEID, 0, &module, sizeof module) == 0)
    moduleType_ = static_cast<USHORT>(module);
  if (sources_.converter == vorn::models::kConverterVestraN) {
    if (sources_.model == vorn::models::kVestraNTb) {
      ULONG info = 0;
      api_->GetControl(adapter_, LINE_VESTRA, LINE_NO_SOURCE, CONTROL_N_INFO, 0, &info, sizeof info);
      // Bits 8 and 9 hold the number of groups of eight, less one: 0x200 gives 2, then 3 groups,
      // so 24 analog inputs. An info left at 0 gives 8.
      sources_.analog = 8 * static_cast<int>(((info >> 8) & 3) + 1);
    }
    sources_.digital = api_->IsNInfoBit10Set(adapter_) ? 16 : 0;
  }
  RefreshClientAnswers();

  for (int c = 0; c < n_; ++c) {
    auto* source = Own(std::make_unique<VornButton>(juce::String(), juce::String()));
    // The focus order doubles as the button's tag, kind plus channel, which KindOf and IndexOf
    // take apart on a click.
    source->setExplicitFocusOrder(kSourceButton + c);
    source->setBounds(kStripWidth * c + 6, 6, 42, 20);
    source->addListener(this);
    sourceButtons_[static_cast<size_t>(c)] = source;
    lockables_.push_back(source);
    BuildStrip(c, true);
  }
  FinishLayout();
}

MonitorSourceInputs::~MonitorSourceInputs() = default;

void MonitorSourceInputs::RefreshClientAnswers() {
  sources_.clientModel = api_->GetDeviceId(adapter_);
  sources_.vlAdat = api_->HasVlAdat(adapter_);
  sources_.vlAes = api_->HasVlAes(adapter_);
}

int MonitorSourceInputs::GetSourceLockState(USHORT src, const SharedControlsBlock& block) const {
  return sources_.LockState(src, block, adatLock_[0], adatLock_[1]);
}

void MonitorSourceInputs::SetSourceLockColours(int c, int state) {
  const size_t i = static_cast<size_t>(c);
  // Update calls this for each strip on every slow block, so an unchanged state must return before
  // the repaint.
  if (lampState_[i] == state) return;
  lampState_[i] = static_cast<UCHAR>(state);
  struct Palette {
    juce::uint32 button, bottom, bevelTop, bevelSide, text;
  };
  static constexpr Palette kPalettes[] = {
      {0xff4b4b4b, 0xff3b3b3b, 0xff484848, 0xff3e3e3e, 0xffaeaeae},
      {0xffa00000, 0xff800000, 0xffa00000, 0xff800000, 0xffaeaeae},
      {0xff00d000, 0xff00a000, 0xff00f000, 0xff009000, 0xffffffff},
  };
  // State 0 is grey, 1 red and 2 green. Values outside are clamped, so 5 shows green.
  const Palette& p = kPalettes[std::clamp(state, 0, 2)];
  VornButton* button = sourceButtons_[i];
  button->setColour(juce::TextButton::buttonColourId, juce::Colour(p.button));
  button->setColour(VornButton::gradientBottomColourId, juce::Colour(p.bottom));
  button->setColour(VornButton::bevelTopColourId, juce::Colour(p.bevelTop));
  button->setColour(VornButton::bevelSideColourId, juce::Colour(p.bevelSide));
  button->setColour(juce::TextButton::textColourOffId, juce::Colour(p.text));
  button->repaint();
}

void MonitorSourceInputs::Update(const SharedControlsBlock& block) {
  UpdateMeters(block.recordPeak);
  if ((block.flags & SHARED_CONTROLS_SLOW_VALID) == 0) return;

  const USHORT model = api_->GetDeviceId(adapter_);
  ApplyLock(block.mixerLock, lockables_);
  const USHORT converter = static_cast<USHORT>(block.converterDeviceId & 0xFFFF);
  const ULONG adat0 = block.vlinkAdatInLock[2], adat1 = block.vlinkAdatInLock[3];
  // The lock words matter to the names only with module type 1. They are stored below in either
  // case, because LockState uses them too.
  const bool namesChanged = model != sources_.model || converter != sources_.converter ||
                            (moduleType_ == 1 && (adat0 != adatLock_[0] || adat1 != adatLock_[1]));
  sources_.model = model;
  sources_.converter = converter;
  adatLock_[0] = adat0;
  adatLock_[1] = adat1;
  // Must come before the loop, since the labels and tooltips are made from these answers.
  if (namesChanged) RefreshClientAnswers();

  const InputSources& sources = sources_;
  for (int c = 0; c < n_; ++c) {
    const size_t i = static_cast<size_t>(c);
    const ULONG src = block.recordSource[c];
    // A change of names relabels strips whose source number is the same, as that number may now
    // have another name.
    if (src != sourceCache_[i] || namesChanged) {
      sourceCache_[i] = src;
      sourceButtons_[i]->setButtonText(sources.Label(static_cast<USHORT>(src)));
      sourceButtons_[i]->setTooltip(sources.Tooltip(c, static_cast<USHORT>(src)));
    }
    // Outside the cache test, because an input can gain or lose lock while the strip's source
    // stays the same.
    SetSourceLockColours(c, sources.LockState(static_cast<USHORT>(src), block, adatLock_[0], adatLock_[1]));
  }
  UpdateStrips(block.inputGain, block.inputGainNext, block.inputMute, block.recordFormat, block.recordOverruns);
}

void MonitorSourceInputs::OtherButtonClicked(juce::Button* button, int tag) {
  if (KindOf(tag) == kSourceButton && IndexOf(tag) < n_) ShowSourceMenu(button);
}

juce::PopupMenu MonitorSourceInputs::BuildSourceMenu(int c, int* highest) {
  const InputSources& sources = sources_;
  ULONG current = 0;
  // The tick follows the card's present value, not the cached one, which may be a slow block
  // behind.
  api_->GetControl(adapter_, RecordLine(c), LINE_NO_SOURCE, SourceControl(c), 0, &current, sizeof current);
  const int ticked = static_cast<int>(current) + 1;

  // Shared by all calls of fill, so item ids run on from the top level into the submenus. On
  // kDezu2 the top level takes 1 to 4 and a module's submenu 5 to 32.
  int next = 1;
  auto fill = [&](juce::PopupMenu& menu, int last) {
    for (; next <= last; ++next)
      menu.addItem(next, sources.Name(static_cast<USHORT>(next - 1)), true, next == ticked);
  };
  juce::PopupMenu menu;
  const int top = sources.model == vorn::models::kDezu2 ? 4 : sources.model == vorn::models::kDezu4 ? 8 : n_;
  fill(menu, top);
  auto subMenu = [&](const char* title, int last) {
    juce::PopupMenu sub;
    fill(sub, last);
    menu.addSubMenu(title, sub);
  };
  if (sources.model == vorn::models::kVestra16Tb) subMenu("Digital In", 32);
  ULONG module = 0;
  if (api_->GetControl(adapter_, LINE_VLINK, LINE_NO_SOURCE, CONTROL_VL2_DEVICEID, 0, &module, sizeof module) == 0)
    subMenu(sources.vlAdat ? "ADAT" : sources.vlAes ? "VL-AES" : "Vlink", 32);
  if (sources.clientModel == vorn::models::kRovide50) {
    subMenu("AES50 01-16", 48);
    subMenu("AES50 17-32", 64);
    subMenu("AES50 33-48", 80);
  }
  // next is one past the last id, and a source is its id less one: after id 32, next is 33 and the
  // highest source 31.
  if (highest != nullptr) *highest = next - 2;
  return menu;
}

void MonitorSourceInputs::ShowSourceMenu(juce::Button* button) {
  const int c = IndexOf(button->getExplicitFocusOrder());
  int highest = 0;
  juce::PopupMenu menu = BuildSourceMenu(c, &highest);
  const int chosen = vorn::mixer::GetSeams().showMenu(menu, button);
  // JUCE menus return 0 when dismissed, which is why ids start at 1. Nothing is sent then.
  if (chosen <= 0) return;
  const ULONG v = static_cast<ULONG>(chosen - 1);
  api_->SetControl(adapter_, RecordLine(c), LINE_NO_SOURCE, SourceControl(c), 0, v);
  // sourceCache_ keeps the old source, so the next slow block still sees a change and sets the
  // tooltip as well.
  button->setButtonText(GetSourceLabel(static_cast<USHORT>(v)));
  if (!CurrentModifiers().ctrl) return;
  // Consecutive inputs fill the following strips, up to the last input the menu offers.
  for (int j = c + 1; j < n_; ++j) {
    // With source 29 chosen on strip 2 and a highest of 31, strips 3 and 4 get 30 and 31 and the
    // rest keep theirs. The filled strips are relabelled by the next slow block.
    const ULONG value = v + static_cast<ULONG>(j - c);
    if (value > static_cast<ULONG>(highest)) break;
    api_->SetControl(adapter_, RecordLine(j), LINE_NO_SOURCE, SourceControl(j), 0, value);
  }
}
