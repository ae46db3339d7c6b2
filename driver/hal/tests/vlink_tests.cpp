// Expansion ports: the control register at open and close, module set-up per type (the words of
// register 73), the report drain, positions and time code, module writes with a lost link or a
// busy port, the LINE_VLINK controls, the VL-AES pair settings, MIDI time code from a VL-ADAT
// and the cue-point start, against simulated modules on a simulated card.
#include <gtest/gtest.h>

#include <vorn_ids.h>

#include <functional>
#include <memory>

#include "irq_support.h"
#include "sim/SimVlinkModule.h"

using haltest::Card;
using haltest::Drain;
using haltest::Fw;
using vorn::sim::CardConfig;
using vorn::sim::ExpansionModule;
using vorn::sim::SimVlinkModule;

namespace {

constexpr UCHAR kAdat = SimVlinkModule::kAdat;
constexpr UCHAR kAes = SimVlinkModule::kAes;
const CardConfig kPentraA = Card(0x20);

// A module that only holds the link up: the test sends the reports itself.
struct LinkOnly : ExpansionModule {
  void Written(ULONG, UCHAR) override {}
};

// The mixer's change reports of LINE_VLINK.
struct Changes {
  std::vector<USHORT> controls;
  static USHORT Fn(PVOID c, USHORT destination, USHORT source, USHORT control) {
    EXPECT_EQ(LINE_VLINK, destination);
    EXPECT_EQ(LINE_NO_SOURCE, source);
    static_cast<Changes*>(c)->controls.push_back(control);
    return HAL_SUCCESS;
  }
};

// An open card whose interrupt routine runs HandleInterrupt; Plug drains what the module's
// announcement queued, as the deferred pass would.
struct VlinkRig : haltest::IrqRig {
  explicit VlinkRig(const CardConfig& config = kPentraA) : IrqRig(config), vlink(*adapter.GetVlink()) {
    adapter.GetMixer()->RegisterCallbacks(&Changes::Fn, nullptr, nullptr, &changes);
  }
  SimVlinkModule* Plug(ULONG port, UCHAR type) {
    auto module = std::make_unique<SimVlinkModule>(type);
    SimVlinkModule* m = module.get();
    EXPECT_TRUE(card.ExpansionPorts().PlugOwned(port, std::move(module)));
    Drain(adapter);
    return m;
  }
  std::vector<ULONG> Words() const { return card.WritesTo(73); }
  ULONG Get(USHORT control) {
    ULONG v = 0xDEADBEEF;
    EXPECT_EQ(HAL_SUCCESS, vlink.GetControl(control, &v)) << control;
    return v;
  }
  CHalVlink& vlink;
  Changes changes;
};

UCHAR Reverse(UCHAR b) {
  UCHAR r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<UCHAR>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// Channel-status byte n of a pair's output, as the module holds it.
UCHAR ChannelStatus(const SimVlinkModule* m, ULONG pair, ULONG n) { return Reverse(m->Register(16 * (pair + 1) + 6 + n)); }

std::vector<ULONG> OnPort(ULONG port, std::vector<ULONG> words) {
  for (ULONG& w : words) w |= port << 15;
  return words;
}

}  // namespace

TEST(VlinkPorts, ControlRegisterAtOpenAndCloseOnlyWithThePortInterface) {
  haltest::OpenRig rig(kPentraA);
  EXPECT_EQ((std::vector<ULONG>{0x46, 0x1846, 0x1C46}), rig.card.WritesTo(72));
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
  EXPECT_EQ((std::vector<ULONG>{0x1846, 0x1846}), rig.card.WritesTo(72));

  // An early Pentra-A has the ports but not their registers: no writes, no reports taken.
  haltest::OpenRig early(Card(0x20, Fw(15)));
  LinkOnly link;
  ASSERT_TRUE(early.card.ExpansionPorts().Plug(0, &link));
  early.card.ExpansionPorts().Report(0, 0, kAdat);
  CHalVlink* vlink = early.adapter.GetVlink();
  ASSERT_NE(nullptr, vlink);
  EXPECT_EQ(HAL_SUCCESS, vlink->Service(true));
  EXPECT_EQ(255u, vlink->GetModuleType(0));
  EXPECT_FALSE(vlink->IsPortLinked(0));
  EXPECT_TRUE(early.card.WritesTo(72).empty());
  EXPECT_TRUE(early.card.WritesTo(73).empty());
  EXPECT_EQ(0u, early.card.ReadCount(74));
}

TEST(VlinkPorts, SetUpWordsPerModuleType) {
  // VL-ADAT at 48 kHz: mode, interval 12000 - 1 (a quarter second), reports on, clock source,
  // then the set-up mark. With time-code reports asked for first: 400 - 1 (120 a second).
  const std::vector<ULONG> adat = {0x000A, 0x0207, 0x03DF, 0x042E, 0x020F, 0x000A, 0x0180};
  const std::vector<ULONG> adatMtc = {0x000A, 0x0207, 0x038F, 0x0401, 0x020F, 0x000A, 0x0180};

  // VL-AES at 48 kHz, pair 0 (base 16): the pair block, SRC mode 3, the professional format
  // (register 2 first, then the changed channel-status bytes 0x85, 2, 0x2C and "VAES",
  // bit-reversed), the out flags (control bit 6), the stored SRC mode 0 back.
  const std::vector<ULONG> pair0 = {0x1001, 0x1130, 0x1280, 0x1340, 0x147F, 0x1508, 0x128A,
                                    0x1344, 0x0205, 0x16A1, 0x1740, 0x1834, 0x1C6A, 0x1D82,
                                    0x1EA2, 0x1FCA, 0x1001, 0x1001, 0x1289, 0x1341};
  auto aes = [&](ULONG clockWord) {
    std::vector<ULONG> w = {0x000A, 0x0205, 0x080F, 0x0924, 0x0A0D};
    for (ULONG pair = 0; pair < 4; ++pair) {
      for (ULONG word : pair0) w.push_back(word >= 0x1000 ? word + (pair << 12) : word);
    }
    w.push_back(0x0207);  // bit 1 once; the image keeps 5
    if (clockWord != 0) w.push_back(clockWord);
    w.push_back(0x0180);
    return w;
  };

  struct Case {
    const char* name;
    ULONG port;
    UCHAR type;
    std::function<void(CHalVlink&)> before;
    std::vector<ULONG> words;
  };
  const auto nothing = [](CHalVlink&) {};
  const Case cases[] = {
      {"VL-ADAT on port 0", 0, kAdat, nothing, adat},
      {"VL-ADAT on port 1", 1, kAdat, nothing, OnPort(1, adat)},
      {"VL-ADAT with MIDI time code asked for", 0, kAdat, [](CHalVlink& v) { EXPECT_EQ(HAL_NOT_AVAILABLE, v.EnableMtcPosition(0, true)); },
       adatMtc},
      {"VL-AES on port 0: clock source 0 needs dual internal", 0, kAes, nothing, aes(0)},
      {"VL-AES on port 1: clock source 1 (code 4 in bits 4-6)", 1, kAes, nothing, OnPort(1, aes(0x4A))},
      {"a converter module: the mark only", 0, 38, nothing, {0x0180}},
      {"an unknown module: nothing", 0, 9, nothing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VlinkRig rig;
    rig.vlink.SetSampleRate(48000);
    c.before(rig.vlink);
    rig.Plug(c.port, c.type);
    EXPECT_EQ(c.words, rig.Words());
    EXPECT_EQ(c.type, rig.vlink.GetModuleType(c.port));
    EXPECT_EQ(!c.words.empty(), rig.vlink.IsPortReady(c.port));
    EXPECT_EQ(255u, rig.vlink.GetModuleType(c.port ^ 1));
  }
}

TEST(VlinkPorts, ReportDrain) {
  struct Case {
    const char* name;
    std::function<void(CHalVlink&, CHalAdapter&)> arrange;  // after a VL-ADAT on port 0 is set up
    std::vector<ULONG> reports;
    HalStatus result;
    ULONG type;
    bool setUpAgain;
  };
  const auto none = [](CHalVlink&, CHalAdapter&) {};
  const auto mtc = [](CHalVlink& v, CHalAdapter&) { EXPECT_EQ(HAL_SUCCESS, v.EnableMtcPosition(0, true)); };
  const auto midi = [](CHalVlink&, CHalAdapter& a) { a.GetMidiInDevice(0)->SetRunning(); };
  const auto both = [&](CHalVlink& v, CHalAdapter& a) {
    mtc(v, a);
    midi(v, a);
  };
  const std::vector<ULONG> position = {0x0540, 0x0600, 0x0758, 0x0800};  // 5,760,000 + 64
  const Case cases[] = {
      {"the same type again: kept as it is", none, {0x0001}, HAL_SUCCESS, 1, false},
      {"restart (0x81): set up again", none, {0x0081}, HAL_SUCCESS, 1, true},
      {"another type: set up as that", none, {0x0002}, HAL_SUCCESS, 2, true},
      {"an unknown type: not ready", none, {0x0007}, HAL_SUCCESS, 7, false},
      {"register 0 value 0 is no announcement", none, {0x0000}, HAL_SUCCESS, 0, false},
      {"lock bits", none, {0x0402}, HAL_SUCCESS, 1, false},
      {"position without time-code reports", none, position, HAL_SUCCESS, 1, false},
      {"position with time-code reports: 25", mtc, position, HAL_VLINK_POSITION, 1, false},
      {"MIDI byte, input stopped: dropped", none, {0x0990}, HAL_SUCCESS, 1, false},
      {"MIDI byte, input running: 26", midi, {0x0990}, HAL_VLINK_MIDI, 1, false},
      {"MIDI byte then position: the later one decides", both, {0x0990, 0x0540, 0x0600, 0x0758, 0x0800},
       HAL_VLINK_POSITION, 1, false},
      {"position then MIDI byte", both, {0x0540, 0x0600, 0x0758, 0x0800, 0x09F8}, HAL_VLINK_MIDI, 1, false},
      {"a report of port 1 does not count for port 0", both, {0x8990}, HAL_SUCCESS, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    haltest::OpenRig rig(kPentraA);
    CHalVlink& vlink = *rig.adapter.GetVlink();
    LinkOnly link0, link1;
    rig.card.ExpansionPorts().Plug(0, &link0);
    rig.card.ExpansionPorts().Plug(1, &link1);
    rig.card.ExpansionPorts().Report(0, 0, kAdat);
    EXPECT_EQ(HAL_SUCCESS, vlink.Service(true));
    ASSERT_TRUE(vlink.IsPortReady(0));
    c.arrange(vlink, rig.adapter);
    rig.card.ClearLog();
    for (ULONG r : c.reports) rig.card.ExpansionPorts().Report(r >> 15, (r >> 8) & 0x7F, static_cast<UCHAR>(r));
    EXPECT_EQ(c.result, vlink.Service(true));
    EXPECT_EQ(c.type, vlink.GetModuleType(0));
    const std::vector<ULONG> words = rig.card.WritesTo(73);
    EXPECT_EQ(c.setUpAgain, !words.empty() && words.back() == 0x0180);
  }
}

TEST(VlinkPorts, ReportDrainKeepsToTheImagesAndTheReportsThere) {
  haltest::OpenRig rig(kPentraA);
  CHalVlink& vlink = *rig.adapter.GetVlink();
  LinkOnly link;
  rig.card.ExpansionPorts().Plug(0, &link);
  // Register 127 of port 0 lands in its own image, not in port 1's type.
  rig.card.ExpansionPorts().Report(0, 127, 0x55);
  vlink.Service(false);
  EXPECT_EQ(0x55, vlink.GetReportedImage(0, 127));
  EXPECT_EQ(255u, vlink.GetModuleType(1));

  // No report waiting: the register is not read, whatever the caller.
  const ULONG reads = rig.card.ReadCount(74);
  EXPECT_EQ(HAL_SUCCESS, vlink.Service(false));
  EXPECT_EQ(HAL_SUCCESS, vlink.Service(true));
  EXPECT_EQ(reads, rig.card.ReadCount(74));
  EXPECT_EQ(255u, vlink.GetModuleType(0));

  // A removed card reads all ones: the adapter is gone, no report is made up from it.
  rig.card.SetGone(true);
  EXPECT_EQ(HAL_SUCCESS, vlink.Service(false));
  EXPECT_TRUE(rig.adapter.IsGone());
  EXPECT_EQ(255u, vlink.GetModuleType(1));
}

TEST(VlinkPorts, TheInterruptRoutineOnlyQueuesTheDeferredPassDrains) {
  for (const CardConfig& config : {kPentraA, Card(0x28, Fw(12, 11))}) {  // misc bit 5; bit 0 on PCIe digital
    SCOPED_TRACE(config.model);
    VlinkRig rig(config);
    auto module = std::make_unique<SimVlinkModule>(kAdat);
    ASSERT_TRUE(rig.card.ExpansionPorts().PlugOwned(1, std::move(module)));
    EXPECT_EQ(std::vector<HalStatus>{HAL_SUCCESS}, rig.results);
    EXPECT_EQ(0u, rig.card.ReadCount(74));
    EXPECT_TRUE(rig.Words().empty());
    EXPECT_EQ(1u, rig.adapter.GetPendingInterrupts());
    EXPECT_EQ(255u, rig.vlink.GetModuleType(1));
    EXPECT_EQ(1, Drain(rig.adapter));
    EXPECT_EQ(1u, rig.vlink.GetModuleType(1));
    EXPECT_EQ(3u, rig.vlink.GetPcbRevision(1));
    EXPECT_EQ(7u, rig.vlink.GetFirmwareRevision(1));
    EXPECT_FALSE(rig.Words().empty());
  }
}

TEST(VlinkPorts, PositionAndTimecodeArithmetic) {
  VlinkRig rig;
  SimVlinkModule* m = rig.Plug(0, kAdat);
  ULONG position = 0xDEADBEEF;
  struct Case {
    ULONG rate, modulePosition, expected;
  };
  for (const Case& c : {Case{44100, 0, 0}, Case{44100, 100, 100}, Case{96000, 100, 200}, Case{192000, 100, 400}}) {
    rig.vlink.SetSampleRate(c.rate);
    m->SetPosition(c.modulePosition);  // reports at once while position reports are on
    Drain(rig.adapter);
    EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetPosition(0, &position));
    EXPECT_EQ(c.expected, position) << c.rate << " Hz, module at " << c.modulePosition;
    EXPECT_EQ(c.expected, rig.Get(CONTROL_VL1_ADAT_POSITION));
  }
  // Below the offset reads 0 too.
  rig.card.ExpansionPorts().Report(0, 7, 0);
  Drain(rig.adapter);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetPosition(0, &position));
  EXPECT_EQ(0u, position);

  rig.vlink.SetSampleRate(48000);
  m->SetPosition(48000 * 3661 + 24000);
  Drain(rig.adapter);
  ULONG tc = 0;
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetTimecode(0, &tc));
  EXPECT_EQ(0x0101010Fu, tc);  // 01:01:01, frame 15
  rig.vlink.SetSampleRate(0);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetTimecode(0, &tc));
  EXPECT_EQ(0u, tc);

  // Not a VL-ADAT, or the link down: no position.
  rig.vlink.SetSampleRate(48000);
  rig.card.ExpansionPorts().SetLinked(0, false);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetPosition(0, &position));
  EXPECT_EQ(0u, position);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetPosition(1, &position));
  EXPECT_EQ(0u, position);
}

