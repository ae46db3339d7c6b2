#include "sim/SimCard.h"
#include "sim/SimClock.h"

#include <platform/register_windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <vorn_models.h>

namespace vorn::sim {

namespace {

namespace models = vorn::models;

// Card windows sit above 4 GB in bus address space, clear of the host memory handed out below it.
std::atomic<ULONGLONG> g_nextBar{0x100000000ull};
// Order of register writes across every card of the machine.
std::atomic<ULONGLONG> g_writeSequence{0};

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

ULONG DefaultRegisterWindow(Family f) {
  switch (f) {
    case Family::PciAnalog: return 2048;
    case Family::PciDigital: return 4096;
    default: return 16384;
  }
}

}  // namespace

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

SimCard::SimCard(const CardConfig& config, PhysicalMemory* hostMemory)
    : config_(config),
      family_(FamilyOf(config.model)),
      hostMemory_(hostMemory != nullptr ? hostMemory : &PhysicalMemory::Machine()) {
  if (config_.firmware == 0xFFFF) config_.firmware = DefaultFirmware(family_);
  if (config_.serial == 0) {
    // Model byte, year 5 (bits 20-23), week 10 (bits 12-17), unit 42.
    config_.serial = (ULONG(config_.model & 0xFF) << 24) | (5u << 20) | (10u << 12) | 42u;
  }
  const ULONG regWindow = config_.registerWindowSize ? config_.registerWindowSize : DefaultRegisterWindow(family_);
  AddWindow(regWindow);
  regs_.resize(regWindow / 4);
  ULONG memWindow = config_.memoryWindowSize;
  if (memWindow == 0 && !IsPcieGeneration(family_)) memWindow = 0x40000;
  if (memWindow != 0 && memWindow != kNoWindow) AddWindow(memWindow);
  for (ULONG i = 0; i < config_.extraWindows; ++i) AddWindow(4096);
  InstallBehaviour();
  clock_ = std::make_unique<SimClock>(*this);
}

SimCard::~SimCard() {
  for (auto& w : windows_) {
    regwindow::Detach(w->info.host);
    std::free(w->words);
  }
}

void SimCard::AddWindow(ULONG length) {
  auto w = std::make_unique<WindowStore>();
  const size_t alloc = (length + 4095) / 4096 * 4096;
  w->words = static_cast<ULONG*>(std::aligned_alloc(4096, alloc));
  if (w->words == nullptr) throw std::bad_alloc();
  std::memset(w->words, 0, alloc);
  w->info.host = w->words;
  w->info.length = length;
  w->info.physical = g_nextBar.fetch_add((alloc + 0xFFFFF) / 0x100000 * 0x100000);
  w->card = this;
  w->index = windows_.size();
  regwindow::Owner owner{&SimCard::ReadThunk, &SimCard::WriteThunk, w.get()};
  regwindow::Attach(w->words, length, owner);
  windows_.push_back(std::move(w));
}

void SimCard::InstallBehaviour() {
  ULONG* r = windows_[0]->words;
  const size_t n = regs_.size();
  auto ro = [&](ULONG reg, ULONG value) {
    if (reg >= n) return;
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
  ro(SIM_REG_DMA_STATUS, 0);
  if (family_ == Family::Thunderbolt || family_ == Family::Thunderbolt3) {
    ro(SIM_REG_CONVERTER_ID, ULONG(config_.converterId) << 8);
    ro(SIM_REG_CONVERTER_CHANNELS, config_.converterChannels);
  }
  regs_[SIM_REG_MAGIC_VO].read = [this] { return wrongIdentity_ ? 0x4F56u : windows_[0]->words[SIM_REG_MAGIC_VO]; };
  regs_[SIM_REG_MAGIC_RN].read = [this] { return wrongIdentity_ ? 0x4E52u : windows_[0]->words[SIM_REG_MAGIC_RN]; };
  for (ULONG reg : {SIM_REG_CONTROL, SIM_REG_DMA_CONTROL, SIM_REG_BUFFER_SIZE, SIM_REG_CODEC_ADDRESS,
                    SIM_REG_MISC_CONTROL, SIM_REG_TRIM}) {
    regs_[reg].kind = RegisterKind::WriteOnly;
  }
  regs_[SIM_REG_DEVICE_STATUS].kind = RegisterKind::ClearOnRead;
  regs_[SIM_REG_MISC_STATUS].read = [this] { return MiscStatusRead(); };
  if (HasConfigWord()) {
    r[SIM_REG_CONFIG_WORD] = config_.configWord;
    regs_[SIM_REG_CONFIG_WORD].write = [this](ULONG value) { ConfigWordWrite(value); };
  }
  InstallStreamBehaviour();
  InstallMixerBehaviour();
}

bool SimCard::HasConfigWord() const {
  const ULONG rev = config_.firmware & 0xFF;
  const ULONG sub = (config_.firmware >> 8) & 0x3F;
  switch (config_.model) {
    case models::kDigrae: case models::kDigraeSrc: case models::kRovide50Alt: case models::kRovide50:
      return rev > 12 || (rev == 12 && sub >= 11);
    case models::kKcTb: case models::kKcTb3: case models::kDezu4: case models::kDezu2: case models::kPcieAnalog35:
      return true;
    default:
      return false;
  }
}

ULONG SimCard::ConfigWord() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return windows_[0]->words[SIM_REG_CONFIG_WORD];
}

void SimCard::ConfigWordWrite(ULONG value) {
  configPending_ = true;
  configPendingWord_ = value;
  configError_ = false;
  configBusyLeft_ = configBusyReads_;
}

ULONG SimCard::MiscStatusRead() {
  if (configPending_) {
    switch (configBehaviour_) {
      case ConfigWriteBehaviour::Normal:
        if (configBusyLeft_ > 0) {
          configState_ = 1;
          --configBusyLeft_;
        } else {
          windows_[0]->words[SIM_REG_CONFIG_WORD] = configPendingWord_;
          configState_ = 0;
          configPending_ = false;
        }
        break;
      case ConfigWriteBehaviour::Error:
        if (configBusyLeft_ > 0) {
          configState_ = 1;
          configBusyLeft_ = 0;
        } else {
          configError_ = true;
          configState_ = 0;
          configPending_ = false;
        }
        break;
      case ConfigWriteBehaviour::NeverBusy:
        configState_ = 0;
        configPending_ = false;
        break;
      case ConfigWriteBehaviour::StuckBusy:
        configState_ = 1;
        break;
    }
  }
  ULONG value = miscLatched_ | (configState_ << 8) | (configError_ ? 0x2000u : 0u) | (configReadBefore_ ? 0x4000u : 0u);
  // Bits that came in while this read was answered show at the next one.
  miscLatched_ = lateMisc_;
  lateMisc_ = 0;
  return value;
}

ULONG SimCard::PciConfigRead(ULONG offset) const {
  if (offset == 0) return ULONG(config_.vendorId) | (ULONG(config_.model) << 16);
  return 0;
}

void* SimCard::MapWindow(ULONGLONG physical, size_t length) const {
  for (const auto& w : windows_) {
    if (physical >= w->info.physical && physical + length <= w->info.physical + w->info.length) {
      return static_cast<char*>(w->info.host) + (physical - w->info.physical);
    }
  }
  return nullptr;
}

ULONG SimCard::ReadThunk(void* context, size_t offset) {
  auto* w = static_cast<WindowStore*>(context);
  return w->card->WindowRead(w->index, offset);
}

void SimCard::WriteThunk(void* context, size_t offset, ULONG value) {
  auto* w = static_cast<WindowStore*>(context);
  w->card->WindowWrite(w->index, offset, value);
}

ULONG SimCard::WindowRead(size_t window, size_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (gone_) return 0xFFFFFFFF;
  const ULONG word = static_cast<ULONG>(offset / 4);
  if (window == 0) return RegisterRead(word);
  ULONG value = windows_[window]->words[word];
  if (window == 1 && stuck_ && word == stuckWord_) value = stuckValue_ ? (value | stuckMask_) : (value & ~stuckMask_);
  return value;
}

void SimCard::WindowWrite(size_t window, size_t offset, ULONG value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (gone_) return;
  const ULONG word = static_cast<ULONG>(offset / 4);
  if (window == 0) {
    log_.push_back(RegisterWrite{word, value, ++g_writeSequence});
    RegisterWriteLocked(word, value);
    return;
  }
  windows_[window]->words[word] = value;
}

ULONG SimCard::RegisterRead(ULONG reg) {
  Register& r = regs_[reg];
  ++r.reads;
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

void SimCard::RegisterWriteLocked(ULONG reg, ULONG value) {
  Register& r = regs_[reg];
  ULONG acted = value & r.actMask;
  value &= ~r.actMask;
  if (r.write) {
    r.write(value);
  } else if (r.kind != RegisterKind::ReadOnly) {
    windows_[0]->words[reg] = value;
  }
  if (acted != 0 && r.act) r.act(acted);
}

ULONG SimCard::BusRead(ULONG reg) { return WindowRead(0, size_t(reg) * 4); }
void SimCard::BusWrite(ULONG reg, ULONG value) { WindowWrite(0, size_t(reg) * 4, value); }

ULONG SimCard::Peek(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return reg < regs_.size() ? windows_[0]->words[reg] : 0;
}

void SimCard::Poke(ULONG reg, ULONG value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) windows_[0]->words[reg] = value;
}

void SimCard::SetRegisterKind(ULONG reg, RegisterKind kind) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) regs_[reg].kind = kind;
}

