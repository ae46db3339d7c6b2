// MIDI devices: the bridges' hardware MIDI through registers 76-79 (words out, the input drained
// on the MIDI interrupt, a removed or stuck bridge), and the input ring.
#include <gtest/gtest.h>

#include <vector>

#include "HalRegisters.h"
#include "irq_support.h"
#include "sim/SimMidiPort.h"

using haltest::Card;
using haltest::Drain;
using haltest::Event;
using haltest::Fw;
using haltest::IrqRig;
using haltest::Recorder;

namespace {

vorn::sim::CardConfig Bridge(USHORT model = 0x14) {
  vorn::sim::CardConfig c = Card(model, Fw(6, 4));
  c.converterId = 0x31;
  return c;
}

std::vector<ULONG> Writes(const vorn::sim::SimCard& card, ULONG reg) {
  std::vector<ULONG> out;
  for (const auto& w : card.WriteLog()) {
    if (w.reg == reg) out.push_back(w.value);
  }
  return out;
}

std::vector<UCHAR> ReadAll(CHalMidiDevice* in, ULONG capacity = 4096) {
  std::vector<UCHAR> bytes(capacity);
  ULONG count = 0;
  EXPECT_EQ(HAL_SUCCESS, in->Read(bytes.data(), capacity, &count));
  bytes.resize(count);
  return bytes;
}

}  // namespace

TEST(BridgeMidi, ControlRegisterThroughInitStartAndStop) {
  for (USHORT model : {USHORT(0x14), USHORT(0x16)}) {
    SCOPED_TRACE(model);
    haltest::Rig rig(Bridge(model));
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    // each device writes it at its initialisation
    EXPECT_EQ((std::vector<ULONG>{HAL_MIDI_CONTROL_INIT, HAL_MIDI_CONTROL_INIT}), Writes(rig.card, HAL_REG_MIDI_CONTROL));
    CHalMidiDevice* in = rig.adapter.GetMidiInDevice(0);
    CHalMidiDevice* out = rig.adapter.GetMidiOutDevice(0);
    EXPECT_EQ(in->GetControlRegister(), out->GetControlRegister());
    rig.card.ClearLog();
    in->Start();
    out->Start();
    in->Stop();
    out->Stop();
    // input runs (bits 2-3, bit 1 off), output on (bit 0 off); the input stops (bits 2-3 off,
    // then bit 1 on), the output is held again
    EXPECT_EQ((std::vector<ULONG>{0x0D, 0x0C, 0x00, 0x02, 0x03}), Writes(rig.card, HAL_REG_MIDI_CONTROL));
  }
}

TEST(BridgeMidi, WritePacksFourBytesAWord) {
  struct Case {
    std::vector<UCHAR> bytes;
    std::vector<ULONG> words;
  };
  const Case cases[] = {
      {{0xF0, 0x00, 0x56, 0x4B, 0xF7}, {0x4B5600F0, 0x000000F7}},
      {{0x90, 0x3C, 0x7F}, {0x007F3C90}},
      {{0xF8}, {0x000000F8}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {0x04030201, 0x08070605}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    haltest::OpenRig rig(Bridge());
    CHalMidiDevice* out = rig.adapter.GetMidiOutDevice(0);
    out->Start();
    ULONG written = 99;
    EXPECT_EQ(HAL_SUCCESS, out->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &written));
    EXPECT_EQ(c.bytes.size(), written);
    EXPECT_EQ(c.words, rig.card.MidiPort()->SentWords());
  }
}

TEST(BridgeMidi, RemovedOrStuckBridgeEndsTheWrite) {
  const UCHAR bytes[] = {1, 2, 3, 4, 5, 6};
  {
    haltest::OpenRig rig(Bridge());
    CHalMidiDevice* out = rig.adapter.GetMidiOutDevice(0);
    rig.card.SetGone(true);  // status reads all ones: never "not busy", never gone by itself
    ULONG written = 99;
    EXPECT_EQ(HAL_NOT_OPEN, out->Write(bytes, sizeof bytes, &written));
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(rig.adapter.IsGone());
    EXPECT_EQ(HAL_NOT_OPEN, out->Write(bytes, sizeof bytes, &written));
  }
  {
    haltest::OpenRig rig(Bridge());
    CHalMidiDevice* out = rig.adapter.GetMidiOutDevice(0);
    rig.card.MidiPort()->SetOutputBusy(true);
    ULONG written = 99;
    EXPECT_EQ(HAL_TIMEOUT, out->Write(bytes, sizeof bytes, &written));
    EXPECT_EQ(0u, written);
    EXPECT_FALSE(rig.adapter.IsGone());
    EXPECT_TRUE(rig.card.MidiPort()->SentWords().empty());
    rig.card.MidiPort()->SetOutputBusy(false);
    EXPECT_EQ(HAL_SUCCESS, out->Write(bytes, sizeof bytes, &written));
    EXPECT_EQ(6u, written);
  }
}

