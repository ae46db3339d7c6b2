/*
 * Simulates a card as a driver meets it on the bus: windows of shared memory whose accesses come
 * back through ReadThunk and WriteThunk to WindowRead and WindowWrite. Window 0 holds registers,
 * where a register's kind, handlers and action bits decide what an access does; the other windows
 * are plain stored words. A recursive mutex guards the card's state and is held while handlers
 * run, so a handler may touch the card again. Work that must not run inside an access goes through
 * AfterAccess and starts once the thread's outermost access has ended.
 */
#include "sim/CardBus.h"

#include <platform/register_windows.h>
#include <platform/sharedmem.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <vorn_models.h>

namespace vorn::sim {

namespace {

namespace models = vorn::models;

// Card windows sit above 4 GB in bus address space, clear of the host memory handed out below it.
std::atomic<ULONGLONG> g_nextBar{0x100000000ull};
// Order of register writes across every card of the machine.
std::atomic<ULONGLONG> g_writeSequence{0};
// Bus accesses this thread is inside (what a block latches during one waits for the outermost).
thread_local int tAccessDepth = 0;

// What is to run when this thread's outermost access ends.
thread_local std::vector<std::function<void()>> tAfterAccess;

// Being a destructor's job, the count also comes back down when an access returns early or a
// handler throws.
struct AccessScope {
  AccessScope() { ++tAccessDepth; }
  ~AccessScope() { --tAccessDepth; }
};


// The value packs the revision in the low byte and a sub-revision from bit 8, as FirmwareFrom
// unpacks it: 6 | (4 << 8) is 0x406, revision 6 sub 4.
USHORT DefaultFirmware(Family f) {
  switch (f) {
    case Family::PciAnalog: return 40;
    case Family::PciDigital: return 24;
    case Family::PcieDigital: return 14;
    case Family::Thunderbolt: return 6 | (4 << 8);
    case Family::Thunderbolt3: return 1;
    case Family::PcieAnalog: return 2;
    default: return 1;
  }
}

// Sizes are in bytes and a register takes four, so 2048 gives 512 registers.
ULONG DefaultRegisterWindow(Family f) {
  switch (f) {
    case Family::PciAnalog: return 2048;
    case Family::PciDigital: return 4096;
    default: return 16384;
  }
}

}  // namespace

// The sub-revision counts only when the revisions are equal. Firmware 0x406 passes for (6, 4) and
// (5, 9) but not for (6, 5).
bool FirmwareFrom(USHORT firmware, ULONG revision, ULONG sub) {
  const ULONG r = firmware & 0xFF;
  const ULONG s = (firmware >> 8) & 0x3F;
  return r > revision || (r == revision && s >= sub);
}

Family FamilyOf(USHORT rawId) {
  switch (rawId) {
    case models::kPentraA: case models::kPentraB: case models::kPentraC: case models::kCorla:
      return Family::PciAnalog;
    case models::kDigra: case models::kDigraSrc:
      return Family::PciDigital;
    case models::kDigrae: case models::kDigraeSrc: case models::kRovide50Alt: case models::kRovide50:
      return Family::PcieDigital;
    case models::kKcTb: return Family::Thunderbolt;
    case models::kKcTb3: return Family::Thunderbolt3;
    case models::kDezu4: case models::kDezu2: return Family::PcieAnalog;
    default: return Family::Unknown;
  }
}

// The order of the steps matters: the register window must be added first to become window 0, the
// memory window follows as window 1, and InstallIdentity needs both window 0 and regs_ in place. A
// null hostMemory selects the memory shared by the whole process.
CardBus::CardBus(const CardConfig& config, PhysicalMemory* hostMemory)
    : config_(config),
      family_(FamilyOf(config.model)),
      hostMemory_(hostMemory != nullptr ? hostMemory : &PhysicalMemory::Machine()) {
  if (config_.firmware == 0xFFFF) config_.firmware = DefaultFirmware(family_);
  // A model with low byte 0x12 gets 0x1250A02A. Two cards of one model that both leave the serial
  // at 0 end up with the same number.
  if (config_.serial == 0) {
    // Model byte, year 5 (bits 20-23), week 10 (bits 12-17), unit 42.
    config_.serial = (ULONG(config_.model & 0xFF) << 24) | (5u << 20) | (10u << 12) | 42u;
  }
  const ULONG regWindow = config_.registerWindowSize ? config_.registerWindowSize : DefaultRegisterWindow(family_);
  AddWindow(regWindow);
  regs_.resize(regWindow / 4);
  ULONG memWindow = config_.memoryWindowSize;
  // A size of 0 means the default for the generation: 0x40000 bytes (65536 words) before PCIe, no
  // memory window from PCIe on. kNoWindow leaves the window out on either.
  if (memWindow == 0 && !IsPcieGeneration(family_)) memWindow = 0x40000;
  if (memWindow != 0 && memWindow != kNoWindow) {
    AddWindow(memWindow);
    memoryWords_ = memWindow / 4;
  }
  for (ULONG i = 0; i < config_.extraWindows; ++i) AddWindow(4096);
  InstallIdentity();
}

CardBus::~CardBus() {
  for (auto& w : windows_) {
    // Detach comes before Free, so that no access is still routed to words that are gone.
    regwindow::Detach(w->info.host);
    sharedmem::Free(w->words);
  }
}

void CardBus::AddWindow(ULONG length) {
  auto w = std::make_unique<WindowStore>();
  const size_t alloc = (length + 4095) / 4096 * 4096;
  // The stored words live in the machine's shared memory, so that a driver can map the window
  // into a program (which then sees and changes the stored words, without the card's behaviour).
  w->words = static_cast<ULONG*>(sharedmem::Allocate(length));
  if (w->words == nullptr) throw std::bad_alloc();
  w->info.host = w->words;
  w->info.length = length;
  // Each window takes a whole number of megabytes, so 16384 bytes still advance the counter by
  // 0x100000. The atomic add keeps windows of cards built at the same time from overlapping.
  w->info.physical = g_nextBar.fetch_add((alloc + 0xFFFFF) / 0x100000 * 0x100000);
  w->card = this;
  w->index = windows_.size();
  // The thunks get the bare WindowStore pointer as context. It stays valid when windows_ grows
  // because the vector holds owning pointers, not the stores themselves.
  regwindow::Owner owner{&CardBus::ReadThunk, &CardBus::WriteThunk, w.get()};
  regwindow::Attach(w->words, length, owner);
  windows_.push_back(std::move(w));
}

void CardBus::InstallIdentity() {
  Claim(SIM_REG_MAGIC_VO, SIM_REG_FIRMWARE_DATE + 1, "identity");
  Claim(SIM_REG_SERIAL, 1, "identity");
  ULONG* r = windows_[0]->words;
  // The word is written directly, since a bus write to a read-only register is dropped. Poke can
  // still change it later.
  auto ro = [&](ULONG reg, ULONG value) {
    r[reg] = value;
    regs_[reg].kind = RegisterKind::ReadOnly;
  };
  ro(SIM_REG_MAGIC_VO, 0x564F);
  ro(SIM_REG_MAGIC_RN, 0x524E);
  ro(SIM_REG_DEVICE_ID, config_.model);
  ro(SIM_REG_PCB, config_.pcb);
  ro(SIM_REG_FIRMWARE, config_.firmware);
  ro(SIM_REG_FIRMWARE_DATE, config_.firmwareDate);
  ro(SIM_REG_SERIAL, IsPcieGeneration(family_) ? config_.serial : 0);
  // The wrong identity is the right one with its two bytes swapped, 0x564F becoming 0x4F56. The
  // flag is looked at on every read, so SetWrongIdentity works on a running card and the stored
  // word stays intact.
  regs_[SIM_REG_MAGIC_VO].read = [this] { return wrongIdentity_ ? 0x4F56u : windows_[0]->words[SIM_REG_MAGIC_VO]; };
  regs_[SIM_REG_MAGIC_RN].read = [this] { return wrongIdentity_ ? 0x4E52u : windows_[0]->words[SIM_REG_MAGIC_RN]; };
  // Control registers the card cannot read back, unless a block gives them more behaviour.
  for (ULONG reg : {SIM_REG_CODEC_ADDRESS, SIM_REG_MISC_CONTROL, SIM_REG_TRIM}) {
    if (reg < regs_.size()) regs_[reg].kind = RegisterKind::WriteOnly;
  }
}

// Reserves registers for one block, so that two blocks cannot install behaviour on the same one
// unnoticed. A range beyond the window is ignored and one that crosses its end is cut: with 512
// registers, 8 from 510 become 2.
void CardBus::Claim(ULONG first, ULONG count, const std::string& block) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  const ULONG registers = static_cast<ULONG>(regs_.size());
  if (first >= registers) return;
  count = std::min(count, registers - first);
  for (const RegisterClaim& c : claims_) {
    // Both ranges are half open. After a claim of 4 registers from 10, a claim at 13 throws and
    // one at 14 is accepted, even under the same block name.
    if (first < c.first + c.count && c.first < first + count) {
      throw std::logic_error("registers " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
                             " of " + block + " are claimed by " + c.block);
    }
  }
  claims_.push_back(RegisterClaim{first, count, block});
}

