// The link-window face of a simulated converter unit: what a card's converter link (registers
// 768-1023, word n = register 768 + n) shows of the unit behind it. The clock byte, identity,
// module and clock recovery are the unit's own (SimConverter), so the register-protocol face
// and this one show one state; what only the link carries (trim byte, front panel, levels, the
// link's mixer registers 128-255, counts, temperature) is held here.
//
// Host words: on cards other than the bridges a word counts only with the strobe (bit 15);
// register words (64-127) reach the read window (192-255) after `lag` reads of the window; the
// command word echoes its number in the status byte. Run with the card locked; thread-safe on
// its own lock too.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimLinkWindow.h"
#include "sim/kest/SimConverter.h"

namespace vorn::sim {

struct LinkWrite {
  uint32_t word;
  uint32_t value;
};

class KestLinkFace : public LinkPeer {
 public:
  static constexpr uint32_t kLevels = 64;

  KestLinkFace(SimConverter& unit, bool bridge);

  ULONG ReadWord(ULONG n) override;
  void WriteWord(ULONG n, ULONG value) override;

  // Knobs. Levels are the bytes of words 160-191 in order (0-15 analog inputs, 16-31 analog
  // outputs, 32-47 digital inputs, 48-63 digital outputs); 255 reads as an overload.
  void SetLevel(uint32_t channel, uint8_t level);
  void SetFrontPanel(uint16_t word);  // word 130 (14 bits)
  void SetClockFallback(bool on);     // word 129 bit 15
  void SetDigitalInStatus(uint8_t status);
  void SetTemperature(uint8_t celsius);
  void SetCounts(uint8_t erase, uint8_t complete, uint16_t store);  // stored as count - 1
  void SetLag(uint32_t reads);
  void SetCommand6(bool on);  // word 132 bit 15
  void SetLinkRegister(uint32_t reg, uint8_t value);  // converter register 128-255, no lag
  // Applies one knob "name=value" (see kKestLinkKnobHelp); false with the error.
  bool ApplyKnob(const std::string& name, const std::string& value, std::string* error);

  uint8_t LinkRegister(uint32_t reg) const;
  uint8_t TrimByte() const;
  uint16_t OptionWord2() const;
  uint8_t ModuleMode() const;
  uint32_t CommandCount(uint8_t command) const;
  std::vector<LinkWrite> WriteLog() const;  // host writes that counted, oldest first
  void ClearLog();

 private:
  void ApplyPending(bool all);
  uint64_t Now() const;

  SimConverter& unit_;
  const bool bridge_;
  mutable std::mutex lock_;
  uint8_t trim_ = 0xFF;
  uint16_t option2_ = 0;
  uint16_t frontPanel_ = 0x380;
  bool fallback_ = false;
  uint8_t digitalIn_ = 0x01;
  uint8_t temperature_ = 41;
  uint8_t erase_ = 2, complete_ = 2;
  uint16_t store_ = 14;
  uint32_t lag_ = 0;
  bool command6_ = false;
  uint8_t commandStatus_ = 0;
  uint32_t commands_[256] = {};
  uint8_t moduleMode_ = 0;
  uint16_t serialHigh_ = 0, serialLow_ = 0;
  bool serialSet_ = false;
  uint8_t levels_[kLevels] = {};
  uint16_t writeWindow_[64] = {};
  uint8_t registers_[128] = {};  // converter registers 128-255
  struct Pending {
    uint32_t k;
    uint16_t value;
    uint32_t reads;
  };
  std::deque<Pending> pending_;
  std::vector<LinkWrite> log_;
};

extern const char kKestLinkKnobHelp[];

}  // namespace vorn::sim

namespace vorn::sim {
class SimCard;
// Puts the face behind the card's link window (the card keeps the pointer; null face detaches).
// On the PCI and PCIe digital cards the converter also holds digital input port 0 locked: its
// signal comes in there.
void AttachLinkFace(SimCard& card, KestLinkFace* face);
}  // namespace vorn::sim
