// A simulated card with its adapter opened and the card mixer's callbacks recorded, for the card
// mixer, output-line and record-channel tests.
#pragma once

#include <gtest/gtest.h>
#include <vorn_ids.h>

#include <memory>
#include <tuple>
#include <vector>

#include "HalAdapter.h"
#include "sim/SimCard.h"
#include "HalTestServices.h"

namespace mixer_test {

using Change = std::tuple<USHORT, USHORT, USHORT>;  // destination, source, control

// The device count sits in the config word from bit 8 up, so the default of 16 gives 0x1000.
inline vorn::sim::CardConfig Config(USHORT model, USHORT firmware = 0xFFFF, ULONG devices = 16,
                                    UCHAR converter = 0) {
  vorn::sim::CardConfig c;
  c.model = model;
  c.firmware = firmware;
  c.configWord = devices << 8;
  c.converterId = converter;
  return c;
}

struct Card {
  // A failed open throws, and the destructor then does not run. The log is cleared last, so tests
  // see only the register writes they cause themselves.
  explicit Card(const vorn::sim::CardConfig& config) : sim(config), adapter(services.For(sim), 0) {
    if (adapter.Open(false) != HAL_SUCCESS) throw std::runtime_error("open failed");
    mixer = adapter.GetMixer();
    mixer->RegisterCallbacks(&Card::Changed, &Card::Restore, &Card::Save, this);
    sim.ClearLog();
  }
  ~Card() { adapter.Close(false); }

  static USHORT Changed(PVOID context, USHORT d, USHORT s, USHORT c) {
    static_cast<Card*>(context)->changes.emplace_back(d, s, c);
    return HAL_SUCCESS;
  }
  // Notes the lock state during the call itself; reading it after the set returns could not show
  // the order.
  static void Restore(PVOID context, ULONG scene) {
    auto* card = static_cast<Card*>(context);
    card->restored.push_back(scene);
    card->lockedDuringRestore = card->mixer->IsLocked();
  }
  static void Save(PVOID context, ULONG scene) { static_cast<Card*>(context)->saved.push_back(scene); }

  // The marker value lets a test tell a cleared result from one never written.
  HalStatus Get(USHORT d, USHORT s, USHORT c, ULONG* out, USHORT ch = 0) {
    *out = 0xDEADBEEF;
    return mixer->GetControl(d, s, c, ch, out, sizeof(ULONG));
  }
  ULONG Value(USHORT d, USHORT s, USHORT c, USHORT ch = 0) {
    ULONG out = 0;
    EXPECT_EQ(HAL_SUCCESS, Get(d, s, c, &out, ch)) << d << "/" << s << "/" << c;
    return out;
  }
  // The value comes before the channel here, the reverse of SetControl.
  HalStatus Set(USHORT d, USHORT s, USHORT c, ULONG v, USHORT ch = 0) { return mixer->SetControl(d, s, c, ch, v); }

  // Keep this order: the adapter is built from the services and the simulated card, and must be
  // destroyed before them.
  vorn::haltesting::TestServices services;
  vorn::sim::SimCard sim;
  CHalAdapter adapter;
  CHalCardMixer* mixer = nullptr;
  std::vector<Change> changes;
  std::vector<ULONG> restored;
  std::vector<ULONG> saved;
  // Starts true so that a restore that never arrives fails the check.
  bool lockedDuringRestore = true;
};

}  // namespace mixer_test
