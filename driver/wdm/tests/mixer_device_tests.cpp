// The mixer control device: the request-code table, get and set control, MIDI claims, power, and
// handles that outlive their mixer.
#include <cstring>
#include <vector>

#include <vorn_ids.h>
#include <vorn_ioctl.h>

#include "VornMixer.h"
#include "driver_fixture.h"

using namespace wdmtest;

namespace {

// The helpers build requests as plain byte vectors, so that a test can send a buffer of a wrong
// length as easily as a whole one.
class MixerDeviceTest : public DriverTest {
 protected:
  // Gives null when the open is refused, with the reason in status if the caller asked for it. The
  // name takes one digit, so numbers 0 to 9 work.
  static std::shared_ptr<vk::File> Open(ULONG number, NTSTATUS* status = nullptr) {
    std::u16string name = u"\\??\\PxMixer" + std::u16string(1, static_cast<char16_t>(u'0' + number));
    std::shared_ptr<vk::File> file;
    NTSTATUS s = vk::OpenFile(name, &file);
    if (status) *status = s;
    return NT_SUCCESS(s) ? file : nullptr;
  }

  struct Result {
    NTSTATUS status;
    ULONG_PTR information;
    std::vector<UCHAR> out;
  };
  // The input is taken by value, so each call works on its own copy and a table row or a reused
  // request stays as it was built.
  static Result Send(vk::File& file, ULONG code, std::vector<UCHAR> in, ULONG outLength) {
    Result r;
    // The filler makes unwritten output visible: a ULONG nobody wrote reads as 0xCCCCCCCC and
    // cannot pass for a count of zero.
    r.out.assign(outLength, 0xCC);
    // Starts at zero, so a refusal that leaves the count untouched reads as no bytes returned.
    r.information = 0;
    r.status = file.DeviceControl(code, in.data(), static_cast<ULONG>(in.size()), r.out.data(), outLength, &r.information);
    return r;
  }
  // Puts the value in the first four bytes and zeros after it, so Ulong(9, 28) is a 28-byte record
  // for adapter 9. A length under 4 cuts the value itself, which the rows for short input rely on.
  static std::vector<UCHAR> Ulong(ULONG value, size_t length = 4) {
    std::vector<UCHAR> v(length, 0);
    std::memcpy(v.data(), &value, std::min<size_t>(4, length));
    return v;
  }
  // The last number goes into both size and value, so one helper serves both directions: a get
  // passes the number of bytes it wants, a set the new value.
  static std::vector<UCHAR> Control(USHORT adapter, USHORT destination, USHORT source, USHORT control, ULONG sizeOrValue,
                                    size_t length = CONTROL_REQUEST_SIZE) {
    ControlRequest r{};
    r.adapter = adapter;
    r.destination = destination;
    r.source = source;
    r.control = control;
    r.size = sizeOrValue;
    r.value = sizeOrValue;
    std::vector<UCHAR> v(length, 0);
    // The smaller length wins: 19 drops the last byte of the request for the short-input rows, and
    // a longer buffer keeps its zeros past the structure.
    std::memcpy(v.data(), &r, std::min(length, sizeof r));
    return v;
  }
  // By default this skips the request header and reads the value behind it. Offset 0 suits replies
  // that are a bare ULONG. The output must hold at least four bytes from the offset on.
  static ULONG ValueOf(const Result& r, size_t offset = CONTROL_REQUEST_HEADER_SIZE) {
    ULONG v;
    std::memcpy(&v, r.out.data() + offset, 4);
    return v;
  }
};

}  // namespace