TEST(VlinkPorts, ModuleWritesWaitForTheLinkAndTheBusyBit) {
  VlinkRig rig;
  // Not ready: skipped, and the setting only stored.
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.WriteModuleRegister(0, 3, 0x12, 0xFF));
  EXPECT_EQ(HAL_WRONG_MODULE, rig.vlink.SetAdatClockSource(0, 2));
  EXPECT_TRUE(rig.Words().empty());
  EXPECT_EQ(2u, rig.Get(CONTROL_VL1_ADAT_CLKSRC));

  SimVlinkModule* m = rig.Plug(0, kAdat);
  EXPECT_EQ(0x2Au, m->Register(0)) << "the stored clock source went out at set-up";
  rig.card.ClearLog();

  // The masked write keeps the other bits of what was written last.
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.WriteModuleRegister(0, 0, 0x30, 0x30));
  EXPECT_EQ(std::vector<ULONG>{0x003A}, rig.Words());

  // Busy for ever: given up, nothing written, the port stays set up.
  rig.card.ClearLog();
  rig.card.ExpansionPorts().SetWriteBusy(true);
  EXPECT_EQ(HAL_TIMEOUT, rig.vlink.WriteModuleRegister(0, 3, 0x12, 0xFF));
  EXPECT_TRUE(rig.Words().empty());
  EXPECT_TRUE(rig.vlink.IsPortReady(0));
  rig.card.ExpansionPorts().SetWriteBusy(false);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.WriteModuleRegister(0, 3, 0x12, 0xFF));
  EXPECT_EQ(std::vector<ULONG>{0x0312}, rig.Words());

  // The link is lost: 22, and the port falls back to no module; later writes are skipped.
  rig.card.ClearLog();
  rig.card.ExpansionPorts().SetLinked(0, false);
  EXPECT_EQ(HAL_TIMEOUT, rig.vlink.WriteModuleRegister(0, 3, 0x13, 0xFF));
  EXPECT_EQ(255u, rig.vlink.GetModuleType(0));
  EXPECT_FALSE(rig.vlink.IsPortReady(0));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.WriteModuleRegister(0, 3, 0x14, 0xFF));
  EXPECT_TRUE(rig.Words().empty());
  EXPECT_EQ(1000u, rig.card.ReadCount(75)) << "1000 link checks";

  // Link back, the module restarts: set up again with the settings.
  rig.card.ExpansionPorts().SetLinked(0, true);
  m->Restart();
  Drain(rig.adapter);
  EXPECT_EQ(1u, rig.vlink.GetModuleType(0));
  EXPECT_EQ(0x2Au, m->Register(0));

  // A removed card (all ones also in the link and busy bits) is marked gone, not waited on.
  rig.card.SetGone(true);
  EXPECT_EQ(HAL_ADAPTER_GONE, rig.vlink.WriteModuleRegister(0, 3, 0x15, 0xFF));
  EXPECT_TRUE(rig.adapter.IsGone());
}

