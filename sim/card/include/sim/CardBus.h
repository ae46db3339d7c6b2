// The bus side of a simulated card: PCI configuration values, memory windows attached in the
// machine's register-window table (so every access through it runs the card's behaviour), the
// register file of window 0 (kinds, handlers, write-one-to-act bits, the write log and read
// counts, and which block claims which registers), the on-board memory of window 1 and the
// identity registers. The blocks that give the other register ranges their behaviour stand on
// this; SimCard (SimCard.h) puts a card together from it and its blocks.
#pragma once

#include <platform/wintypes.h>
#include <vorn_models.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/PhysicalMemory.h"

namespace vorn::sim {

enum class Family { PciAnalog, PciDigital, PcieDigital, PcieAnalog, Thunderbolt, Thunderbolt3, Unknown };

// Family of a raw device id (register 2); 0x2A reports itself like the AES50 card 0x30.
Family FamilyOf(USHORT rawId);
inline bool IsPcieGeneration(Family f) {
  return f == Family::PcieDigital || f == Family::PcieAnalog || f == Family::Thunderbolt || f == Family::Thunderbolt3;
}
inline bool IsBridge(Family f) { return f == Family::Thunderbolt || f == Family::Thunderbolt3; }
// Firmware word (revision | sub-revision << 8) at or above revision.sub.
bool FirmwareFrom(USHORT firmware, ULONG revision, ULONG sub = 0);

// Register numbers the card gives behaviour to.
enum : ULONG {
  SIM_REG_MAGIC_VO = 0,
  SIM_REG_MAGIC_RN = 1,
  SIM_REG_DEVICE_ID = 2,
  SIM_REG_PCB = 3,
  SIM_REG_FIRMWARE = 4,
  SIM_REG_FIRMWARE_DATE = 5,
  SIM_REG_SERIAL = 8,
  SIM_REG_CONFIG_WORD = 9,
  SIM_REG_CONTROL = 64,
  SIM_REG_DMA_CONTROL = 65,
  SIM_REG_MISC_STATUS = 66,
  SIM_REG_DEVICE_STATUS = 67,
  SIM_REG_BUFFER_SIZE = 68,
  SIM_REG_CODEC_ADDRESS = 70,
  SIM_REG_MISC_CONTROL = 71,
  SIM_REG_PORT_CONTROL = 72,
  SIM_REG_PORT_WRITE = 73,
  SIM_REG_PORT_REPORT = 74,
  SIM_REG_FRAME_STATUS = 75,  // also the expansion ports' status
  SIM_REG_TRIM = 76,
  SIM_REG_MIDI_OUT = 76,      // bridges
  SIM_REG_MIDI_IN = 77,
  SIM_REG_MIDI_CONTROL = 78,
  SIM_REG_MIDI_STATUS = 79,
  SIM_REG_DMA_STATUS = 80,
  SIM_REG_STREAM_CONTROL = 128,      // + slot
  SIM_REG_PCI_STREAM_STATUS = 144,   // + device (PCI cards)
  SIM_REG_PCIE_STREAM_STATUS = 160,  // + slot (PCIe generation)
  SIM_REG_DMA_BLOCK = 256,           // + 8 x slot: a device's DMA-engine registers
  SIM_REG_LINK_WINDOW = 768,         // 256 words of the converter link
  SIM_REG_CONVERTER_ID = 896,
  SIM_REG_CONVERTER_CHANNELS = 898,
};

constexpr ULONG kNoWindow = 0xFFFFFFFF;

struct CardConfig {
  USHORT model = vorn::models::kDigrae;  // raw device id: register 2 and the PCI device id
  USHORT firmware = 0xFFFF;     // register 4: revision | sub-revision << 8; 0xFFFF: the family's current
  USHORT pcb = 1;               // register 3
  USHORT firmwareDate = 0x1234; // register 5
  ULONG serial = 0;             // register 8 / FPGA user code; 0: a valid serial for the model
  ULONG configWord = 0x00001000;  // register 9 (adapter 0, 16 devices), on models that have it
  UCHAR converterId = 0;        // bridges: register 896 bits 8-15
  ULONG converterChannels = 0;  // bridges: register 898
  ULONG registerWindowSize = 0; // 0: the family's size
  ULONG memoryWindowSize = 0;   // window 1; 0: 0x40000 on the PCI cards, none on the PCIe generation;
                                // kNoWindow: none
  ULONG extraWindows = 0;       // further 4 KB windows after the card's own
  USHORT vendorId = 0x5652;
  USHORT bus = 1;
  USHORT device = 0;
  ULONG slot = 1;
};

// Hardware generation of the card's output mix lines (decided by model and firmware).
enum class LineKind { None, Four, Eleven, Sixteen };

// How the firmware answers a write of the configuration word (register 9).
enum class ConfigWriteBehaviour {
  Normal,     // busy for ConfigBusyReads reads of register 66, then idle with the word stored
  Error,      // busy once, then the error bit 13 until the next write; the word is not stored
  NeverBusy,  // never reports busy; the word is not stored
  StuckBusy,  // busy for ever
};

struct RegisterWrite {
  ULONG reg;
  ULONG value;
  ULONGLONG sequence = 0;  // machine-wide order of writes, across cards
};

enum class RegisterKind {
  Memory,       // reads return the last value written
  ReadOnly,     // writes are ignored
  WriteOnly,    // reads return 0
  ClearOnRead,  // a read returns the value and clears it
};

struct SimWindow {
  ULONGLONG physical = 0;  // bus address of the BAR
  void* host = nullptr;    // the address a mapping hands out (attached in the register-window table)
  ULONG length = 0;
};

// A range of window-0 registers and the block that gives it behaviour.
struct RegisterClaim {
  ULONG first;
  ULONG count;
  std::string block;
};

class CardBus {
 public:
  explicit CardBus(const CardConfig& config = CardConfig{}, PhysicalMemory* hostMemory = nullptr);
  ~CardBus();
  CardBus(const CardBus&) = delete;
  CardBus& operator=(const CardBus&) = delete;

