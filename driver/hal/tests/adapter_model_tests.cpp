// Identification and model features of every family: device id, flags, reference clock, device
// counts and the sub-objects present.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using haltest::Card;
using haltest::Fw;
using haltest::Rig;

namespace {

// The bit position ties three lists together: bit n here is element n of the array in Flags and of
// kFlagNames. A new feature therefore goes at the end of all three, or at the same place in each.
// The underlying type is 64 bits wide because SecondHpf and MultiConv sit at bits 32 and 33.
enum : uint64_t {
  PciAnalog = 1ull << 0, PciDigital = 1ull << 1, PcieGen = 1ull << 2, PcieDigital = 1ull << 3,
  Tb = 1ull << 4, Tb3 = 1ull << 5, PcieAnalog = 1ull << 6, NonPcm = 1ull << 7, AesIO = 1ull << 8,
  PcieIO = 1ull << 9, ConvLink = 1ull << 10, DualStart = 1ull << 11, AltClock = 1ull << 12,
  LowRates = 1ull << 13, Asio = 1ull << 14, Vlink = 1ull << 15, VlinkCtl = 1ull << 16,
  SyncEdge = 1ull << 17, Timecode = 1ull << 18, Multi = 1ull << 19, Cadenzo = 1ull << 20,
  WideWire = 1ull << 21, Out4 = 1ull << 22, Out11 = 1ull << 23, Out16 = 1ull << 24, Mrm = 1ull << 25,
  Aes50 = 1ull << 26, ConfigWord = 1ull << 27, Dma = 1ull << 28, Dma2 = 1ull << 29, Meters = 1ull << 30,
  FollowClock = 1ull << 31, SecondHpf = 1ull << 32, MultiConv = 1ull << 33,
};

// Indexed by bit number, so the order must match the enum: index 13 is "LowRates" because LowRates
// is 1ull << 13.
const char* const kFlagNames[] = {
    "PciAnalog", "PciDigital", "PcieGen", "PcieDigital", "Tb", "Tb3", "PcieAnalog", "NonPcm", "AesIO",
    "PcieIO", "ConvLink", "DualStart", "AltClock", "LowRates", "Asio", "Vlink", "VlinkCtl", "SyncEdge",
    "Timecode", "Multi", "Cadenzo", "WideWire", "Out4", "Out11", "Out16", "Mrm", "Aes50", "ConfigWord",
    "Dma", "Dma2", "Meters", "FollowClock", "SecondHpf", "MultiConv"};

// Asks the adapter for each feature and packs the answers into one mask, which lets a table row
// state the complete feature set as a single value. The rows compare the whole mask, so a feature
// that is unexpectedly present fails just like a missing one.
uint64_t Flags(const CHalAdapter& a) {
  // Position in the array decides the bit, so the calls must stay in enum order. Two swapped calls
  // would still compile and would report one feature under the other's name.
  const bool f[] = {a.IsPciAnalogFamily(), a.IsPciDigitalFamily(), a.IsPcieGeneration(), a.IsPcieDigitalFamily(),
                    a.IsThunderbolt(), a.IsThunderbolt3(), a.IsPcieAnalogFamily(), a.HasNonPcmRouting(),
                    a.HasAesIO(), a.HasPcieIO(), a.HasConverterLink(), a.HasDualStartBits(), a.HasAltClockTable(),
                    a.HasLowRates(), a.HasAsioFirmware(), a.HasVlink(), a.HasVlinkControl(), a.HasSyncEdge(),
                    a.HasTimecode(), a.HasMultichannel(), a.HasCadenzo(), a.HasWideWireOut(), a.HasOutputLine4(),
                    a.HasOutputLine11(), a.HasOutputLine16(), a.HasMrm(), a.IsAes50Model(), a.HasConfigWord(),
                    a.HasDmaEngine(), a.HasDmaEngine2(), a.HasMeterRegisters(), a.FollowsConverterClock(),
                    a.HasSecondAdHpf(), a.HasMultichannelConverter()};
  uint64_t m = 0;
  // sizeof(f) serves as the element count because a bool takes one byte.
  for (size_t i = 0; i < sizeof(f); ++i) {
    // The 1ull matters: shifting a plain int by 32 or 33 for the last two features would be
    // undefined.
    if (f[i]) m |= 1ull << i;
  }
  return m;
}

// Turns a mask into a list in bit order, so that a failed comparison prints feature names instead
// of two large numbers. PciAnalog | NonPcm becomes "PciAnalog NonPcm " with a trailing space on
// both sides of the comparison. Bits past the end of kFlagNames are dropped, so a flag without a
// name would not be compared at all.
std::string Names(uint64_t m) {
  std::string s;
  for (size_t i = 0; i < sizeof(kFlagNames) / sizeof(kFlagNames[0]); ++i) {
    if (m & (1ull << i)) s += std::string(kFlagNames[i]) + " ";
  }
  return s;
}

// Does two jobs: as the requested word it keeps whatever Card() configured, and as the expected
// word it skips the check. A row can therefore neither request nor expect this value itself.
constexpr ULONG kNoWord = 0xFFFFFFFF;

// The rows fill this by position, so a field added in the middle shifts the values after it.
// Inputs come first, expected results after them.
struct ModelCase {
  const char* name;
  // The id the simulated card carries, which need not be the one the adapter reports: raw 0x2A is
  // expected as 0x30, and a bridge also gains a converter byte.
  USHORT raw;
  USHORT firmware;
  USHORT pcb;
  // On the bridges this becomes the high byte of the device id: raw 0x14 with converter 0x26 gives
  // 0x2614, and with 0, meaning no converter, it stays 0x0014.
  UCHAR converter;
  // A raw register value, not a count. The count the adapter derives is expected in
  // converterChannelCount: 0x0503 goes with 32 and 0x0100 with 16.
  ULONG converterChannels;  // register 898
  // In these rows the word's low half, divided by 256, gives the number of wave devices asked for:
  // 0x0800 is 8, 0x1800 is 24 and 0x2000 is 32. Open may settle on another number and write the
  // word back, which is why the word is expected again after open.
  ULONG configWord;         // the card's word (requested configuration)
  ULONG testMode;
  // expected
  USHORT deviceId;
  // The exact set: a bit left out here is an assertion that the adapter does not report the
  // feature.
  uint64_t flags;
  ULONG referenceClock;
  // Half of the wave devices record and half play, so waves is the sum of the other two in each
  // row.
  ULONG waves, records, plays;
  ULONG converterChannelCount;
  // Differs from configWord where open adjusted the request. Dezu2 asks for 0x2000 and ends at
  // 0x0800 with 8 devices, while in test mode the word stays at 0x2000 although the count is still
  // 8.
  ULONG wordAfterOpen;  // the card's word after open; kNoWord: not checked
};

const uint64_t kPcieDigitalBase = PcieGen | PcieDigital | PcieIO | ConvLink | DualStart | LowRates | Asio | Vlink |
                                  VlinkCtl | SyncEdge | Multi | Cadenzo | WideWire;
// Common to the KC-TB and KC-TB3 rows. Out16 is left out because the KC-TB3 rows do not have it,
// and ConvLink because KC-TB 4.2 and 4.3 come without it.
const uint64_t kBridgeBase = PcieGen | PcieIO | DualStart | LowRates | Asio | SyncEdge | Multi | Cadenzo | ConfigWord;

// Besides the feature sets, the rows cover how open corrects the requested device count, which can
// go either way. A KC-TB with Kest asks for 32 (0x2000) and gets 16 (0x1000), while a KC-TB3 with
// Kest asks for 8 (0x0800) and is raised to 16. Digrae 12.11 keeps its count of 8 but loses the
// low bit of 0x0801.
const ModelCase kModels[] = {
    {"Pentra-A current", 0x20, Fw(40), 2, 0, 0, kNoWord, 0, 0x20,
     PciAnalog | NonPcm | DualStart | AltClock | LowRates | Asio | Vlink | VlinkCtl | SyncEdge | Timecode | Multi |
         Out4 | Mrm,
     32000000, 16, 8, 8, 0, kNoWord},
    {"Pentra-A early", 0x20, Fw(15), 0, 0, 0, kNoWord, 0, 0x20, PciAnalog | NonPcm | Vlink | Timecode | Out4,
     32000000, 16, 8, 8, 0, kNoWord},
    {"Pentra-B rev 2", 0x21, Fw(2), 1, 0, 0, kNoWord, 0, 0x21,
     PciAnalog | NonPcm | DualStart | AltClock | LowRates | Vlink | Timecode | Out4, 32000000, 16, 8, 8, 0, kNoWord},
    {"Pentra-C current", 0x22, Fw(40), 0, 0, 0, kNoWord, 0, 0x22,
     PciAnalog | NonPcm | DualStart | AltClock | LowRates | Asio | Vlink | VlinkCtl | SyncEdge | Timecode | Multi |
         Out4 | Mrm,
     32000000, 16, 8, 8, 0, kNoWord},
    {"Corla rev 1", 0x23, Fw(1), 0, 0, 0, kNoWord, 0, 0x23,
     PciAnalog | NonPcm | DualStart | AltClock | LowRates | Vlink | Out4, 32000000, 16, 8, 8, 0, kNoWord},
    {"Digra current", 0x24, Fw(24), 2, 0, 0, kNoWord, 0, 0x24,
     PciDigital | AesIO | ConvLink | DualStart | LowRates | Asio | Vlink | VlinkCtl | SyncEdge | Multi | Cadenzo |
         WideWire | Out11 | Mrm,
     40000000, 16, 8, 8, 0, kNoWord},
    {"Digra-SRC rev 18", 0x25, Fw(18), 1, 0, 0, kNoWord, 0, 0x25,
     PciDigital | AesIO | DualStart | LowRates | Asio | Vlink | VlinkCtl | SyncEdge | Cadenzo | WideWire | Out4,
     40000000, 16, 8, 8, 0, kNoWord},
    {"Digrae rev 7", 0x28, Fw(7), 1, 0, 0, kNoWord, 0, 0x28, kPcieDigitalBase | Out11, 50000000, 16, 8, 8, 0,
     kNoWord},
    {"Digrae 12.10", 0x28, Fw(12, 10), 1, 0, 0, kNoWord, 0, 0x28, kPcieDigitalBase | Out16, 50000000, 16, 8, 8, 0,
     kNoWord},
    {"Digrae 12.11", 0x28, Fw(12, 11), 1, 0, 0, 0x00000801, 0, 0x28, kPcieDigitalBase | Out16 | ConfigWord,
     50000000, 8, 4, 4, 0, 0x00000800},
    {"Digrae-SRC 12.12", 0x29, Fw(12, 12), 1, 0, 0, 0x00001000, 0, 0x29,
     kPcieDigitalBase | Out16 | ConfigWord | Dma, 50000000, 16, 8, 8, 0, 0x00001000},
    {"Digrae 13.2", 0x28, Fw(13, 2), 1, 0, 0, 0x00001800, 0, 0x28,
     kPcieDigitalBase | Out16 | ConfigWord | Dma | Meters, 50000000, 24, 12, 12, 0, 0x00001800},
    {"Rovide-50", 0x30, Fw(14), 1, 0, 0, 0x00002000, 0, 0x30,
     kPcieDigitalBase | Out16 | ConfigWord | Dma | Dma2 | Meters | Aes50, 50000000, 32, 16, 16, 0, 0x00002000},
    {"raw 0x2A is a Rovide-50", 0x2A, Fw(14), 1, 0, 0, 0x00000200, 0, 0x30,
     kPcieDigitalBase | Out16 | ConfigWord | Dma | Dma2 | Meters | Aes50, 50000000, 2, 1, 1, 0, 0x00000200},
    {"KC-TB 4.2 with Vestra 16", 0x14, Fw(4, 2), 1, 0x26, 0, 0x00000400, 0, 0x2614, kBridgeBase | Tb | Out16,
     40000000, 4, 2, 2, 0, 0x00000400},
    {"KC-TB 6.4 with Vestra(n) 64 channels", 0x14, Fw(6, 4), 1, 0x60, 0x0503, 0x00001000, 0, 0x6014,
     kBridgeBase | Tb | Out16 | ConvLink | Dma | Dma2 | Meters | FollowClock | MultiConv, 40000000, 32, 16, 16, 32,
     0x00002000},
    {"KC-TB with Vestra(n) in fixed mode", 0x14, Fw(6, 4), 1, 0x60, 0x0100, 0x00100800, 0, 0x6014,
     kBridgeBase | Tb | Out16 | ConvLink | Dma | Dma2 | Meters | FollowClock | MultiConv, 40000000, 8, 4, 4, 16,
     0x00100800},
    {"KC-TB with Kest", 0x14, Fw(5, 6), 1, 0x31, 0, 0x00002000, 0, 0x3114,
     kBridgeBase | Tb | Out16 | ConvLink | Dma | Meters, 40000000, 16, 8, 8, 0, 0x00001000},
    {"KC-TB without converter", 0x14, Fw(4, 3), 1, 0, 0, 0x00001000, 0, 0x0014, kBridgeBase | Tb | Out16 | Dma,
     40000000, 16, 8, 8, 0, 0x00001000},
    {"KC-TB3 with Vestra 8", 0x16, Fw(1), 1, 0x27, 0, 0x00000800, 0, 0x2716,
     kBridgeBase | Tb3 | ConvLink | Dma | Dma2 | FollowClock, 40000000, 8, 4, 4, 0, 0x00000800},
    {"KC-TB3 with Kest", 0x16, Fw(1), 1, 0x31, 0, 0x00000800, 0, 0x3116,
     kBridgeBase | Tb3 | ConvLink | Dma | Dma2 | FollowClock, 40000000, 16, 8, 8, 0, 0x00001000},
    {"Dezu4 PCB 2", 0x33, Fw(2), 2, 0, 0, 0x00002000, 0, 0x33,
     PcieGen | PcieAnalog | PcieIO | DualStart | LowRates | Asio | SyncEdge | Multi | Cadenzo | Out16 | ConfigWord |
         Dma | Dma2 | Meters | SecondHpf,
     40000000, 16, 8, 8, 0, 0x00001000},
    {"Dezu2 asking for 32", 0x34, Fw(1), 1, 0, 0, 0x00002000, 0, 0x34,
     PcieGen | PcieAnalog | PcieIO | DualStart | LowRates | Asio | SyncEdge | Multi | Cadenzo | Out16 | ConfigWord |
         Dma | Meters,
     40000000, 8, 4, 4, 0, 0x00000800},
    {"Dezu2 in test mode", 0x34, Fw(1), 1, 0, 0, 0x00002000, 1, 0x34,
     PcieGen | PcieAnalog | PcieIO | DualStart | LowRates | Asio | SyncEdge | Multi | Cadenzo | Out16 | ConfigWord |
         Dma | Meters,
     40000000, 8, 4, 4, 0, 0x00002000},
};

}  // namespace