TEST(VlinkPorts, LineVlinkControls) {
  VlinkRig rig;
  SimVlinkModule* m = rig.Plug(1, kAdat);
  // Port 1 answers on the twin ids (+37).
  EXPECT_EQ(1u, rig.Get(CONTROL_NUMCHANNELS));
  EXPECT_EQ(1u, rig.Get(CONTROL_VL2_DEVICEID));
  EXPECT_EQ(3u, rig.Get(CONTROL_VL2_PCBREV));
  EXPECT_EQ(7u, rig.Get(CONTROL_VL2_FIRMWAREREV));
  EXPECT_EQ(255u, rig.Get(CONTROL_VL1_DEVICEID));
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_DI3_RATE));
  ULONG v = 0;
  for (USHORT c : {USHORT(CONTROL_VL2_KCMODE), USHORT(CONTROL_VL2_DEVICEID), USHORT(CONTROL_VL1_DI1_RATE), USHORT(300)}) {
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.vlink.SetControl(c, 1)) << c;
  }
  EXPECT_EQ(HAL_NOT_SUPPORTED, rig.vlink.GetControl(CONTROL_VL2_KCMODE, &v));
  EXPECT_EQ(HAL_NOT_SUPPORTED, rig.vlink.GetControl(116, &v));
  EXPECT_EQ(HAL_NOT_SUPPORTED, rig.vlink.GetControl(191, &v));

  // Inputs unlocked until the module reports them.
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_ADAT_IN1_LOCK));
  m->SetUnlocked(2);
  Drain(rig.adapter);
  EXPECT_EQ(1u, rig.Get(CONTROL_VL2_ADAT_IN1_LOCK));
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_ADAT_IN2_LOCK));

  // Clock source: outside 0-3 refused but kept; on a port without a VL-ADAT 5.
  EXPECT_EQ(HAL_BAD_ARGUMENT, rig.vlink.SetControl(CONTROL_VL2_ADAT_CLKSRC, 5));
  EXPECT_EQ(5u, rig.Get(CONTROL_VL2_ADAT_CLKSRC));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL2_ADAT_CLKSRC, 3));
  EXPECT_EQ(0x30u, m->Register(0) & 0x30);
  EXPECT_EQ(HAL_WRONG_MODULE, rig.vlink.SetControl(CONTROL_VL1_ADAT_CLKSRC, 1));

  // Out select and the card-wide bits of register 72.
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL2_OUTSEL, 3));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_OUTSEL, 1));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetGpOut(1));
  EXPECT_EQ((std::vector<ULONG>{0x1CC6, 0x1CCE, 0x1CEE}), rig.card.WritesTo(72));
  EXPECT_EQ(3u, rig.Get(CONTROL_VL2_OUTSEL));

  // Cue point: stored, reported, the module's registers 5-8 = cue + 5,760,000, arming cleared.
  rig.changes.controls.clear();
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL2_ADAT_CUEPOINT, 1000));
  EXPECT_EQ(std::vector<USHORT>{CONTROL_VL2_ADAT_CUEPOINT}, rig.changes.controls);
  EXPECT_EQ(1000u, rig.Get(CONTROL_VL2_ADAT_CUEPOINT));
  const ULONG raw = 1000 + SimVlinkModule::kPositionOffset;
  for (ULONG b = 0; b < 4; ++b) EXPECT_EQ(UCHAR(raw >> (8 * b)), m->Register(5 + b));
  EXPECT_EQ(0u, m->Register(2) & 0x20);
  // The enable is the adapter's, one for both ports.
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_ADAT_CUEPOINT_ENABLE, 1));
  EXPECT_TRUE(rig.adapter.IsCueStartPending());
  EXPECT_EQ(1u, rig.Get(CONTROL_VL2_ADAT_CUEPOINT_ENABLE));

  // Reset: settings back, nothing written.
  rig.card.ClearLog();
  rig.vlink.ResetSettings();
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_ADAT_CLKSRC));
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_ADAT_CUEPOINT));
  EXPECT_TRUE(rig.Words().empty());
}

