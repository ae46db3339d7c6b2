// The JTAG byte-code player on the simulated card's chain, and the serial number it reads.
#include <string>
#include <vector>

#include "HalJtag.h"
#include "sim/SimJtag.h"
#include "test_support.h"

using haltest::Card;
using haltest::OpenRig;

namespace {

// The JTAG lines share register 64 with the interrupt enables and other control bits, which is why
// the tests below also check what the register holds after a read.
constexpr ULONG kControl = 64;
constexpr ULONG kTck = 1u << 6;
constexpr ULONG kTms = 1u << 5;

// TMS at each rising TCK edge the card saw since its log was cleared, as "0"/"1" text.
std::string TmsSequence(vorn::sim::SimCard& card) {
  std::string tms;
  ULONG last = 0;
  for (ULONG value : card.WritesTo(kControl)) {
    // A clock edge is a write with TCK set after one with it clear. TMS is taken from that same
    // write, so writes that merely prepare TMS or hold the clock high add nothing.
    if ((value & kTck) && !(last & kTck)) tms += (value & kTms) ? '1' : '0';
    last = value;
  }
  return tms;
}

// Keeps one open card and one player state for several runs. The tests compare command counts per
// run on the same object, so Run has to start the state over.
struct Player : OpenRig {
  Player() : OpenRig(haltest::Card(0x24)) {}

  ULONG Run(const std::vector<UCHAR>& program) {
    // The port is given a pointer into this copy, so the bytes must stay in place until the run is
    // over.
    bytes = program;
    // Cleared here so that TmsSequence shows the clocking of this run alone.
    card.ClearLog();
    port.Init(&adapter, bytes.data(), static_cast<ULONG>(bytes.size()));
    return JtagPlayer::Run(port, state);
  }

  std::vector<UCHAR> bytes;
  JtagPort port;
  JtagPlayerState state;
};

TEST(JtagPlayer, CommandsAndTheirResults) {
  // The command count includes the command that fails: opcode 5 after one XREPEAT gives 2. Running
  // off the end of the program adds none, so XREPEAT and XRUNTEST without XCOMPLETE also give 2,
  // and an empty program gives 0. Sizes are read high byte first and may be at most 80 bits. An
  // oversized XSIR is refused by its length before its data is needed.
  const struct {
    const char* what;
    std::vector<UCHAR> program;
    ULONG result, commands;
  } cases[] = {
      {"XCOMPLETE alone", {XCOMPLETE}, JTAG_OK, 1},
      {"XENDIR is not served", {19, 0, XCOMPLETE}, JTAG_ILLEGAL_COMMAND, 1},
      {"opcode 21", {21, XCOMPLETE}, JTAG_ILLEGAL_COMMAND, 1},
      {"opcode 5", {XREPEAT, 0, 5, XCOMPLETE}, JTAG_ILLEGAL_COMMAND, 2},
      {"XSDRSIZE 80", {XSDRSIZE, 0, 0, 0, 80, XCOMPLETE}, JTAG_OK, 2},
      {"XSDRSIZE 81", {XSDRSIZE, 0, 0, 0, 81, XCOMPLETE}, JTAG_DATA_OVERFLOW, 1},
      {"XSDRSIZE huge", {XSDRSIZE, 0xFF, 0xFF, 0xFF, 0xFF, XCOMPLETE}, JTAG_DATA_OVERFLOW, 1},
      {"XSIR of 81 bits", {XSIR, 81}, JTAG_DATA_OVERFLOW, 1},
      {"no XCOMPLETE: stops at the end", {XREPEAT, 3, XRUNTEST, 0, 0, 0, 1}, JTAG_ILLEGAL_COMMAND, 2},
      {"operand cut short", {XRUNTEST, 0, 0}, JTAG_ILLEGAL_COMMAND, 1},
      {"empty program", {}, JTAG_ILLEGAL_COMMAND, 0},
  };
  Player p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, p.Run(c.program));
    EXPECT_EQ(c.result, p.state.result);
    EXPECT_EQ(c.commands, p.state.commands);
  }
}

