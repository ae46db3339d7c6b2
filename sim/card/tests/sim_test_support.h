// What the simulated card's tests share: a card of a model, and its register window as the bus
// sees it.
#pragma once

#include "sim/SimCard.h"

namespace simtest {

inline vorn::sim::CardConfig Model(USHORT model, USHORT firmware = 0xFFFF) {
  vorn::sim::CardConfig c;
  c.model = model;
  c.firmware = firmware;
  return c;
}

inline volatile ULONG* Regs(vorn::sim::CardBus& card) { return static_cast<volatile ULONG*>(card.Window(0).host); }

}  // namespace simtest
