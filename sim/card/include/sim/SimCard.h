// A simulated card at register level, put together from its bus side (CardBus) and blocks that
// each claim a register range and give it behaviour:
//
//   SimInterrupts      64, 66, 67       interrupt enables, misc and device status, the line
//   SimConfigWord      9                the configuration word and its firmware handshake
//   SimClock           32-63, 69-71 ... frequency counters, clock, converter chips, trims, PCIe I/O
//   SimExpansionPorts  72-75            expansion-port modules; frame edge (register 75 bit 22)
//   SimMidiPort        76-79            the bridges' hardware MIDI, with a byte peer
//   SimTimecode        192-207, 224-227 the LTC reader and generator (0x20-0x22)
//   SimDmaEngine       65, 68, 80, 256+ the DMA engine (status register 80 on the PCIe generation)
//   SimBufferLists     65, 68, 128+     buffer lists of the models without the engine
//   SimLinkWindow      768-1023         the converter link window, with a converter behind it
//   SimMeters          384+ .. 1695     output-line peaks and overloads, record and play meters
//   SimAesIO           71, 512-575, 640-703  AES pairs of the PCI digital cards
//   SimJtag            (64, 66)         the PCI cards' JTAG chain, through the interrupt block
//
// A block stands on the bus (never on the card or the driver); the card's own calls below reach
// the blocks for the tests and tools that drive a whole card. sim/README.md describes each
// behaviour: it is the contract the HAL is tested against.
#pragma once

#include <platform/wintypes.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/CardBus.h"

namespace vorn::sim {

class SimAesIO;
class SimBufferLists;
class SimClock;
class SimConfigWord;
class SimDmaEngine;
class SimExpansionPorts;
class SimInterrupts;
class SimJtag;
class SimLinkWindow;
class SimMeters;
class SimMidiPort;
class SimTimecode;

class SimCard : public CardBus {
 public:
  explicit SimCard(const CardConfig& config = CardConfig{}, PhysicalMemory* hostMemory = nullptr);
  ~SimCard();
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  SimInterrupts& Interrupts() { return *interrupts_; }
  SimConfigWord& ConfigWordBlock() { return *configWord_; }
  SimClock& Clock() { return *clock_; }
  const SimClock& Clock() const { return *clock_; }
  SimExpansionPorts& ExpansionPorts() { return *ports_; }
  // Null on cards without the bridges' hardware MIDI or without a link window.
  SimMidiPort* MidiPort() { return midi_.get(); }
  SimTimecode* Timecode() { return timecode_.get(); }  // 0x20-0x22
  SimLinkWindow* LinkWindow() { return link_.get(); }
  SimDmaEngine& DmaEngine() { return *engine_; }
  // Null on the DMA-engine models.
  SimBufferLists* BufferLists() { return lists_.get(); }
  SimMeters& Meters() { return *meters_; }
  SimAesIO* Aes() { return aes_.get(); }   // PCI digital family (0x24, 0x25)
  SimJtag* Jtag() { return jtag_.get(); }  // PCI cards

  // ---- Configuration word (SimConfigWord) ----
  void SetConfigWriteBehaviour(ConfigWriteBehaviour behaviour);
  void SetConfigBusyReads(ULONG reads);
  void SetConfigReadBeforeWrite(bool on);  // register 66 bit 14
  bool HasConfigWord() const;
  ULONG ConfigWord() const;  // the word the firmware holds
  UCHAR CodecRegister(ULONG address) const;  // last value the converter chips took (PCI analog)

  // ---- Mixer meters (SimMeters) ----
  LineKind GetLineKind() const;
  // Signal levels the card measures (20-bit peaks). Output lines are named by hardware line
  // number (on the sixteen-register kind of the 0x2714 bridge, lines 8-15 are hardware 16-23).
  void SetLinePeak(ULONG hwLine, ULONG peak);
  void RaiseLineOverload(ULONG hwLine);
  void SetRecordPeak(ULONG channel, ULONG peak);
  void SetPlayMeter(ULONG index, ULONG value);
  ULONG LinePeak(ULONG hwLine) const;
  bool LineOverload(ULONG hwLine) const;
  ULONG RecordPeak(ULONG channel) const;

