// LTC reader and generator, and the time-code MIDI of the cards without a MIDI port: advancing
// with the drop-frame skip, decoding the reader's words, the generator's refusals and its chase
// of MIDI time code, the output parser (control change 7, quarter frames) and MIDI time code
// from the reader.
#include <gtest/gtest.h>

#include <vector>

#include <vorn_ids.h>

#include "HalRegisters.h"
#include "HalTimecode.h"
#include "irq_support.h"
#include "sim/SimTimecode.h"

using haltest::Card;

namespace {

constexpr ULONG Tc(ULONG h, ULONG m, ULONG s, ULONG f) { return f | s << 8 | m << 16 | h << 24; }

struct Change {
  USHORT destination, control;
  bool operator==(const Change& o) const { return destination == o.destination && control == o.control; }
};
std::ostream& operator<<(std::ostream& os, const Change& c) { return os << "{" << c.destination << ", " << c.control << "}"; }
std::vector<Change> g_changes;
USHORT RecordChange(PVOID, USHORT destination, USHORT, USHORT control) {
  g_changes.push_back({destination, control});
  return HAL_SUCCESS;
}

struct TcRig : haltest::OpenRig {
  explicit TcRig(USHORT model = 0x20) : OpenRig(Card(model)) {
    g_changes.clear();
    adapter.GetMixer()->RegisterCallbacks(&RecordChange, nullptr, nullptr, nullptr);
  }
  ~TcRig() { adapter.GetMixer()->RegisterCallbacks(nullptr, nullptr, nullptr, nullptr); }
  CHalTimecode& reader() { return *adapter.GetTimecodeIn(); }
  CHalTimecode& generator() { return *adapter.GetTimecodeOut(); }
  CHalMidiDevice& midiOut() { return *adapter.GetMidiOutDevice(0); }
  CHalMidiDevice& midiIn() { return *adapter.GetMidiInDevice(0); }
  void Send(std::vector<UCHAR> bytes) {
    ULONG written = 0;
    EXPECT_EQ(HAL_SUCCESS, midiOut().Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
    EXPECT_EQ(bytes.size(), written);
  }
  // Reader buffer `i` holds a frame in the LTC nibble layout.
  void Frame(ULONG i, ULONG position, bool dropFrame) {
    const HalTimecodePosition p = HalTimecodePosition::FromWord(position);
    auto bcd = [](ULONG v) { return (v / 10) << 8 | (v % 10); };
    card.Stored(HAL_REG_LTC_READER_BUFFER + 4 * i) = bcd(p.frames) | (dropFrame ? HAL_LTC_DROP_FRAME : 0);
    card.Stored(HAL_REG_LTC_READER_BUFFER + 4 * i + 1) = bcd(p.seconds);
    card.Stored(HAL_REG_LTC_READER_BUFFER + 4 * i + 2) = bcd(p.minutes);
    card.Stored(HAL_REG_LTC_READER_BUFFER + 4 * i + 3) = bcd(p.hours);
  }
  // The reader's input: locked or not, direction; no time passes, so the frames stay as set.
  void Signal(bool locked, bool reverse) {
    vorn::sim::SimLtcSignal signal;
    signal.locked = locked;
    signal.reverse = reverse;
    card.Timecode()->SetReader(signal);
  }
  ULONG Get(USHORT d, USHORT c) {
    ULONG v = 0xDEADBEEF;
    EXPECT_EQ(HAL_SUCCESS, adapter.GetMixer()->GetControl(d, LINE_NO_SOURCE, c, 0, &v, sizeof v));
    return v;
  }
};

// The eight quarter frames of a time code, piece 7 carrying the rate code.
std::vector<UCHAR> QuarterFrames(ULONG tc, ULONG rate, int skip = -1, int repeat = -1) {
  const HalTimecodePosition p = HalTimecodePosition::FromWord(tc);
  const ULONG v[8] = {ULONG(p.frames & 0xF), ULONG(p.frames >> 4 & 1), ULONG(p.seconds & 0xF), ULONG(p.seconds >> 4),
                      ULONG(p.minutes & 0xF), ULONG(p.minutes >> 4), ULONG(p.hours & 0xF), ULONG((p.hours >> 4 & 1) | rate << 1)};
  std::vector<UCHAR> out;
  for (int piece = 0; piece < 8; ++piece) {
    if (piece == skip) continue;
    for (int n = piece == repeat ? 2 : 1; n > 0; --n) {
      out.push_back(0xF1);
      out.push_back(static_cast<UCHAR>(piece << 4 | v[piece]));
    }
  }
  return out;
}

}  // namespace

TEST(Timecode, AdvanceByOneFrame) {
  struct Case {
    ULONG from;
    ULONG rate;
    bool dropFrame;
    ULONG to;
  } cases[] = {
      {Tc(0, 0, 59, 29), 2, true, Tc(0, 1, 0, 2)},    // drop frame skips frames 0 and 1
      {Tc(0, 9, 59, 29), 2, true, Tc(0, 10, 0, 0)},   // but not on every tenth minute
      {Tc(0, 0, 59, 29), 3, false, Tc(0, 1, 0, 0)},
      {Tc(0, 0, 0, 24), 1, false, Tc(0, 0, 1, 0)},    // 25 fps
      {Tc(0, 0, 0, 23), 0, false, Tc(0, 0, 1, 0)},    // 24 fps
      {Tc(0, 0, 0, 23), 2, true, Tc(0, 0, 0, 24)},
      {Tc(23, 59, 59, 29), 3, false, 0},              // the day wraps
      {Tc(1, 59, 59, 29), 2, true, Tc(2, 0, 0, 0)},   // minute 0 is a tenth minute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.from << " rate " << c.rate);
    EXPECT_EQ(c.to, HalTimecodeAdvance(c.from, c.rate, c.dropFrame));
  }
}

TEST(Timecode, ReaderDecodesItsFrames) {
  TcRig rig;
  CHalTimecode& r = rig.reader();
  EXPECT_EQ(HAL_LTC_READER_ENABLE, rig.card.Stored(HAL_REG_LTC) & HAL_LTC_READER_ENABLE);
  // Locked to 30 fps running backwards: register 227 reads 20832. The frames are set by hand.
  rig.Signal(true, true);
  ASSERT_EQ(20832u, rig.card.BusRead(HAL_REG_LTC_READER_PERIOD));

  // Word 0 0x609: frame 29 with drop frame.
  rig.card.Stored(HAL_REG_LTC_READER_BUFFER + 0) = 0x609;
  rig.card.Stored(HAL_REG_LTC_READER_BUFFER + 1) = 0x509;
  rig.card.Stored(HAL_REG_LTC_READER_BUFFER + 2) = 0x002;
  rig.card.Stored(HAL_REG_LTC_READER_BUFFER + 3) = 0x201;
  ASSERT_EQ(HAL_SUCCESS, r.Service(0));
  EXPECT_EQ(Tc(21, 2, 59, 29), r.GetPosition());
  EXPECT_TRUE(r.IsUpdated());
  EXPECT_EQ(1u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_DROPFRAME));
  EXPECT_EQ(1u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_LOCKED));
  EXPECT_EQ(1u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_DIRECTION));
  EXPECT_EQ(2400u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_FRAMERATE));
  EXPECT_EQ(Tc(21, 2, 59, 29), rig.Get(LINE_ADAPTER, CONTROL_LTCIN_POSITION));

  // The rate code comes from the last frame number seen before frame 0.
  struct Case {
    ULONG last;
    bool dropFrame;
    ULONG code;
  } cases[] = {{23, false, 0}, {24, false, 1}, {29, true, 2}, {29, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    rig.Frame(1, Tc(1, 0, 0, c.last), c.dropFrame);
    r.Service(1);
    rig.Frame(0, Tc(1, 0, 1, 0), c.dropFrame);
    r.Service(0);
    ULONG code = 99;
    EXPECT_EQ(HAL_SUCCESS, r.GetFrameRate(&code));
    EXPECT_EQ(c.code, code);
  }

  // Unlocked: derived fields cleared, no direction, the rate control answers the period clock.
  rig.Signal(false, false);
  ULONG code = 99;
  EXPECT_EQ(HAL_NOT_AVAILABLE, r.GetFrameRate(&code));
  EXPECT_FALSE(r.IsUpdated());
  EXPECT_EQ(0u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_LOCKED));
  EXPECT_EQ(0xFFFFFFFFu, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_DIRECTION));
  EXPECT_EQ(50000000u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_FRAMERATE));
  EXPECT_EQ(0u, rig.Get(LINE_ADAPTER, CONTROL_LTCIN_DROPFRAME));
}

