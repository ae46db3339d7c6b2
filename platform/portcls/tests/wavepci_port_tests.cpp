// The WavePci port against a small miniport whose stream takes every mapping it is offered and
// gives them back when the test says the hardware is done: write and read requests pend until all
// their mappings are back, mappings are page pieces below 4 GB with the miniport's tags, a cancel
// or STOP revokes what is still out, and the pin's state, position and framing reach the stream.
#include <platform/portcls_host.h>

#include <cstring>
#include <deque>

#include "../../kernel/tests/fixture.h"

namespace vk = vorn::kernel;
namespace vp = vorn::portcls;

namespace {

// The range admits up to 2 channels at exactly 16 bits and 48000 Hz, so the format built in
// PinName fits it.
const KSDATARANGE_AUDIO kRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                    KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                                  2, 16, 16, 48000, 48000};
// The table holds pointers to the leading DataRange member; its FormatSize of
// sizeof(KSDATARANGE_AUDIO) tells a reader that the audio limits follow it.
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kRange.DataRange)};
// The index is the pin id used throughout: 0 takes data in (render), 1 gives data out (capture).
// Each pin allows one open instance at a time, so a test must close a pin before opening the same
// id again.
PCPIN_DESCRIPTOR gPins[2] = {
    {1, 1, 0, nullptr,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr, {0}}},
    {1, 1, 0, nullptr,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr, {0}}},
};
// Two pins and no nodes, connections or categories.
PCFILTER_DESCRIPTOR gFilter = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, gPins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr,
                               0, nullptr, 0, nullptr};

// What one successful GetMapping returned. The tag is the stream's own number, passed through the
// port as a pointer, and it identifies the mapping again in ReleaseMapping and RevokeMappings.
struct Mapping {
  ULONG tag;
  PHYSICAL_ADDRESS physical;
  PVOID address;
  ULONG bytes;
};