TEST(VlinkPorts, DigitalCardsRefuseReadingPortZero) {
  struct Case {
    const char* name;
    CardConfig card;
    HalStatus vl1Get, vl2OutSel;
  };
  for (const Case& c : {Case{"Pentra-A", kPentraA, HAL_SUCCESS, HAL_SUCCESS},
                        Case{"Digra", Card(0x24, Fw(24)), HAL_NOT_SUPPORTED, HAL_SUCCESS},
                        Case{"Digrae", Card(0x28, Fw(12, 11)), HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED}}) {
    SCOPED_TRACE(c.name);
    VlinkRig rig(c.card);
    ULONG v = 0;
    EXPECT_EQ(c.vl1Get, rig.vlink.GetControl(CONTROL_VL1_DEVICEID, &v));
    EXPECT_EQ(c.vl1Get, rig.vlink.GetControl(CONTROL_VL1_DO4_STATUS, &v));
    EXPECT_EQ(c.vl2OutSel, rig.vlink.GetControl(CONTROL_VL2_OUTSEL, &v));
    EXPECT_EQ(HAL_SUCCESS, rig.vlink.GetControl(CONTROL_VL2_DEVICEID, &v));
    EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_OUTSEL, 1)) << "sets are not refused";
  }
}

TEST(VlinkAes, ProfessionalChannelStatusFollowsRateAndWideWire) {
  VlinkRig rig;
  SimVlinkModule* m = rig.Plug(0, kAes);
  rig.vlink.SetSampleRate(96000);
  for (ULONG pair = 0; pair < 4; ++pair) {
    EXPECT_EQ(0x05, ChannelStatus(m, pair, 0));
    EXPECT_EQ(2, ChannelStatus(m, pair, 1)) << pair;
    EXPECT_EQ(0x2C, ChannelStatus(m, pair, 2));
    EXPECT_EQ(0x10, ChannelStatus(m, pair, 4));
    EXPECT_EQ('A', ChannelStatus(m, pair, 7));
  }
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_AES_WIDEWIRE, 1));
  EXPECT_EQ(0x08, m->Register(2) & 0x08);
  const UCHAR split[4] = {1, 9, 1, 9};
  for (ULONG pair = 0; pair < 4; ++pair) EXPECT_EQ(split[pair], ChannelStatus(m, pair, 1)) << pair;
  rig.vlink.SetSampleRate(192000);
  for (ULONG pair = 0; pair < 4; ++pair) EXPECT_EQ(0x0F, ChannelStatus(m, pair, 1)) << pair;
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetWideWire(0, 0));
  for (ULONG pair = 0; pair < 4; ++pair) EXPECT_EQ(split[pair], ChannelStatus(m, pair, 1)) << pair;

  // Only bytes that changed are written again.
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetDigitalFormat(0, 2, 0));
  EXPECT_EQ(std::vector<ULONG>{0x0205}, rig.Words());
}

