// The modules of the expansion ports: the VL-ADAT (type 1) and the VL-AES (type 2).
//
// Plugged into a port, a module announces itself: reports of register 0 (its type), 1 (PCB
// revision) and 2 (firmware revision). Every register the card writes goes into the module's
// image (Register). A restart announces again with bit 7 of the type set, the image cleared.
//
// VL-ADAT: register 4 reports the inputs' unlocked bits (SetUnlocked), register 9 a MIDI byte
// from the module (SendMidi). The module counts the card's samples (its own: halved above
// 50 kHz, quartered above 100 kHz) from a position (SetPosition); with bit 3 of register 2 on it
// reports the position + 5,760,000 in registers 5-8 (8 last) every (registers 3-4) + 1 of its
// samples. With bit 5 of register 2 written on (the cue armed), the first count that reaches
// registers 5-8 (the cue point + 5,760,000) starts the card's streams armed for the sync start,
// once per arming.
//
// VL-AES: reports each pair's digital-in status (registers 19 + 3p high, 20 + 3p low) and SRC
// ratio (21 + 3p) when told (SetPairStatus).
#pragma once

#include <platform/wintypes.h>

#include <string>

#include "sim/SimExpansionPorts.h"

namespace vorn::sim {

class SimVlinkModule : public ExpansionModule {
 public:
  static constexpr UCHAR kAdat = 1;
  static constexpr UCHAR kAes = 2;
  static constexpr ULONG kPositionOffset = 5760000;

  explicit SimVlinkModule(UCHAR type, UCHAR pcb = 3, UCHAR firmware = 7);

  // ---- ExpansionModule (card locked) ----
  void Written(ULONG reg, UCHAR value) override;
  void Plugged(SimExpansionPorts& ports, ULONG port) override;
  void Samples(ULONGLONG frames, ULONG rate) override;
  void Unplugged() override { ports_ = nullptr; }

  // ---- Run-time changes (from tests and the console; each takes the card's lock) ----
  void Restart();
  void SetUnlocked(UCHAR bits);  // VL-ADAT: bit 0 input 1, bit 1 input 2 unlocked
  void SendMidi(UCHAR byte);     // VL-ADAT
  void SetPosition(ULONG samples);
  void SetPairStatus(ULONG pair, USHORT status, UCHAR ratio);  // VL-AES

  UCHAR Type() const { return type_; }
  UCHAR Register(ULONG reg) const;
  ULONG Position() const;  // in the module's samples
  ULONG CueStarts() const;

 private:
  void Announce(bool restarted);
  void ReportPosition();
  template <typename F>
  void Locked(F f);

  UCHAR type_;
  UCHAR pcb_;
  UCHAR firmware_;
  SimExpansionPorts* ports_ = nullptr;
  ULONG port_ = 0;
  UCHAR image_[128] = {};
  ULONG position_ = 0;
  ULONGLONG frameCarry_ = 0;    // card frames not yet a module sample
  ULONG sinceReport_ = 0;
  bool cueArmed_ = false;
  ULONG cueStarts_ = 0;
};

// "adat" (1), "aes" (2) or "none" (0) into *type; false for anything else.
bool ParseVlinkModule(const std::string& name, UCHAR* type);
// Takes what sits on the port off and plugs a new module of that type (0: leaves the port
// empty); false on a card without ports or a port out of range.
bool PlugVlinkModule(SimExpansionPorts& ports, ULONG port, UCHAR type);
// The module on the port when it is one of these; else null.
SimVlinkModule* VlinkModuleOn(SimExpansionPorts& ports, ULONG port);

}  // namespace vorn::sim