// Takes every mapping on MappingAvailable or Service; the test plays them (gives them back).
class TestStream : public IMiniportWavePciStream, public CUnknown {
 public:
  explicit TestStream(PUNKNOWN outer) : CUnknown(outer) {}
  // Drops the reference that NewStream took on the port stream; the pointer may be null if it was
  // never set.
  ~TestStream() override {
    if (port) port->Release();
  }
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
  // Keeps the full order of transitions so a test can see intermediate states. STOP zeroes the
  // byte count because positions count from the last stop.
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override {
    states.push_back(state);
    if (state == KSSTATE_STOP) released = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONGLONG position) override {
    *position = released;
    return STATUS_SUCCESS;
  }
  // Leaves the value as it is, so the position the port reports is the plain byte count from
  // GetPosition.
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG) override { return STATUS_SUCCESS; }
  // Distinctive values, so a test that reads the framing property can tell they came from here.
  STDMETHODIMP_(NTSTATUS) GetAllocatorFraming(PKSALLOCATOR_FRAMING f) override {
    f->OptionsFlags = 0x80000006;
    f->PoolType = NonPagedPoolNx;
    f->Frames = 2;
    f->FrameSize = 1024;
    f->FileAlignment = 3;
    return STATUS_SUCCESS;
  }
  // Removes the queued mappings from tag `first` to tag `last`, both included, and reports how
  // many went. With 101 to 105 queued, a revoke of 101 and 102 erases two, sets the count to 2 and
  // leaves 103 at the front. If `last` turns up before `first`, nothing is erased and the count is
  // 0.
  STDMETHODIMP_(NTSTATUS) RevokeMappings(PVOID first, PVOID last, PULONG count) override {
    revokes.push_back({static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(first)),
                       static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(last))});
    ULONG n = 0;
    bool in = false;
    for (auto it = queued.begin(); it != queued.end();) {
      if (it->tag == revokes.back().first) in = true;
      // Decided before the erase, because afterwards `it` refers to the following mapping.
      bool last = it->tag == revokes.back().second;
      if (in) {
        it = queued.erase(it);
        n++;
      } else {
        ++it;
      }
      if (last) break;
    }
    *count = n;
    return STATUS_SUCCESS;
  }
  // Goes on to Service, so each call here raises both counters.
  STDMETHODIMP_(void) MappingAvailable() override {
    availables++;
    Service();
  }
  // Pulls mappings until GetMapping fails. Running out is the normal end of the loop, hence the
  // success status.
  STDMETHODIMP_(NTSTATUS) Service() override {
    services++;
    for (;;) {
      Mapping m = {nextTag, {}, nullptr, 0};
      ULONG flags = 0;
      if (!NT_SUCCESS(port->GetMapping(reinterpret_cast<PVOID>(ULONG_PTR(m.tag)), &m.physical, &m.address, &m.bytes,
                                       &flags))) {
        return STATUS_SUCCESS;
      }
      // The tag advances only once a mapping was handed over, so a refused call uses up no number
      // and the tags stay consecutive: 100, 101, 102 and so on.
      nextTag++;
      queued.push_back(m);
    }
  }
  // The hardware is done with the first n queued mappings.
  void Play(size_t n) {
    // Oldest mapping first; stops early when the queue runs empty, so n may be larger than what is
    // queued.
    for (size_t i = 0; i < n && !queued.empty(); ++i) {
      Mapping m = queued.front();
      // The mapping leaves the queue and its bytes are counted before the port is told, so the
      // stream's own state is already up to date if ReleaseMapping completes a request or calls
      // back in.
      queued.pop_front();
      released += m.bytes;
      EXPECT_EQ(port->ReleaseMapping(reinterpret_cast<PVOID>(ULONG_PTR(m.tag))), STATUS_SUCCESS);
    }
  }

  PPORTWAVEPCISTREAM port = nullptr;
  // Starts at 100, which lets the tests name the tags they expect.
  ULONG nextTag = 100;
  std::deque<Mapping> queued;
  // Bytes given back since the last STOP; this is the stream's position.
  ULONGLONG released = 0;
  std::vector<KSSTATE> states;
  // The first and last tag of each revoke, in call order.
  std::vector<std::pair<ULONG, ULONG>> revokes;
  int availables = 0, services = 0;
};
// Answers for its own interface and IUnknown with the same pointer, adding a reference for the
// caller. For other ids the out pointer is cleared, so a caller never sees a stale one.
NTSTATUS TestStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniportWavePciStream) {
    *object = static_cast<IMiniportWavePciStream*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

class TestMiniport;
// Lets the tests reach the miniport that Start creates deep inside device start. The destructor
// clears it, so non-null means a miniport is alive.
TestMiniport* gMiniport = nullptr;

class TestMiniport : public IMiniportWavePci, public CUnknown {
 public:
  explicit TestMiniport(PUNKNOWN outer) : CUnknown(outer) {}
  ~TestMiniport() override {
    if (dma) dma->Release();
    if (group) group->Release();
    gMiniport = nullptr;
  }
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &gFilter;
    return STATUS_SUCCESS;
  }
  // Not implemented here, which leaves the intersection to the port's default handling.
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // Asks for a scatter/gather channel with 32-bit addresses and a 16 MB maximum length
  // (0x1000000), then creates the miniport's service group. Whatever was created before a failure
  // stays in the members and is released by the destructor.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVEPCI port, PSERVICEGROUP* out) override {
    NTSTATUS s = port->NewMasterDmaChannel(&dma, nullptr, NonPagedPoolNx, nullptr, TRUE, TRUE, FALSE, FALSE,
                                           Width32Bits, MaximumDmaSpeed, 0x1000000, 0);
    if (!NT_SUCCESS(s)) return s;
    s = PcNewServiceGroup(&group, nullptr);
    if (!NT_SUCCESS(s)) return s;
    // The caller receives a reference of its own; the one from PcNewServiceGroup stays with
    // `group` until the destructor.
    group->AddRef();
    *out = group;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVEPCISTREAM* out, PUNKNOWN, POOL_TYPE, PPORTWAVEPCISTREAM portStream,
                                    ULONG pin, BOOLEAN capture, PKSDATAFORMAT, PDMACHANNEL* channel,
                                    PSERVICEGROUP* serviceGroup) override {
    if (refuseStreams) return STATUS_DEVICE_BUSY;
    auto* s = new (NonPagedPoolNx, 'Test') TestStream(nullptr);
    // This is the reference handed out through `out`. The entry in `streams` adds none, so it is
    // usable only while the port keeps the stream.
    s->AddRef();
    s->port = portStream;
    // Kept by the stream and released in its destructor.
    portStream->AddRef();
    streams[pin] = s;
    // The port must derive the direction from the pin's data flow: only pin 1 captures.
    EXPECT_EQ(capture != FALSE, pin == 1);
    *out = s;
    *channel = dma;
    // The stream's channel is the miniport's own, shared, so the caller needs a separate reference
    // to release.
    dma->AddRef();
    if (pin == 0) {
      // The render stream has a group of its own.
      PcNewServiceGroup(serviceGroup, nullptr);
      streamGroup = *serviceGroup;
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) Service() override { services++; }

  PDMACHANNEL dma = nullptr;
  PSERVICEGROUP group = nullptr;
  PSERVICEGROUP streamGroup = nullptr;  // not referenced
  TestStream* streams[2] = {};           // not referenced
  // When set, NewStream fails before it creates anything.
  bool refuseStreams = false;
  int services = 0;
};
NTSTATUS TestMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWavePci) {
    *object = static_cast<IMiniportWavePci*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Builds the port and miniport, binds them and registers the pair as subdevice "Wave1", the name a
// test later looks up. Both local references are dropped on success and failure alike, so
// afterwards the objects live only through references taken by Init and the registration.
NTSTATUS Start(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources) {
  PPORT port;
  NTSTATUS s = PcNewPort(&port, CLSID_PortWavePci);
  if (!NT_SUCCESS(s)) return s;
  auto* mini = new (NonPagedPoolNx, 'PcCr') TestMiniport(nullptr);
  mini->AddRef();
  gMiniport = mini;
  s = port->Init(device, irp, static_cast<IMiniportWavePci*>(mini), nullptr, resources);
  if (NT_SUCCESS(s)) s = PcRegisterSubdevice(device, const_cast<PWSTR>(u"Wave1"), port);
  // If Init kept no reference, this destroys the miniport and resets gMiniport to null.
  mini->Release();
  port->Release();
  return s;
}
// Start runs when the device is started; 8 is the most subdevices the adapter may register, and 0
// asks for the default device extension size.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) { return PcAddAdapterDevice(driver, pdo, Start, 8, 0); }
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) { return PcInitializeAdapterDriver(driver, path, AddDevice); }