TEST(VlinkAes, ConsumerFormatOutFlagsAndSrcModes) {
  VlinkRig rig;
  SimVlinkModule* m = rig.Plug(1, kAes);
  rig.vlink.SetSampleRate(48000);
  // Format 1 with flags 5 (bit 0: control bit 6 clear; bit 2: emphasis).
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL2_DO3_STATUS, 5));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL2_D3_FORMAT, 1));
  EXPECT_EQ(0x0C, ChannelStatus(m, 2, 0));
  EXPECT_EQ(0x12, ChannelStatus(m, 2, 3));
  EXPECT_EQ(0x40, m->Register(2) & 0x70) << "pair 2's consumer bit only";
  EXPECT_EQ(0, m->Register(48) & 0x40);
  EXPECT_EQ(5u, rig.Get(CONTROL_VL2_DO3_STATUS));
  // Non-audio and no flag bit 0 on a professional pair: byte 0 bit 1, control bit 6 set.
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetDigitalOutStatus(1, 0, 2 | 8));
  EXPECT_EQ(0x80 | 0x1C | 2 | 1, ChannelStatus(m, 0, 0));
  EXPECT_EQ(0x40, m->Register(16) & 0x40);

  struct Src {
    ULONG mode;
    UCHAR flag, a, b;
  };
  for (const Src& s : {Src{0, 0, 9, 1}, Src{2, 0x20, 0, 13}, Src{1, 0, 12, 1}, Src{3, 0, 10, 4}}) {
    EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetSrcMode(1, 1, s.mode));
    EXPECT_EQ(s.flag, m->Register(32) & 0x20) << s.mode;
    EXPECT_EQ(s.a, m->Register(34) & 0x1F) << s.mode;
    EXPECT_EQ(s.b, m->Register(35) & 0x0F) << s.mode;
  }
  EXPECT_EQ(HAL_BAD_ARGUMENT, rig.vlink.SetControl(CONTROL_VL2_DI2_SRC_MODE, 7));
  EXPECT_EQ(3u, rig.Get(CONTROL_VL2_DI2_SRC_MODE));

  // The inputs: no signal (bit 4) until reported, so ratio 0; a mode other than 0 or 2 reads 64.
  EXPECT_EQ(16u, rig.Get(CONTROL_VL2_DI2_STATUS));
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_DI2_SRC_RATIO));
  m->SetPairStatus(1, 0x0102, 0x33);
  Drain(rig.adapter);
  EXPECT_EQ(0x0102u, rig.Get(CONTROL_VL2_DI2_STATUS));
  EXPECT_EQ(64u, rig.Get(CONTROL_VL2_DI2_SRC_RATIO));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetSrcMode(1, 1, 2));
  EXPECT_EQ(0x33u, rig.Get(CONTROL_VL2_DI2_SRC_RATIO));

  // On a VL-ADAT any SRC mode is only stored, and the pair reads as no signal.
  VlinkRig adat;
  SimVlinkModule* a = adat.Plug(1, kAdat);
  adat.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, adat.vlink.SetControl(CONTROL_VL2_DI2_SRC_MODE, 7));
  EXPECT_EQ(7u, adat.Get(CONTROL_VL2_DI2_SRC_MODE));
  EXPECT_EQ(16u, adat.Get(CONTROL_VL2_DI2_STATUS));
  EXPECT_TRUE(adat.Words().empty());
  (void)a;
}

