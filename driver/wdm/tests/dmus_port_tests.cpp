// MIDI through the DirectMusic port's pins of "MIDI1", in the test's own process: pins created on
// the filter's file, their state, frames written to the render pins and read from the capture pin.
#include <platform/dmusicks.h>

#include <cstring>
#include <vector>

#include <vorn_ids.h>

#include "HalCardMixer.h"
#include "driver_fixture.h"
#include "sim/SimMidiPort.h"

namespace wdmtest {
namespace {

constexpr USHORT kPentraA = 0x20;
constexpr USHORT kKcTb = 0x14;

std::vector<uint8_t> PinName(ULONG pinId, const GUID& subFormat) {
  struct {
    KSPIN_CONNECT connect;
    KSDATAFORMAT format;
  } r = {};
  r.connect.Interface.Set = KSINTERFACESETID_Standard;
  r.connect.Medium.Set = KSMEDIUMSETID_Standard;
  r.connect.PinId = pinId;
  r.connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
  r.format.FormatSize = sizeof r.format;
  r.format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
  r.format.SubFormat = subFormat;
  r.format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  std::u16string prefix = std::u16string(KSSTRING_Pin) + u"\\";
  std::vector<uint8_t> name(prefix.size() * 2 + sizeof r);
  std::memcpy(name.data(), prefix.data(), prefix.size() * 2);
  std::memcpy(name.data() + prefix.size() * 2, &r, sizeof r);
  return name;
}

// Frames as a write carries them and a read returns them.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& data, LONGLONG time = 0) {
  KSSTREAM_HEADER h = {};
  h.Size = sizeof h;
  h.PresentationTime.Time = time;
  h.DataUsed = static_cast<ULONG>(data.size());
  std::vector<uint8_t> out(sizeof h + data.size());
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, data.data(), data.size());
  out.resize((out.size() + 7) & ~size_t(7));
  return out;
}
std::vector<uint8_t> DMusEvent(const std::vector<uint8_t>& bytes, bool structured) {
  DMUS_EVENTHEADER e = {static_cast<ULONG>(bytes.size()), 1, 0, structured ? ULONG(DMUS_EVENT_STRUCTURED) : 0u};
  std::vector<uint8_t> out(DMUS_EVENT_SIZE(bytes.size()));
  std::memcpy(out.data(), &e, sizeof e);
  std::memcpy(out.data() + sizeof e, bytes.data(), bytes.size());
  return out;
}
struct ReadFrame {
  LONGLONG time;
  std::vector<uint8_t> data;
};
std::vector<ReadFrame> Frames(const std::vector<uint8_t>& out) {
  std::vector<ReadFrame> frames;
  for (size_t at = 0; at + sizeof(KSSTREAM_HEADER) <= out.size();) {
    KSSTREAM_HEADER h;
    std::memcpy(&h, out.data() + at, sizeof h);
    const uint8_t* d = out.data() + at + sizeof h;
    frames.push_back({h.PresentationTime.Time, std::vector<uint8_t>(d, d + h.DataUsed)});
    at = (at + sizeof h + h.DataUsed + 7) & ~size_t(7);
  }
  return frames;
}

