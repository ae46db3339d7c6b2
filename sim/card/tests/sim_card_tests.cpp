// The simulated card's register behaviour, reached through the machine's register-window table.
#include <gtest/gtest.h>

#include <platform/register_windows.h>

#include "sim/SimCard.h"
#include "sim_test_support.h"

using namespace vorn::sim;
using simtest::Model;
using simtest::Regs;

// Builds simulated cards of several models and checks both sides of them: what a driver gets
// through register-window reads and writes, and what the card holds inside, seen with calls such
// as Peek, ConfigWord and WriteLog. The two can differ on purpose, since a read may return zero,
// clear the register or run a handler. Each test makes its own cards, so latched bits, logs and
// handlers do not carry over.
TEST(SimCard, WindowsPerFamily) {
  struct Case {
    USHORT model;
    ULONG registers;
    ULONG memory;  // 0: none
  } cases[] = {{0x20, 2048, 0x40000}, {0x24, 4096, 0x40000}, {0x28, 16384, 0}, {0x14, 16384, 0},
               {0x16, 16384, 0},      {0x33, 16384, 0}};
  for (const Case& c : cases) {
    SimCard card(Model(c.model));
    // An ASSERT, because Window(1) may be asked for below only when the card has it; a mismatch
    // ends the whole test, later models included.
    ASSERT_EQ(c.memory ? 2u : 1u, card.WindowCount()) << c.model;
    EXPECT_EQ(c.registers, card.Window(0).length);
    if (c.memory) {
      EXPECT_EQ(c.memory, card.Window(1).length);
    }
    EXPECT_TRUE(vorn::regwindow::IsOwned(card.Window(0).host));
    EXPECT_EQ(card.Window(0).host, card.MapWindow(card.Window(0).physical, 4));
    EXPECT_EQ(static_cast<char*>(card.Window(0).host) + 64, card.MapWindow(card.Window(0).physical + 64, 4));
    // Lengths are in bytes, so this is the first address past the window and must not map.
    EXPECT_EQ(nullptr, card.MapWindow(card.Window(0).physical + c.registers, 4));
    // The first PCI config dword holds the vendor in its low half and the device in its high half:
    // model 0x20 gives 0x00205652.
    EXPECT_EQ(ULONG(0x5652) | (ULONG(c.model) << 16), card.PciConfigRead(0));
  }
}

TEST(SimCard, WindowIsReleasedWithTheCard) {
  void* host;
  {
    SimCard card(Model(0x28));
    host = card.Window(0).host;
  }
  // The pointer outlives the card here but is only looked up, never dereferenced.
  EXPECT_FALSE(vorn::regwindow::IsOwned(host));
}

TEST(SimCard, IdentityRegistersAreReadOnly) {
  CardConfig c = Model(0x29);
  // Low byte 13, high byte 2: register 4 returns the pair as 0x020D.
  c.firmware = 13 | (2 << 8);
  c.pcb = 3;
  c.firmwareDate = 0x0A17;
  c.serial = 0x29012345;
  SimCard card(c);
  volatile ULONG* r = Regs(card);
  EXPECT_EQ(0x564Fu, vorn::regwindow::Read(r, 0));
  EXPECT_EQ(0x524Eu, vorn::regwindow::Read(r, 1));
  EXPECT_EQ(0x29u, vorn::regwindow::Read(r, 2));
  EXPECT_EQ(3u, vorn::regwindow::Read(r, 3));
  EXPECT_EQ(0x020Du, vorn::regwindow::Read(r, 4));
  EXPECT_EQ(0x0A17u, vorn::regwindow::Read(r, 5));
  EXPECT_EQ(0x29012345u, vorn::regwindow::Read(r, 8));
  vorn::regwindow::Write(r, 2, 0x55);
  EXPECT_EQ(0x29u, vorn::regwindow::Read(r, 2));
  EXPECT_EQ(1u, card.WritesTo(2).size());  // logged all the same

  card.SetWrongIdentity(true);
  // Masked so that a change in the upper half alone cannot pass for a wrong identity.
  EXPECT_NE(0x564Fu, vorn::regwindow::Read(r, 0) & 0xFFFF);
  EXPECT_NE(0x524Eu, vorn::regwindow::Read(r, 1) & 0xFFFF);
}