// Lays out the name that opens a pin: the pin string and a backslash, then KSPIN_CONNECT, then the
// data format, packed with no terminator or padding. The text takes two bytes per character, hence
// the doubled size.
std::vector<uint8_t> PinName(ULONG pinId) {
  std::u16string text = std::u16string(KSSTRING_Pin) + u"\\";
  KSPIN_CONNECT connect = {};
  connect.PinId = pinId;
  KSDATAFORMAT_WAVEFORMATEX f = {};
  f.DataFormat.FormatSize = sizeof f;
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // Block alignment is 2 channels of 16 bits, so 4 bytes, and 48000 * 4 gives 192000 bytes per
  // second.
  f.WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  std::vector<uint8_t> name(text.size() * 2 + sizeof connect + sizeof f);
  memcpy(name.data(), text.data(), text.size() * 2);
  memcpy(name.data() + text.size() * 2, &connect, sizeof connect);
  memcpy(name.data() + text.size() * 2 + sizeof connect, &f, sizeof f);
  return name;
}

// A write's input: one frame of `bytes` counting bytes (byte i = i mod 251).
std::vector<uint8_t> WriteInput(ULONG bytes, uint8_t seed = 0) {
  std::vector<uint8_t> in(sizeof(KSSTREAM_HEADER) + bytes);
  KSSTREAM_HEADER h = {};
  h.Size = sizeof h;
  h.FrameExtent = h.DataUsed = bytes;
  memcpy(in.data(), &h, sizeof h);
  for (ULONG i = 0; i < bytes; ++i) in[sizeof h + i] = static_cast<uint8_t>((i + seed) % 251);
  return in;
}