TEST(Timecode, GeneratorRefusalsAndEncoding) {
  TcRig rig;
  CHalTimecode& g = rig.generator();
  CHalCardMixer* mixer = rig.adapter.GetMixer();
  auto set = [&](USHORT c, ULONG v) { return mixer->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, c, 0, v); };
  // Defaults: 30 fps drop frame, source 0, position 0, stopped.
  EXPECT_EQ(2u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_FRAMERATE));
  EXPECT_EQ(1u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_DROPFRAME));
  EXPECT_EQ(0u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_ENABLE));

  // Code 1 after code 2 with drop frame on: drop frame goes off, reported as control 114.
  EXPECT_EQ(HAL_SUCCESS, set(CONTROL_LTCOUT_FRAMERATE, 1));
  EXPECT_EQ((std::vector<Change>{{LINE_ADAPTER, CONTROL_LTCOUT_DROPFRAME}}), g_changes);
  struct Refusal {
    const char* what;
    USHORT control;
    ULONG value;
    HalStatus status;
  } refusals[] = {
      {"drop frame at 25 fps", CONTROL_LTCOUT_DROPFRAME, 1, HAL_BAD_ARGUMENT},
      {"no such rate code", CONTROL_LTCOUT_FRAMERATE, 4, HAL_BAD_ARGUMENT},
      {"no such sync source", CONTROL_LTCOUT_SYNCSOURCE, 2, HAL_BAD_ARGUMENT},
      {"frame 25 at 25 fps", CONTROL_LTCOUT_POSITION, Tc(0, 0, 0, 25), HAL_OUT_OF_RANGE},
      {"second 60", CONTROL_LTCOUT_POSITION, Tc(0, 0, 60, 0), HAL_OUT_OF_RANGE},
      {"minute 60", CONTROL_LTCOUT_POSITION, Tc(0, 60, 0, 0), HAL_OUT_OF_RANGE},
      {"hour 24", CONTROL_LTCOUT_POSITION, Tc(24, 0, 0, 0), HAL_OUT_OF_RANGE},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.status, set(r.control, r.value));
  }
  EXPECT_EQ(0u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_DROPFRAME));
  EXPECT_EQ(0u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_POSITION));

  // Start encodes two frames ahead (units and tens, drop-frame bit) and runs the generator.
  EXPECT_EQ(HAL_SUCCESS, set(CONTROL_LTCOUT_FRAMERATE, 2));
  EXPECT_EQ(HAL_SUCCESS, set(CONTROL_LTCOUT_DROPFRAME, 1));
  EXPECT_EQ(HAL_SUCCESS, set(CONTROL_LTCOUT_POSITION, Tc(12, 34, 59, 29)));
  EXPECT_EQ(HAL_SUCCESS, set(CONTROL_LTCOUT_ENABLE, 1));
  const ULONG b = HAL_REG_LTC_GENERATOR_BUFFER;
  EXPECT_EQ(0x209u | HAL_LTC_DROP_FRAME, rig.card.Stored(b + 0));
  EXPECT_EQ(0x509u, rig.card.Stored(b + 1));
  EXPECT_EQ(0x304u, rig.card.Stored(b + 2));
  EXPECT_EQ(0x102u, rig.card.Stored(b + 3));
  EXPECT_EQ(0x002u | HAL_LTC_DROP_FRAME, rig.card.Stored(b + 4));  // 12:35:00:02
  EXPECT_EQ(0x305u, rig.card.Stored(b + 6));
  EXPECT_EQ(HAL_LTC_GENERATOR_RUN, rig.card.Stored(HAL_REG_LTC) & HAL_LTC_GENERATOR_RUN);
  EXPECT_EQ(1u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_ENABLE));
  // Running: rate and position refused.
  EXPECT_EQ(HAL_NOT_AVAILABLE, set(CONTROL_LTCOUT_FRAMERATE, 3));
  EXPECT_EQ(HAL_NOT_AVAILABLE, set(CONTROL_LTCOUT_POSITION, 0));
  EXPECT_EQ(HAL_SUCCESS, set(CONTROL_LTCOUT_ENABLE, 0));
  EXPECT_EQ(0u, rig.card.Stored(HAL_REG_LTC) & HAL_LTC_GENERATOR_RUN);
  EXPECT_EQ(HAL_BAD_ARGUMENT, g.Service(2));
}