TEST(SimCard, BridgeReportsItsConverter) {
  CardConfig c = Model(0x14);
  c.converterId = 0x60;
  c.converterChannels = 0x0503;
  SimCard card(c);
  // The converter id comes back in the high byte, 0x60 as 0x6000.
  EXPECT_EQ(0x6000u, vorn::regwindow::Read(Regs(card), 896));
  EXPECT_EQ(0x0503u, vorn::regwindow::Read(Regs(card), 898));
}

TEST(SimCard, RegisterKindsAndActions) {
  SimCard card(Model(0x28));
  volatile ULONG* r = Regs(card);
  // Write-only control registers read 0.
  vorn::regwindow::Write(r, 64, 0x1234);
  EXPECT_EQ(0x1234u, card.Peek(64));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 64));
  // The device status clears when read.
  card.RaiseInterrupt(0, 0x5);
  EXPECT_EQ(0x5u, vorn::regwindow::Read(r, 67));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 67));
  // Interrupt bits of register 66 clear when read.
  card.RaiseInterrupt(0x10011, 0);
  EXPECT_EQ(0x10011u, vorn::regwindow::Read(r, 66));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 66));
  // Write-one-to-act bits act and do not stick.
  ULONG acted = 0;
  card.SetActionBits(300, 0x3, [&](ULONG bits) { acted |= bits; });
  // Bit 1 lies in the action mask 0x3 and goes to the callback as 0x2; bit 8 lies outside it and
  // is stored as 0x100.
  vorn::regwindow::Write(r, 300, 0x102);
  EXPECT_EQ(0x2u, acted);
  EXPECT_EQ(0x100u, card.Peek(300));
  // Custom handlers replace the kind's behaviour.
  card.SetReadHandler(301, [] { return 0xBEEFu; });
  EXPECT_EQ(0xBEEFu, vorn::regwindow::Read(r, 301));
  ULONG seen = 0;
  card.SetWriteHandler(302, [&](ULONG v) { seen = v; });
  vorn::regwindow::Write(r, 302, 9);
  EXPECT_EQ(9u, seen);
  // The handler takes the value in place of the store, so the register keeps 0.
  EXPECT_EQ(0u, card.Peek(302));
  card.SetRegisterKind(303, RegisterKind::ClearOnRead);
  card.Poke(303, 4);
  EXPECT_EQ(4u, vorn::regwindow::Read(r, 303));
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 303));
  // Both window reads count, also the one that found the register already cleared.
  EXPECT_EQ(2u, card.ReadCount(303));
}

TEST(SimCard, CodecWritesGoThroughRegisters71And70) {
  SimCard card(Model(0x21));
  volatile ULONG* r = Regs(card);
  vorn::regwindow::Write(r, 71, 0x5D);
  // The address write is what moves the byte latched in register 71 into codec register 147, so
  // the data has to be written first.
  vorn::regwindow::Write(r, 70, 147);
  EXPECT_EQ(0x5D, card.CodecRegister(147));
}

TEST(SimCard, MemoryWindowWithAStuckBit) {
  SimCard card(Model(0x24));
  volatile ULONG* m = static_cast<volatile ULONG*>(card.Window(1).host);
  vorn::regwindow::Write(m, 100, 0);
  EXPECT_EQ(0u, vorn::regwindow::Read(m, 100));
  card.SetStuckMemoryBit(100, 4, true);
  // Bit 4 held high turns the stored 0 into 0x10.
  EXPECT_EQ(0x10u, vorn::regwindow::Read(m, 100));
  card.SetStuckMemoryBit(100, 4, false);
  vorn::regwindow::Write(m, 100, 0xFF);
  // Bit 4 held low turns 0xFF into 0xEF; the fault shows only in window reads, and the stored word
  // below is still 0xFF.
  EXPECT_EQ(0xEFu, vorn::regwindow::Read(m, 100));
  EXPECT_EQ(0xFFu, card.PeekMemory(100));
  EXPECT_TRUE(card.WriteLog().empty());  // memory writes are not logged
}