  // ---- Interrupt line, level-triggered (SimInterrupts) ----
  void ConnectInterrupt(std::function<void()> isr);
  void DisconnectInterrupt();
  bool IsInterruptConnected() const;
  // Latches status bits into registers 66 (misc) and 67 (device) and raises the line.
  void RaiseInterrupt(ULONG miscBits, ULONG deviceBits);
  // As RaiseInterrupt, with 'lateMisc' arriving while register 66 is read: that read shows
  // bit 6 (read again) and the next one shows 'lateMisc'.
  void RaiseSplitInterrupt(ULONG miscBits, ULONG lateMisc, ULONG deviceBits);
  // The line is asserted while register 64 bits 0-2 enable it and a status bit is pending.
  bool IsInterruptAsserted() const;
  ULONG InterruptCalls() const;   // calls of the connected routine
  ULONG InterruptStorms() const;  // raises after which the line stayed asserted (never acknowledged)

  // ---- Frame edge: register 75 bit 22, high for the first half of each frame period ----
  void SetFramePeriod(ULONGLONG nanoseconds);  // 0: the bit stays low (no clock)

  // ---- Buffer lists (SimBufferLists; models without the DMA engine) ----
  // Physical address of the descriptor page given through register 65; 0 before.
  ULONGLONG HostPagePhysical() const;
  // Words the card takes from descriptor 0 at once when a play list is prefetched.
  void SetPrefetchWords(ULONG words);
  // Runs the list of a slot for 'words' 32-bit words: record lists write the card's running word
  // count into the buffers, play lists read them (PlayedWords). Returns the words moved.
  ULONG RunBufferList(ULONG slot, ULONG words);
  ULONG CurrentEntry(ULONG slot) const;
  // The stream of a slot lost data: PCI cards set status bit 16 and raise the device bit; the
  // PCIe generation counts it in status bits 22-31.
  void SignalOverrun(ULONG slot);
  std::vector<ULONG> PlayedWords(ULONG slot) const;

  // ---- DMA engine (SimDmaEngine) ----
  bool HasDmaEngine() const;
  bool HasDmaEngine2() const;
  void SetEngineReady(bool ready);     // register 80 (and every device's register 1) ready bit
  void SetPcieLatency(ULONG latency);  // register 80 bits 22-31 (second layout) or 18-31
  void SetEnginePosition(ULONG dwords);
  ULONG EnginePosition() const;
  // The global engine moves on by 'dwords' when it runs (register 65 command), wrapping at its
  // buffer size; passing its middle raises misc bit 17, wrapping to its start misc bit 16.
  void AdvanceEngine(ULONG dwords);
  void SetDevicePosition(ULONG slot, ULONG dwords);
  ULONG DevicePosition(ULONG slot) const;
  // A device's own engine (per-device mode, enabled) moves on likewise; the end of each half of
  // its buffer raises its device bit (1 << slot).
  void AdvanceDevice(ULONG slot, ULONG dwords);

  // ---- Streams in time ----
  // Moves every started stream on by 'frames' frames of the card's clock (play streams first):
  // buffer lists and per-device engines by the bytes of their format, the global engine one
  // word per frame.
  void RunStreams(ULONGLONG frames);
  // Runs the streams for the machine-clock time since the last call, at the rate of the card's
  // clock register (48000 Hz while it is unknown). The first call only starts the count.
  void PumpStreams();
  // A record stream hears the play stream of the same index (DMA engine; buffer lists of the
  // PCIe generation).
  void SetLoopback(bool on);

 private:
  std::mutex pumpMu_;
  ULONGLONG lastPump_ = 0;
  bool pumpStarted_ = false;
  ULONGLONG frameCarry_ = 0;   // rate x nanoseconds not yet a whole frame
  ULONG byteCarry_[32] = {};   // bytes of each stream not yet a whole word
  std::unique_ptr<SimInterrupts> interrupts_;
  std::unique_ptr<SimConfigWord> configWord_;
  std::unique_ptr<SimExpansionPorts> ports_;
  std::unique_ptr<SimMidiPort> midi_;
  std::unique_ptr<SimTimecode> timecode_;
  std::unique_ptr<SimDmaEngine> engine_;
  std::unique_ptr<SimBufferLists> lists_;
  std::unique_ptr<SimLinkWindow> link_;
  std::unique_ptr<SimMeters> meters_;
  std::unique_ptr<SimClock> clock_;
  std::unique_ptr<SimAesIO> aes_;
  std::unique_ptr<SimJtag> jtag_;
};

}  // namespace vorn::sim