TEST(TimecodeMidi, ControlChangeSevenSetsTheOutputVolume) {
  struct Case {
    const char* what;
    std::vector<UCHAR> bytes;
    USHORT line;
    ULONG volume;
  } cases[] = {
      {"B3 07 40", {0xB3, 0x07, 0x40}, LINE_OUT_4, 33088},
      {"B3 07 7F: the line stores its full volume", {0xB3, 0x07, 0x7F}, LINE_OUT_4, 0xFFFF},
      {"a clock byte inside the message passes", {0xB0, 0x07, 0xF8, 0x10}, LINE_OUT_1, 0x10 * 517},
      {"another status byte abandons the message", {0xB0, 0x07, 0x90, 0x10}, LINE_OUT_1, 0xFFFF},
      {"not controller 7", {0xB1, 0x0A, 0x10}, LINE_OUT_2, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcRig rig;
    rig.Send(c.bytes);
    EXPECT_EQ(c.volume, rig.Get(c.line, CONTROL_VOLUME));
  }
  // B0 07 without its value changes nothing until a later byte arrives, taken as the value.
  TcRig rig;
  rig.Send({0xB0, 0x07});
  EXPECT_EQ(0xFFFFu, rig.Get(LINE_OUT_1, CONTROL_VOLUME));
  EXPECT_TRUE(g_changes.empty());
  rig.Send({0x20});
  EXPECT_EQ(0x20u * 517, rig.Get(LINE_OUT_1, CONTROL_VOLUME));
  EXPECT_EQ((std::vector<Change>{{LINE_OUT_1, CONTROL_VOLUME}}), g_changes);
}

TEST(TimecodeMidi, QuarterFramesProgramAStoppedGenerator) {
  TcRig rig;
  CHalTimecode& g = rig.generator();
  rig.midiOut().Start();
  const ULONG at = Tc(10, 20, 30, 12);
  struct Case {
    const char* what;
    std::vector<UCHAR> bytes;
    bool programs;
  } cases[] = {
      {"piece 3 missing", QuarterFrames(at, 3, 3), false},
      {"piece 3 repeated", QuarterFrames(at, 3, -1, 3), false},
      {"frame 30 at 30 fps", QuarterFrames(Tc(10, 20, 30, 30), 3), false},
      {"complete", QuarterFrames(at, 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_changes.clear();
    rig.Send(c.bytes);
    EXPECT_EQ(c.programs, g.IsRunning());
    ULONG tc = 0;
    EXPECT_EQ(HAL_SUCCESS, rig.midiOut().GetTimecode(&tc));
    EXPECT_EQ(c.programs ? at : 0xFFFFFFFF, tc);
  }
  EXPECT_EQ((std::vector<Change>{{LINE_ADAPTER, CONTROL_LTCOUT_ENABLE},
                                 {LINE_ADAPTER, CONTROL_LTCOUT_FRAMERATE},
                                 {LINE_ADAPTER, CONTROL_LTCOUT_DROPFRAME}}),
            g_changes);
  EXPECT_EQ(3u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_FRAMERATE));
  EXPECT_EQ(0u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_DROPFRAME));
  // Two frames were encoded ahead.
  EXPECT_EQ(Tc(10, 20, 30, 14), rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_POSITION));

  // While the generator runs, a new time code is stored without reprogramming it.
  g_changes.clear();
  rig.Send(QuarterFrames(Tc(10, 20, 31, 0), 2));
  ULONG tc = 0;
  rig.midiOut().GetTimecode(&tc);
  EXPECT_EQ(Tc(10, 20, 31, 0), tc);
  EXPECT_TRUE(g_changes.empty());
  EXPECT_EQ(3u, rig.Get(LINE_ADAPTER, CONTROL_LTCOUT_FRAMERATE));

  // A stopped output device has no time code.
  rig.midiOut().Stop();
  EXPECT_EQ(HAL_NOT_AVAILABLE, rig.midiOut().GetTimecode(&tc));
  EXPECT_EQ(0u, tc);
}

