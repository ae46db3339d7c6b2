/*
 * Builds the simulated card from blocks that stand on a CardBus and passes the card's calls on to
 * them, with family and model deciding which optional blocks exist. Streams travel by one of two
 * paths: SimBufferLists when the engine block reports itself absent, SimDmaEngine otherwise, so a
 * null lists_ selects the engine path. PumpStreams turns elapsed clock time into frames, and
 * RunStreams moves those frames through the stream slots, the engine position, host play and the
 * expansion ports. The fractions left over by both steps are carried to the next call under
 * pumpMu_.
 */
#include "sim/SimCard.h"

#include <platform/clock.h>

#include <algorithm>

#include "sim/SimAesIO.h"
#include "sim/SimBufferLists.h"
#include "sim/SimClock.h"
#include "sim/SimConfigWord.h"
#include "sim/SimDmaEngine.h"
#include "sim/SimExpansionPorts.h"
#include "sim/SimInterrupts.h"
#include "sim/SimJtag.h"
#include "sim/SimLinkWindow.h"
#include "sim/SimMeters.h"
#include "sim/SimMidiPort.h"
#include "sim/SimTimecode.h"

namespace vorn::sim {

namespace {

bool HasLinkWindow(Family f) {
  return f == Family::PciDigital || f == Family::PcieDigital || IsBridge(f);
}

}  // namespace

// The order of construction matters: interrupts_ comes first because many blocks take a reference
// to it, engine_ must exist before its presence decides on lists_, and clock_ must exist before
// aes_ is handed a reference to it.
SimCard::SimCard(const CardConfig& config, PhysicalMemory* hostMemory) : CardBus(config, hostMemory) {
  const Family family = GetFamily();
  interrupts_ = std::make_unique<SimInterrupts>(*this);
  configWord_ = std::make_unique<SimConfigWord>(*this, *interrupts_);
  ports_ = std::make_unique<SimExpansionPorts>(*this, *interrupts_);
  if (IsBridge(family)) midi_ = std::make_unique<SimMidiPort>(*this, *interrupts_);
  if (config.model >= 0x20 && config.model <= 0x22) timecode_ = std::make_unique<SimTimecode>(*this, *interrupts_);
  engine_ = std::make_unique<SimDmaEngine>(*this, *interrupts_);
  if (!engine_->Present()) lists_ = std::make_unique<SimBufferLists>(*this, *interrupts_);
  if (HasLinkWindow(family)) link_ = std::make_unique<SimLinkWindow>(*this);
  meters_ = std::make_unique<SimMeters>(*this);
  clock_ = std::make_unique<SimClock>(*this);
  if (family == Family::PciDigital) aes_ = std::make_unique<SimAesIO>(*this, *clock_);
  if (family == Family::PciDigital || family == Family::PciAnalog) jtag_ = std::make_unique<SimJtag>(*this, *interrupts_);
  // A module's cue point starts what waits for the sync start, as the go bit of register 68 does.
  ports_->SetGoHandler([this] {
    if (lists_) {
      lists_->Go();
    } else {
      engine_->Go();
    }
  });
}

// The blocks go before the bus they stand on; the bus detaches the windows.
SimCard::~SimCard() = default;

bool SimCard::HasConfigWord() const { return configWord_->Present(); }

ULONG SimCard::ConfigWord() const { return configWord_->Word(); }

void SimCard::SetConfigWriteBehaviour(ConfigWriteBehaviour behaviour) { configWord_->SetWriteBehaviour(behaviour); }
void SimCard::SetConfigBusyReads(ULONG reads) { configWord_->SetBusyReads(reads); }
void SimCard::SetConfigReadBeforeWrite(bool on) { configWord_->SetReadBeforeWrite(on); }

UCHAR SimCard::CodecRegister(ULONG address) const { return clock_->Codec(address); }

// ---- Blocks behind the card's own calls ----

void SimCard::ConnectInterrupt(std::function<void()> isr) { interrupts_->Connect(std::move(isr)); }
void SimCard::DisconnectInterrupt() { interrupts_->Disconnect(); }
bool SimCard::IsInterruptConnected() const { return interrupts_->IsConnected(); }
void SimCard::RaiseInterrupt(ULONG miscBits, ULONG deviceBits) { interrupts_->Raise(miscBits, deviceBits); }
void SimCard::RaiseSplitInterrupt(ULONG miscBits, ULONG lateMisc, ULONG deviceBits) {
  interrupts_->RaiseSplit(miscBits, lateMisc, deviceBits);
}
bool SimCard::IsInterruptAsserted() const { return interrupts_->IsAsserted(); }
ULONG SimCard::InterruptCalls() const { return interrupts_->Calls(); }
ULONG SimCard::InterruptStorms() const { return interrupts_->Storms(); }

void SimCard::SetFramePeriod(ULONGLONG nanoseconds) { ports_->SetFramePeriod(nanoseconds); }

// Without buffer lists the list calls below do nothing or return 0, so a caller need not ask first
// which path the card uses.
ULONGLONG SimCard::HostPagePhysical() const { return lists_ ? lists_->HostPagePhysical() : 0; }
void SimCard::SetPrefetchWords(ULONG words) {
  if (lists_) lists_->SetPrefetchWords(words);
}
ULONG SimCard::RunBufferList(ULONG slot, ULONG words) { return lists_ ? lists_->Run(slot, words) : 0; }
ULONG SimCard::CurrentEntry(ULONG slot) const { return lists_ ? lists_->CurrentEntry(slot) : 0; }
void SimCard::SignalOverrun(ULONG slot) {
  if (lists_) lists_->SignalOverrun(slot);
  if (engine_->Present()) engine_->SignalOverrun(slot);
}
std::vector<ULONG> SimCard::PlayedWords(ULONG slot) const {
  return lists_ ? lists_->PlayedWords(slot) : engine_->PlayedWords(slot);
}

bool SimCard::HasDmaEngine() const { return engine_->Present(); }
bool SimCard::HasDmaEngine2() const { return engine_->SecondLayout(); }
void SimCard::SetEngineReady(bool ready) { engine_->SetReady(ready); }
void SimCard::SetPcieLatency(ULONG latency) { engine_->SetPcieLatency(latency); }
void SimCard::SetEnginePosition(ULONG dwords) { engine_->SetPosition(dwords); }
ULONG SimCard::EnginePosition() const { return engine_->Position(); }
void SimCard::AdvanceEngine(ULONG dwords) { engine_->Advance(dwords); }
void SimCard::SetDevicePosition(ULONG slot, ULONG dwords) { engine_->SetDevicePosition(slot, dwords); }
ULONG SimCard::DevicePosition(ULONG slot) const { return engine_->DevicePosition(slot); }
void SimCard::AdvanceDevice(ULONG slot, ULONG dwords) { engine_->AdvanceDevice(slot, dwords); }

// The engine block is constructed on every card, even where it is not present, so it takes the
// setting without a test; the lists may be null.
void SimCard::SetLoopback(bool on) {
  engine_->SetLoopback(on);
  if (lists_) lists_->SetLoopback(on);
}

// Runs one round of streaming for the given number of frames. The whole round holds pumpMu_, so
// two callers cannot interleave their use of byteCarry_.
void SimCard::RunStreams(ULONGLONG frames) {
  if (frames == 0) return;
  std::lock_guard<std::mutex> lock(pumpMu_);
  constexpr ULONG kSlots = 32;
  // Play slots first (16 on), so that a loopback record stream hears this round's words.
  for (ULONG n = 0; n < kSlots; ++n) {
    // Slots go 16 to 31 and then 0 to 15: n = 0 gives 16, n = 15 gives 31, n = 16 gives 0.
    const ULONG slot = (n + 16) % kSlots;
    const ULONG frameBytes = lists_ ? lists_->FrameBytes(slot) : engine_->FrameBytes(slot);
    // A frame size of 0 means there is nothing to move; dropping the carry lets the next run of
    // the slot begin on a word boundary.
    if (frameBytes == 0) {
      byteCarry_[slot] = 0;
      continue;
    }
    // Frames need not fill whole 32-bit words, so the odd bytes wait for the next round. With
    // 3-byte frames, 5 frames make 15 bytes: 3 words now and 3 bytes carried. The next 5 frames
    // make 18 bytes: 4 words and 2 carried.
    const ULONGLONG bytes = frames * frameBytes + byteCarry_[slot];
    byteCarry_[slot] = static_cast<ULONG>(bytes % 4);
    // Clamped before the cast, since a plain cast would wrap a very large count to a small one.
    const ULONG words = static_cast<ULONG>(std::min<ULONGLONG>(bytes / 4, 0xFFFFFFFFull));
    if (lists_) {
      lists_->Run(slot, words);
    } else {
      engine_->AdvanceDevice(slot, words);
    }
  }
  if (engine_->Present()) engine_->Advance(static_cast<ULONG>(std::min<ULONGLONG>(frames, 0xFFFFFFFFull)));
  // Host play: register 64 bits 4-7 hold 0xA (and, with the PCIe I/O block, misc control bit 2);
  // play device 0 moves 32-bit stereo, two words a frame. Misc control bit 5 repeats the buffer;
  // cards without the block always repeat it.
  bool on, loop;
  {
    // The registers are read under the bus lock so that both flags come from one state; the lock
    // is released again before the host play call.
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    const bool pcie = IsPcieGeneration(GetFamily());
    const ULONG misc = pcie ? Stored(SIM_REG_MISC_CONTROL) : 0;
    on = (Stored(SIM_REG_CONTROL) & 0xF0) == 0xA0 && (!pcie || (misc & 0x4) != 0);
    loop = !pcie || (misc & 0x20) != 0;
  }
  const ULONG hostWords = static_cast<ULONG>(std::min<ULONGLONG>(frames * 2, 0xFFFFFFFFull));
  if (lists_) {
    lists_->HostPlay(on, loop, hostWords);
  } else {
    engine_->HostPlay(on, loop, hostWords);
  }
  // The expansion modules count the same clock.
  const ULONG rate = clock_->RateFromClockRegister();
  // A clock register that yields no rate counts as 48000, as in PumpStreams, so the modules never
  // get a rate of 0.
  ports_->Advance(frames, rate != 0 ? rate : 48000);
}

// Converts the time since the last call to whole frames at the current rate and runs them.
void SimCard::PumpStreams() {
  ULONGLONG frames = 0;
  {
    std::lock_guard<std::mutex> lock(pumpMu_);
    const ULONGLONG now = vorn::clock::Now();
    if (!pumpStarted_) {
      // The first call has no earlier time to measure from, so it only sets the starting point and
      // moves nothing.
      pumpStarted_ = true;
      lastPump_ = now;
      return;
    }
    ULONGLONG rate = clock_->RateFromClockRegister();
    if (rate == 0) rate = 48000;
    // Units are billionths of a frame. At 44100 Hz, 1 ms gives 44,100,000,000 units: 44 frames and
    // a carry of 100,000,000. After nine such calls the tenth yields 45 frames, so no time is lost
    // to rounding.
    const ULONGLONG units = (now - lastPump_) * rate + frameCarry_;
    lastPump_ = now;
    frames = units / 1000000000ull;
    frameCarry_ = units % 1000000000ull;
  }
  // Called outside the block above because RunStreams locks pumpMu_ itself, and a std::mutex must
  // not be locked twice by one thread.
  RunStreams(frames);
}

LineKind SimCard::GetLineKind() const { return meters_->Kind(); }
void SimCard::SetLinePeak(ULONG hwLine, ULONG peak) { meters_->SetLinePeak(hwLine, peak); }
void SimCard::RaiseLineOverload(ULONG hwLine) { meters_->RaiseLineOverload(hwLine); }
void SimCard::SetRecordPeak(ULONG channel, ULONG peak) { meters_->SetRecordPeak(channel, peak); }
void SimCard::SetPlayMeter(ULONG index, ULONG value) { meters_->SetPlayMeter(index, value); }
ULONG SimCard::LinePeak(ULONG hwLine) const { return meters_->LinePeak(hwLine); }
bool SimCard::LineOverload(ULONG hwLine) const { return meters_->LineOverload(hwLine); }
ULONG SimCard::RecordPeak(ULONG channel) const { return meters_->RecordPeak(channel); }

}  // namespace vorn::sim