class WavePciPortTest : public KernelTest {
 protected:
  // The order matters: the driver must be loaded before a device can be added to it, and starting
  // the device runs Start, which sets gMiniport and registers the subdevice whose link is opened
  // last.
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(vk::LoadDriver(u"VornPci", Entry, &driver), STATUS_SUCCESS);
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = u"PCI\\VEN_5652&DEV_0029\\4&0&0";
    ASSERT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
    ASSERT_NE(gMiniport, nullptr);
    ASSERT_EQ(vk::OpenFile(vp::Subdevices(vk::TopOfStack(pdo))[0].link, &filter), STATUS_SUCCESS);
  }
  // Undoes SetUp from the inside out: pins, filter, device, driver. Only then can the leftover
  // check expect zero, so a reference leaked by the port or the test classes fails here. A pin the
  // test closed itself gets a second Close.
  void TearDown() override {
    for (auto& p : pins) p->Close();
    if (filter) filter->Close();
    vk::RemoveDevice(pdo);
    vk::UnloadDriver(driver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    KernelTest::TearDown();
  }
  // Opens relative to the filter and remembers the pin for TearDown; returns null if the open
  // failed.
  std::shared_ptr<vk::File> OpenPin(ULONG id) {
    std::shared_ptr<vk::File> pin;
    auto name = PinName(id);
    EXPECT_EQ(vk::OpenRelatedFile(*filter, name.data(), name.size(), &pin), STATUS_SUCCESS);
    if (pin) pins.push_back(pin);
    return pin;
  }
  // The value travels in the output buffer for sets as well as gets, as KS properties do; the
  // input holds only the KSPROPERTY.
  NTSTATUS Property(vk::File& pin, const GUID& set, ULONG id, ULONG flags, void* value, ULONG size,
                    ULONG_PTR* info = nullptr) {
    KSPROPERTY p = {set, id, flags};
    ULONG_PTR ignored;
    return pin.DeviceControl(IOCTL_KS_PROPERTY, &p, sizeof p, value, size, info ? info : &ignored);
  }
  NTSTATUS SetState(vk::File& pin, KSSTATE state) {
    ULONG s = state;
    return Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &s, sizeof s);
  }
  std::shared_ptr<vk::Request> Write(vk::File& pin, ULONG bytes, uint8_t seed = 0) {
    auto in = WriteInput(bytes, seed);
    return pin.Submit(IOCTL_KS_WRITE_STREAM, in.data(), static_cast<ULONG>(in.size()), 0);
  }

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::shared_ptr<vk::File> filter;
  std::vector<std::shared_ptr<vk::File>> pins;
};

}  // namespace