std::vector<RegisterClaim> CardBus::Claims() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return claims_;
}

std::string CardBus::OwnerOf(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (const RegisterClaim& c : claims_) {
    if (reg >= c.first && reg < c.first + c.count) return c.block;
  }
  return {};
}

// Outside an access the work runs at once, under whatever locks the caller holds. Inside one it is
// queued per thread, not per card, so an access to a second card made from a handler waits for the
// first card's access to end.
void CardBus::AfterAccess(std::function<void()> work) {
  if (tAccessDepth == 0) {
    work();
    return;
  }
  tAfterAccess.push_back(std::move(work));
}

void CardBus::AccessEnded() {
  // Work queued during the access may make accesses and queue more of its own.
  while (tAccessDepth == 0 && !tAfterAccess.empty()) {
    std::vector<std::function<void()>> work;
    // The queue is emptied by swapping before anything runs, because work may append to it and
    // would upset the loop. If a work item makes an access that queues more, that access drains
    // the new work itself, ahead of the rest of this batch.
    work.swap(tAfterAccess);
    for (auto& w : work) w();
  }
}

ULONG CardBus::PciConfigRead(ULONG offset) const {
  // Configuration word 0 has the vendor in the low half and the device in the high half: vendor
  // 0x1234 with model 0x42 reads 0x00421234.
  if (offset == 0) return ULONG(config_.vendorId) | (ULONG(config_.model) << 16);
  return 0;
}

