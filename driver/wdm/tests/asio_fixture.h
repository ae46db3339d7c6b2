// The ASIO control device as a program reaches it: "\DosDevices\PxAsio" opened, its requests
// sent as buffered device controls, on simulated cards in virtual time.
#pragma once

#include <vorn_asio.h>
#include <vorn_ids.h>

#include <cstring>
#include <vector>

#include "HalCardMixer.h"
#include "HalSampleClock.h"
#include "VornAsio.h"
#include "driver_fixture.h"
#include "sim/PluggedCard.h"

namespace asiotest {

using namespace wdmtest;

constexpr USHORT kDigrae = 0x28;  // PCIe digital: buffer lists below firmware 12.12, DMA engine from it
constexpr USHORT kDigra = 0x24;   // PCI digital: buffer lists
constexpr USHORT kDezu2 = 0x34;   // PCIe analog: DMA engine
constexpr USHORT kPentraA = 0x20; // PCI analog: ASIO from firmware 19

// One handle on the device.
struct AsioHandle {
  std::shared_ptr<vk::File> file;
  NTSTATUS status = STATUS_UNSUCCESSFUL;

  NTSTATUS Io(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, ULONG_PTR* information = nullptr) {
    ULONG_PTR got = 0;
    NTSTATUS s = file->DeviceControl(code, in, inLength, out, outLength, &got);
    if (information) *information = got;
    return s;
  }
  AsioCapabilities Capabilities() {
    AsioCapabilities caps = {};
    EXPECT_EQ(Io(IOCTL_ASIO_GET_CAPABILITIES, &caps, sizeof caps, &caps, sizeof caps), STATUS_SUCCESS);
    return caps;
  }
  // CREATE_BUFFERS with the 64-bit layout over `infos`.
  NTSTATUS CreateBuffers(std::vector<AsioBufferInfo>& infos, ULONG bufferSize, ULONG rate = 48000,
                         UCHAR outputMode = 1, AsioBufferRequest* result = nullptr) {
    AsioBufferRequest r = {};
    r.Count = static_cast<int32_t>(infos.size());
    r.BufferSize = bufferSize;
    r.SampleRate = rate;
    r.OutputMode = outputMode;
    r.Infos = reinterpret_cast<uint64_t>(infos.data());
    NTSTATUS s = Io(IOCTL_ASIO_CREATE_BUFFERS, &r, sizeof r, &r, sizeof r);
    if (result) *result = r;
    return s;
  }
  NTSTATUS Start(uint64_t halves[2] = nullptr) {
    uint64_t out[2] = {};
    NTSTATUS s = Io(IOCTL_ASIO_START, nullptr, 0, out, sizeof out);
    if (halves) memcpy(halves, out, sizeof out);
    return s;
  }
  NTSTATUS Stop() { return Io(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0); }
  NTSTATUS Dispose() { return Io(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0); }
  NTSTATUS Control(ULONG code, AsioControlRequest* r) { return Io(code, r, sizeof *r, r, sizeof *r); }
};

inline AsioBufferInfo Info(bool input, int channel) {
  AsioBufferInfo i = {};
  i.IsInput = input ? 1 : 0;
  i.Channel = channel;
  return i;
}

class AsioTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    vorn::sim::ConnectHostMemory();
  }
  static vorn::sim::CardConfig Card(USHORT model, USHORT firmware = 0xFFFF) {
    auto c = Model(model);
    c.firmware = firmware;
    return c;
  }
  // The PCIe analog cards wait for their trims at open: time moves on with each read meanwhile.
  Plugged& StartCard(const vorn::sim::CardConfig& config) {
    vorn::clock::SetStepPerRead(1000);
    Plugged& p = PlugAndStart(config);
    vorn::clock::SetStepPerRead(0);
    return p;
  }
  AsioHandle Open() {
    AsioHandle h;
    h.status = vk::OpenFile(u"\\DosDevices\\PxAsio", &h.file);
    return h;
  }
  static CVornAsio* State() { return CVornAsio::GetInstance(); }
  static PKEVENT SwitchEvent(int half) {
    return vk::OpenNamedEvent(half == 0 ? u"\\BaseNamedObjects\\PxEA" : u"\\BaseNamedObjects\\PxEB");
  }
  ULONG AdapterControl(ULONG number, USHORT control) {
    ULONG value = 0;
    CVornHalLock lock(Adapter(number));
    Adapter(number)->GetHalAdapter()->GetMixer()->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, control, 0, &value,
                                                             sizeof value);
    return value;
  }
};

}  // namespace asiotest