// Code x input and output lengths -> status and Information, on one started Digrae (adapter 0).
// The converter rows also use card 1, a Pentra-A, which has no converter link.
TEST_F(MixerDeviceTest, RequestCodeTable) {
  // Adapter numbers follow the order of starting, so the first card is 0 and the second 1.
  PlugAndStart(Model(0x28));
  PlugAndStart(Model(0x20));
  auto file = Open(0);
  auto pentra = Open(1);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(pentra, nullptr);
  const USHORT adapterLine = LINE_ADAPTER, noSource = LINE_NO_SOURCE, channels = CONTROL_DRV_DEV1_NUMCHANNELS;
  // Here out is the output length offered, and information the byte count expected back, which
  // need not be the same.
  struct Row {
    const char* what;
    ULONG code;
    std::vector<UCHAR> in;
    ULONG out;
    NTSTATUS status;
    ULONG_PTR information;
  };
  // Many codes appear with the exact length and with one byte less, to pin the limit. A missing
  // card has no single status: control requests answer with an invalid parameter, MIDI and adapter
  // info with no such device, converter info with a device that does not exist. The register
  // requests take 8 bytes in the 32-bit form and 16 in the 64-bit form, so 12 fits neither. The
  // cut description is the one row that fails and still returns bytes: a buffer overflow status is
  // a warning, and the 64 bytes that fit are delivered.
  const Row rows[] = {
      {"unassigned code", 0x1D4C1C, {}, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"retired code 0x1D8FD0", 0x1D8FD0, Ulong(0, 32), 32, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"retired code 0x1D8FD4", 0x1D8FD4, Ulong(0, 32), 32, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"adapter count", IOCTL_MIXER_GET_ADAPTER_COUNT, {}, 4, STATUS_SUCCESS, 4},
      {"adapter count, short", IOCTL_MIXER_GET_ADAPTER_COUNT, {}, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"number of adapters", IOCTL_MIXER_GET_NUM_ADAPTERS, {}, 4, STATUS_SUCCESS, 4},
      {"get control", IOCTL_MIXER_GET_CONTROL, Control(0, adapterLine, noSource, channels, 4), 20, STATUS_SUCCESS, 20},
      {"get control, output short", IOCTL_MIXER_GET_CONTROL, Control(0, adapterLine, noSource, channels, 4), 19,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"get control, input short", IOCTL_MIXER_GET_CONTROL, Control(0, adapterLine, noSource, channels, 4, 19), 20,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"get control, size past the output", IOCTL_MIXER_GET_CONTROL, Control(0, adapterLine, noSource, channels, 8),
       20, STATUS_BUFFER_TOO_SMALL, 0},
      {"get control, no such card", IOCTL_MIXER_GET_CONTROL, Control(5, adapterLine, noSource, channels, 4), 20,
       STATUS_INVALID_PARAMETER, 0},
      {"get control, unknown control", IOCTL_MIXER_GET_CONTROL, Control(0, adapterLine, noSource, 999, 4), 20,
       STATUS_INVALID_PARAMETER, 0},
      {"set control, input short", IOCTL_MIXER_SET_CONTROL, Control(0, adapterLine, noSource, channels, 4, 19), 0,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"set control, no such card", IOCTL_MIXER_SET_CONTROL, Control(9, adapterLine, noSource, channels, 4), 0,
       STATUS_INVALID_PARAMETER, 0},
      {"MIDI open, short", IOCTL_MIXER_MIDI_OPEN, Ulong(0, 3), 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"MIDI open of a PCIe card", IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0, STATUS_NO_SUCH_DEVICE, 0},
      {"MIDI close without a claim", IOCTL_MIXER_MIDI_CLOSE, Ulong(0), 0, STATUS_NO_SUCH_DEVICE, 0},
      {"MIDI close of number 8", IOCTL_MIXER_MIDI_CLOSE, Ulong(8), 0, STATUS_NO_SUCH_DEVICE, 0},
      {"MIDI read", IOCTL_MIXER_MIDI_READ, Ulong(0, 2056), 2056, STATUS_SUCCESS, 2056},
      {"MIDI read, output short", IOCTL_MIXER_MIDI_READ, Ulong(0, 2056), 2055, STATUS_BUFFER_TOO_SMALL, 0},
      {"MIDI read, no adapter number", IOCTL_MIXER_MIDI_READ, {}, 2056, STATUS_BUFFER_TOO_SMALL, 0},
      {"MIDI read, no such card", IOCTL_MIXER_MIDI_READ, Ulong(3, 2056), 2056, STATUS_NO_SUCH_DEVICE, 0},
      {"MIDI write, short", IOCTL_MIXER_MIDI_WRITE, Ulong(0, 2055), 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"converter info of number 9", IOCTL_MIXER_CONVERTER_INFO, Ulong(9, 28), 28, STATUS_DEVICE_DOES_NOT_EXIST, 0},
      {"converter info without a link", IOCTL_MIXER_CONVERTER_INFO, Ulong(1, 28), 28, STATUS_DEVICE_DOES_NOT_EXIST, 0},
      {"converter info", IOCTL_MIXER_CONVERTER_INFO, Ulong(0, 28), 28, STATUS_SUCCESS, 28},
      {"converter info, short", IOCTL_MIXER_CONVERTER_INFO, Ulong(0, 27), 28, STATUS_BUFFER_TOO_SMALL, 0},
      {"converter service", IOCTL_MIXER_CONVERTER_SERVICE_1, {}, 0, STATUS_SUCCESS, 0},
      {"converter status", IOCTL_MIXER_CONVERTER_SERVICE_3, {}, 4, STATUS_SUCCESS, 4},
      {"converter block of 200 bytes (the link writes nothing)", IOCTL_MIXER_CONVERTER_SERVICE_5, Ulong(0, 200), 0,
       STATUS_SUCCESS, 0},
      {"converter block read", IOCTL_MIXER_CONVERTER_SERVICE_7, {}, 128, STATUS_SUCCESS, 128},
      {"converter service 3, short", IOCTL_MIXER_CONVERTER_SERVICE_3, {}, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"converter service 5, short", IOCTL_MIXER_CONVERTER_SERVICE_5, Ulong(0, 127), 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"converter service 7, short", IOCTL_MIXER_CONVERTER_SERVICE_7, {}, 127, STATUS_BUFFER_TOO_SMALL, 0},
      {"converter service 11, short", IOCTL_MIXER_CONVERTER_SERVICE_11, {}, 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"adapter info", IOCTL_MIXER_GET_ADAPTER_INFO, Ulong(0, 16), 16, STATUS_SUCCESS, 16},
      {"adapter info, short", IOCTL_MIXER_GET_ADAPTER_INFO, Ulong(0, 15), 16, STATUS_BUFFER_TOO_SMALL, 0},
      {"adapter info, no such card", IOCTL_MIXER_GET_ADAPTER_INFO, Ulong(4, 16), 16, STATUS_NO_SUCH_DEVICE, 0},
      {"unmap, 32-bit form, nothing mapped", IOCTL_MIXER_UNMAP_REGISTERS, Ulong(0, 8), 8, STATUS_SUCCESS, 0},
      {"map, neither form", IOCTL_MIXER_MAP_REGISTERS, Ulong(0, 12), 12, STATUS_BUFFER_TOO_SMALL, 0},
      {"map, 64-bit form with a short output", IOCTL_MIXER_MAP_REGISTERS, Ulong(0, 16), 8, STATUS_BUFFER_TOO_SMALL, 0},
      {"unmap, no such card", IOCTL_MIXER_UNMAP_REGISTERS, Ulong(6, 16), 16, STATUS_NO_SUCH_DEVICE, 0},
      {"host play, 32-bit form, nothing to play", IOCTL_MIXER_HOST_PLAY_START, Ulong(0, 32), 32, STATUS_INVALID_PARAMETER, 0},
      {"host play, neither form", IOCTL_MIXER_HOST_PLAY_STOP, Ulong(0, 36), 36, STATUS_BUFFER_TOO_SMALL, 0},
      {"description, cut", IOCTL_MIXER_GET_DESCRIPTION, {}, 64, STATUS_BUFFER_OVERFLOW, 64},
      {"control details, short", IOCTL_MIXER_SET_CONTROL_DETAILS, Ulong(0, 11), 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"get control details, short", IOCTL_MIXER_GET_CONTROL_DETAILS, Ulong(0, 3), 8, STATUS_BUFFER_TOO_SMALL, 0},
      {"line status, short", IOCTL_MIXER_GET_LINE_STATUS, {}, 4, STATUS_BUFFER_TOO_SMALL, 0},
      {"wait for change, short", IOCTL_MIXER_WAIT_FOR_CHANGE, Ulong(0, 16), 15, STATUS_BUFFER_TOO_SMALL, 0},
  };
  // All rows go through the same handle in order, so a row must not leave a claim or mapping
  // behind that a later one would trip over. The close without a claim, for example, needs the
  // MIDI open before it to have been refused.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result r = Send(*file, row.code, row.in, row.out);
    EXPECT_EQ(r.status, row.status) << std::hex << r.status;
    EXPECT_EQ(r.information, row.information);
  }
  // The converter services act on the link of the device's own card.
  EXPECT_EQ(Send(*pentra, IOCTL_MIXER_CONVERTER_SERVICE_1, {}, 0).status, STATUS_DEVICE_DOES_NOT_EXIST);
  // Four bytes were enough for this code on card 0, so the refusal here comes from the missing
  // link and not from the buffer.
  EXPECT_EQ(Send(*pentra, IOCTL_MIXER_CONVERTER_SERVICE_3, {}, 4).status, STATUS_DEVICE_DOES_NOT_EXIST);
  file->Close();
  pentra->Close();
}

