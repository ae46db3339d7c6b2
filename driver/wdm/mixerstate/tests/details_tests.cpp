// Control details by description index: lists as items, per-channel values, refusals, the byte
// count's bounds, the request forms, the shared-controls time stamp and the line status.
#include <sys/mman.h>

#include <cstring>

#include <vorn_shared_controls.h>

#include "mixerstate_fixture.h"

using namespace mixerstate_test;

namespace {

class DetailsTest : public MixerStateTest {
 protected:
  std::vector<ULONG> Get(ULONG control, ULONG bytes, NTSTATUS expected = STATUS_SUCCESS) {
    std::vector<ULONG> out(bytes / 4 + 1, 0xEEEEEEEE);
    EXPECT_EQ(core->GetControlDetails(control, bytes, out.data()), expected);
    out.resize(bytes / 4);
    return out;
  }
  // Sets through the request, 64-bit form, with the values in this process. An input of byte
  // count + 8 would be the 32-bit form: with 8 bytes of values the record is sent padded.
  NTSTATUS SetByRequest(ULONG control, std::vector<ULONG> values) {
    struct {
      ControlDetailsRequest64 r;
      ULONG pad = 0;
    } in = {{control, static_cast<ULONG>(values.size() * 4), reinterpret_cast<ULONGLONG>(values.data())}};
    ULONG inLength = values.size() * 4 == 8 ? sizeof in : sizeof in.r;
    auto f = Open();
    ULONG_PTR got = 0;
    return f->DeviceControl(IOCTL_MIXER_SET_CONTROL_DETAILS, &in, inLength, nullptr, 0, &got);
  }
};

TEST_F(DetailsTest, ListsAreItemsAndStereoValuesAreSetPerChannel) {
  Plug(Config(0x28, 14, 16));
  // Record line 0's left source (a list): value 3 reads as item 3.
  LONG source = ControlIndex(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT);
  ASSERT_GE(source, 0);
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 0, 3));
  EXPECT_EQ(Get(source, 24), (std::vector<ULONG>{0, 0, 0, 1, 0, 0}));
  // Setting the list by items: the first non-zero item is the value.
  ULONG items[8] = {0, 0, 0, 0, 0, 7, 1, 0};
  EXPECT_EQ(core->SetControlDetails(source, sizeof items, items), STATUS_SUCCESS);
  EXPECT_EQ(card->Value(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT), 5u);

  // A two-channel gain set with one value sets both channels; with two, each its own.
  LONG gain = ControlIndex(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME);
  ASSERT_GE(gain, 0);
  ASSERT_EQ(Desc().GetControl(gain).channels, 2);
  ULONG one = static_cast<ULONG>(-100);
  EXPECT_EQ(core->SetControlDetails(gain, 4, &one), STATUS_SUCCESS);
  EXPECT_EQ(Get(gain, 8), (std::vector<ULONG>{one, one}));
  ULONG two[2] = {static_cast<ULONG>(-200), static_cast<ULONG>(-300)};
  EXPECT_EQ(SetByRequest(gain, {two[0], two[1]}), STATUS_SUCCESS);
  EXPECT_EQ(Get(gain, 8), (std::vector<ULONG>{two[0], two[1]}));
  EXPECT_EQ(card->Value(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1), two[1]);
}

