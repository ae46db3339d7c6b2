/*
 * Simulates the card's MIDI port as four registers over byte queues. Words written to the output
 * go to the card's own input in loopback, else to the attached peer, else to a list that Sent
 * returns. Bytes for the card wait in input_ until the driver reads them, and raise the MIDI
 * interrupt only while the control register has the input running. Interrupts are latched under
 * the card's mutex and delivered afterwards.
 */
#include "sim/SimMidiPort.h"

#include "sim/CardBus.h"
#include "sim/SimInterrupts.h"

namespace vorn::sim {

namespace {

constexpr ULONG kInputHeld = 1u << 1;
constexpr ULONG kInputRunning = 3u << 2;
constexpr ULONG kOutputBusy = 1u << 0;
constexpr ULONG kInputEmpty = 1u << 1;
constexpr ULONG kMidiInterrupt = 1u << 0;  // misc status, bridges
constexpr size_t kBufferLimit = 1u << 16;

}  // namespace

SimMidiPort::SimMidiPort(CardBus& card, SimInterrupts& interrupts) : card_(card), interrupts_(interrupts) {
  card_.Claim(SIM_REG_MIDI_OUT, 4, "MIDI port");
  card_.SetRegisterKind(SIM_REG_MIDI_OUT, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_MIDI_OUT, [this](ULONG value) { OutWrite(value); });
  card_.SetRegisterKind(SIM_REG_MIDI_IN, RegisterKind::ReadOnly);
  card_.SetReadHandler(SIM_REG_MIDI_IN, [this] { return InRead(); });
  card_.SetRegisterKind(SIM_REG_MIDI_CONTROL, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_MIDI_CONTROL, [this](ULONG value) { ControlWrite(value); });
  card_.SetRegisterKind(SIM_REG_MIDI_STATUS, RegisterKind::ReadOnly);
  card_.SetReadHandler(SIM_REG_MIDI_STATUS, [this] { return StatusRead(); });
}

void SimMidiPort::OutWrite(ULONG value) {
  card_.Stored(SIM_REG_MIDI_OUT) = value;
  // Keeps the raw word whichever way the bytes go, until the limit is reached.
  if (words_.size() < kBufferLimit) words_.push_back(value);
  // The first byte always carries data; the upper bytes up to the last one that is not 0.
  UCHAR bytes[4];
  size_t count = 1;
  // Low byte goes first. 0x00403C90 sends 90 3C 40, 0x00400090 sends 90 00 40 with the inner 0
  // kept, and a word of 0 sends a single 0.
  for (size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<UCHAR>(value >> (8 * i));
    if (i > 0 && bytes[i] != 0) count = i + 1;
  }
  if (loopback_) {
    Receive(bytes, count);
    interrupts_.DeliverAfterAccess();
  } else if (peer_ != nullptr) {
    peer_->FromCard(bytes, count);
  } else if (sent_.size() < kBufferLimit) {
    sent_.insert(sent_.end(), bytes, bytes + count);
  }
}

// Starting the input with bytes already waiting raises the interrupt for them.
void SimMidiPort::ControlWrite(ULONG value) {
  // Taken before the store, because InputRunning reads the stored control word. Only a change from
  // stopped to running raises the interrupt here.
  const bool wasRunning = InputRunning();
  card_.Stored(SIM_REG_MIDI_CONTROL) = value;
  if (!wasRunning && !input_.empty() && InputRunning()) {
    interrupts_.LatchLocked(kMidiInterrupt, 0);
    interrupts_.DeliverAfterAccess();
  }
}

// Called with the card locked.
void SimMidiPort::Receive(const UCHAR* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (input_.size() < kBufferLimit) input_.push_back(bytes[i]);
  }
  if (count > 0 && InputRunning()) interrupts_.LatchLocked(kMidiInterrupt, 0);
}

// Takes up to four bytes, the oldest in the low byte, and fills the rest with 0. An empty queue
// also reads 0, so the driver needs the status register's empty bit to tell it from data.
ULONG SimMidiPort::InRead() {
  ULONG value = 0;
  for (size_t i = 0; i < 4 && !input_.empty(); ++i) {
    value |= ULONG(input_.front()) << (8 * i);
    input_.pop_front();
  }
  return value;
}

ULONG SimMidiPort::StatusRead() {
  return (outputBusy_ ? kOutputBusy : 0u) | (input_.empty() ? kInputEmpty : 0u);
}

bool SimMidiPort::InputRunning() const {
  const ULONG control = card_.Stored(SIM_REG_MIDI_CONTROL);
  // Both running bits must be set and the held bit clear: 0x0C runs, while 0x04 and 0x0E do not.
  return (control & kInputRunning) == kInputRunning && (control & kInputHeld) == 0;
}

void SimMidiPort::Attach(MidiPeer* peer) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  peer_ = peer;
}

void SimMidiPort::SendToCard(const std::vector<UCHAR>& bytes) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    Receive(bytes.data(), bytes.size());
  }
  // Runs after the block above has released the lock.
  interrupts_.DeliverAfterAccess();
}

std::vector<UCHAR> SimMidiPort::Sent() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return sent_;
}

std::vector<ULONG> SimMidiPort::SentWords() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return words_;
}

void SimMidiPort::SetLoopback(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  loopback_ = on;
}

void SimMidiPort::SetOutputBusy(bool busy) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  outputBusy_ = busy;
}

}  // namespace vorn::sim