TEST(VlinkAes, ClockSourceAndDualInternal) {
  VlinkRig rig;
  SimVlinkModule* m0 = rig.Plug(0, kAes);
  SimVlinkModule* m1 = rig.Plug(1, kAes);
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.vlink.SetControl(CONTROL_VL1_AES_CLKSRC, 0)) << "0 needs dual internal";
  EXPECT_EQ(HAL_BAD_ARGUMENT, rig.vlink.SetControl(CONTROL_VL1_AES_CLKSRC, 5));
  EXPECT_EQ(5u, rig.Get(CONTROL_VL1_AES_CLKSRC));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_AES_CLKSRC, 4));
  EXPECT_EQ(0x70, m0->Register(0) & 0x70);

  rig.changes.controls.clear();
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetDualInternal(1));
  EXPECT_EQ(0x1D46u, rig.card.WritesTo(72).back() & 0x1D46u);
  EXPECT_EQ(0u, rig.Get(CONTROL_VL1_AES_CLKSRC));
  EXPECT_EQ(1u, rig.Get(CONTROL_VL2_AES_CLKSRC));
  EXPECT_EQ(0x00, m0->Register(0) & 0x70);
  EXPECT_EQ(0x40, m1->Register(0) & 0x70);
  EXPECT_EQ((std::vector<USHORT>{CONTROL_VL1_AES_CLKSRC, CONTROL_VL1_AES_CLKSRC, CONTROL_VL2_AES_CLKSRC}),
            rig.changes.controls);

  // A source on port 0 moves port 1 to 0, with a change report unless suppressed.
  rig.changes.controls.clear();
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetAesClockSource(0, 2, false));
  EXPECT_EQ(0u, rig.Get(CONTROL_VL2_AES_CLKSRC));
  EXPECT_EQ(0x00, m1->Register(0) & 0x70);
  EXPECT_EQ(std::vector<USHORT>{CONTROL_VL2_AES_CLKSRC}, rig.changes.controls);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetAesClockSource(1, 3, true));
  EXPECT_EQ(0u, rig.Get(CONTROL_VL1_AES_CLKSRC));
  EXPECT_EQ(1u, rig.changes.controls.size());

  // Off: port 0 loses its module until it announces again.
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetDualInternal(0));
  EXPECT_EQ(0u, rig.vlink.GetModuleType(0));
  EXPECT_FALSE(rig.vlink.IsPortReady(0));
  EXPECT_EQ(0u, rig.card.WritesTo(72).back() & 0x100u);
}