class DMusPortTest : public DriverTest {
 protected:
  // Starts a card of that model with its MIDI filter.
  void StartCard(USHORT model) {
    Plugged& p = Plug(Model(model));
    SetSetting(p, u"MIDI", 1);
    ASSERT_EQ(Start(p), STATUS_SUCCESS);
    card = &p;
    for (auto& s : vp::Subdevices(p.Fdo())) {
      if (s.name == u"MIDI1") link = s.link;
    }
    ASSERT_FALSE(link.empty());
    ASSERT_EQ(vk::OpenFile(link, &filter), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (auto* f : {&pin0, &pin1, &pin4, &filter}) {
      if (*f) (*f)->Close();
    }
    DriverTest::TearDown();
  }
  NTSTATUS OpenPin(ULONG id, const GUID& subFormat, std::shared_ptr<vk::File>* pin) {
    auto name = PinName(id, subFormat);
    return vk::OpenRelatedFile(*filter, name.data(), name.size(), pin);
  }
  NTSTATUS SetState(vk::File& pin, KSSTATE state) {
    KSPROPERTY p = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    auto r = pin.Submit(IOCTL_KS_PROPERTY, &p, sizeof p, sizeof state, &state);
    return r->Wait();
  }
  KSSTATE GetState(vk::File& pin) {
    KSPROPERTY p = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    auto r = pin.Submit(IOCTL_KS_PROPERTY, &p, sizeof p, sizeof(KSSTATE));
    EXPECT_EQ(r->Wait(), STATUS_SUCCESS);
    KSSTATE s = KSSTATE_ACQUIRE;
    if (r->Output().size() >= sizeof s) std::memcpy(&s, r->Output().data(), sizeof s);
    return s;
  }
  NTSTATUS Write(vk::File& pin, const std::vector<uint8_t>& frames) {
    return pin.Submit(IOCTL_KS_WRITE_STREAM, frames.data(), static_cast<ULONG>(frames.size()), 0)->Wait();
  }
  ULONG Volume(USHORT line) {
    ULONG v = 0;
    KIRQL irql;
    EXPECT_EQ(Adapter(0)->AcquireHal(&irql), STATUS_SUCCESS);
    Adapter(0)->GetHalAdapter()->GetMixer()->GetControl(line, LINE_NO_SOURCE, CONTROL_VOLUME, 0, &v, sizeof v);
    Adapter(0)->ReleaseHal(irql);
    return v;
  }

  Plugged* card = nullptr;
  std::u16string link;
  std::shared_ptr<vk::File> filter, pin0, pin1, pin4;
};

// Pentra-A: a control change written to the legacy pin moves an output line's volume.
TEST_F(DMusPortTest, ControlChangeThroughTheLegacyPin) {
  StartCard(kPentraA);
  ASSERT_EQ(OpenPin(0, KSDATAFORMAT_SUBTYPE_MIDI, &pin0), STATUS_SUCCESS);
  EXPECT_EQ(GetState(*pin0), KSSTATE_STOP);
  ASSERT_EQ(SetState(*pin0, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(GetState(*pin0), KSSTATE_RUN);
  EXPECT_TRUE(Adapter(0)->GetHalAdapter()->GetMidiOutDevice(0)->IsRunning());
  ASSERT_EQ(Write(*pin0, Frame({0xB3, 0x07, 0x40})), STATUS_SUCCESS);
  EXPECT_EQ(Volume(LINE_OUT_4), 33088u);
  // Two frames in one write, the second one's message split across them.
  ASSERT_EQ(Write(*pin0, [] {
              auto a = Frame({0xB1, 0x07});
              auto b = Frame({0x7F});
              a.insert(a.end(), b.begin(), b.end());
              return a;
            }()),
            STATUS_SUCCESS);
  EXPECT_EQ(Volume(LINE_OUT_2), 0xFFFFu);

  // Malformed writes change nothing.
  auto bad = Frame({0xB3, 0x07, 0x10});
  bad[offsetof(KSSTREAM_HEADER, DataUsed)] = 200;
  EXPECT_EQ(Write(*pin0, bad), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Write(*pin0, {1, 2, 3}), STATUS_INVALID_BUFFER_SIZE);
  EXPECT_EQ(Volume(LINE_OUT_4), 33088u);
  // More than the port's buffers hold is refused whole, and what it took comes back: a long
  // write still goes through afterwards.
  const std::vector<uint8_t> huge(17000, 0xF8);
  EXPECT_EQ(Write(*pin0, Frame(huge)), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Write(*pin0, Frame(huge)), STATUS_INSUFFICIENT_RESOURCES);
  std::vector<uint8_t> sysex(300, 0x01);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  sysex.insert(sysex.end(), {0xB3, 0x07, 0x20});
  ASSERT_EQ(Write(*pin0, Frame(sysex)), STATUS_SUCCESS);
  EXPECT_EQ(Volume(LINE_OUT_4), 0x20u * 517);
  // A render pin takes no read.
  EXPECT_EQ(pin0->Submit(IOCTL_KS_READ_STREAM, nullptr, 0, 256)->Wait(), STATUS_INVALID_DEVICE_REQUEST);

  pin0->Close();
  pin0.reset();
  EXPECT_FALSE(Adapter(0)->GetHalAdapter()->GetMidiOutDevice(0)->IsRunning());
}

// KC-TB: DirectMusic events, a long SysEx among them, come out of the bridge's MIDI register in
// order; input from the cable completes a waiting read with the bytes and their time.
TEST_F(DMusPortTest, BridgeMidiBothWays) {
  StartCard(kKcTb);
  vorn::sim::SimMidiPort* port = card->card->MidiPort();
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(OpenPin(1, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, &pin1), STATUS_SUCCESS);
  EXPECT_EQ(OpenPin(0, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, &pin0), STATUS_NO_MATCH);  // the legacy pin is raw MIDI
  ASSERT_EQ(SetState(*pin1, KSSTATE_RUN), STATUS_SUCCESS);

  std::vector<uint8_t> sysex(600);
  sysex[0] = 0xF0;
  // No zero bytes: the bridge's output word pads with zeros, which the cable's end drops.
  for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = static_cast<uint8_t>(1 + i % 0x7E);
  sysex.back() = 0xF7;
  std::vector<uint8_t> events = DMusEvent({0x90, 0x40, 0x7F}, true);
  auto more = DMusEvent(sysex, false);
  events.insert(events.end(), more.begin(), more.end());
  more = DMusEvent({0x80, 0x40, 0x01}, true);
  events.insert(events.end(), more.begin(), more.end());
  ASSERT_EQ(Write(*pin1, Frame(events)), STATUS_SUCCESS);
  std::vector<uint8_t> expected = {0x90, 0x40, 0x7F};
  expected.insert(expected.end(), sysex.begin(), sysex.end());
  expected.insert(expected.end(), {0x80, 0x40, 0x01});
  EXPECT_EQ(port->Sent(), expected);

  // An event record longer than its frame is refused whole.
  auto cut = DMusEvent({0x90, 0x41, 0x7F}, true);
  cut[0] = 40;
  EXPECT_EQ(Write(*pin1, Frame(cut)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(port->Sent().size(), expected.size());

  // Capture: a read waits for input.
  ASSERT_EQ(OpenPin(4, KSDATAFORMAT_SUBTYPE_MIDI, &pin4), STATUS_SUCCESS);
  ASSERT_EQ(SetState(*pin4, KSSTATE_RUN), STATUS_SUCCESS);
  auto read = pin4->Submit(IOCTL_KS_READ_STREAM, nullptr, 0, 512);
  EXPECT_FALSE(read->Done());
  vorn::clock::Advance(5000000);
  const LONGLONG before = static_cast<LONGLONG>(KeQueryInterruptTime());
  // The bridge's input register carries four bytes a word.
  port->SendToCard({0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xF8, 0xFE});
  ASSERT_EQ(read->Wait(), STATUS_SUCCESS);
  auto frames = Frames(read->Output());
  std::vector<uint8_t> got;
  for (auto& f : frames) {
    EXPECT_GE(f.time, before);
    got.insert(got.end(), f.data.begin(), f.data.end());
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xF8, 0xFE}));

  // A read still waiting when the pin closes is cancelled.
  auto waiting = pin4->Submit(IOCTL_KS_READ_STREAM, nullptr, 0, 512);
  EXPECT_FALSE(waiting->Done());
  pin4->Close();
  EXPECT_EQ(waiting->Wait(), STATUS_CANCELLED);
  pin4.reset();
}

// Both render pins run at once; each closes on its own (the stream counts follow the pins).
TEST_F(DMusPortTest, PinsComeAndGo) {
  StartCard(kPentraA);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(OpenPin(0, KSDATAFORMAT_SUBTYPE_MIDI, &pin0), STATUS_SUCCESS);
    ASSERT_EQ(OpenPin(1, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, &pin1), STATUS_SUCCESS);
    ASSERT_EQ(OpenPin(4, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, &pin4), STATUS_SUCCESS);
    ASSERT_EQ(SetState(*pin0, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SetState(*pin1, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(SetState(*pin1, static_cast<KSSTATE>(7)), STATUS_INVALID_PARAMETER);
    pin0->Close();
    EXPECT_TRUE(Adapter(0)->GetHalAdapter()->GetMidiOutDevice(0)->IsRunning());
    ASSERT_EQ(Write(*pin1, Frame(DMusEvent({0xB0, 0x07, 0x01}, true))), STATUS_SUCCESS);
    EXPECT_EQ(Volume(LINE_OUT_1), 517u);
    pin1->Close();
    pin4->Close();
    EXPECT_FALSE(Adapter(0)->GetHalAdapter()->GetMidiOutDevice(0)->IsRunning());
    pin0.reset();
    pin1.reset();
    pin4.reset();
  }
}

}  // namespace
}  // namespace wdmtest