// Opens a new simulated card for each row, compares what the adapter reports with the row, and
// closes it again. The row's name is attached to failures through the trace, since the line
// numbers are the same for all rows.
TEST(AdapterModels, EveryFamilyIdentifiesWithItsFeatures) {
  for (const ModelCase& m : kModels) {
    SCOPED_TRACE(m.name);
    vorn::sim::CardConfig config = Card(m.raw, m.firmware, m.pcb);
    config.converterId = m.converter;
    config.converterChannels = m.converterChannels;
    // Must happen before the rig is built, because open reads the request from the card and may
    // rewrite it.
    if (m.configWord != kNoWord) config.configWord = m.configWord;
    Rig rig(config, 0, m.testMode);
    // An assertion rather than an expectation: the checks below make no sense on an adapter that
    // did not open. It ends the whole test, so later rows are not run after such a failure.
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    CHalAdapter& a = rig.adapter;

    EXPECT_EQ(m.deviceId, a.GetDeviceId());
    EXPECT_EQ(Names(m.flags), Names(Flags(a)));
    EXPECT_EQ(m.referenceClock, a.GetReferenceClock());
    EXPECT_EQ(m.waves, a.GetNumWaveDevices());
    EXPECT_EQ(m.records, a.GetNumRecordDevices());
    EXPECT_EQ(m.plays, a.GetNumPlayDevices());
    EXPECT_EQ(m.converterChannelCount, a.GetConverterChannels());
    EXPECT_EQ(m.firmware, a.GetFirmwareRevision());
    EXPECT_EQ(m.pcb, a.GetPcbRevision());
    if (m.wordAfterOpen != kNoWord) {
      // Read from the card itself, which shows that the corrected count was written to the
      // hardware and not just kept in the adapter.
      EXPECT_EQ(m.wordAfterOpen, rig.card.ConfigWord());
    }

    // Sub-objects follow their flags; mixer and sample clock are always there.
    EXPECT_NE(nullptr, a.GetMixer());
    EXPECT_NE(nullptr, a.GetSampleClock());
    // Comparing two booleans checks both directions: the object exists when the flag is set and is
    // null when it is not.
    EXPECT_EQ((m.flags & PcieIO) != 0, a.GetPcieIO() != nullptr);
    EXPECT_EQ((m.flags & AesIO) != 0, a.GetAesIO() != nullptr);
    EXPECT_EQ((m.flags & ConvLink) != 0, a.GetConverterLink() != nullptr);
    EXPECT_EQ((m.flags & Vlink) != 0, a.GetVlink() != nullptr);
    // One flag governs both timecode directions, so input and output exist together or not at all.
    EXPECT_EQ((m.flags & Timecode) != 0, a.GetTimecodeIn() != nullptr);
    EXPECT_EQ((m.flags & Timecode) != 0, a.GetTimecodeOut() != nullptr);
    // One wave-device set is in use: buffer lists or the DMA engine.
    const bool dma = (m.flags & Dma) != 0;
    EXPECT_EQ(!dma, a.GetWaveDevice(0) != nullptr);
    EXPECT_EQ(dma, a.GetWaveDmaDevice(0) != nullptr);
    EXPECT_EQ(!dma, a.GetHostPage() != nullptr);
    // The one outstanding allocation of a buffer-list card is its host page; a card with the DMA
    // engine needs none.
    EXPECT_EQ(dma ? 0u : 1u, static_cast<ULONG>(rig.services.Outstanding()));

    EXPECT_EQ(HAL_SUCCESS, a.Close(false));
    // A final close must hand the host page back.
    EXPECT_EQ(0u, rig.services.Outstanding());
  }
}