TEST(JtagPlayer, XstatePauseDr) {
  Player p;
  // From Run-Test/Idle a pause cannot be reached: illegal, nothing clocked, the state reads it.
  EXPECT_EQ(JTAG_ILLEGAL_STATE, p.Run({XSTATE, JTAG_RUN_TEST_IDLE, XSTATE, JTAG_PAUSE_DR, XCOMPLETE}));
  // The state takes the requested value even though the move was refused, so after an error it
  // does not tell where the chain really is.
  EXPECT_EQ(JTAG_PAUSE_DR, p.state.tapState);
  // The literals are split by move: five ones reset the chain, a zero enters Run-Test/Idle, and
  // the refused pause adds nothing.
  EXPECT_EQ("11111" "0", TmsSequence(p.card));
  // From Shift-DR: TMS 1, 0.
  EXPECT_EQ(JTAG_OK, p.Run({XSTATE, JTAG_RUN_TEST_IDLE, XSTATE, JTAG_SHIFT_DR, XSTATE, JTAG_PAUSE_DR, XCOMPLETE}));
  // 1, 0, 0 passes Select-DR and Capture-DR into Shift-DR; 1, 0 then passes Exit1-DR into
  // Pause-DR.
  EXPECT_EQ("11111" "0" "100" "10", TmsSequence(p.card));
  EXPECT_EQ(6u, p.card.Jtag()->TapState());  // Pause-DR on the card too
  // A state code the player does not know.
  EXPECT_EQ(JTAG_ILLEGAL_STATE, p.Run({XSTATE, 7, XCOMPLETE}));
}

TEST(JtagPlayer, GotoStateTmsSequences) {
  // The strings follow the standard TAP graph. Shift-IR to Shift-DR is 11100: Exit1-IR, Update-IR,
  // Select-DR, Capture-DR, Shift-DR. Going to reset clocks five ones even from reset, while
  // Shift-DR to itself clocks nothing.
  const struct {
    UCHAR from, to;
    const char* tms;
    ULONG result;
  } cases[] = {
      {JTAG_RUN_TEST_IDLE, JTAG_TEST_LOGIC_RESET, "11111", JTAG_OK},
      {JTAG_TEST_LOGIC_RESET, JTAG_TEST_LOGIC_RESET, "11111", JTAG_OK},
      {JTAG_TEST_LOGIC_RESET, JTAG_RUN_TEST_IDLE, "0", JTAG_OK},
      {JTAG_TEST_LOGIC_RESET, JTAG_SHIFT_DR, "0100", JTAG_OK},
      {JTAG_RUN_TEST_IDLE, JTAG_SHIFT_DR, "100", JTAG_OK},
      {JTAG_RUN_TEST_IDLE, JTAG_SHIFT_IR, "1100", JTAG_OK},
      {JTAG_SHIFT_DR, JTAG_RUN_TEST_IDLE, "110", JTAG_OK},
      {JTAG_SHIFT_IR, JTAG_SHIFT_DR, "11100", JTAG_OK},
      {JTAG_SHIFT_DR, JTAG_PAUSE_DR, "10", JTAG_OK},
      {JTAG_SHIFT_IR, JTAG_PAUSE_IR, "10", JTAG_OK},
      {JTAG_PAUSE_DR, JTAG_SHIFT_DR, "10", JTAG_OK},
      {JTAG_PAUSE_IR, JTAG_SHIFT_DR, "11100", JTAG_OK},
      {JTAG_PAUSE_DR, JTAG_RUN_TEST_IDLE, "110", JTAG_OK},
      {JTAG_SHIFT_DR, JTAG_SHIFT_DR, "", JTAG_OK},
      {JTAG_SHIFT_DR, JTAG_PAUSE_IR, "", JTAG_ILLEGAL_STATE},
      {JTAG_RUN_TEST_IDLE, JTAG_PAUSE_DR, "", JTAG_ILLEGAL_STATE},
  };
  Player p;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    p.card.ClearLog();
    JtagPort port;
    // GotoState takes no program bytes, so an empty port is enough.
    port.Init(&p.adapter, nullptr, 0);
    JtagPlayerState state;
    // The starting state is set by hand, so the card's own chain may be elsewhere. Only the TMS
    // bits sent are compared, not where the card ends up.
    state.tapState = c.from;
    EXPECT_EQ(c.result, JtagPlayer::GotoState(port, state, c.to));
    EXPECT_EQ(c.tms, TmsSequence(p.card));
    EXPECT_EQ(c.to, state.tapState);
  }
}

