// What the wave-filter tests share: format records and client ranges, a pin opened the way a
// program opens one with its property requests, a notification event held by handle, and a
// fixture that starts simulated cards whose cards reach the host's buffers.
#pragma once

#include <platform/portcls.h>

#include <cstring>

#include "driver_fixture.h"
#include "sim/PluggedCard.h"

namespace wdmtest {

// Builds format records and sends the property requests that wave-filter tests need, against
// simulated cards. A test starts a card with StartCard, opens a filter found by its subdevice
// name, and passes that file to CreatePin, which packs a Format behind a connect structure into
// the name it opens. The resulting Pin holds the file, and its state, buffer, event and position
// calls go through Property, which waits for each request to finish. MiniportOf goes past the
// files to the driver's own object, so a test can check its state directly.
constexpr vorn::clock::Nanoseconds kMs = 1000000;
constexpr USHORT kDigrae = 0x28;
constexpr USHORT kDezu2 = 0x34;
constexpr USHORT kKcTb = 0x14;
constexpr USHORT kDigra = 0x24;

// A format record: KSDATAFORMAT then the extensible wave format (104 bytes), or a plain wave
// format (88 bytes) when `extensible` is false.
struct Format {
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f = {};
  Format(WORD channels, WORD bits, DWORD rate, bool extensible = false) {
    // KSDATAFORMAT is 64 bytes and WAVEFORMATEX 18; their sum of 82 is padded to 88 for the 8-byte
    // alignment of the first.
    f.DataFormat.FormatSize = extensible ? sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) : sizeof(KSDATAFORMAT_WAVEFORMATEX);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& w = f.WaveFormatExt.Format;
    w.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.wBitsPerSample = bits;
    w.nSamplesPerSec = rate;
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame; at 48000 Hz the next line makes that
    // 192000 bytes a second.
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    // The extensible form adds 40 - 18 = 22 bytes behind WAVEFORMATEX; 0 declares no extra fields,
    // though they are filled in below either way.
    w.cbSize = extensible ? 22 : 0;
    f.WaveFormatExt.Samples.wValidBitsPerSample = bits;
    f.WaveFormatExt.dwChannelMask = 3;
    f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  PKSDATAFORMAT Get() { return &f.DataFormat; }
  // Changes made through this reference do not recompute the block alignment or the byte rate.
  WAVEFORMATEX& Wave() { return f.WaveFormatExt.Format; }
};

inline KSDATARANGE_AUDIO ClientRange(ULONG channels, ULONG maxBits, ULONG minRate, ULONG maxRate) {
  KSDATARANGE_AUDIO r = {};
  r.DataRange.FormatSize = sizeof r;
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  r.MaximumChannels = channels;
  r.MinimumBitsPerSample = 16;
  r.MaximumBitsPerSample = maxBits;
  r.MinimumSampleFrequency = minRate;
  r.MaximumSampleFrequency = maxRate;
  return r;
}

// A pin of a filter, opened the way a program opens it, with its property requests.
struct Pin {
  std::shared_ptr<vk::File> file;
  NTSTATUS status = STATUS_UNSUCCESSFUL;

  // Sends a KSPROPERTY header with extra behind it and returns the final status. A GET fills
  // value, a SET hands its data over in valueIn, and valueBytes gives the size for both. If the
  // request yields no output, value keeps what the caller put there; State and Position rely on
  // this.
  NTSTATUS Property(const GUID& set, ULONG id, ULONG verb, const void* extra, size_t extraBytes, void* value,
                    ULONG valueBytes, ULONG* got = nullptr, const void* valueIn = nullptr) {
    std::vector<uint8_t> in(sizeof(KSPROPERTY) + extraBytes);
    KSPROPERTY p = {set, id, verb};
    std::memcpy(in.data(), &p, sizeof p);
    // extra may be null when its size is zero, and memcpy must not get a null pointer even then.
    if (extraBytes) std::memcpy(in.data() + sizeof p, extra, extraBytes);
    auto r = file->Submit(IOCTL_KS_PROPERTY, in.data(), static_cast<ULONG>(in.size()), valueBytes, valueIn);
    NTSTATUS s = r->Wait();
    if (got) *got = static_cast<ULONG>(r->Information());
    // The smaller size bounds the copy, so a short answer leaves the rest of value as it was.
    if (value && !r->Output().empty()) std::memcpy(value, r->Output().data(), std::min<size_t>(valueBytes, r->Output().size()));
    return s;
  }
  NTSTATUS SetState(KSSTATE state) {
    ULONG v = state;
    return Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, nullptr, 0, nullptr,
                    sizeof v, nullptr, &v);
  }
  ULONG State() {
    // 99 lies outside the KSSTATE values 0 to 3, so it marks a query that returned nothing; the
    // status itself is dropped here.
    ULONG v = 99;
    Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET, nullptr, 0, &v, sizeof v);
    return v;
  }
  // The cyclic buffer: KSRTAUDIO_BUFFER_PROPERTY[_WITH_NOTIFICATION] after the header.
  NTSTATUS Buffer(ULONG requested, ULONG notifications, KSRTAUDIO_BUFFER* out) {
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION in = {};
    in.RequestedBufferSize = requested;
    in.NotificationCount = notifications;
    // The structure starts with a KSPROPERTY, which Property builds itself, so only the bytes
    // behind it are passed. The plain buffer property has the same leading fields, so one layout
    // serves both, with a count of zero.
    const size_t extra = sizeof in - sizeof(KSPROPERTY);
    return Property(KSPROPSETID_RtAudio,
                    notifications ? KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION : KSPROPERTY_RTAUDIO_BUFFER,
                    KSPROPERTY_TYPE_GET, reinterpret_cast<uint8_t*>(&in) + sizeof(KSPROPERTY), extra, out,
                    sizeof *out);
  }
  NTSTATUS Event(HANDLE handle, bool registering) {
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY in = {};
    in.NotificationEvent = handle;
    // KSEVENT and KSPROPERTY are two names for one structure, so this offset skips the header and
    // leaves the handle.
    return Property(KSPROPSETID_RtAudio,
                    registering ? KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT
                                : KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT,
                    KSPROPERTY_TYPE_GET, reinterpret_cast<uint8_t*>(&in) + sizeof(KSEVENT),
                    sizeof in - sizeof(KSEVENT), nullptr, 0);
  }
  KSAUDIO_POSITION Position() {
    KSAUDIO_POSITION p = {~0ull, ~0ull};
    EXPECT_EQ(Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, nullptr, 0, &p, sizeof p),
              STATUS_SUCCESS);
    return p;
  }
};