void SimCard::SetReadHandler(ULONG reg, std::function<ULONG()> handler) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) regs_[reg].read = std::move(handler);
}

void SimCard::SetWriteHandler(ULONG reg, std::function<void(ULONG)> handler) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg < regs_.size()) regs_[reg].write = std::move(handler);
}

void SimCard::SetActionBits(ULONG reg, ULONG mask, std::function<void(ULONG)> action) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (reg >= regs_.size()) return;
  regs_[reg].actMask = mask;
  regs_[reg].act = std::move(action);
}

std::vector<RegisterWrite> SimCard::WriteLog() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return log_;
}

void SimCard::ClearLog() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  log_.clear();
  for (auto& r : regs_) r.reads = 0;
}

std::vector<ULONG> SimCard::WritesTo(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<ULONG> out;
  for (const auto& w : log_) {
    if (w.reg == reg) out.push_back(w.value);
  }
  return out;
}

ULONG SimCard::ReadCount(ULONG reg) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return reg < regs_.size() ? regs_[reg].reads : 0;
}

ULONG SimCard::PeekMemory(ULONG word) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (windows_.size() < 2 || word >= windows_[1]->info.length / 4) return 0;
  return windows_[1]->words[word];
}

void SimCard::SetStuckMemoryBit(ULONG word, ULONG bit, bool value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  stuck_ = true;
  stuckWord_ = word;
  stuckMask_ = 1u << bit;
  stuckValue_ = value;
}