// Both devices in bypass: a 2-bit data register that captures 0, compared against 11.
std::vector<UCHAR> MismatchProgram(UCHAR repeats, UCHAR runTest) {
  // XSIR shifts 13 ones, which selects bypass in both devices. XSDRTDO then sends 0 and expects 3
  // under mask 3, so it can never match. It is the sixth command, the one at which the run stops.
  return {XREPEAT, repeats, XRUNTEST, 0, 0, 0, runTest, XSIR, 13, 0x1F, 0xFF,
          XSDRSIZE, 0, 0, 0, 2, XTDOMASK, 0x03, XSDRTDO, 0x00, 0x03, XCOMPLETE};
}

TEST(JtagPlayer, MismatchRepeats) {
  // The repeat count comes on top of the first try: 8 gives 9 shifts and 2 gives 3. With 0 there
  // is no retry, and the result is a plain mismatch instead of JTAG_MAX_RETRIES.
  const struct {
    UCHAR repeats, runTest;
    ULONG shifts, result;
  } cases[] = {{8, 0, 9, JTAG_MAX_RETRIES}, {0, 0, 1, JTAG_TDO_MISMATCH}, {2, 4, 3, JTAG_MAX_RETRIES}};
  Player p;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.repeats));
    // The card's capture counter runs on across cases, so the difference is compared.
    const ULONG before = p.card.Jtag()->DataCaptures();
    EXPECT_EQ(c.result, p.Run(MismatchProgram(c.repeats, c.runTest)));
    EXPECT_EQ(c.shifts, p.card.Jtag()->DataCaptures() - before);
    EXPECT_EQ(6u, p.state.commands);
  }
  // A matching compare passes on the first shift.
  std::vector<UCHAR> match = MismatchProgram(8, 0);
  // The byte before XCOMPLETE is the expected data. Setting it to 0 makes it equal to what bypass
  // captures.
  match[match.size() - 2] = 0x00;
  const ULONG before = p.card.Jtag()->DataCaptures();
  EXPECT_EQ(JTAG_OK, p.Run(match));
  EXPECT_EQ(1u, p.card.Jtag()->DataCaptures() - before);
}

TEST(JtagPlayer, TheUserCodeProgramStopsAtItsFailingRead) {
  Player p;
  ASSERT_EQ(104u, sizeof(kJtagUserCodeProgram));
  std::vector<UCHAR> program(kJtagUserCodeProgram, kJtagUserCodeProgram + sizeof kJtagUserCodeProgram);
  // This failure is the normal end: the program's compare at the user code does not match, and the
  // command count shows that the run got that far.
  EXPECT_EQ(JTAG_MAX_RETRIES, p.Run(program));
  EXPECT_EQ(JTAG_USER_CODE_COMMANDS, p.state.commands);
  EXPECT_EQ(5u, p.state.tdoExpected.bytes);
  // Wrong identification: stops at the identification compare, command 8.
  p.card.Jtag()->SetWrongIdcode(true);
  // The result is the same as for a good card, so only the command count, 8, tells a wrong
  // identification from a completed read.
  EXPECT_EQ(JTAG_MAX_RETRIES, p.Run(program));
  EXPECT_EQ(8u, p.state.commands);
}