TEST(BridgeMidi, InputWordsAreDrainedOnTheMidiInterrupt) {
  IrqRig rig(Bridge());
  CHalMidiDevice* in = rig.adapter.GetMidiInDevice(0);
  CHalMidiDevice* out = rig.adapter.GetMidiOutDevice(0);
  Recorder rec;
  in->RegisterCallback(&Recorder::Callback, &rec, reinterpret_cast<PVOID>(uintptr_t(7)));

  // Bytes arriving before the input runs wait in the bridge; starting the input raises the
  // interrupt for them.
  rig.card.MidiPort()->SendToCard({0xF0, 0x01, 0x02, 0x03, 0xF7});
  EXPECT_EQ(0, Drain(rig.adapter));
  in->Start();
  out->Start();
  EXPECT_EQ(1, Drain(rig.adapter));
  EXPECT_EQ((std::vector<Event>{{7, HAL_EVENT_MIDI_DATA}}), rec.events);
  EXPECT_TRUE(in->HasInput());
  // Register 77 gives four bytes a read; the last word is padded with 0.
  EXPECT_EQ((std::vector<UCHAR>{0xF0, 1, 2, 3, 0xF7, 0, 0, 0}), ReadAll(in));
  EXPECT_FALSE(in->HasInput());

  // A read smaller than what waits takes part of it; the rest stays for the next.
  rig.card.MidiPort()->SendToCard({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(1, Drain(rig.adapter));
  EXPECT_EQ((std::vector<UCHAR>{1, 2, 3}), ReadAll(in, 3));
  EXPECT_EQ((std::vector<UCHAR>{4, 5, 6, 7, 8}), ReadAll(in));

  // Loopback: what the output writes comes back to the input.
  rig.card.MidiPort()->SetLoopback(true);
  const UCHAR note[] = {0x90, 0x40, 0x7F, 0x80};
  ULONG written = 0;
  EXPECT_EQ(HAL_SUCCESS, out->Write(note, sizeof note, &written));
  Drain(rig.adapter);
  EXPECT_EQ((std::vector<UCHAR>{0x90, 0x40, 0x7F, 0x80}), ReadAll(in));

  // A started input discards what was not read; the stopped output is held off.
  rig.card.MidiPort()->SendToCard({9, 9, 9, 9});
  Drain(rig.adapter);
  in->Start();
  EXPECT_FALSE(in->HasInput());
}

TEST(MidiRing, FullRingKeepsTheUnreadBytesAndDropsTheNew) {
  haltest::OpenRig rig(Bridge());
  CHalMidiDevice* in = rig.adapter.GetMidiInDevice(0);
  in->Start();
  for (ULONG i = 0; i < HAL_MIDI_RING_SIZE + 10; ++i) in->PutByte(static_cast<UCHAR>(i));
  std::vector<UCHAR> got = ReadAll(in);
  ASSERT_EQ(HAL_MIDI_RING_SIZE - 1, got.size());
  for (ULONG i = 0; i < got.size(); ++i) ASSERT_EQ(static_cast<UCHAR>(i), got[i]) << i;
  // The indices wrap: the ring keeps working after the overrun.
  for (UCHAR b : {UCHAR(0xAA), UCHAR(0xBB)}) in->PutByte(b);
  EXPECT_EQ((std::vector<UCHAR>{0xAA, 0xBB}), ReadAll(in));
  // The output device has no input.
  ULONG count = 5;
  UCHAR byte;
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.adapter.GetMidiOutDevice(0)->Read(&byte, 1, &count));
  EXPECT_EQ(0u, count);
}