void SimCard::SetWrongIdentity(bool wrong) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  wrongIdentity_ = wrong;
}

void SimCard::SetGone(bool gone) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  gone_ = gone;
}

bool SimCard::IsGone() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return gone_;
}

void SimCard::SetConfigWriteBehaviour(ConfigWriteBehaviour behaviour) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  configBehaviour_ = behaviour;
}

void SimCard::SetConfigBusyReads(ULONG reads) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  configBusyReads_ = reads;
}

void SimCard::SetConfigReadBeforeWrite(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  configReadBefore_ = on;
}

UCHAR SimCard::CodecRegister(ULONG address) const { return clock_->Codec(address); }

void SimCard::ConnectInterrupt(std::function<void()> isr) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  isr_ = std::move(isr);
}

void SimCard::DisconnectInterrupt() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  isr_ = nullptr;
}

bool SimCard::IsInterruptConnected() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return static_cast<bool>(isr_);
}

void SimCard::RaiseInterrupt(ULONG miscBits, ULONG deviceBits) { RaiseSplitInterrupt(miscBits, 0, deviceBits); }

void SimCard::RaiseSplitInterrupt(ULONG miscBits, ULONG lateMisc, ULONG deviceBits) {
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    miscLatched_ |= miscBits | (lateMisc != 0 ? 0x40u : 0u);
    lateMisc_ |= lateMisc;
    windows_[0]->words[SIM_REG_DEVICE_STATUS] |= deviceBits;
  }
  DeliverInterrupt();
}

bool SimCard::AssertedLocked() const {
  const ULONG* words = windows_[0]->words;
  return !gone_ && (words[SIM_REG_CONTROL] & 7) != 0 &&
         (miscLatched_ != 0 || lateMisc_ != 0 || words[SIM_REG_DEVICE_STATUS] != 0);
}

bool SimCard::IsInterruptAsserted() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return AssertedLocked();
}

void SimCard::DeliverInterrupt() {
  // A level-triggered line: the routine is called again while the card still asserts it. A
  // routine that never acknowledges gives up the processor only to be called straight back; the
  // card counts that as a storm after a few rounds.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::function<void()> isr;
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      if (!isr_ || !AssertedLocked()) return;
      isr = isr_;
      ++interruptCalls_;
    }
    isr();
  }
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (AssertedLocked()) ++interruptStorms_;
}

ULONG SimCard::InterruptCalls() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return interruptCalls_;
}

ULONG SimCard::InterruptStorms() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return interruptStorms_;
}

}  // namespace vorn::sim