TEST_F(MixerDeviceTest, CountsIdentityAndControlsOfTheNamedCard) {
  Plugged& first = PlugAndStart(Model(0x28));
  vorn::clock::SetStepPerRead(1000);  // the Dezu2's open waits for its trims in virtual time
  vorn::sim::CardConfig second = Model(0x34);
  // Bus, device and slot all differ from each other, so fields swapped in the reply would show.
  // The fixture keeps the device number in the upper half of the bus address, so 5 is stored as
  // 0x50000 and has to come back as 5.
  second.bus = 3;
  second.device = 5;
  second.slot = 7;
  PlugAndStart(second);
  auto file = Open(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ValueOf(Send(*file, IOCTL_MIXER_GET_ADAPTER_COUNT, {}, 4), 0), 2u);
  EXPECT_EQ(ValueOf(Send(*file, IOCTL_MIXER_GET_NUM_ADAPTERS, {}, 4), 0), 2u);

  // Any card's identity through card 0's device; the reserved word comes back as sent.
  std::vector<UCHAR> in = Ulong(1, 16);
  // Byte 10 is the low byte of the reserved word. The rest of the word is zero, so it reads back
  // as 0x5A.
  in[10] = 0x5A;
  Result info = Send(*file, IOCTL_MIXER_GET_ADAPTER_INFO, in, 16);
  // Decoding stops here on a failure, since the record would otherwise be read from filler bytes.
  ASSERT_EQ(info.status, STATUS_SUCCESS);
  AdapterInfoRequest record;
  std::memcpy(&record, info.out.data(), sizeof record);
  EXPECT_EQ(record.adapter, 1u);
  EXPECT_EQ(record.deviceId, 0x34);
  EXPECT_EQ(record.pciBus, 3);
  EXPECT_EQ(record.pciDevice, 5);
  EXPECT_EQ(record.reserved, 0x5A);
  EXPECT_EQ(record.slot, 7u);

  // Set and get through the device, on either card.
  for (USHORT adapter : {0, 1}) {
    SCOPED_TRACE(adapter);
    ASSERT_EQ(Send(*file, IOCTL_MIXER_SET_CONTROL,
                   Control(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DEV1_NUMCHANNELS, 8), 0).status,
              STATUS_SUCCESS);
    // This request carries 4 in both its size and its value, so the 8 found in the reply cannot be
    // an echo of the input. It has to be what the set stored.
    Result got = Send(*file, IOCTL_MIXER_GET_CONTROL,
                      Control(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DEV1_NUMCHANNELS, 4), 20);
    ASSERT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(ValueOf(got), 8u);
  }
  (void)first;
  file->Close();
}

