// Shared fixture pieces of the HAL tests: a card, its services and an adapter on them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "HalAdapter.h"
#include "sim/SimCard.h"
#include "HalTestServices.h"

namespace haltest {

inline vorn::sim::CardConfig Card(USHORT model, USHORT firmware = 0xFFFF, USHORT pcb = 1) {
  vorn::sim::CardConfig c;
  c.model = model;
  c.firmware = firmware;
  c.pcb = pcb;
  return c;
}

// Firmware revision r.s as register 4 holds it.
constexpr USHORT Fw(USHORT revision, USHORT sub = 0) { return static_cast<USHORT>(revision | (sub << 8)); }

// A card, the test services and an adapter (number 0) built on them; the adapter is not opened.
struct Rig {
  explicit Rig(const vorn::sim::CardConfig& config, ULONG adapterNumber = 0, ULONG testMode = 0)
      : card(config), adapter(Table(services, card, adapterNumber, testMode), adapterNumber) {
    services.SetAdapter(adapterNumber, &adapter);
  }
  static const HalOsServices* Table(vorn::haltesting::TestServices& s, vorn::sim::SimCard& c, ULONG n, ULONG testMode) {
    s.SetTestMode(n, testMode);
    return s.For(c, n);
  }

  vorn::haltesting::TestServices services;
  vorn::sim::SimCard card;
  CHalAdapter adapter;
};

// A card and an adapter opened on it.
struct OpenRig : Rig {
  explicit OpenRig(const vorn::sim::CardConfig& config) : Rig(config) { EXPECT_EQ(HAL_SUCCESS, adapter.Open(false)); }
};

}  // namespace haltest
