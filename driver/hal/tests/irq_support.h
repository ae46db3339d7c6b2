// Fixture pieces of the interrupt, sync-start and DMA tests: a recording device callback, access
// to the wave devices' transfer state, and several cards on one services table.
#pragma once

#include <memory>
#include <vector>

#include "HalSyncStart.h"
#include "test_support.h"

struct HalTestAccess {
  static void SetTransfer(CHalWaveDevice* d, bool active) { d->m_TransferActive = active; }
  static void SetTransfer(CHalWaveDmaDevice* d, bool active) { d->m_TransferStarted = active; }
  static void SetMode(CHalWaveDmaDevice* d, UCHAR mode) { d->m_DmaMode = mode; }
};

namespace haltest {

// Host memory at a physical address the cards can reach (a stream's buffer).
struct HostBuffer {
  explicit HostBuffer(size_t words) : data(words, 0) {
    physical = vorn::sim::PhysicalMemory::Machine().Map(data.data(), words * 4, 0xFFFFFFFFull, 64);
  }
  ~HostBuffer() { vorn::sim::PhysicalMemory::Machine().Unmap(physical); }
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  std::vector<ULONG> data;
  ULONGLONG physical = 0;
};

// Machine-wide sequence number of the last write of 'value' bits to a register of a card (0: none).
inline ULONGLONG LastWrite(const vorn::sim::SimCard& card, ULONG reg, ULONG* value = nullptr) {
  ULONGLONG seq = 0;
  for (const auto& w : card.WriteLog()) {
    if (w.reg == reg) {
      seq = w.sequence;
      if (value) *value = w.value;
    }
  }
  return seq;
}

// A synchronised start of two cards: card a's start command, then card b's, then a's go bit
// (register 68), then b's. Gives the words written.
struct SyncWrites {
  ULONG commandA = 0, commandB = 0, goA = 0, goB = 0;
};
inline SyncWrites ExpectSyncOrder(const vorn::sim::SimCard& a, ULONG regA, const vorn::sim::SimCard& b, ULONG regB) {
  SyncWrites w;
  const ULONGLONG s0 = LastWrite(a, regA, &w.commandA);
  const ULONGLONG s1 = LastWrite(b, regB, &w.commandB);
  const ULONGLONG g0 = LastWrite(a, 68, &w.goA);
  const ULONGLONG g1 = LastWrite(b, 68, &w.goB);
  EXPECT_NE(0u, s0 * s1 * g0 * g1);
  EXPECT_LT(s0, s1);
  EXPECT_LT(s1, g0);
  EXPECT_LT(g0, g1);
  return w;
}

struct Event {
  ULONG device;  // device number
  ULONG code;
  bool operator==(const Event& o) const { return device == o.device && code == o.code; }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{device " << e.device << ", code " << e.code << "}";
}

// One callback for every device: records (device number, event code).
struct Recorder {
  std::vector<Event> events;
  static USHORT Callback(ULONG event, PVOID context, PVOID data) {
    static_cast<Recorder*>(context)->events.push_back(
        Event{static_cast<ULONG>(reinterpret_cast<uintptr_t>(data)), event});
    return HAL_SUCCESS;
  }
  void Listen(CHalDevice* d) {
    d->RegisterCallback(&Callback, this, reinterpret_cast<PVOID>(uintptr_t(d->GetDeviceNumber())));
    d->SetRunning();
  }
};

// Services as many interrupt-ring entries as are pending; returns how many were serviced.
inline int Drain(CHalAdapter& a) {
  int n = 0;
  while (a.ServiceInterrupts() == HAL_SUCCESS) ++n;
  return n;
}

// An open adapter with interrupts enabled whose card calls HandleInterrupt on its line.
struct IrqRig : Rig {
  explicit IrqRig(const vorn::sim::CardConfig& config) : Rig(config) {
    EXPECT_EQ(HAL_SUCCESS, adapter.Open(false));
    adapter.EnableInterrupts();
    card.ConnectInterrupt([this] { results.push_back(adapter.HandleInterrupt()); });
    card.ClearLog();
  }
  ~IrqRig() { card.DisconnectInterrupt(); }
  std::vector<HalStatus> results;
};

// Several cards, adapters 0..n-1, on one services table: what the sync start reaches through
// GetHalAdapter.
struct MultiRig {
  explicit MultiRig(const std::vector<vorn::sim::CardConfig>& configs) {
    HalSyncStartGroup::System().Reset();
    for (size_t i = 0; i < configs.size(); ++i) cards.push_back(std::make_unique<vorn::sim::SimCard>(configs[i]));
    for (size_t i = 0; i < configs.size(); ++i) {
      const ULONG n = static_cast<ULONG>(i);
      adapters.push_back(std::make_unique<CHalAdapter>(services.For(*cards[i], n), n));
      services.SetAdapter(n, adapters[i].get());
      EXPECT_EQ(HAL_SUCCESS, adapters[i]->Open(false));
      adapters[i]->SetSyncStart(true);
      cards[i]->ClearLog();
    }
  }
  ~MultiRig() { HalSyncStartGroup::System().Reset(); }
  CHalAdapter& A(size_t i) { return *adapters[i]; }
  vorn::sim::SimCard& C(size_t i) { return *cards[i]; }

  vorn::haltesting::TestServices services;
  std::vector<std::unique_ptr<vorn::sim::SimCard>> cards;
  std::vector<std::unique_ptr<CHalAdapter>> adapters;
};

}  // namespace haltest