TEST(SimCard, GoneCardReadsAllOnes) {
  SimCard card(Model(0x28));
  card.SetGone(true);
  EXPECT_EQ(0xFFFFFFFFu, vorn::regwindow::Read(Regs(card), 2));
  vorn::regwindow::Write(Regs(card), 300, 1);
  // A write to a gone card is dropped: neither stored nor logged.
  EXPECT_EQ(0u, card.Peek(300));
  EXPECT_TRUE(card.WriteLog().empty());
}

TEST(SimCard, ConfigWordHandshake) {
  struct Case {
    ConfigWriteBehaviour behaviour;
    std::vector<ULONG> states;  // bits 8-9 and 13 of register 66 on successive reads
    ULONG word;                 // the word held after the reads
  } cases[] = {
      {ConfigWriteBehaviour::Normal, {0x100, 0x100, 0x100, 0, 0}, 0x0801},
      {ConfigWriteBehaviour::Error, {0x100, 0x2000, 0x2000}, 0x1000},
      {ConfigWriteBehaviour::NeverBusy, {0, 0, 0}, 0x1000},
      {ConfigWriteBehaviour::StuckBusy, {0x100, 0x100, 0x100, 0x100}, 0x1000},
  };
  for (const Case& c : cases) {
    SimCard card(Model(0x33));
    card.SetConfigWriteBehaviour(c.behaviour);
    volatile ULONG* r = Regs(card);
    EXPECT_EQ(0x1000u, vorn::regwindow::Read(r, 9));
    vorn::regwindow::Write(r, 9, 0x0801);
    // The handshake moves on with each read of register 66, so an extra read here would shift the
    // expected states. Normal shows busy three times, then takes the word; Error shows busy once,
    // then bit 13, and keeps 0x1000.
    for (ULONG expected : c.states) EXPECT_EQ(expected, vorn::regwindow::Read(r, 66) & 0x2300);
    EXPECT_EQ(c.word, card.ConfigWord());
  }
  SimCard card(Model(0x34));
  card.SetConfigReadBeforeWrite(true);
  EXPECT_EQ(0x4000u, vorn::regwindow::Read(Regs(card), 66));
  EXPECT_TRUE(card.HasConfigWord());
  CardConfig old = Model(0x28);
  old.firmware = 12 | (10 << 8);
  EXPECT_FALSE(SimCard(old).HasConfigWord());
}

TEST(SimCard, InterruptLineCallsItsHandler) {
  SimCard card(Model(0x28));
  card.BusWrite(SIM_REG_CONTROL, 7);  // interrupts enabled on the card
  int raised = 0;
  card.RaiseInterrupt(1, 0);  // nothing connected: only latched
  card.ConnectInterrupt([&] {
    ++raised;
    // 0x21 is the 0x01 latched before connecting plus the new 0x20. The read also clears the bits
    // and so drops the level-triggered line; without it the handler would be called again and the
    // count would pass 1.
    EXPECT_EQ(0x21u, vorn::regwindow::Read(Regs(card), 66));  // the handler may read the card
  });
  EXPECT_TRUE(card.IsInterruptConnected());
  card.RaiseInterrupt(0x20, 0);
  EXPECT_EQ(1, raised);
  // The handler refers to a local that is destroyed before the card, so it is disconnected while
  // both still exist.
  card.DisconnectInterrupt();
  card.RaiseInterrupt(0x20, 0);
  EXPECT_EQ(1, raised);
}