TEST(FpgaUserCode, ReadThroughTheChain) {
  const struct {
    const char* what;
    ULONG serial;
    bool wrongId, noChain;
    UCHAR result;
  } cases[] = {
      {"good code", 0x24512345, false, false, 0},
      {"top bit of the code", 0xA4512345, false, false, 0},
      {"wrong identification", 0x24512345, true, false, 1},
      {"no chain", 0x24512345, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorn::sim::CardConfig config = haltest::Card(0x24);
    config.serial = c.serial;
    OpenRig rig(config);
    rig.card.Jtag()->SetWrongIdcode(c.wrongId);
    rig.card.Jtag()->SetNoChain(c.noChain);
    // A marker that must still be there after a failed read, because the output is written only on
    // success.
    ULONG code = 0x5555;
    EXPECT_EQ(c.result, rig.adapter.ReadFpgaUserCode(&code));
    EXPECT_EQ(c.result == 0 ? c.serial : 0x5555u, code);
  }
}

TEST(FpgaUserCode, SerialNumberPerCard) {
  // The top byte of the serial number has to equal the model: 0x24512345 >> 24 is 0x24. The raw
  // read above makes no such check and accepts 0xA4512345 on the same model, while here a foreign
  // byte gives all ones.
  const struct {
    USHORT model;
    ULONG serial;
    bool wrongId;
    ULONG expected;
  } cases[] = {
      {0x24, 0x24512345, false, 0x24512345},
      {0x20, 0x20512345, false, 0x20512345},
      {0x24, 0x25512345, false, 0xFFFFFFFF},  // another model's byte
      {0x25, 0x25512345, true, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    vorn::sim::CardConfig config = haltest::Card(c.model);
    config.serial = c.serial;
    haltest::Rig rig(config);
    // Set before Open, because the code is read during opening and a later change would have no
    // effect.
    rig.card.Jtag()->SetWrongIdcode(c.wrongId);
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    EXPECT_EQ(c.expected, rig.adapter.GetSerialNumber()) << std::hex << c.serial;
  }
}

// The read owns register 64 while it runs; afterwards the register is what the adapter's shadow
// says, interrupt enables included.
TEST(FpgaUserCode, RegisterSixtyFourComesBackFromItsShadow) {
  OpenRig rig(haltest::Card(0x24));
  rig.adapter.EnableInterrupts();
  const ULONG shadow = rig.adapter.GetControlRegister()->GetShadow();
  // Makes sure the interrupt enables are set, since the comparison at the end would prove little
  // about them otherwise.
  ASSERT_NE(0u, shadow & 7);
  ULONG code = 0;
  ASSERT_EQ(0, rig.adapter.ReadFpgaUserCode(&code));
  EXPECT_EQ(shadow, rig.card.Peek(kControl));
}

// A card whose code cannot be read answers 0xFFFFFFFF without running the player again: a get
// of the serial number while interrupts run must not touch registers 64 and 66.
TEST(FpgaUserCode, AFailedReadIsNotRetriedWhileInterruptsRun) {
  haltest::Rig rig(haltest::Card(0x24));
  rig.card.Jtag()->SetNoChain(true);
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  rig.adapter.EnableInterrupts();
  rig.card.ClearLog();
  // Both gets must leave this count unchanged, which shows they answer from the result kept at
  // opening.
  const ULONG reads = rig.card.ReadCount(66);
  EXPECT_EQ(0xFFFFFFFFu, rig.adapter.GetSerialNumber());
  EXPECT_EQ(0xFFFFFFFFu, rig.adapter.GetSerialNumber());
  EXPECT_TRUE(rig.card.WritesTo(kControl).empty());
  EXPECT_EQ(reads, rig.card.ReadCount(66));
  // The next open reads it again.
  rig.card.Jtag()->SetNoChain(false);
  // Only a new open repeats the read; repairing the chain alone does not change the kept answer.
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Close(true));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(true));
  EXPECT_EQ(rig.card.Config().serial, rig.adapter.GetSerialNumber());
}

// Early Pentra-A units are told apart by their serial number.
TEST(FpgaUserCode, EarlyUnitSettingsAtOpen) {
  // Model in the top byte, year digit from bit 20, week from bit 12, then the unit number. Week 18
  // gives 0x20312007 and week 16 gives 0x20310007.
  const ULONG week18Year3 = (0x20u << 24) | (3u << 20) | (18u << 12) | 7;
  const ULONG week16Year3 = (0x20u << 24) | (3u << 20) | (16u << 12) | 7;
  // The week 16 unit counts as early: both settings on and bit 8 clear. Week 18 is the reverse. A
  // serial number of 0 lacks the model byte and gets a mix: both settings on, but bit 8 set as for
  // a late unit.
  const struct {
    ULONG serial;
    bool autoRecalibrate, hpf34, lateUnit;
  } cases[] = {{week18Year3, false, false, true}, {week16Year3, true, true, false}, {0, true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    vorn::sim::CardConfig config = haltest::Card(0x20);
    config.serial = c.serial;
    OpenRig rig(config);
    EXPECT_EQ(c.autoRecalibrate, rig.adapter.GetAutoRecalibrate());
    EXPECT_EQ(c.hpf34 ? 1u : 0u, rig.adapter.GetHighPassFilter(224));
    EXPECT_EQ(c.lateUnit, (rig.adapter.GetControlRegister()->GetShadow() & (1u << 8)) != 0);
    // Checked on the card as well as in the shadow, so a value that was remembered but not written
    // would fail.
    EXPECT_EQ(c.lateUnit, (rig.card.Peek(kControl) & (1u << 8)) != 0);
  }
}

}  // namespace