TEST(VlinkAes, WideWireOnAVlAdatIsOnlyStored) {
  // Restoring a scene sets both wide-wire controls: the VL-ADAT's register 2 bit 3 (its
  // position reports) must stay on.
  VlinkRig rig;
  SimVlinkModule* m = rig.Plug(0, kAdat);
  EXPECT_EQ(0x08, m->Register(2) & 0x08);
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_AES_WIDEWIRE, 0));
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL1_AES_WIDEWIRE, 1));
  EXPECT_TRUE(rig.Words().empty());
  EXPECT_EQ(1u, rig.Get(CONTROL_VL1_AES_WIDEWIRE));
  EXPECT_EQ(0x08, m->Register(2) & 0x08);

  // A VL-AES plugged in later runs with the stored wide wire.
  SimVlinkModule* aes = rig.Plug(1, kAes);
  EXPECT_EQ(HAL_SUCCESS, rig.vlink.SetControl(CONTROL_VL2_AES_WIDEWIRE, 1));
  aes->Restart();
  Drain(rig.adapter);
  EXPECT_EQ(0x08, aes->Register(2) & 0x08);
}

TEST(VlinkMidi, TimeCodeFromAVlAdatPositionThroughMidiInput) {
  VlinkRig rig;
  rig.vlink.SetSampleRate(48000);
  SimVlinkModule* m = rig.Plug(0, kAdat);
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.SetMtcSource(1));  // expansion port 1 (port 0)
  CHalMidiDevice* in = rig.adapter.GetMidiInDevice(0);
  in->Start();
  EXPECT_EQ(0x8Fu, m->Register(3)) << "400 - 1: 120 reports a second";
  EXPECT_EQ(0x01u, m->Register(4));
  m->SetPosition(48000 * 3661 + 24000 - 400);
  Drain(rig.adapter);
  ULONG count = 0;
  UCHAR bytes[64] = {};
  in->Read(bytes, sizeof(bytes), &count);  // the quarter frame of the position set

  // Each 400 samples of the card's clock: a position report, a quarter frame.
  std::vector<UCHAR> got;
  for (int i = 0; i < 8; ++i) {
    rig.card.RunStreams(400);
    Drain(rig.adapter);
    count = 0;
    EXPECT_EQ(HAL_SUCCESS, in->Read(bytes, sizeof(bytes), &count));
    got.insert(got.end(), bytes, bytes + count);
  }
  ASSERT_EQ(16u, got.size());
  for (size_t i = 0; i < got.size(); i += 2) EXPECT_EQ(0xF1, got[i]);
  // The sequence that starts after the first quarter frame: pieces 1-7 of the first time code,
  // then piece 0 of the next one.
  EXPECT_EQ(0x10, got[1] & 0xF0);

  // Stopped: the position reports stay (a quarter second), no quarter frames.
  in->Stop();
  EXPECT_EQ(0xDFu, m->Register(3));
  rig.card.RunStreams(12000);
  Drain(rig.adapter);
  EXPECT_EQ(HAL_SUCCESS, in->Read(bytes, sizeof(bytes), &count));
  EXPECT_EQ(0u, count);
}