TEST_F(WavePciPortTest, WritesPendUntilEveryPageMappingIsBack) {
  auto pin = OpenPin(0);
  TestStream* stream = gMiniport->streams[0];
  ASSERT_NE(stream, nullptr);
  // With 4096-byte pages this is 10000 bytes: two full pages and a tail of 1808.
  const ULONG bytes = 2 * PAGE_SIZE + 1808;
  auto first = Write(*pin, bytes);
  EXPECT_EQ(first->Status(), STATUS_PENDING);
  // One notice for the whole write, although the stream draws three mappings from it.
  EXPECT_EQ(stream->availables, 1);
  ASSERT_EQ(stream->queued.size(), 3u);
  const ULONG lengths[] = {PAGE_SIZE, PAGE_SIZE, 1808};
  for (size_t i = 0; i < 3; ++i) {
    const Mapping& m = stream->queued[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(m.tag, 100 + i);
    EXPECT_EQ(m.bytes, lengths[i]);
    // Whole pages below 4 GB, one after the other; the client's bytes are in them.
    EXPECT_EQ(m.physical.QuadPart % PAGE_SIZE, 0);
    EXPECT_LT(m.physical.QuadPart + m.bytes, 0x100000000LL);
    EXPECT_EQ(m.physical.QuadPart, stream->queued[0].physical.QuadPart + LONGLONG(i * PAGE_SIZE));
    EXPECT_EQ(vk::PhysicalToVirtual(m.physical.QuadPart, m.bytes), m.address);
    const auto* data = static_cast<const uint8_t*>(m.address);
    EXPECT_EQ(data[0], (i * PAGE_SIZE) % 251);
    EXPECT_EQ(data[m.bytes - 1], (i * PAGE_SIZE + m.bytes - 1) % 251);
  }
  // A second write's mappings follow with the next tags.
  auto second = Write(*pin, 100, 7);
  ASSERT_EQ(stream->queued.size(), 4u);
  EXPECT_EQ(stream->queued[3].tag, 103u);
  EXPECT_EQ(stream->queued[3].bytes, 100u);

  // Two of the first write's three mappings are back, so it must still pend; the third completes
  // it.
  stream->Play(2);
  EXPECT_EQ(first->Status(), STATUS_PENDING);
  stream->Play(1);
  ASSERT_TRUE(first->Done());
  EXPECT_EQ(first->Status(), STATUS_SUCCESS);
  // The count covers the stream header as well as the data.
  EXPECT_EQ(first->Information(), sizeof(KSSTREAM_HEADER) + bytes);
  EXPECT_EQ(second->Status(), STATUS_PENDING);
  // A tag the stream does not hold is refused; an unknown tag completes nothing.
  EXPECT_EQ(stream->port->ReleaseMapping(reinterpret_cast<PVOID>(ULONG_PTR(999))), STATUS_INVALID_PARAMETER);
  stream->Play(1);
  EXPECT_EQ(second->Status(), STATUS_SUCCESS);

  // Malformed writes, and reads on a render pin.
  struct Bad {
    const char* what;
    std::vector<uint8_t> in;
    ULONG code;
    NTSTATUS status;
  };
  std::vector<uint8_t> overlong = WriteInput(16);
  // The header still says 16 bytes are used, but only 8 follow it.
  overlong.resize(overlong.size() - 8);
  const Bad bad[] = {
      {"no header", std::vector<uint8_t>(8), IOCTL_KS_WRITE_STREAM, STATUS_INVALID_BUFFER_SIZE},
      {"DataUsed past the input", overlong, IOCTL_KS_WRITE_STREAM, STATUS_INVALID_PARAMETER},
      {"read on a render pin", WriteInput(16), IOCTL_KS_READ_STREAM, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    auto r = pin->Submit(b.code, b.in.data(), static_cast<ULONG>(b.in.size()), 64);
    EXPECT_EQ(r->Wait(), b.status);
  }
  // None of the refused requests may have offered a mapping.
  EXPECT_TRUE(stream->queued.empty());
}

TEST_F(WavePciPortTest, ReadsGetWhatWasRecordedIntoTheirMappings) {
  auto pin = OpenPin(1);
  TestStream* stream = gMiniport->streams[1];
  const ULONG bytes = PAGE_SIZE + 400;
  // A read has no input; its output buffer must hold the stream header followed by the data.
  auto read = pin->Submit(IOCTL_KS_READ_STREAM, nullptr, 0, sizeof(KSSTREAM_HEADER) + bytes);
  EXPECT_EQ(read->Status(), STATUS_PENDING);
  ASSERT_EQ(stream->queued.size(), 2u);
  // Each mapping gets its own fill value, 0x5A for tag 100 and 0x5B for tag 101, so the output
  // shows which mapping each byte came from.
  for (const Mapping& m : stream->queued) memset(m.address, 0x5A + int(m.tag - 100), m.bytes);
  stream->Play(2);
  ASSERT_EQ(read->Wait(), STATUS_SUCCESS);
  ASSERT_EQ(read->Information(), sizeof(KSSTREAM_HEADER) + bytes);
  KSSTREAM_HEADER h;
  memcpy(&h, read->Output().data(), sizeof h);
  EXPECT_EQ(h.DataUsed, bytes);
  EXPECT_EQ(read->Output()[sizeof h], 0x5A);
  // The first byte of the second mapping lands directly after the first page.
  EXPECT_EQ(read->Output()[sizeof h + PAGE_SIZE], 0x5B);
  EXPECT_EQ(read->Output().back(), 0x5B);
  // 16 bytes cannot hold even the stream header.
  EXPECT_EQ(pin->Submit(IOCTL_KS_READ_STREAM, nullptr, 0, 16)->Wait(), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(WavePciPortTest, CancelAndStopRevokeTheMappingsStillOut) {
  auto pin = OpenPin(0);
  TestStream* stream = gMiniport->streams[0];
  ASSERT_EQ(SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
  // A single request for RUN reaches the stream as each step on the way.
  EXPECT_EQ(stream->states, (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}));
  auto a = Write(*pin, 3 * PAGE_SIZE);  // tags 100..102
  auto b = Write(*pin, 2 * PAGE_SIZE);  // tags 103..104
  auto c = Write(*pin, 64);             // tag 105
  // Returns tag 100 only, leaving 101 and 102 of the first write outstanding.
  stream->Play(1);
  // The first write's two mappings still out go, then it completes as cancelled.
  EXPECT_TRUE(a->Cancel());
  EXPECT_EQ(a->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(stream->revokes, (std::vector<std::pair<ULONG, ULONG>>{{101, 102}}));
  ASSERT_EQ(stream->queued.size(), 3u);
  EXPECT_EQ(stream->queued[0].tag, 103u);

  // Position: bytes given back, bytes taken since the last stop.
  KSAUDIO_POSITION position = {};
  ASSERT_EQ(Property(*pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, &position,
                     sizeof position),
            STATUS_SUCCESS);
  EXPECT_EQ(position.PlayOffset, ULONGLONG(PAGE_SIZE));
  // Three pages, two pages and 64 bytes: the cancelled write's mappings still count as taken.
  EXPECT_EQ(position.WriteOffset, ULONGLONG(5 * PAGE_SIZE + 64));
  KSALLOCATOR_FRAMING framing = {};
  ASSERT_EQ(Property(*pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET,
                     &framing, sizeof framing),
            STATUS_SUCCESS);
  EXPECT_EQ(framing.FrameSize, 1024u);
  EXPECT_EQ(framing.OptionsFlags, 0x80000006u);

  // STOP: everything pending is cancelled, its mappings revoked in one range.
  ASSERT_EQ(SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(b->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(c->Wait(), STATUS_CANCELLED);
  // One revoke spans both writes, from b's first tag to c's only one.
  EXPECT_EQ(stream->revokes.back(), (std::pair<ULONG, ULONG>{103, 105}));
  EXPECT_TRUE(stream->queued.empty());
  ASSERT_EQ(Property(*pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, &position,
                     sizeof position),
            STATUS_SUCCESS);
  // The stream's SetState zeroed its count on STOP, and the port's count of bytes taken starts
  // over with it.
  EXPECT_EQ(position.PlayOffset, 0u);
  EXPECT_EQ(position.WriteOffset, 0u);

  // A request pending when the pin closes is cancelled with it.
  auto d = Write(*pin, 64);
  pin->Close();
  EXPECT_EQ(d->Wait(), STATUS_CANCELLED);
}

TEST_F(WavePciPortTest, ServiceGroupsReachTheMiniportAndTheStream) {
  auto pin = OpenPin(0);
  TestStream* stream = gMiniport->streams[0];
  ASSERT_NE(gMiniport->streamGroup, nullptr);
  // Compared as a difference, because Service is also counted when mappings become available.
  const int before = stream->services;
  gMiniport->streamGroup->RequestService();
  EXPECT_EQ(stream->services, before + 1);
  gMiniport->group->RequestService();
  // Exactly one: the request on the stream's group did not reach the miniport.
  EXPECT_EQ(gMiniport->services, 1);
  // Notify serves a group.
  vp::ISubdevice* sub = nullptr;
  PUNKNOWN port = vp::FindSubdevice(vk::TopOfStack(pdo), u"Wave1");
  PPORTWAVEPCI pci = nullptr;
  ASSERT_EQ(port->QueryInterface(IID_IPortWavePci, reinterpret_cast<PVOID*>(&pci)), STATUS_SUCCESS);
  pci->Notify(gMiniport->group);
  EXPECT_EQ(gMiniport->services, 2);
  // The DMA channel: scatter/gather only; a common buffer lies below 4 GB.
  PDMACHANNEL dma = nullptr;
  // The same request as in Init but with scatter/gather off, which must be refused.
  EXPECT_EQ(pci->NewMasterDmaChannel(&dma, nullptr, NonPagedPoolNx, nullptr, FALSE, TRUE, FALSE, FALSE, Width32Bits,
                                     MaximumDmaSpeed, 0x1000, 0),
            STATUS_INVALID_PARAMETER);
  PDMACHANNEL channel = gMiniport->dma;
  EXPECT_EQ(channel->MaximumBufferSize(), 0x1000000u);
  ASSERT_EQ(channel->AllocateBuffer(8192, nullptr), STATUS_SUCCESS);
  // The start must lie at least 8192 below the limit for the whole buffer to fit under 4 GB.
  EXPECT_LT(channel->PhysicalAddress().QuadPart, 0x100000000LL - 8192);
  EXPECT_EQ(vk::PhysicalToVirtual(channel->PhysicalAddress().QuadPart, 8192), channel->SystemAddress());
  channel->FreeBuffer();
  pci->Release();
  (void)sub;

  // A stream the miniport refuses: no pin.
  pin->Close();
  gMiniport->refuseStreams = true;
  std::shared_ptr<vk::File> refused;
  auto name = PinName(0);
  // The miniport's own status must come back from the open unchanged.
  EXPECT_EQ(vk::OpenRelatedFile(*filter, name.data(), name.size(), &refused), STATUS_DEVICE_BUSY);
}