  const CardConfig& Config() const { return config_; }
  Family GetFamily() const { return family_; }

  // ---- PCI side ----
  USHORT VendorId() const { return config_.vendorId; }
  USHORT DeviceId() const { return config_.model; }
  USHORT Bus() const { return config_.bus; }
  USHORT Device() const { return config_.device; }
  ULONG Slot() const { return config_.slot; }
  // 32-bit read of the configuration space: offset 0 gives vendor id | device id << 16.
  ULONG PciConfigRead(ULONG offset) const;

  // ---- Windows ----
  size_t WindowCount() const { return windows_.size(); }
  const SimWindow& Window(size_t i) const { return windows_[i]->info; }
  // Host address of [physical, physical + length) inside one of the card's windows, else nullptr.
  void* MapWindow(ULONGLONG physical, size_t length) const;

  // ---- Registers of window 0 ----
  ULONG RegisterCount() const { return static_cast<ULONG>(regs_.size()); }
  // Backdoor: the stored value, without behaviour, not logged.
  ULONG Peek(ULONG reg) const;
  void Poke(ULONG reg, ULONG value);
  void SetRegisterKind(ULONG reg, RegisterKind kind);
  // Custom behaviour; replaces the kind's. Handlers run with the card locked.
  void SetReadHandler(ULONG reg, std::function<ULONG()> handler);
  void SetWriteHandler(ULONG reg, std::function<void(ULONG value)> handler);
  // Write-one-to-act: bits of 'mask' written as 1 call 'action' with those bits and are not stored.
  void SetActionBits(ULONG reg, ULONG mask, std::function<void(ULONG bits)> action);
  // Bus accesses as the accessor makes them (behaviour and log included).
  ULONG BusRead(ULONG reg);
  void BusWrite(ULONG reg, ULONG value);

  // ---- Blocks ----
  // A block claims [first, first + count) of window 0 (clipped to the window). A register claimed
  // twice is a fault in the card's make-up: std::logic_error.
  void Claim(ULONG first, ULONG count, const std::string& block);
  std::vector<RegisterClaim> Claims() const;
  // The block that claimed a register; empty when none did (plain storage or a base kind).
  std::string OwnerOf(ULONG reg) const;
  // The card's lock: register handlers and peers run with it held; blocks take it around their
  // own state. Recursive.
  std::recursive_mutex& Mutex() const { return mu_; }
  // The stored word of a register; for blocks, with the card locked.
  ULONG& Stored(ULONG reg) { return windows_[0]->words[reg]; }
  // Runs 'work' now when this thread is inside no bus access of any card, else when its outermost
  // access ends, with every card unlocked (the interrupt line is raised there for bits a block
  // latched during the access).
  static void AfterAccess(std::function<void()> work);

  // ---- Write log and read counts (window 0) ----
  std::vector<RegisterWrite> WriteLog() const;
  void ClearLog();
  std::vector<ULONG> WritesTo(ULONG reg) const;
  ULONG ReadCount(ULONG reg) const;

  // ---- Memory window (window 1 of the PCI cards) ----
  ULONG PeekMemory(ULONG word) const;
  // Fault: bit 'bit' of memory word 'word' always reads 'value'.
  // Refused (false) for a word beyond the card's on-board memory, or a card without one.
  bool SetStuckMemoryBit(ULONG word, ULONG bit, bool value);
  // 32-bit words of on-board memory (window 1); 0 when the card has none.
  size_t MemoryWords() const { return memoryWords_; }

  // ---- Identity and presence ----
  void SetWrongIdentity(bool wrong);  // registers 0 and 1 lose their magic
  void SetGone(bool gone);            // reads 0xFFFFFFFF, writes are lost (card removed)
  bool IsGone() const;

  // ---- Host memory ----
  PhysicalMemory& HostMemory() { return *hostMemory_; }

 private:
  struct WindowStore {
    SimWindow info;
    ULONG* words = nullptr;
    CardBus* card = nullptr;
    size_t index = 0;
  };
  struct Register {
    RegisterKind kind = RegisterKind::Memory;
    std::function<ULONG()> read;
    std::function<void(ULONG)> write;
    ULONG actMask = 0;
    std::function<void(ULONG)> act;
    ULONG reads = 0;
  };

  static ULONG ReadThunk(void* context, size_t offset);
  static void WriteThunk(void* context, size_t offset, ULONG value);
  ULONG WindowRead(size_t window, size_t offset);
  void WindowWrite(size_t window, size_t offset, ULONG value);
  void AccessEnded();
  ULONG RegisterRead(ULONG reg);
  void RegisterWriteLocked(ULONG reg, ULONG value);
  void AddWindow(ULONG length);
  void InstallIdentity();

  CardConfig config_;
  Family family_;
  PhysicalMemory* hostMemory_;
  mutable std::recursive_mutex mu_;
  std::vector<std::unique_ptr<WindowStore>> windows_;
  std::vector<Register> regs_;
  std::vector<RegisterClaim> claims_;
  std::vector<RegisterWrite> log_;
  bool wrongIdentity_ = false;
  bool gone_ = false;
  size_t memoryWords_ = 0;
  bool stuck_ = false;
  ULONG stuckWord_ = 0;
  ULONG stuckMask_ = 0;
  bool stuckValue_ = false;
};

}  // namespace vorn::sim