TEST_F(DetailsTest, RefusedSetsFailButStillSignal) {
  Plug(Config(0x21));  // device id 0x21 refuses record sources 2-5
  LONG source = ControlIndex(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT);
  ASSERT_GE(source, 0);
  const LONGLONG before = core->GetChanges().GetCounter();
  ULONG items[4] = {0, 0, 1, 0};  // value 2
  EXPECT_EQ(core->SetControlDetails(source, sizeof items, items), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(core->GetChanges().GetCounter(), before + 1);
  // All items zero asks for 0xFFFFFFFF, which no record source accepts.
  ULONG none[4] = {};
  EXPECT_EQ(core->SetControlDetails(source, sizeof none, none), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(core->GetChanges().GetCounter(), before + 2);
  EXPECT_EQ(card->Value(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT), 0u);
}

TEST_F(DetailsTest, ByteCountsAndIndicesAreBounded) {
  Plug(Config(0x20));
  const ULONG count = Desc().GetControlCount();
  LONG mute = ControlIndex(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE);
  ASSERT_GE(mute, 0);
  std::vector<ULONG> big(2000 / 4, 1);
  const LONGLONG before = core->GetChanges().GetCounter();
  struct Case {
    ULONG control, bytes;
  } refused[] = {{count, 4}, {static_cast<ULONG>(mute), 1732}, {static_cast<ULONG>(mute), 12},
                 {static_cast<ULONG>(mute), 0}};
  for (const Case& c : refused) {
    EXPECT_EQ(core->SetControlDetails(c.control, c.bytes, big.data()), STATUS_INVALID_PARAMETER) << c.bytes;
  }
  EXPECT_EQ(core->SetControlDetails(mute, 4, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(core->GetChanges().GetCounter(), before) << "a refused request changes and signals nothing";
  Get(count, 4, STATUS_INVALID_PARAMETER);
  Get(mute, 1732, STATUS_INVALID_PARAMETER);

  // The request: a byte count past the largest value, an unreadable address, a short record.
  EXPECT_EQ(SetByRequest(mute, std::vector<ULONG>(433, 0)), STATUS_INVALID_PARAMETER);
  ControlDetailsRequest64 bad = {static_cast<ULONG>(mute), 4, 0x10};
  auto f = Open();
  ULONG_PTR got = 0;
  EXPECT_EQ(f->DeviceControl(IOCTL_MIXER_SET_CONTROL_DETAILS, &bad, sizeof bad, nullptr, 0, &got),
            STATUS_INTERNAL_ERROR);
  EXPECT_EQ(f->DeviceControl(IOCTL_MIXER_SET_CONTROL_DETAILS, &bad, 8, nullptr, 0, &got), STATUS_BUFFER_TOO_SMALL);
}

// The request's two forms: an input of byte count + 8 bytes is the 32-bit caller's record (its
// address sign-extended), any other the 64-bit one, which needs 16 bytes.
TEST_F(DetailsTest, TheThirtyTwoBitFormIsTheInputOfByteCountPlusEight) {
  Plug(Config(0x28, 14, 16));
  LONG gain = ControlIndex(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME);
  ASSERT_GE(gain, 0);
  // Values where a 32-bit caller keeps them: below 2 GB.
  void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(low, MAP_FAILED);
  auto* values = static_cast<ULONG*>(low);
  values[0] = static_cast<ULONG>(-500);
  values[1] = static_cast<ULONG>(-600);
  const auto low32 = static_cast<ULONG>(reinterpret_cast<uintptr_t>(low));
  auto f = Open();
  ULONG_PTR got = 0;
  struct Case {
    const char* what;
    ULONG byteCount;
    ULONG inLength;
    NTSTATUS status;
  } cases[] = {
      {"32-bit, two values", 8, 16, STATUS_SUCCESS},
      {"32-bit, one value", 4, 12, STATUS_SUCCESS},
      {"byte count + 8 below the 32-bit record", 2, 10, STATUS_BUFFER_TOO_SMALL},
      {"neither form: 12 bytes for two values", 8, 12, STATUS_BUFFER_TOO_SMALL},
      {"64-bit form read from a 32-bit record", 8, 20, STATUS_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UCHAR in[20] = {};
    ControlDetailsRequest32 r = {static_cast<ULONG>(gain), c.byteCount, low32};
    memcpy(in, &r, sizeof r);  // a 64-bit reading takes the address from bytes 8-15: a 32-bit
                               // address and zeros, or garbage
    in[12] = 0xFF;
    EXPECT_EQ(f->DeviceControl(IOCTL_MIXER_SET_CONTROL_DETAILS, in, c.inLength, nullptr, 0, &got), c.status);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(card->Value(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 0), values[0]);
      EXPECT_EQ(card->Value(LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1), c.byteCount == 8 ? values[1] : values[0]);
    }
  }
  munmap(low, 4096);
}

TEST_F(DetailsTest, DetailsRequestReturnsTheOutputLength) {
  Plug(Config(0x20));
  LONG mute = ControlIndex(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE);
  ASSERT_GE(mute, 0);
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 1, 1));
  auto f = Open();
  ULONG in = static_cast<ULONG>(mute), out[2] = {9, 9};
  ULONG_PTR got = 0;
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_CONTROL_DETAILS, &in, sizeof in, out, sizeof out, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 1u);
}

TEST_F(DetailsTest, SharedControlsBlockCarriesTheReadTime) {
  Plug(Config(0x20));
  LONG slow = ControlIndex(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS);
  ASSERT_GE(slow, 0);
  LARGE_INTEGER before;
  KeQuerySystemTime(&before);
  std::vector<ULONG> block = Get(slow, 1728);
  SharedControlsBlock b;
  memcpy(&b, block.data(), sizeof b);
  EXPECT_GE(b.timeStamp, static_cast<ULONGLONG>(before.QuadPart));
  EXPECT_EQ(b.flags, SHARED_CONTROLS_FAST_VALID | SHARED_CONTROLS_SLOW_VALID);
  // Four bytes: the card mixer's 0, no time stamp past them; any other size is the card mixer's
  // refusal, answered with zeros.
  EXPECT_EQ(Get(slow, 4), (std::vector<ULONG>{0}));
  EXPECT_EQ(Get(slow, 8), (std::vector<ULONG>{0, 0}));
}

TEST_F(DetailsTest, LineStatusFlagsSourcesAndChecksLengths) {
  Plug(Config(0x28, 14, 16));
  auto f = Open();
  ULONG_PTR got = 0;
  ULONG flags = 0;
  ULONG line = static_cast<ULONG>(LineIndex(LINE_PLAY_0));
  ULONG dest = static_cast<ULONG>(LineIndex(LINE_RECORD_0));
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_LINE_STATUS, &line, 4, &flags, 4, &got), STATUS_SUCCESS);
  EXPECT_EQ(flags, VORN_LINE_STATUS_SOURCE);
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_LINE_STATUS, &dest, 4, &flags, 4, &got), STATUS_SUCCESS);
  EXPECT_EQ(flags, 0u);
  ULONG two[2];
  EXPECT_EQ(f->DeviceControl(IOCTL_MIXER_GET_LINE_STATUS, &dest, 4, two, 8, &got), STATUS_BUFFER_TOO_SMALL);
  ULONG beyond = Desc().GetLineCount();
  EXPECT_EQ(f->DeviceControl(IOCTL_MIXER_GET_LINE_STATUS, &beyond, 4, &flags, 4, &got), STATUS_INVALID_PARAMETER);
}

}  // namespace