namespace {

// One feature on each side of the firmware or PCB boundary of its rule: "from r.s" takes the
// sub-revision into account, "rev >= r" does not, PCB rules are a range.
struct BoundaryCase {
  const char* name;
  // The id as HalDecideFeatures takes it, including the converter byte where the rule depends on
  // it: following the converter clock is tested with 0x2614, not with 0x14.
  USHORT id;
  USHORT firmware;
  USHORT pcb;
  // A pointer to member lets one table test different features with the same loop; it can name
  // only bool members of HalFeatures.
  bool HalFeatures::*feature;
  bool expected;
};

// Neighbouring rows mostly sit directly below and at a limit. KC-TB 5.0 is there beside 4.5 and
// 4.6 because a rule looking at the sub-revision alone would refuse it: 0 is less than 6. Likewise
// Pentra-B 1.63 must stay below 2.0 despite its high sub-revision. Dezu4 needs three PCB rows, as
// its filter rule ends on both sides of PCB 2.
const BoundaryCase kBoundaries[] = {
    {"KC-TB 4.5 has no converter link", 0x14, Fw(4, 5), 1, &HalFeatures::hasConverterLink, false},
    {"KC-TB 4.6 has the converter link", 0x14, Fw(4, 6), 1, &HalFeatures::hasConverterLink, true},
    {"KC-TB 5.0 has the converter link", 0x14, Fw(5, 0), 1, &HalFeatures::hasConverterLink, true},
    {"KC-TB 6.3 does not follow the converter", 0x2614, Fw(6, 3), 1, &HalFeatures::followConverterClock, false},
    {"KC-TB 6.4 follows the converter", 0x2614, Fw(6, 4), 1, &HalFeatures::followConverterClock, true},
    {"Digrae 13.1 has no meter registers", 0x28, Fw(13, 1), 1, &HalFeatures::hasMeterRegisters, false},
    {"Digrae 13.2 has meter registers", 0x28, Fw(13, 2), 1, &HalFeatures::hasMeterRegisters, true},
    {"Digrae 12.11 has no DMA engine", 0x28, Fw(12, 11), 1, &HalFeatures::hasDmaEngine, false},
    {"Digrae 12.12 has the DMA engine", 0x28, Fw(12, 12), 1, &HalFeatures::hasDmaEngine, true},
    {"Pentra-B 1.63 has one start bit", 0x21, Fw(1, 63), 0, &HalFeatures::dualStartBits, false},
    {"Pentra-B 2.0 has two start bits", 0x21, Fw(2, 0), 0, &HalFeatures::dualStartBits, true},
    {"Pentra-A PCB 1 has the usual clock table", 0x20, Fw(40), 1, &HalFeatures::altClockTable, false},
    {"Pentra-A PCB 2 has the other clock table", 0x20, Fw(40), 2, &HalFeatures::altClockTable, true},
    {"Digra rev 19 PCB 1 has no converter link", 0x24, Fw(19), 1, &HalFeatures::hasConverterLink, false},
    {"Digra rev 19 PCB 2 has the converter link", 0x24, Fw(19), 2, &HalFeatures::hasConverterLink, true},
    {"Dezu4 PCB 1 has one A/D high-pass filter", 0x33, Fw(2), 1, &HalFeatures::hasSecondAdHpf, false},
    {"Dezu4 PCB 2 has the second", 0x33, Fw(2), 2, &HalFeatures::hasSecondAdHpf, true},
    {"Dezu4 PCB 3 has one again", 0x33, Fw(2), 3, &HalFeatures::hasSecondAdHpf, false},
    {"Dezu2 rev 1 has the first engine layout", 0x34, Fw(1), 1, &HalFeatures::hasDmaEngine2, false},
    {"Dezu2 rev 2 has the second engine layout", 0x34, Fw(2), 1, &HalFeatures::hasDmaEngine2, true},
    {"KC-TB 4.2 without the engine has no second layout", 0x14, Fw(4, 2), 1, &HalFeatures::hasDmaEngine2, false},
    {"Digra rev 23 has the four-register lines", 0x24, Fw(23), 1, &HalFeatures::outputLine4, true},
    {"Digra rev 24 has the eleven-register lines", 0x24, Fw(24), 1, &HalFeatures::outputLine11, true},
    {"Digrae rev 8 has the sixteen-register lines", 0x28, Fw(8), 1, &HalFeatures::outputLine11, false},
    {"KC-TB3 has no mixer lines of the four kind", 0x16, Fw(1), 1, &HalFeatures::outputLine4, false},
};

}  // namespace

// Calls the decision function directly with plain numbers, so no card is simulated or opened and a
// failure points at the rule itself.
TEST(AdapterModels, FeatureRulesHoldAtTheirFirmwareAndPcbBoundaries) {
  for (const BoundaryCase& c : kBoundaries) {
    SCOPED_TRACE(c.name);
    // The .* operator picks the row's member out of the returned HalFeatures.
    EXPECT_EQ(c.expected, HalDecideFeatures(c.id, c.firmware, c.pcb).*c.feature);
  }
}
