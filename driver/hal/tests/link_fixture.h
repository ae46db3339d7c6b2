// A card with a simulated converter behind its link window, opened, with the card mixer's change
// notifications recorded.
#pragma once

#include <gtest/gtest.h>
#include <vorn_ids.h>

#include <tuple>
#include <vector>

#include "sim/SimClock.h"
#include "sim/kest/KestLinkFace.h"
#include "sim/kest/SimConverter.h"
#include "test_support.h"

namespace linktest {

using haltest::Card;
using haltest::Fw;
using vorn::sim::KestLinkFace;
using vorn::sim::LinkWrite;
using vorn::sim::SimConverter;


using Change = std::tuple<USHORT, USHORT, USHORT>;

inline bool IsBridgeModel(USHORT model) { return model == 0x14 || model == 0x16; }

// A card with a converter of the given model behind its link window, opened.
struct LinkRig {
  // The converter is attached before Open so that opening already finds it. Callbacks are
  // registered and the link log cleared afterwards, so tests see only later changes and writes.
  // The open result is stored, not asserted, which lets a test expect a failure.
  LinkRig(USHORT model, UCHAR converter, USHORT firmware = 0xFFFF, USHORT pcb = 2, ULONG windowSize = 0)
      : unit(Config(converter)), face(unit, IsBridgeModel(model)), rig(CardOf(model, converter, firmware, pcb, windowSize)) {
    vorn::sim::AttachLinkFace(rig.card, &face);
    open = rig.adapter.Open(false);
    rig.adapter.GetMixer()->RegisterCallbacks(&LinkRig::Changed, nullptr, nullptr, this);
    link = rig.adapter.GetConverterLink();
    face.ClearLog();
  }
  ~LinkRig() {
    // Closed while the converter is still attached, so link accesses made by closing reach it;
    // then the card lets go of the face.
    rig.adapter.Close(false);
    vorn::sim::AttachLinkFace(rig.card, nullptr);
  }
  static vorn::sim::ConverterConfig Config(UCHAR converter) {
    vorn::sim::ConverterConfig c;
    c.model = converter;
    return c;
  }
  static vorn::sim::CardConfig CardOf(USHORT model, UCHAR converter, USHORT firmware, USHORT pcb, ULONG windowSize) {
    vorn::sim::CardConfig c = Card(model, firmware, pcb);
    c.converterId = converter;
    c.configWord = 16 << 8;
    c.registerWindowSize = windowSize;
    return c;
  }
  static USHORT Changed(PVOID context, USHORT d, USHORT s, USHORT c) {
    // The context is this object's address, so a LinkRig must not be moved once built.
    static_cast<LinkRig*>(context)->changes.emplace_back(d, s, c);
    return HAL_SUCCESS;
  }
  size_t Count(USHORT d, USHORT c) const {
    size_t n = 0;
    // The middle number of a change is ignored; a match adds 1.
    for (const Change& ch : changes) n += std::get<0>(ch) == d && std::get<2>(ch) == c;
    return n;
  }
  std::vector<ULONG> WritesTo(ULONG word) const {
    std::vector<ULONG> out;
    for (const LinkWrite& w : face.WriteLog()) {
      if (w.word == word) out.push_back(w.value);
    }
    return out;
  }

  // Declaration order matters: face refers to unit, and rig is destroyed before both.
  SimConverter unit;
  KestLinkFace face;
  haltest::Rig rig;
  HalStatus open = HAL_SUCCESS;
  CHalConverterLink* link = nullptr;
  std::vector<Change> changes;
};

}  // namespace linktest