TEST(VlinkMidi, ModuleMidiBytesReachTheInputWhileItRuns) {
  VlinkRig rig;
  SimVlinkModule* m = rig.Plug(1, kAdat);
  CHalMidiDevice* in = rig.adapter.GetMidiInDevice(0);
  m->SendMidi(0x90);
  Drain(rig.adapter);
  UCHAR bytes[8] = {};
  ULONG count = 0;
  in->Read(bytes, sizeof(bytes), &count);
  EXPECT_EQ(0u, count);
  in->Start();
  for (UCHAR b : {UCHAR(0x90), UCHAR(0x40), UCHAR(0x7F)}) m->SendMidi(b);
  Drain(rig.adapter);
  EXPECT_EQ(HAL_SUCCESS, in->Read(bytes, sizeof(bytes), &count));
  EXPECT_EQ((std::vector<UCHAR>{0x90, 0x40, 0x7F}), std::vector<UCHAR>(bytes, bytes + count));
}

TEST(VlinkCue, TheSyncStartArmsTheCuePointAndTheModuleStartsTheCard) {
  haltest::MultiRig rig({kPentraA});
  CHalAdapter& a = rig.A(0);
  CHalVlink& vlink = *a.GetVlink();
  auto owned = std::make_unique<SimVlinkModule>(kAdat);
  SimVlinkModule* m = owned.get();
  ASSERT_TRUE(rig.C(0).ExpansionPorts().PlugOwned(1, std::move(owned)));
  vlink.Service(true);
  ASSERT_TRUE(vlink.IsPortReady(1));
  EXPECT_EQ(HAL_SUCCESS, vlink.SetControl(CONTROL_VL2_ADAT_CUEPOINT, 1000));
  EXPECT_EQ(HAL_SUCCESS, vlink.SetControl(CONTROL_VL2_ADAT_CUEPOINT_ENABLE, 1));

  CHalWaveDevice* rec = a.GetWaveDevice(0);
  haltest::HostBuffer buffer(64);
  rec->ArmSyncStart();
  ASSERT_EQ(HAL_SUCCESS, rec->GetBufferList()->AddEntry(buffer.physical, 64, true));
  HalTestAccess::SetTransfer(rec, true);
  rig.C(0).ClearLog();
  ASSERT_EQ(HAL_SUCCESS, rec->GetBufferList()->Start());
  // The module's cue is armed instead of the card's go bit.
  EXPECT_EQ(0x20, m->Register(2) & 0x20);
  for (ULONG w : rig.C(0).WritesTo(68)) EXPECT_EQ(0u, w & (1u << 12));
  EXPECT_FALSE(a.IsCueStartPending());

  const ULONG slot = rec->GetSlot();
  rig.C(0).RunStreams(999);
  EXPECT_EQ(0u, rig.C(0).RunBufferList(slot, 16)) << "waits for the cue point";
  rig.C(0).RunStreams(1);
  EXPECT_EQ(1u, m->CueStarts());
  EXPECT_EQ(16u, rig.C(0).RunBufferList(slot, 16));

  // Without a VL-ADAT the card starts itself.
  haltest::MultiRig plain({kPentraA});
  ASSERT_EQ(HAL_SUCCESS, plain.A(0).SetCueStartPending(true));
  EXPECT_EQ(HAL_NOT_AVAILABLE, plain.A(0).GetVlink()->ArmCuePoint());
}

TEST(VlinkPorts, AModuleThatAnnouncedBeforeInterruptsWereOnIsFoundByThePeriodicTask) {
  haltest::Rig rig(kPentraA);
  ASSERT_TRUE(rig.card.ExpansionPorts().PlugOwned(0, std::make_unique<SimVlinkModule>(kAes)));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  rig.adapter.EnableInterrupts();  // takes and drops what was pending, the ports' bit with it
  EXPECT_EQ(255u, rig.adapter.GetVlink()->GetModuleType(0));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.Periodic());
  EXPECT_EQ(2u, rig.adapter.GetVlink()->GetModuleType(0));
  EXPECT_TRUE(rig.adapter.GetVlink()->IsPortReady(0));
}
