#include "sim/SimInterrupts.h"

#include "sim/CardBus.h"

#include <algorithm>
#include <vector>

namespace vorn::sim {

namespace {
constexpr ULONG kReadAgain = 1u << 6;
constexpr ULONG kLineEnables = 7;
// The lines whose connected routine this thread is running.
thread_local std::vector<const SimInterrupts*> tDelivering;

bool DeliveringHere(const SimInterrupts* line) {
  return std::find(tDelivering.begin(), tDelivering.end(), line) != tDelivering.end();
}
}  // namespace

SimInterrupts::SimInterrupts(CardBus& card) : card_(card) {
  card_.Claim(SIM_REG_CONTROL, 1, "interrupts");
  card_.Claim(SIM_REG_MISC_STATUS, 2, "interrupts");
  card_.SetRegisterKind(SIM_REG_CONTROL, RegisterKind::WriteOnly);
  card_.SetRegisterKind(SIM_REG_DEVICE_STATUS, RegisterKind::ClearOnRead);
  card_.SetReadHandler(SIM_REG_MISC_STATUS, [this] { return MiscStatusRead(); });
  card_.SetWriteHandler(SIM_REG_CONTROL, [this](ULONG value) {
    card_.Stored(SIM_REG_CONTROL) = value;
    for (auto& listener : controlListeners_) listener(value);
  });
}

void SimInterrupts::AddControlListener(std::function<void(ULONG)> listener) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  controlListeners_.push_back(std::move(listener));
}

void SimInterrupts::DeliverAfterAccess() {
  CardBus::AfterAccess([this] { DeliverPending(); });
}

ULONG SimInterrupts::MiscStatusRead() {
  ULONG value = miscLatched_;
  for (auto& source : miscSources_) value |= source();
  // Bits that came in while this read was answered show at the next one.
  miscLatched_ = lateMisc_;
  lateMisc_ = 0;
  return value;
}

void SimInterrupts::AddMiscStatusSource(std::function<ULONG()> source) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  miscSources_.push_back(std::move(source));
}

void SimInterrupts::Connect(std::function<void()> isr) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  isr_ = std::move(isr);
}

void SimInterrupts::Disconnect() {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  isr_ = nullptr;
}

bool SimInterrupts::IsConnected() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return static_cast<bool>(isr_);
}

void SimInterrupts::LatchLocked(ULONG miscBits, ULONG deviceBits) {
  miscLatched_ |= miscBits;
  card_.Stored(SIM_REG_DEVICE_STATUS) |= deviceBits;
  if (miscBits != 0 || deviceBits != 0) pending_ = true;
}

void SimInterrupts::RaiseSplit(ULONG miscBits, ULONG lateMisc, ULONG deviceBits) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    miscLatched_ |= miscBits | (lateMisc != 0 ? kReadAgain : 0u);
    lateMisc_ |= lateMisc;
    card_.Stored(SIM_REG_DEVICE_STATUS) |= deviceBits;
  }
  Deliver();
}

void SimInterrupts::DeliverPending() {
  // A routine that writes a register whose block latches bits is called back by the delivery it
  // runs in, which looks at the line again when it returns.
  if (DeliveringHere(this)) return;
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    if (!pending_) return;
    pending_ = false;
  }
  Deliver();
}

bool SimInterrupts::AssertedLocked() const {
  const ULONG control = card_.Stored(SIM_REG_CONTROL);
  return !card_.IsGone() && (control & kLineEnables) != 0 &&
         (miscLatched_ != 0 || lateMisc_ != 0 || card_.Stored(SIM_REG_DEVICE_STATUS) != 0);
}

bool SimInterrupts::IsAsserted() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return AssertedLocked();
}

void SimInterrupts::Deliver() {
  // A level-triggered line: the routine is called again while the card still asserts it. A
  // routine that never acknowledges gives up the processor only to be called straight back; the
  // card counts that as a storm after a few rounds.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::function<void()> isr;
    {
      std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
      pending_ = false;
      if (!isr_ || !AssertedLocked()) return;
      isr = isr_;
      ++calls_;
    }
    tDelivering.push_back(this);
    isr();
    tDelivering.pop_back();
  }
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (AssertedLocked()) ++storms_;
}

ULONG SimInterrupts::Calls() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return calls_;
}

ULONG SimInterrupts::Storms() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return storms_;
}

}  // namespace vorn::sim