TEST(TimecodeMidi, TheGeneratorChasesMidiTimeCode) {
  struct Case {
    ULONG generatorAt;
    bool keepsRunning;
  } cases[] = {{Tc(10, 0, 3, 0), true}, {Tc(10, 0, 2, 0), false}, {Tc(10, 0, 7, 0), true}, {Tc(10, 0, 8, 0), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generatorAt);
    TcRig rig;
    CHalTimecode& g = rig.generator();
    ASSERT_EQ(HAL_SUCCESS, g.SetPosition(c.generatorAt));
    ASSERT_EQ(HAL_SUCCESS, g.Start());
    rig.midiOut().Start();
    rig.Send(QuarterFrames(Tc(10, 0, 5, 0), 3));  // stored: the generator runs
    g_changes.clear();
    // The two frames encoded at the start were taken; the service encodes the third.
    ASSERT_EQ(HAL_SUCCESS, g.Service(0));
    EXPECT_EQ(c.keepsRunning, g.IsRunning());
    ULONG tc = 0;
    rig.midiOut().GetTimecode(&tc);
    EXPECT_EQ(c.keepsRunning ? Tc(10, 0, 5, 0) : 0xFFFFFFFF, tc);
    const std::vector<Change> stopped = {{LINE_ADAPTER, CONTROL_LTCOUT_ENABLE}};
    EXPECT_EQ(c.keepsRunning ? std::vector<Change>() : stopped, g_changes);
  }
  // The end of MIDI time code while chasing stops the generator.
  TcRig rig;
  rig.midiOut().Start();
  rig.Send(QuarterFrames(Tc(1, 0, 0, 0), 3));
  ASSERT_TRUE(rig.generator().IsRunning());
  rig.generator().Service(0);
  EXPECT_TRUE(rig.generator().IsRunning());
  rig.midiOut().Stop();
  rig.generator().Service(1);
  EXPECT_FALSE(rig.generator().IsRunning());
}