// A notification event the test holds by handle, as a program's would be.
struct Event {
  HANDLE handle = nullptr;
  PKEVENT event = nullptr;
  explicit Event(const char16_t* name) {
    UNICODE_STRING s;
    s.Buffer = const_cast<PWCH>(reinterpret_cast<const WCHAR*>(name));
    // UNICODE_STRING counts bytes without the terminator: a name of 5 characters gives 10.
    s.Length = s.MaximumLength = static_cast<USHORT>(std::char_traits<char16_t>::length(name) * 2);
    event = IoCreateNotificationEvent(&s, &handle);
    // A newly created notification event starts signaled; without this the first TakeSignal would
    // report a signal nobody sent.
    KeClearEvent(event);
  }
  ~Event() { ZwClose(handle); }
  // A notification event stays set until it is cleared, so clearing it makes each call cover the
  // time since the last one. Several signals in between count as one.
  bool TakeSignal() {
    bool set = KeReadStateEvent(event) != 0;
    KeClearEvent(event);
    return set;
  }
};

class WaveTest : public DriverTest {
 protected:
  static vorn::sim::CardConfig Card(USHORT model, USHORT firmware = 0xFFFF) {
    auto c = Model(model);
    // This replaces the firmware that Model chose even when the caller leaves the argument out.
    c.firmware = firmware;
    return c;
  }
  // The cards reach the buffers by their physical addresses.
  void SetUp() override {
    DriverTest::SetUp();
    vorn::sim::ConnectHostMemory();
  }
  // The PCIe analog cards wait for their trims at open: time moves on with each read meanwhile.
  Plugged& StartCard(const vorn::sim::CardConfig& config) {
    vorn::clock::SetStepPerRead(1000);
    Plugged& p = PlugAndStart(config);
    // From here on reading the clock no longer moves it, so tests that advance in kMs steps
    // control the time themselves.
    vorn::clock::SetStepPerRead(0);
    return p;
  }
  vp::SubdeviceInfo Filter(Plugged& p, const char16_t* name = u"Wave1") {
    for (auto& s : vp::Subdevices(p.Fdo())) {
      if (s.name == name) return s;
    }
    // The failure is recorded without ending the test, and the caller gets an empty record.
    ADD_FAILURE() << "no filter";
    return {};
  }
  // The miniport behind a filter, as its own class.
  template <class Miniport, class Interface>
  Miniport* MiniportOf(Plugged& p, const char16_t* name = u"Wave1") {
    vp::ISubdevice* sub = nullptr;
    EXPECT_EQ(Filter(p, name).port->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&sub)), STATUS_SUCCESS);
    // The untyped pointer must become the interface first; only the second cast can then adjust it
    // to the start of the class. Nothing checks the types, so the caller has to name the right
    // pair.
    auto* miniport = static_cast<Miniport*>(static_cast<Interface*>(static_cast<PVOID>(sub->GetMiniport())));
    sub->Release();
    return miniport;
  }
  std::shared_ptr<vk::File> OpenFilter(Plugged& p, const char16_t* name = u"Wave1") {
    std::shared_ptr<vk::File> f;
    EXPECT_EQ(vk::OpenFile(Filter(p, name).link, &f), STATUS_SUCCESS);
    return f;
  }
  Pin CreatePin(vk::File& filter, ULONG pinId, Format format) {
    std::u16string prefix = std::u16string(KSSTRING_Pin) + u"\\";
    // The name is raw bytes: the pin prefix without a terminator, then KSPIN_CONNECT, then the
    // format. The prefix is a 38-character GUID string and a backslash, 78 bytes, so what follows
    // is not 8-byte aligned and is copied in with memcpy.
    std::vector<uint8_t> name(prefix.size() * 2 + sizeof(KSPIN_CONNECT) + format.f.DataFormat.FormatSize);
    std::memcpy(name.data(), prefix.data(), prefix.size() * 2);
    KSPIN_CONNECT connect = {};
    connect.Interface.Set = KSINTERFACESETID_Standard;
    connect.Medium.Set = KSMEDIUMSETID_Standard;
    connect.PinId = pinId;
    connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
    std::memcpy(name.data() + prefix.size() * 2, &connect, sizeof connect);
    std::memcpy(name.data() + prefix.size() * 2 + sizeof connect, &format.f, format.f.DataFormat.FormatSize);
    Pin pin;
    // The status is stored, not checked, so tests can also expect a refusal.
    pin.status = vk::OpenRelatedFile(filter, name.data(), name.size(), &pin.file);
    return pin;
  }
};

}  // namespace wdmtest