// The claim is per handle; a claimed card is busy for the others; a close releases the claim.
TEST_F(MixerDeviceTest, MidiClaimRules) {
  // This model accepts a MIDI claim, unlike the PCIe card in the request table, which answers that
  // there is no such device.
  PlugAndStart(Model(0x14));
  auto a = Open(0);
  auto b = Open(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Send(*a, IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Send(*b, IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0).status, STATUS_DEVICE_BUSY);
  EXPECT_EQ(Send(*b, IOCTL_MIXER_MIDI_CLOSE, Ulong(0), 0).status, STATUS_NO_SUCH_DEVICE);  // not b's claim
  EXPECT_EQ(Send(*a, IOCTL_MIXER_MIDI_CLOSE, Ulong(0), 0).status, STATUS_SUCCESS);
  // The same request was busy three steps earlier. It succeeds now because a has given up its
  // claim.
  EXPECT_EQ(Send(*b, IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0).status, STATUS_SUCCESS);

  // b closes without releasing: its claim goes with it.
  b->Close();
  // Had b's claim survived its handle, this open would report busy.
  EXPECT_EQ(Send(*a, IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0).status, STATUS_SUCCESS);

  // Read and write need no claim; a write longer than the data area is refused.
  auto c = Open(0);
  // The third handle reads and writes while a still holds the claim, which shows that the claim
  // does not shut others out of the data requests.
  Result read = Send(*c, IOCTL_MIXER_MIDI_READ, Ulong(0, 2056), 2056);
  EXPECT_EQ(read.status, STATUS_SUCCESS);
  // The byte count follows the four-byte adapter number, hence offset 4. Zero means no MIDI data
  // was waiting.
  EXPECT_EQ(ValueOf(read, 4), 0u);
  std::vector<UCHAR> write(2056, 0);
  // The record is 2056 bytes: adapter number, count and 2048 bytes of data. A count of 2049 is the
  // first that no longer fits.
  ULONG count = 2049;
  std::memcpy(write.data() + 4, &count, 4);
  EXPECT_EQ(Send(*c, IOCTL_MIXER_MIDI_WRITE, write, 0).status, STATUS_INVALID_PARAMETER);
  // The buffer keeps its full length for a count of 3. The request table shows that 2055 bytes are
  // refused, so a short message still travels in a whole record.
  count = 3;
  std::memcpy(write.data() + 4, &count, 4);
  EXPECT_EQ(Send(*c, IOCTL_MIXER_MIDI_WRITE, write, 0).status, STATUS_SUCCESS);
  c->Close();
  a->Close();
  // The count covers open handles of every mixer. It reaches zero although a was closed with its
  // claim still held.
  EXPECT_EQ(CVornMixer::HandleRecordCount(), 0u);
}

TEST_F(MixerDeviceTest, RequestsWhileTheCardSleepsAreRefusedButHandlesStillClose) {
  Plugged& p = PlugAndStart(Model(0x14));
  auto kept = Open(0);
  auto closed = Open(0);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(closed, nullptr);
  // The claim is taken before the sleep on the handle that will be closed during it, so that the
  // close has something to release.
  ASSERT_EQ(Send(*closed, IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(CVornMixer::HandleRecordCount(), 2u);

  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
  // The request is well formed and is sent again after the wake-up, so the power state alone
  // explains why it is refused in between.
  const std::vector<UCHAR> get = Control(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DEV1_NUMCHANNELS, 4);
  EXPECT_EQ(Send(*kept, IOCTL_MIXER_GET_CONTROL, get, 20).status, STATUS_POWER_STATE_INVALID);
  NTSTATUS status;
  EXPECT_EQ(Open(0, &status), nullptr);
  EXPECT_EQ(status, STATUS_POWER_STATE_INVALID);
  // A close is never refused: the record and its MIDI claim go.
  closed->Close();
  EXPECT_TRUE(closed->Closed());
  // Two records less the closed one leave one, so the refused open above left no record behind.
  EXPECT_EQ(CVornMixer::HandleRecordCount(), 1u);

  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  // The handle held through the sleep works again without being reopened.
  EXPECT_EQ(Send(*kept, IOCTL_MIXER_GET_CONTROL, get, 20).status, STATUS_SUCCESS);
  // This would be busy if the handle closed during the sleep had kept its claim.
  EXPECT_EQ(Send(*kept, IOCTL_MIXER_MIDI_OPEN, Ulong(0), 0).status, STATUS_SUCCESS);
  kept->Close();
  EXPECT_EQ(CVornMixer::HandleRecordCount(), 0u);
}

TEST_F(MixerDeviceTest, AHandleOutlivingItsMixerIsRefusedAndStillCloses) {
  Plugged& p = PlugAndStart(Model(0x28));
  auto file = Open(0);
  ASSERT_NE(file, nullptr);
  // Succeeding here ties the later refusal of the same request to the removal of the card.
  EXPECT_EQ(Send(*file, IOCTL_MIXER_GET_ADAPTER_COUNT, {}, 4).status, STATUS_SUCCESS);
  // The fixture marks the card as removed, so the teardown passes over it.
  Remove(p);
  // The mixer is gone with its card; its device's signature went with it.
  EXPECT_EQ(Send(*file, IOCTL_MIXER_GET_ADAPTER_COUNT, {}, 4).status, STATUS_INVALID_PARAMETER);
  // Closing cannot depend on the mixer, which no longer exists, but it still has to drop the
  // handle's record.
  file->Close();
  EXPECT_TRUE(file->Closed());
  // The count belongs to the class and not to one mixer, so it can be read after the mixer is
  // gone.
  EXPECT_EQ(CVornMixer::HandleRecordCount(), 0u);
}
