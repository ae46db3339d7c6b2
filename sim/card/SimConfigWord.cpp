/*
 * Models a configuration register whose writes complete late. A write is only parked; each read of
 * the misc status register, through the source the constructor adds, then moves it one step
 * towards being stored, refused, dropped or stuck. The selected behaviour and the busy count
 * decide which.
 */
#include "sim/SimConfigWord.h"

#include "sim/CardBus.h"
#include "sim/SimInterrupts.h"

#include <vorn_models.h>

namespace vorn::sim {

namespace {

namespace models = vorn::models;

bool ModelHasConfigWord(const CardConfig& config) {
  switch (config.model) {
    case models::kDigrae: case models::kDigraeSrc: case models::kRovide50Alt: case models::kRovide50:
      return FirmwareFrom(config.firmware, 12, 11);
    case models::kKcTb: case models::kKcTb3: case models::kDezu4: case models::kDezu2: case models::kPcieAnalog35:
      return true;
    default:
      return false;
  }
}

}  // namespace

SimConfigWord::SimConfigWord(CardBus& card, SimInterrupts& interrupts)
    : card_(card), interrupts_(interrupts), present_(ModelHasConfigWord(card.Config())), behaviour_(ConfigWriteBehaviour::Normal) {
  // Added before the presence check, so a card without the register still reports the
  // read-before-write flag.
  interrupts_.AddMiscStatusSource([this] { return StatusBits(); });
  if (!present_) return;
  card_.Claim(SIM_REG_CONFIG_WORD, 1, "config word");
  card_.Poke(SIM_REG_CONFIG_WORD, card_.Config().configWord);
  card_.SetWriteHandler(SIM_REG_CONFIG_WORD, [this](ULONG value) { Written(value); });
}

ULONG SimConfigWord::Word() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return card_.Stored(SIM_REG_CONFIG_WORD);
}

// The stored word stays as it was until the write completes; a second write meanwhile replaces the
// parked one and restarts the count.
void SimConfigWord::Written(ULONG value) {
  pending_ = true;
  pendingWord_ = value;
  error_ = false;
  busyLeft_ = busyReads_;
}

// Reading has side effects: with busyReads_ at 2, two reads after a write give 0x100 and the third
// stores the word.
ULONG SimConfigWord::StatusBits() {
  if (pending_) {
    switch (behaviour_) {
      case ConfigWriteBehaviour::Normal:
        if (busyLeft_ > 0) {
          state_ = 1;
          --busyLeft_;
        } else {
          card_.Stored(SIM_REG_CONFIG_WORD) = pendingWord_;
          state_ = 0;
          pending_ = false;
        }
        break;
      case ConfigWriteBehaviour::Error:
        if (busyLeft_ > 0) {
          state_ = 1;
          // At most one busy read here, whatever the count; the error then stays until the next
          // write.
          busyLeft_ = 0;
        } else {
          error_ = true;
          state_ = 0;
          pending_ = false;
        }
        break;
      case ConfigWriteBehaviour::NeverBusy:
        // The word is dropped without being stored or flagged as an error.
        state_ = 0;
        pending_ = false;
        break;
      case ConfigWriteBehaviour::StuckBusy:
        state_ = 1;
        break;
    }
  }
  return (state_ << 8) | (error_ ? 0x2000u : 0u) | (readBefore_ ? 0x4000u : 0u);
}

void SimConfigWord::SetWriteBehaviour(ConfigWriteBehaviour behaviour) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  behaviour_ = behaviour;
}

void SimConfigWord::SetBusyReads(ULONG reads) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  busyReads_ = reads;
}

void SimConfigWord::SetReadBeforeWrite(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  readBefore_ = on;
}

}  // namespace vorn::sim