TEST(TimecodeMidi, MidiTimeCodeFromTheReader) {
  TcRig rig;
  CHalMidiDevice& in = rig.midiIn();
  in.Start();
  EXPECT_EQ(HAL_LTC_MIDI_ASSIST, rig.card.Stored(HAL_REG_LTC) & HAL_LTC_MIDI_ASSIST);
  rig.Signal(true, false);
  // No new frame: nothing is sent.
  EXPECT_EQ(HAL_SUCCESS, in.Service(0));
  EXPECT_FALSE(in.HasInput());
  // A frame at 25 fps (last frame 24 seen first), hour 17: eight quarter frames in order, the
  // rate code in piece 7.
  rig.Frame(0, Tc(17, 0, 0, 24), false);
  rig.reader().Service(0);
  rig.Frame(1, Tc(17, 42, 35, 0), false);
  rig.reader().Service(1);
  for (int i = 0; i < 8; ++i) in.Service(0);
  std::vector<UCHAR> got(64);
  ULONG n = 0;
  in.Read(got.data(), 64, &n);
  got.resize(n);
  EXPECT_EQ((std::vector<UCHAR>{0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x23, 0xF1, 0x32, 0xF1, 0x4A, 0xF1, 0x52, 0xF1, 0x61,
                                0xF1, 0x73}),
            got);
  // A new frame in the middle of a sequence restarts it at piece 0.
  in.Service(0);  // no new frame: piece 0 waits
  rig.Frame(0, Tc(17, 42, 35, 1), false);
  rig.reader().Service(0);
  in.Service(0);
  in.Service(0);
  rig.Frame(1, Tc(17, 42, 35, 2), false);
  rig.reader().Service(1);
  in.Service(0);
  got.assign(64, 0);
  in.Read(got.data(), 64, &n);
  got.resize(n);
  EXPECT_EQ((std::vector<UCHAR>{0xF1, 0x01, 0xF1, 0x10, 0xF1, 0x02}), got);
  in.Stop();
  EXPECT_EQ(0u, rig.card.Stored(HAL_REG_LTC) & HAL_LTC_MIDI_ASSIST);
}

// Starting the input switches on only what the model has: the Corla has no LTC reader, the PCIe
// analog family no expansion ports.
TEST(TimecodeMidi, StartEnablesOnlyWhatExists) {
  struct Case {
    USHORT model;
    ULONG kind;  // what its source would serve: the reader's quarter frame, a port's position
  } cases[] = {{0x23, 0}, {0x34, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    haltest::OpenRig rig(Card(c.model));
    CHalMidiDevice* in = rig.adapter.GetMidiInDevice(0);
    in->Start();
    in->Service(c.kind);
    EXPECT_FALSE(in->HasInput());
    in->Stop();
  }
}