void* CardBus::MapWindow(ULONGLONG physical, size_t length) const {
  for (const auto& w : windows_) {
    // The whole range must fit in one window. In a window of 16384 bytes, offset 16380 maps with
    // length 4 but not with length 8.
    if (physical >= w->info.physical && physical + length <= w->info.physical + w->info.length) {
      return static_cast<char*>(w->info.host) + (physical - w->info.physical);
    }
  }
  return nullptr;
}

ULONG CardBus::ReadThunk(void* context, size_t offset) {
  auto* w = static_cast<WindowStore*>(context);
  return w->card->WindowRead(w->index, offset);
}

void CardBus::WriteThunk(void* context, size_t offset, ULONG value) {
  auto* w = static_cast<WindowStore*>(context);
  w->card->WindowWrite(w->index, offset, value);
}

ULONG CardBus::WindowRead(size_t window, size_t offset) {
  ULONG value;
  {
    // The scope is declared before the lock, so the lock is released first and the depth drops
    // after it. AccessEnded has to stay outside this block, or the depth would still hold the work
    // back.
    AccessScope scope;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // A removed card reads as all ones, as a PCI read that no device answers does.
    if (gone_) return 0xFFFFFFFF;
    const ULONG word = static_cast<ULONG>(offset / 4);
    if (window == 0) {
      value = RegisterRead(word);
    } else {
      value = windows_[window]->words[word];
      // The fault shows on reads only. With bit 3 stuck at 0, a stored 0xF reads as 0x7 while
      // PeekMemory still returns 0xF.
      if (window == 1 && stuck_ && word == stuckWord_) value = stuckValue_ ? (value | stuckMask_) : (value & ~stuckMask_);
    }
  }
  AccessEnded();
  return value;
}

void CardBus::WindowWrite(size_t window, size_t offset, ULONG value) {
  {
    AccessScope scope;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (gone_) return;
    const ULONG word = static_cast<ULONG>(offset / 4);
    if (window == 0) {
      // The write is logged before it takes effect, so writes made by its handler follow it in the
      // log. Writes to read-only registers are logged too.
      log_.push_back(RegisterWrite{word, value, ++g_writeSequence});
      RegisterWriteLocked(word, value);
    } else {
      windows_[window]->words[word] = value;
    }
  }
  AccessEnded();
}

ULONG CardBus::RegisterRead(ULONG reg) {
  Register& r = regs_[reg];
  ++r.reads;
  // A read handler overrides the register's kind and must fetch the stored word itself if it wants
  // it.
  if (r.read) return r.read();
  ULONG* words = windows_[0]->words;
  switch (r.kind) {
    case RegisterKind::WriteOnly:
      return 0;
    case RegisterKind::ClearOnRead: {
      ULONG value = words[reg];
      words[reg] = 0;
      return value;
    }
    default:
      return words[reg];
  }
}

void CardBus::RegisterWriteLocked(ULONG reg, ULONG value) {
  Register& r = regs_[reg];
  // Action bits trigger something and are never stored. With mask 0x1, writing 0x5 stores 0x4 and
  // then calls the action with 0x1, which already sees the new stored value.
  ULONG acted = value & r.actMask;
  value &= ~r.actMask;
  // A write handler replaces the store, even on a read-only register, so it has to keep the value
  // itself if later reads need it.
  if (r.write) {
    r.write(value);
  } else if (r.kind != RegisterKind::ReadOnly) {
    windows_[0]->words[reg] = value;
  }
  if (acted != 0 && r.act) r.act(acted);
}

// These take the same path as a driver's access, with logging, counting, handlers and the gone
// state. Peek and Poke go straight to the stored word and skip all of that.
ULONG CardBus::BusRead(ULONG reg) { return WindowRead(0, size_t(reg) * 4); }
void CardBus::BusWrite(ULONG reg, ULONG value) { WindowWrite(0, size_t(reg) * 4, value); }

ULONG CardBus::Peek(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return reg < regs_.size() ? windows_[0]->words[reg] : 0;
}

void CardBus::Poke(ULONG reg, ULONG value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) windows_[0]->words[reg] = value;
}

void CardBus::SetRegisterKind(ULONG reg, RegisterKind kind) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) regs_[reg].kind = kind;
}

void CardBus::SetReadHandler(ULONG reg, std::function<ULONG()> handler) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // A register beyond the window is ignored, so a block can be set up on a card with a smaller
  // window.
  if (reg < regs_.size()) regs_[reg].read = std::move(handler);
}

void CardBus::SetWriteHandler(ULONG reg, std::function<void(ULONG)> handler) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) regs_[reg].write = std::move(handler);
}

void CardBus::SetActionBits(ULONG reg, ULONG mask, std::function<void(ULONG)> action) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg >= regs_.size()) return;
  regs_[reg].actMask = mask;
  regs_[reg].act = std::move(action);
}

std::vector<RegisterWrite> CardBus::WriteLog() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return log_;
}

void CardBus::ClearLog() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  log_.clear();
  // Read counts start again with the log, but the machine-wide write sequence runs on.
  for (auto& r : regs_) r.reads = 0;
}

std::vector<ULONG> CardBus::WritesTo(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<ULONG> out;
  for (const auto& w : log_) {
    if (w.reg == reg) out.push_back(w.value);
  }
  return out;
}

ULONG CardBus::ReadCount(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return reg < regs_.size() ? regs_[reg].reads : 0;
}

ULONG CardBus::PeekMemory(ULONG word) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (windows_.size() < 2 || word >= windows_[1]->info.length / 4) return 0;
  return windows_[1]->words[word];
}


// One stuck bit exists at a time, and a later call replaces it.
bool CardBus::SetStuckMemoryBit(ULONG word, ULONG bit, bool value) {
  if (word >= MemoryWords() || bit > 31) return false;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  stuck_ = true;
  stuckWord_ = word;
  stuckMask_ = 1u << bit;
  stuckValue_ = value;
  return true;
}

void CardBus::SetWrongIdentity(bool wrong) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  wrongIdentity_ = wrong;
}

void CardBus::SetGone(bool gone) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  gone_ = gone;
}

bool CardBus::IsGone() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return gone_;
}

}  // namespace vorn::sim
