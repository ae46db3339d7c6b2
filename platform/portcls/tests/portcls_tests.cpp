// An adapter driver on the port-class stand-in: start routine, ports and subdevices, physical
// connections, interrupt sync, registry keys, power management, removal without leftovers.
#include <platform/portcls_host.h>

#include "../../kernel/tests/fixture.h"

namespace vk = vorn::kernel;
namespace vp = vorn::portcls;
namespace vc = vorn::clock;
namespace reg = vorn::registry;

namespace {

// Items 1 and 3 of this set belong to the node and item 2 to pin 0, so a request succeeds only
// when it is sent to the right target.
VORN_GUID(kTestSet, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

// Survives from one test to the next. Tests expect 7 at their start, so one that sets another
// value has to put 7 back.
LONG gValue = 7;
NTSTATUS TestProperty(PPCPROPERTY_REQUEST req) {
  // A short buffer gets the needed size back in ValueSize along with the error, so the sender can
  // retry with 4 bytes.
  if (req->ValueSize < sizeof(LONG)) {
    req->ValueSize = sizeof(LONG);
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (req->Verb & KSPROPERTY_TYPE_GET) *static_cast<LONG*>(req->Value) = gValue;
  if (req->Verb & KSPROPERTY_TYPE_SET) gValue = *static_cast<LONG*>(req->Value);
  req->ValueSize = sizeof(LONG);
  return STATUS_SUCCESS;
}

// Answers what it was handed: the instance's size and first word, and the target's node.
NTSTATUS EchoInstance(PPCPROPERTY_REQUEST req) {
  // The size is tested before the first word is read, since a request may carry no instance at
  // all. An instance of the two words 5, 0 is answered with 8, 5 and the node number.
  ULONG answer[3] = {req->InstanceSize, req->InstanceSize >= 4 ? *static_cast<ULONG*>(req->Instance) : 0, req->Node};
  if (req->ValueSize < sizeof answer) {
    // An empty buffer is a size query and a short one a mistake, so they get different statuses.
    // Both report the 12 bytes needed.
    NTSTATUS s = req->ValueSize ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
    req->ValueSize = sizeof answer;
    return s;
  }
  memcpy(req->Value, answer, sizeof answer);
  req->ValueSize = sizeof answer;
  return STATUS_SUCCESS;
}

// A pin's own property: tells whether it reached a pin (its stream slot) and which.
NTSTATUS PinOwnProperty(PPCPROPERTY_REQUEST req) {
  if (req->ValueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  *static_cast<ULONG*>(req->Value) = 42;
  req->ValueSize = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// The verb flags decide what reaches a handler: item 1 can be read and written, while a set on
// item 3 is answered with STATUS_NOT_FOUND.
const PCPROPERTY_ITEM kNodeProps[] = {{&kTestSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, TestProperty},
                                      {&kTestSet, 3, KSPROPERTY_TYPE_GET, EchoInstance}};
// The 2 is the number of entries in kNodeProps and has to change with it; the item size lets the
// port step from one entry to the next.
const PCAUTOMATION_TABLE kNodeTable = {sizeof(PCPROPERTY_ITEM), 2, kNodeProps, 0, 0, nullptr, 0, 0, nullptr, 0};
const PCPROPERTY_ITEM kPinProps[] = {{&kTestSet, 2, KSPROPERTY_TYPE_GET, PinOwnProperty}};
const PCAUTOMATION_TABLE kPinTable = {sizeof(PCPROPERTY_ITEM), 1, kPinProps, 0, 0, nullptr, 0, 0, nullptr, 0};

// The filter test spells this id out as a registry key name,
// {11111111-2222-3333-4444-555555555566}, so the two must be changed together.
VORN_GUID(kPinNameId, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x66);
// Pin 0 plays 2 channels of 16 to 24 bits at 44.1 to 96 kHz: two instances per filter, three in
// all. Pin 1 is the analog bridge pin, never instantiated.
const KSDATARANGE_AUDIO kWaveRange = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
    2, 16, 24, 44100, 96000};
// A bare range without the audio limits, as an analog pin has no channels, bits or rates to match.
const KSDATARANGE kAnalogRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                   KSDATAFORMAT_SPECIFIER_NONE}};
// An audio range begins with a plain range header, so the header's address stands for the whole
// record and its size field tells how long the record really is.
const PKSDATARANGE kWaveRanges[] = {const_cast<PKSDATARANGE>(&kWaveRange.DataRange)};
const PKSDATARANGE kAnalogRanges[] = {const_cast<PKSDATARANGE>(&kAnalogRange)};
// The first three numbers of a pin are its instance limits: in all, per filter, and the least
// needed. Pins 2 and 3 are left zeroed; they make the count 4, so that pin 2 exists for the
// connections and pin 4 is the first number out of range.
PCPIN_DESCRIPTOR gPins[4] = {
    {3, 2, 0, &kPinTable,
     {0, nullptr, 0, nullptr, 1, kWaveRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
      &kPinNameId, {0}}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 1, kAnalogRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE, nullptr, nullptr, {0}}},
    {},
    {}};
// The only node, number 0. It carries the automation table, so requests for items 1 and 3 must
// name node 0, and node 1 is out of range.
const PCNODE_DESCRIPTOR kNodes[] = {{0, &kNodeTable, nullptr, nullptr}};
// The path through the filter: filter pin 0 feeds node 0 at its pin 1, and the node's pin 0 leads
// out to filter pin 2.
const PCCONNECTION_DESCRIPTOR kConnections[] = {{PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 2}};
// The automation table is null, so a request sent to the filter itself finds none of the test
// items. Each size and count must agree with the array beside it. All test miniports return this
// one object, which lets tests compare descriptions by address.
PCFILTER_DESCRIPTOR gFilter = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, gPins, sizeof(PCNODE_DESCRIPTOR), 1, kNodes,
                               2, kConnections, 0, nullptr};

// One entry per notification, cleared by SetUp. With two subdevices, the miniport list grows by
// two for each change of state while the adapter list grows by one.
std::vector<DEVICE_POWER_STATE> gAdapterStates, gMiniportStates;
// Who was told of each power change, in order: "adapter D3", "miniport D3" ...
std::vector<std::string> gPowerOrder;
// SetUp does not clear these, so the exact counts in the start test hold only if no earlier test
// in the same process has started the device.
int gMiniportInits = 0, gServiceRuns = 0;
// While true, the adapter refuses to go to D3.
bool gBusy = false;

// The topology miniport behind both subdevices. It describes itself with gFilter, checks what the
// port hands to Init, and records power changes through its second interface, IPowerNotify, which
// the port finds by querying for it.
class TestMiniport : public IMiniportTopology, public IPowerNotify, public CUnknown {
 public:
  DEFINE_STD_CONSTRUCTOR(TestMiniport)
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &gFilter;
    return STATUS_SUCCESS;
  }
  // Leaves the intersection to the port unless told to answer with a fixed 8-bit mono format.
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG length, PVOID format,
                                                PULONG formatLength) override {
    // This status hands the question back to the port, which then works out a format from the
    // pin's own ranges.
    if (!gOwnIntersection) return STATUS_NOT_IMPLEMENTED;
    KSDATAFORMAT_WAVEFORMATEX f = {};
    f.DataFormat.FormatSize = sizeof f;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.WaveFormatEx.nChannels = 1;
    f.WaveFormatEx.wBitsPerSample = 8;
    *formatLength = sizeof f;
    // The needed length is already stored at this point, so a caller with no buffer or a short one
    // still learns it. Only length 0 counts as a size query.
    if (length < sizeof f) return length ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
    memcpy(format, &f, sizeof f);
    return STATUS_SUCCESS;
  }
  // Static, so it acts on the miniports of both subdevices at once. A test that turns it on must
  // turn it off again.
  static inline bool gOwnIntersection = false;
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTTOPOLOGY port) override {
    gMiniportInits++;
    EXPECT_NE(adapter, nullptr);
    // SetUp describes the device with a single memory range, which must arrive here through the
    // port's resource list.
    EXPECT_EQ(resources->NumberOfMemories(), 1u);
    EXPECT_NE(port, nullptr);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE s) override {
    gMiniportStates.push_back(s.DeviceState);
    // PowerDeviceD0 has the value 1, so subtracting 1 gives the digit in the name: PowerDeviceD3
    // is 4 and becomes "miniport D3".
    gPowerOrder.push_back("miniport D" + std::to_string(s.DeviceState - 1));
  }
};
// The class has two COM bases at different addresses, so each id must be answered with the
// matching cast; a pointer to the wrong base would call through the wrong table. IUnknown is
// answered with the topology interface, which keeps the object's identity the same for each query.
NTSTATUS TestMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportTopology) {
    *object = static_cast<IMiniportTopology*>(this);
  } else if (iid == IID_IPowerNotify) {
    *object = static_cast<IPowerNotify*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Counted through the pointer that is returned, so the reference lands on the outer unknown if
  // there is one.
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// The card's power handler. A change is first put to QueryPowerChangeState, which can refuse it,
// and only then announced through PowerChangeState, which records it in the same order list that
// the miniports use.
class TestAdapter : public IAdapterPowerManagement, public CUnknown {
 public:
  DEFINE_STD_CONSTRUCTOR(TestAdapter)
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE s) override {
    gAdapterStates.push_back(s.DeviceState);
    gPowerOrder.push_back("adapter D" + std::to_string(s.DeviceState - 1));
  }
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE s) override {
    // Only the step to D3 is refused, so a return to D0 or a move to D1 passes even while gBusy is
    // set.
    return gBusy && s.DeviceState == PowerDeviceD3 ? STATUS_DEVICE_BUSY : STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }
};
NTSTATUS TestAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IAdapterPowerManagement) {
    *object = static_cast<IAdapterPowerManagement*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Created and connected by Start, then disconnected and released by TearDown. It stays null in a
// test that never starts the device.
PINTERRUPTSYNC gSync = nullptr;
ULONG gTopologySetting = 0;

// The interrupt service routine, also called directly through CallSynchronizedRoutine. Its context
// points to gClaim, so a test decides by that flag whether the interrupt is claimed as the card's
// own.
NTSTATUS Service(PINTERRUPTSYNC, PVOID context) {
  gServiceRuns++;
  // Holds on both routes, as the sync object runs its routines at the interrupt's level, which
  // lies above DISPATCH_LEVEL.
  EXPECT_GT(KeGetCurrentIrql(), DISPATCH_LEVEL);
  return *static_cast<bool*>(context) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
bool gClaim = true;

// Creates a topology port and a miniport, binds them and registers the port under the given name.
// On success the caller gets the port's reference in portOut; on failure that reference is dropped
// here and portOut is left untouched, so the caller should set it to null beforehand.
NTSTATUS Install(PDEVICE_OBJECT device, PIRP irp, PUNKNOWN adapter, PRESOURCELIST resources, PWSTR name,
                 PUNKNOWN* portOut) {
  PPORT port;
  NTSTATUS s = PcNewPort(&port, CLSID_PortTopology);
  if (!NT_SUCCESS(s)) return s;
  auto* mini = new (NonPagedPoolNx, 'PcCr') TestMiniport(nullptr);
  // A new object counts zero references. Without this one, the first AddRef and Release pair
  // inside Init would destroy the miniport.
  mini->AddRef();
  s = port->Init(device, irp, static_cast<IMiniportTopology*>(mini), adapter, resources);
  if (NT_SUCCESS(s)) s = PcRegisterSubdevice(device, name, port);
  // Drops only this function's own reference. After a successful Init the port keeps the miniport;
  // after a failed one this frees it.
  mini->Release();
  if (NT_SUCCESS(s) && portOut) {
    *portOut = port;
  } else {
    port->Release();
  }
  return s;
}

// The start routine that the port library calls with the device's resources. It installs both
// subdevices, joins them, connects the interrupt and registers the power handler. Each step runs
// only if those before it succeeded, and the first failure becomes the result of the start.
NTSTATUS Start(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources) {
  auto* adapter = new (NonPagedPoolNx, 'PcCr') TestAdapter(nullptr);
  adapter->AddRef();
  // The class has two bases, so the cast picks the interface whose IUnknown stands for the adapter
  // in the calls below.
  PUNKNOWN unk = static_cast<IAdapterPowerManagement*>(adapter);
  PUNKNOWN topo = nullptr, wave = nullptr;
  NTSTATUS s = Install(device, irp, unk, resources, const_cast<PWSTR>(u"Topology"), &topo);
  if (NT_SUCCESS(s)) s = Install(device, irp, unk, resources, const_cast<PWSTR>(u"Wave1"), &wave);
  // Comes after both installs because a connection joins registered subdevices: pin 2 of Wave1
  // leads to pin 0 of Topology.
  if (NT_SUCCESS(s)) s = PcRegisterPhysicalConnection(device, wave, 2, topo, 0);
  // Either pointer is still null if its install failed or was skipped. After a successful start
  // the registrations keep the ports alive.
  if (topo) topo->Release();
  if (wave) wave->Release();
  if (NT_SUCCESS(s)) s = PcNewInterruptSync(&gSync, nullptr, resources, 0, InterruptSyncModeNormal);
  // Registered before Connect, so that the first interrupt already finds a routine to run. FALSE
  // asks for the end of the routine list, not its front.
  if (NT_SUCCESS(s)) s = gSync->RegisterServiceRoutine(Service, &gClaim, FALSE);
  if (NT_SUCCESS(s)) s = gSync->Connect();
  if (NT_SUCCESS(s)) s = PcRegisterAdapterPowerManagement(unk, device);

  // Settings\Topology from the device key, the sub-key created when missing.
  PREGISTRYKEY key = nullptr, settings = nullptr;
  // Failures in this part leave the start's status alone: the setting is optional, and a missing
  // value leaves gTopologySetting as it was.
  if (NT_SUCCESS(PcNewRegistryKey(&key, nullptr, DeviceRegistryKey, KEY_ALL_ACCESS, device, nullptr, nullptr, 0, nullptr))) {
    UNICODE_STRING sub = RTL_CONSTANT_STRING(u"Settings");
    if (NT_SUCCESS(key->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &sub, REG_OPTION_NON_VOLATILE, nullptr))) {
      UNICODE_STRING v = RTL_CONSTANT_STRING(u"Topology");
      // The fixed part of the record is 12 bytes and a DWORD adds 4, so 16 of these 20 bytes are
      // used.
      UCHAR buf[20];
      ULONG got;
      if (NT_SUCCESS(settings->QueryValueKey(&v, KeyValuePartialInformation, buf, sizeof buf, &got))) {
        gTopologySetting = *reinterpret_cast<ULONG*>(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf)->Data);
      }
      settings->Release();
    }
    key->Release();
  }
  adapter->Release();
  return s;
}

// Only hands Start over. It runs later, when the device is started, which is why a test can still
// prepare the registry after SetUp.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) { return PcAddAdapterDevice(driver, pdo, Start, 80, 0); }

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) { return PcInitializeAdapterDriver(driver, path, AddDevice); }

// Loads the adapter driver and creates a device on the bus for it, but leaves adding and starting
// to each test, so a test can write settings first. TearDown removes everything again and checks
// that no allocation is left.
class PortClassTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    gAdapterStates.clear();
    gMiniportStates.clear();
    gPowerOrder.clear();
    ASSERT_EQ(vk::LoadDriver(u"VornTest", Entry, &driver), STATUS_SUCCESS);
    vk::PhysicalDeviceDesc desc;
    // The vendor and device numbers here match the ids word that readConfig returns: 0x00285652
    // holds vendor 5652 in its low half and device 0028 in its high half.
    desc.instanceId = u"PCI\\VEN_5652&DEV_0028\\4&0&0";
    desc.memory = {{0xFE000000, 0x1000}};
    // The first number is the one that tests pass to RaiseInterrupt.
    desc.interrupts = {{30, 9}};
    desc.readConfig = [this](ULONG offset, void* buffer, ULONG length) {
      if (configFails) return STATUS_UNSUCCESSFUL;
      ULONG ids = 0x00285652;
      // Only a 4-byte read at offset 0 is given data. Other reads succeed and leave the buffer as
      // it was.
      if (offset == 0 && length == 4) memcpy(buffer, &ids, 4);
      return STATUS_SUCCESS;
    };
    ASSERT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    // Made before the start, so Start's NewSubKey opens an existing key. Tests write the Topology
    // value through the handle kept in settings.
    ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, reg::layout::DeviceParametersKey(desc.instanceId) + u"\\Settings",
                                       &settings),
              reg::Status::Ok);
  }
  void TearDown() override {
    // The interrupt goes first, while the device it is connected to still exists. Clearing the
    // pointer keeps the next test, which may not start the device, from releasing it again.
    if (gSync) {
      gSync->Disconnect();
      gSync->Release();
      gSync = nullptr;
    }
    // The device goes before its driver, whose code is needed for the removal. Only after both can
    // the leftover count be expected to be zero.
    vk::RemoveDevice(pdo);
    vk::UnloadDriver(driver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    KernelTest::TearDown();
  }
  // The adapter's device object, once the device has been added. Before that the top of the stack
  // is not the adapter's.
  PDEVICE_OBJECT Fdo() { return vk::TopOfStack(pdo); }

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  bool configFails = false;
  vorn::registry::CreateResult settings;
};

}  // namespace

// Follows a whole start: subdevices in order of registration, the connection between them, the
// interrupt and a first property request.
TEST_F(PortClassTest, StartRegistersSubdevicesConnectionsAndInterrupt) {
  reg::Machine().SetDword(settings.key, u"Topology", 0);
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  // One Init for each of the two subdevices that Start installs.
  EXPECT_EQ(gMiniportInits, 2);
  EXPECT_EQ(gTopologySetting, 0u);
  auto subs = vp::Subdevices(Fdo());
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].name, u"Topology");
  EXPECT_EQ(subs[1].name, u"Wave1");
  EXPECT_EQ(subs[0].description, &gFilter);
  auto conns = vp::PhysicalConnections(Fdo());
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].fromSubdevice, u"Wave1");
  EXPECT_EQ(conns[0].fromPin, 2u);
  EXPECT_EQ(conns[0].toSubdevice, u"Topology");

  // The same name twice, or a port without a miniport, is refused.
  PPORT port;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
  // This port never had its Init called, so it has no miniport to describe it and cannot become a
  // subdevice.
  EXPECT_EQ(PcRegisterSubdevice(Fdo(), const_cast<PWSTR>(u"Wave2"), port), STATUS_INVALID_DEVICE_STATE);
  port->Release();

  // The card raises its interrupt: the registered service routine runs under the sync object's lock.
  EXPECT_TRUE(vk::RaiseInterrupt(30));
  // Makes Service report the interrupt as not its own. RaiseInterrupt then returns false, yet the
  // routine has still run, so the count below is 2.
  gClaim = false;
  EXPECT_FALSE(vk::RaiseInterrupt(30));
  gClaim = true;
  EXPECT_EQ(gServiceRuns, 2);
  // Runs the same routine without an interrupt and returns its own status, which makes the third
  // run.
  EXPECT_EQ(gSync->CallSynchronizedRoutine(Service, &gClaim), STATUS_SUCCESS);
  EXPECT_EQ(gServiceRuns, 3);

  // Property requests reach the miniport's handler.
  LONG v = 0;
  ULONG size = sizeof v;
  // Registered as Wave1 and asked for as wave1: the lookup ignores case.
  PUNKNOWN wave = vp::FindSubdevice(Fdo(), u"wave1");
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(vp::SendPropertyRequest(wave, 0, kTestSet, 1, KSPROPERTY_TYPE_GET, nullptr, 0, &v, &size), STATUS_SUCCESS);
  EXPECT_EQ(v, 7);
  // The same item sent to the filter instead of node 0. The filter has no automation table, so
  // nothing answers.
  EXPECT_EQ(vp::SendPropertyRequest(wave, PCFILTER_NODE, kTestSet, 1, KSPROPERTY_TYPE_GET, nullptr, 0, &v, &size),
            STATUS_NOT_FOUND);
}

// Checks that a refused change reaches nobody, that a repeated state is dropped, and in which
// order the adapter and the subdevices hear of the changes that go through.
TEST_F(PortClassTest, PowerIsQueriedThenChanged) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  EXPECT_NE(vp::PowerInterface(Fdo()), nullptr);
  gBusy = true;
  // The adapter's refusal comes back to the caller as it is. Nobody has been notified and the
  // device stays in D0.
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_DEVICE_BUSY);
  EXPECT_TRUE(gAdapterStates.empty());
  EXPECT_EQ(vp::DevicePowerState(Fdo()), PowerDeviceD0);
  gBusy = false;
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_SUCCESS);  // no change: not passed on
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD0), STATUS_SUCCESS);
  // Two entries from four requests: the first was refused and the third repeated the current
  // state.
  EXPECT_EQ(gAdapterStates, (std::vector<DEVICE_POWER_STATE>{PowerDeviceD3, PowerDeviceD0}));
  EXPECT_EQ(vp::DevicePowerState(Fdo()), PowerDeviceD0);
  // Going down the subdevices stop first, while the adapter still runs the card; coming up the
  // adapter starts the card before the subdevices are told. A change between two low-power
  // states is a further step down.
  EXPECT_EQ(gPowerOrder, (std::vector<std::string>{"miniport D3", "miniport D3", "adapter D3", "adapter D0",
                                                   "miniport D0", "miniport D0"}));
  gPowerOrder.clear();
  // Three changes with three notices each, two miniports and one adapter, give the nine entries
  // below. The step from D1 to D3 goes in the same order as one from D0.
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD1), STATUS_SUCCESS);
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(gPowerOrder, (std::vector<std::string>{"miniport D1", "miniport D1", "adapter D1", "miniport D3",
                                                   "miniport D3", "adapter D3", "adapter D0", "miniport D0",
                                                   "miniport D0"}));
}

namespace {
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops completion here, so the request stays with ReadConfig, which still has to read its
  // status and free it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}
// Sends a configuration read down from the top of the stack and waits for its end. It returns the
// status in the request, and ids is filled only if the bus answered.
NTSTATUS ReadConfig(PDEVICE_OBJECT fdo, ULONG* ids) {
  // The request needs one stack location for each driver below, so it is sized by the device that
  // it is sent to.
  PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
  // Plug and play requests start with this status, so one that no driver handles comes back as not
  // supported and not as a success.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_READ_CONFIG;
  stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
  stack->Parameters.ReadWriteConfig.Buffer = ids;
  stack->Parameters.ReadWriteConfig.Length = 4;
  // The event lives on this stack, so the function must not return before the completion routine
  // has finished with it; the wait below sees to that.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The three flags ask for the routine on success, failure and cancellation. With one missing,
  // such an ending would free the request before its status is read.
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(fdo, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // Read before IoFreeIrp, after which the request no longer exists.
  NTSTATUS s = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return s;
}
}  // namespace

TEST_F(PortClassTest, ConfigurationReadsPassToTheBus) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  EXPECT_EQ(gTopologySetting, 0u);  // the value is missing: nothing read
  ULONG ids = 0;
  EXPECT_EQ(ReadConfig(Fdo(), &ids), STATUS_SUCCESS);
  EXPECT_EQ(ids, 0x00285652u);
  // From here the bus refuses. The error must come back through the whole stack, and ids, cleared
  // again on the next line, must stay zero.
  configFails = true;
  ids = 0;
  EXPECT_EQ(ReadConfig(Fdo(), &ids), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ids, 0u);
  // Starts at 99 so that the expected 0 proves the property was really written.
  ULONG bus = 99, len = 0;
  EXPECT_EQ(PcGetDeviceProperty(Fdo(), DevicePropertyBusNumber, 4, &bus, &len), STATUS_SUCCESS);
  EXPECT_EQ(bus, 0u);
}

namespace {
// Counts its calls and notes the interrupt level of the last one. It also serves as a plain object
// for the reference counting test.
class Sink : public IServiceSink, public CUnknown {
 public:
  DEFINE_STD_CONSTRUCTOR(Sink)
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(void) RequestService() override {
    runs++;
    irql = KeGetCurrentIrql();
  }
  int runs = 0;
  KIRQL irql = 0;
};
// AddRef goes to the outer unknown, so for an aggregated sink a query raises the outer object's
// count and not its own.
NTSTATUS Sink::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IServiceSink) {
    *object = static_cast<IServiceSink*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}
}  // namespace

// Needs no device, so it runs on the plain kernel fixture. Its first half takes a sink through an
// immediate and a delayed call; the second checks which classes the library creates.
TEST_F(KernelTest, ServiceGroupsAndPortClasses) {
  PSERVICEGROUP group;
  ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
  auto* sink = new (NonPagedPoolNx, 'Test') Sink(nullptr);
  // The test's own reference, next to the one that AddMember takes. It keeps the sink readable
  // after RemoveMember.
  sink->AddRef();
  group->AddMember(sink);
  group->RequestService();
  // The DPC has already run by the time RequestService returns, so no waiting is needed here.
  EXPECT_EQ(sink->runs, 1);
  EXPECT_EQ(sink->irql, DISPATCH_LEVEL);
  // Negative means relative: 10000 units of 100 ns.
  group->RequestDelayedService(static_cast<ULONGLONG>(-10000LL));  // 1 ms
  EXPECT_EQ(sink->runs, 1);
  // The clock counts in nanoseconds, so this is exactly the 1 ms asked for, and the timer fires.
  vc::Advance(1'000'000);
  EXPECT_EQ(sink->runs, 2);
  group->RemoveMember(sink);
  group->RequestService();
  // Still 2: the group goes on working, but the removed sink is no longer called.
  EXPECT_EQ(sink->runs, 2);
  group->Release();
  sink->Release();

  // The capability probe's port answers IPortEvents; unknown classes are refused, and the library
  // carries no miniport of its own.
  PPORT port;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
  PVOID events = nullptr;
  EXPECT_EQ(port->QueryInterface(IID_IPortEvents, &events), STATUS_SUCCESS);
  // The query added a reference to the port, which has to go before the last Release can free it.
  static_cast<PUNKNOWN>(events)->Release();
  port->Release();
  EXPECT_EQ(PcNewPort(&port, CLSID_MiniportDriverDMusUART), STATUS_INVALID_PARAMETER);
  PMINIPORT mini;
  EXPECT_EQ(PcNewMiniport(&mini, CLSID_MiniportDriverDMusUART), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(vk::ReportLeftovers(), 0u);
}

namespace {

// A streaming miniport of one port kind: counts its Inits and, where the port kind takes one,
// hands back a service group of its own.
template <class Interface>
class StreamMiniport : public Interface, public CUnknown {
 public:
  // The id is kept by reference and must outlive the miniport. The callers pass interface ids with
  // static lifetime.
  StreamMiniport(PUNKNOWN outer, const GUID& own) : CUnknown(outer), m_Own(own) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &gFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // The class declares the methods of three port kinds side by side. Those that match the virtual
  // methods of Interface override them, and the rest are plain overloads, so none can be marked
  // override.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVERT port) { return Took(port); }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVERTSTREAM*, PPORTWAVERTSTREAM, ULONG, BOOLEAN, PKSDATAFORMAT) {
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceDescription(PDEVICE_DESCRIPTION) { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVEPCI port, PSERVICEGROUP* group) {
    return Took(port, group);
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTDMUS port, PSERVICEGROUP* group) {
    return Took(port, group);
  }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVEPCISTREAM*, PUNKNOWN, POOL_TYPE, PPORTWAVEPCISTREAM, ULONG, BOOLEAN,
                                    PKSDATAFORMAT, PDMACHANNEL*, PSERVICEGROUP*) {
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(void) Service() {}
  STDMETHODIMP_(NTSTATUS) NewStream(PMXF*, PUNKNOWN, POOL_TYPE, ULONG, DMUS_STREAM_TYPE, PKSDATAFORMAT,
                                    PSERVICEGROUP*, PALLOCATORMXF, PMASTERCLOCK, PULONGLONG) {
    return STATUS_NOT_IMPLEMENTED;
  }
  int inits = 0;
  // Kept without a reference and only compared with the port that called Init. A reference here
  // would form a cycle with the port, which holds the miniport.
  PPORT port = nullptr;

 private:
  NTSTATUS Took(PPORT p, PSERVICEGROUP* group = nullptr) {
    inits++;
    port = p;
    // The new group's one reference passes to the port through the out parameter. A port kind
    // without such a parameter leaves group null and gets plain success.
    return group ? PcNewServiceGroup(group, nullptr) : STATUS_SUCCESS;
  }
  const GUID& m_Own;
};
template <class Interface>
NTSTATUS StreamMiniport<Interface>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // Answers the miniport interface of its own kind only. A port finds out by this query whether a
  // miniport fits it.
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == m_Own) {
    *object = static_cast<Interface*>(this);
    this->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Binds a miniport of the port's kind, and one of the wrong kind first.
template <class Interface>
void BindStreamingPort(PDEVICE_OBJECT fdo, const GUID& portClass, const GUID& portIid, const GUID& miniportIid,
                       const char16_t* name) {
  SCOPED_TRACE(reinterpret_cast<const char*>(name));
  // An ASSERT that fails in this helper ends the helper alone; the test then goes on with the next
  // port kind.
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, portClass), STATUS_SUCCESS);
  PVOID own = nullptr;
  ASSERT_EQ(port->QueryInterface(portIid, &own), STATUS_SUCCESS);
  // The port's own interface must be the very pointer that PcNewPort returned, so no cast is
  // needed between them. The query's reference is dropped right after.
  EXPECT_EQ(own, static_cast<PVOID>(port));
  port->Release();

  auto* topology = new (NonPagedPoolNx, 'PcCr') TestMiniport(nullptr);
  topology->AddRef();
  // A topology miniport does not answer the id this port asks for. The refusal must leave the port
  // unbound, because the same port is bound properly below.
  EXPECT_EQ(port->Init(fdo, nullptr, static_cast<IMiniportTopology*>(topology), nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  topology->Release();

  auto* miniport = new (NonPagedPoolNx, 'PcCr') StreamMiniport<Interface>(nullptr, miniportIid);
  // The miniport is passed and counted by its inner unknown, which does not depend on the kind of
  // Interface.
  PUNKNOWN unknown = miniport->GetInnerUnknown();
  unknown->AddRef();
  ASSERT_EQ(port->Init(fdo, nullptr, unknown, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(miniport->inits, 1);
  EXPECT_EQ(miniport->port, port);
  // A port is bound once. The second attempt is turned away before it reaches the miniport, so
  // inits stays at 1.
  EXPECT_EQ(port->Init(fdo, nullptr, unknown, nullptr, nullptr), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(miniport->inits, 1);
  ASSERT_EQ(PcRegisterSubdevice(fdo, const_cast<PWSTR>(name), port), STATUS_SUCCESS);
  PUNKNOWN registered = vp::FindSubdevice(fdo, name);
  ASSERT_EQ(registered, static_cast<PUNKNOWN>(port));
  vp::ISubdevice* sub = nullptr;
  ASSERT_EQ(registered->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&sub)), STATUS_SUCCESS);
  // The cast goes by way of Interface because the class has two bases, and this is the address
  // that the miniport's query returns.
  EXPECT_EQ(sub->GetMiniport(), static_cast<PUNKNOWN>(static_cast<Interface*>(miniport)));
  EXPECT_EQ(sub->GetFilterDescription(), &gFilter);
  sub->Release();
  unknown->Release();
  port->Release();  // the registration keeps the port, its miniport and service group
}

}  // namespace

TEST_F(PortClassTest, StreamingPortsBindOnlyTheirOwnMiniportsAndKeepTheirServiceGroups) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  // The class, port and miniport ids must belong to the same kind as the template argument. Each
  // name must be new to the device, as Start has already taken Topology and Wave1.
  BindStreamingPort<IMiniportWaveRT>(Fdo(), CLSID_PortWaveRT, IID_IPortWaveRT, IID_IMiniportWaveRT, u"Wave2");
  BindStreamingPort<IMiniportWavePci>(Fdo(), CLSID_PortWavePci, IID_IPortWavePci, IID_IMiniportWavePci, u"Wave3");
  BindStreamingPort<IMiniportDMus>(Fdo(), CLSID_PortDMus, IID_IPortDMus, IID_IMiniportDMus, u"MIDI1");
  // Two subdevices from Start and three from the calls above.
  EXPECT_EQ(vp::Subdevices(Fdo()).size(), 5u);
  // TearDown removes the device: the ports, miniports and service groups all go back to pool.
}

// Follows the reference counts by number, first for an object on its own and then for one inside
// another.
TEST_F(KernelTest, ComBaseAnswersThroughItsInnerUnknownAndForwardsToAnOuterOne) {
  // Not aggregated: the object's IUnknown is its inner unknown, and its interfaces count on it.
  auto* outer = new (NonPagedPoolNx, 'Test') Sink(nullptr);
  PUNKNOWN outerUnknown = outer->GetInnerUnknown();
  // The first reference on a new object, whose count starts at zero.
  EXPECT_EQ(outerUnknown->AddRef(), 1u);
  PVOID p = nullptr;
  ASSERT_EQ(static_cast<IServiceSink*>(outer)->QueryInterface(IID_IUnknown, &p), STATUS_SUCCESS);
  EXPECT_EQ(p, static_cast<PVOID>(static_cast<IServiceSink*>(outer)));
  // The query had raised the count to 2 through the interface. That Release brings it back to 1
  // shows that the interface and the inner unknown share one count.
  EXPECT_EQ(static_cast<IServiceSink*>(outer)->Release(), 1u);

  // Aggregated: the inner object's interfaces count on and answer through the outer unknown;
  // its own count is held through its inner unknown.
  auto* inner = new (NonPagedPoolNx, 'Test') Sink(outerUnknown);
  PUNKNOWN innerUnknown = inner->GetInnerUnknown();
  EXPECT_EQ(innerUnknown->AddRef(), 1u);
  // The inner object's interface forwards to the outer unknown, so this raises the outer count
  // from 1 to 2, while the inner object's own count stays at 1.
  EXPECT_EQ(static_cast<IServiceSink*>(inner)->AddRef(), 2u);
  // Asked of the inner unknown, the inner object answers for itself. The reference still goes to
  // the outer count, which is now 3.
  ASSERT_EQ(innerUnknown->QueryInterface(IID_IServiceSink, &p), STATUS_SUCCESS);
  EXPECT_EQ(p, static_cast<PVOID>(static_cast<IServiceSink*>(inner)));
  EXPECT_EQ(static_cast<IServiceSink*>(inner)->Release(), 2u);  // the outer count, back from the query
  EXPECT_EQ(static_cast<IServiceSink*>(inner)->Release(), 1u);
  // The inner object goes first. It holds no reference on the outer one, so the outer one must
  // live at least as long.
  EXPECT_EQ(innerUnknown->Release(), 0u);
  EXPECT_EQ(outerUnknown->Release(), 0u);
  EXPECT_EQ(vk::ReportLeftovers(), 0u);
}

// ---- Filters and pins as programs reach them ----------------------------------------------------

namespace {

// A property request's input: KSPROPERTY, KSP_NODE (node >= 0) or KSP_PIN (pin >= 0), then the
// instance bytes.
std::vector<uint8_t> PropertyInput(const GUID& set, ULONG id, ULONG flags, LONG node = -1, LONG pin = -1,
                                   std::vector<ULONG> instance = {}) {
  // KSP_PIN has the same layout as KSP_NODE, a KSPROPERTY followed by a number and a reserved
  // word, so one record serves for both.
  KSP_NODE head = {};
  head.Property.Set = set;
  head.Property.Id = id;
  // Only a node request carries the topology flag. It tells the receiver to read the number after
  // the header as a node; for a pin property the set itself implies a pin.
  head.Property.Flags = flags | (node >= 0 ? KSPROPERTY_TYPE_TOPOLOGY : 0);
  size_t size = sizeof(KSPROPERTY);
  if (node >= 0 || pin >= 0) {
    head.NodeId = static_cast<ULONG>(node >= 0 ? node : pin);
    size = sizeof(KSP_NODE);
  }
  // Node 0 with the instance 5, 0 gives 32 bytes of header and 8 of instance, 40 in all. Without a
  // node or pin the header is the bare 24-byte KSPROPERTY.
  std::vector<uint8_t> in(size + instance.size() * 4);
  memcpy(in.data(), &head, size);
  if (!instance.empty()) memcpy(in.data() + size, instance.data(), instance.size() * 4);
  return in;
}

// What came back from a request. The byte count is kept apart from the value because a size query
// reports a count without returning data.
struct KsResult {
  NTSTATUS status;
  ULONG_PTR information;
  std::vector<uint8_t> value;
};

// IOCTL_KS_PROPERTY on a file; `value` is the output buffer as sent (a set's value).
KsResult Property(vk::File& file, const std::vector<uint8_t>& in, std::vector<uint8_t> value) {
  KsResult r;
  // An empty value is sent as a null buffer of length 0, which is how a program asks for the size.
  r.status = file.DeviceControl(IOCTL_KS_PROPERTY, in.data(), static_cast<ULONG>(in.size()),
                                value.empty() ? nullptr : value.data(), static_cast<ULONG>(value.size()),
                                &r.information);
  // Cuts the buffer to what was returned. The minimum is needed for size queries, which report 12
  // bytes, say, for a buffer of none.
  value.resize(std::min<size_t>(value.size(), r.information));
  r.value = value;
  return r;
}

// Lays words out as they lie in memory, so that requests and expected answers can be written as
// numbers.
std::vector<uint8_t> Bytes(std::initializer_list<ULONG> words) {
  std::vector<uint8_t> b(words.size() * 4);
  memcpy(b.data(), std::data(words), b.size());
  return b;
}

// The name a pin is created with: KSSTRING_Pin, a backslash, the connect record and the format.
std::vector<uint8_t> PinName(ULONG pinId, ULONG channels, ULONG bits, ULONG rate, ULONG formatSize = 0,
                             const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM) {
  std::u16string text = std::u16string(KSSTRING_Pin) + u"\\";
  KSPIN_CONNECT connect = {};
  connect.Interface.Set = KSINTERFACESETID_Standard;
  connect.Medium.Set = KSMEDIUMSETID_Standard;
  connect.PinId = pinId;
  connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
  KSDATAFORMAT_WAVEFORMATEX f = {};
  // Only the size claimed in the header changes; the name still carries the full format. This is
  // how the tests build names whose claim and content disagree.
  f.DataFormat.FormatSize = formatSize ? formatSize : sizeof f;
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = sub;
  // Keeps the specifier in step with the subformat, so that an analog name matches the bridge
  // pin's range and is refused for another reason than its format.
  f.DataFormat.Specifier = sub == KSDATAFORMAT_SUBTYPE_PCM ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX
                                                            : KSDATAFORMAT_SPECIFIER_NONE;
  f.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
  f.WaveFormatEx.nChannels = static_cast<WORD>(channels);
  f.WaveFormatEx.wBitsPerSample = static_cast<WORD>(bits);
  f.WaveFormatEx.nSamplesPerSec = rate;
  // The text goes in as 2 bytes per character and without a terminator, since the connect record
  // has to follow the backslash directly.
  std::vector<uint8_t> name(text.size() * 2 + sizeof connect + sizeof f);
  memcpy(name.data(), text.data(), text.size() * 2);
  memcpy(name.data() + text.size() * 2, &connect, sizeof connect);
  memcpy(name.data() + text.size() * 2 + sizeof connect, &f, sizeof f);
  return name;
}

}  // namespace

// Opens the Wave1 filter by its link, as a program would, and runs a table of property requests
// against it: node items first, then the pin properties that the port answers from the
// descriptors.
TEST_F(PortClassTest, FiltersAreDeviceInterfacesThatTakePropertyRequests) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  auto subs = vp::Subdevices(Fdo());
  ASSERT_EQ(subs.size(), 2u);
  // The four characters after the first seven are taken from the link itself, so that part is not
  // checked; the rest must match exactly.
  EXPECT_EQ(subs[1].link, u"\\??\\PCI" + subs[1].link.substr(7, 4) + u"#{6994AD04-93EF-11D0-A3CC-00A0C9223196}#Wave1");
  std::shared_ptr<vk::File> wave;
  ASSERT_EQ(vk::OpenFile(subs[1].link, &wave), STATUS_SUCCESS);
  std::shared_ptr<vk::File> none;
  // Swaps the last five characters, Wave1, for a name that was never registered.
  EXPECT_EQ(vk::OpenFile(subs[1].link.substr(0, subs[1].link.size() - 5) + u"Wave7", &none), STATUS_OBJECT_NAME_NOT_FOUND);

  const ULONG get = KSPROPERTY_TYPE_GET, set = KSPROPERTY_TYPE_SET, basic = KSPROPERTY_TYPE_BASICSUPPORT;
  KSPROPERTY shortHeader = {kTestSet, 1, get};
  // Cuts the 24-byte header to 20, so the flags are missing.
  std::vector<uint8_t> truncated(reinterpret_cast<uint8_t*>(&shortHeader), reinterpret_cast<uint8_t*>(&shortHeader) + 20);
  // Claims a node by its flag, but the input ends before the node's number.
  std::vector<uint8_t> topologyWithoutNode = PropertyInput(kTestSet, 1, get | KSPROPERTY_TYPE_TOPOLOGY);
  std::vector<uint8_t> categoryBytes(sizeof(GUID));
  memcpy(categoryBytes.data(), &KSCATEGORY_AUDIO, sizeof(GUID));
  struct Row {
    const char* what;
    std::vector<uint8_t> in;
    std::vector<uint8_t> value;  // the output buffer as sent
    NTSTATUS status;
    ULONG_PTR information;
    std::vector<uint8_t> expected;  // the value as returned
  };
  // The rows run in this order on one open file and depend on it: the row that sets 9 comes before
  // the one that reads 9 back.
  const Row rows[] = {
      {"node get", PropertyInput(kTestSet, 1, get, 0), Bytes({0}), STATUS_SUCCESS, 4, Bytes({7})},
      {"node set", PropertyInput(kTestSet, 1, set, 0), Bytes({9}), STATUS_SUCCESS, 4, Bytes({9})},
      {"node get after set", PropertyInput(kTestSet, 1, get, 0), Bytes({0}), STATUS_SUCCESS, 4, Bytes({9})},
      {"instance follows the node header", PropertyInput(kTestSet, 3, get, 0, -1, {5, 0}), Bytes({0, 0, 0}),
       STATUS_SUCCESS, 12, Bytes({8, 5, 0})},
      {"size query", PropertyInput(kTestSet, 3, get, 0), {}, STATUS_BUFFER_OVERFLOW, 12, {}},
      {"verb the item lacks", PropertyInput(kTestSet, 3, set, 0), Bytes({0}), STATUS_NOT_FOUND, 0, {}},
      {"basic support the handler leaves to the port", PropertyInput(kTestSet, 1, basic, 0), Bytes({0}),
       STATUS_SUCCESS, 4, Bytes({get | set | basic})},
      {"unknown item", PropertyInput(kTestSet, 99, get, 0), Bytes({0}), STATUS_NOT_FOUND, 0, {}},
      {"item of the node, asked of the filter", PropertyInput(kTestSet, 1, get), Bytes({0}), STATUS_NOT_FOUND, 0, {}},
      {"node out of range", PropertyInput(kTestSet, 1, get, 1), Bytes({0}), STATUS_INVALID_PARAMETER, 0, {}},
      {"two verbs", PropertyInput(kTestSet, 1, get | set, 0), Bytes({0}), STATUS_INVALID_PARAMETER, 0, {}},
      {"shorter than a property", truncated, Bytes({0}), STATUS_INVALID_BUFFER_SIZE, 0, {}},
      {"topology without a node", topologyWithoutNode, Bytes({0}), STATUS_INVALID_BUFFER_SIZE, 0, {}},
      {"pin types", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, get), Bytes({0}), STATUS_SUCCESS, 4,
       Bytes({4})},
      {"pin data flow", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, get, -1, 0), Bytes({0}),
       STATUS_SUCCESS, 4, Bytes({KSPIN_DATAFLOW_IN})},
      {"pin communication", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, get, -1, 1), Bytes({0}),
       STATUS_SUCCESS, 4, Bytes({KSPIN_COMMUNICATION_BRIDGE})},
      {"pin instances", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, get, -1, 0), Bytes({9, 9}),
       STATUS_SUCCESS, 8, Bytes({2, 0})},
      {"pin category", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, get, -1, 0),
       std::vector<uint8_t>(16), STATUS_SUCCESS, 16, categoryBytes},
      {"pin without a category", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, get, -1, 1),
       std::vector<uint8_t>(16), STATUS_NOT_FOUND, 0, {}},
      {"pin ranges' size", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, get, -1, 0), {},
       STATUS_BUFFER_OVERFLOW, 8 + sizeof(KSDATARANGE_AUDIO), {}},
      {"pin ranges in too small a buffer", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, get, -1, 0),
       Bytes({0, 0}), STATUS_BUFFER_TOO_SMALL, 0, {}},
      {"pin name never registered", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, get, -1, 0),
       std::vector<uint8_t>(64), STATUS_NOT_FOUND, 0, {}},
      {"pin beyond the count", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, get, -1, 4), Bytes({0}),
       STATUS_INVALID_PARAMETER, 0, {}},
      {"pin property without its pin", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, get), Bytes({0}),
       STATUS_INVALID_BUFFER_SIZE, 0, {}},
      {"pin property set", PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, set, -1, 0), Bytes({2}),
       STATUS_NOT_FOUND, 0, {}},
      {"pin property unknown", PropertyInput(KSPROPSETID_Pin, 77, get, -1, 0), Bytes({0}), STATUS_NOT_FOUND, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KsResult r = Property(*wave, row.in, row.value);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.information, row.information);
    // An empty expectation means that the value is not compared, so such a row checks the status
    // and count only.
    if (!row.expected.empty()) EXPECT_EQ(r.value, row.expected);
  }

  // The ranges themselves, and the name once the machine knows it.
  KsResult ranges = Property(*wave, PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, get, -1, 0),
                             std::vector<uint8_t>(96));
  ASSERT_EQ(ranges.status, STATUS_SUCCESS);
  // The answer starts with an 8-byte KSMULTIPLE_ITEM, and the range follows it unchanged.
  EXPECT_EQ(0, memcmp(ranges.value.data() + 8, &kWaveRange, sizeof kWaveRange));
  // The item's size includes its own header, 8 + 88 = 96, and the count is 1 for the single range
  // of pin 0.
  EXPECT_EQ(Bytes({96, 1}), std::vector<uint8_t>(ranges.value.begin(), ranges.value.begin() + 8));
  reg::CreateResult key;
  // The key is named after kPinNameId. The table above asked for the name before the key existed
  // and got STATUS_NOT_FOUND, so this step must stay below it.
  ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot,
                                     u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\"
                                     u"{11111111-2222-3333-4444-555555555566}",
                                     &key),
            reg::Status::Ok);
  reg::Machine().SetString(key.key, u"Name", u"Line Out");
  KsResult name = Property(*wave, PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, get, -1, 0),
                           std::vector<uint8_t>(64));
  ASSERT_EQ(name.status, STATUS_SUCCESS);
  // The 9 characters are the 8 of the name and its terminating zero, which the answer includes.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.value.data()), name.value.size() / 2),
            std::u16string(u"Line Out", 9));

  // The host's own request path gives the same answers.
  LONG v = 0;
  ULONG size = sizeof v;
  EXPECT_EQ(vp::SendPropertyRequest(vp::FindSubdevice(Fdo(), u"Wave1"), 0, kTestSet, 1, KSPROPERTY_TYPE_GET, nullptr,
                                    0, &v, &size),
            STATUS_SUCCESS);
  // Still the 9 that the table's set request stored. The next line puts 7 back for the other
  // tests.
  EXPECT_EQ(v, 9);
  gValue = 7;
  wave->Close();
}

// Asks for a format that suits both the program and pin 0, first with the miniport leaving the
// choice to the port and then with the miniport answering itself.
TEST_F(PortClassTest, DataIntersectionIsTheMiniportsOrElseThePortsOwn) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  std::shared_ptr<vk::File> wave;
  ASSERT_EQ(vk::OpenFile(vp::Subdevices(Fdo())[1].link, &wave), STATUS_SUCCESS);
  // The program offers MIDI first (no match), then any PCM of up to 8 channels, 16-32 bits, 8-192 kHz.
  KSDATARANGE midi = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                       KSDATAFORMAT_SPECIFIER_NONE}};
  KSDATARANGE_AUDIO pcm = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                             KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                           8, 16, 32, 8000, 192000};
  std::vector<uint8_t> in = PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, -1, 0);
  // The size covers this header and both ranges, and the count is 2. The ranges follow back to
  // back, each found by the size in the one before.
  KSMULTIPLE_ITEM items = {static_cast<ULONG>(sizeof items + sizeof midi + sizeof pcm), 2};
  size_t at = in.size();
  in.resize(at + items.Size);
  memcpy(in.data() + at, &items, sizeof items);
  memcpy(in.data() + at + sizeof items, &midi, sizeof midi);
  memcpy(in.data() + at + sizeof items + sizeof midi, &pcm, sizeof pcm);

  KsResult sizeOnly = Property(*wave, in, {});
  EXPECT_EQ(sizeOnly.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(sizeOnly.information, sizeof(KSDATAFORMAT_WAVEFORMATEX));
  KsResult r = Property(*wave, in, std::vector<uint8_t>(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  KSDATAFORMAT_WAVEFORMATEX f;
  memcpy(&f, r.value.data(), sizeof f);
  // The port takes the highest value both sides allow: 2 channels from 2 and 8, 24 bits from 24
  // and 32, and 96000 Hz from 96000 and 192000.
  EXPECT_EQ(f.WaveFormatEx.nChannels, 2);
  EXPECT_EQ(f.WaveFormatEx.wBitsPerSample, 24);
  EXPECT_EQ(f.WaveFormatEx.nSamplesPerSec, 96000u);
  // 2 channels of 24 bits are 2 * 24 / 8 = 6 bytes.
  EXPECT_EQ(f.WaveFormatEx.nBlockAlign, 6);
  EXPECT_TRUE(f.DataFormat.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);

  TestMiniport::gOwnIntersection = true;
  r = Property(*wave, in, std::vector<uint8_t>(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
  // Switched off before the status is asserted, since a failing ASSERT leaves the test at once and
  // would leave the flag on for later ones.
  TestMiniport::gOwnIntersection = false;
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  memcpy(&f, r.value.data(), sizeof f);
  EXPECT_EQ(f.WaveFormatEx.nChannels, 1);

  // Ranges that do not meet, and a list that claims more than was sent.
  pcm.MinimumSampleFrequency = 100000;
  // The program now asks for at least 100000 Hz, above the pin's limit of 96000, and the MIDI
  // range does not match either.
  memcpy(in.data() + at + sizeof items + sizeof midi, &pcm, sizeof pcm);
  EXPECT_EQ(Property(*wave, in, std::vector<uint8_t>(88)).status, STATUS_NO_MATCH);
  // The header now claims 8 bytes more than the input holds. That is reported as a bad size
  // although the ranges still do not meet, so the length is checked first.
  items.Size += 8;
  memcpy(in.data() + at, &items, sizeof items);
  EXPECT_EQ(Property(*wave, in, std::vector<uint8_t>(88)).status, STATUS_INVALID_BUFFER_SIZE);
  wave->Close();
}

// Takes pin 0 to its limits of two per filter and three in all through two open filters, tries
// names that must fail, and then closes filters and pins out of order.
TEST_F(PortClassTest, PinsAreCreatedWithinInstanceLimitsForFormatsInTheirRanges) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  std::u16string link = vp::Subdevices(Fdo())[1].link;
  std::shared_ptr<vk::File> filterA, filterB;
  // Each open of the link is a filter instance with its own pin count, which is what lets the two
  // limits be told apart.
  ASSERT_EQ(vk::OpenFile(link, &filterA), STATUS_SUCCESS);
  ASSERT_EQ(vk::OpenFile(link, &filterB), STATUS_SUCCESS);
  auto open = [](vk::File& filter, const std::vector<uint8_t>& name, std::shared_ptr<vk::File>* pin) {
    return vk::OpenRelatedFile(filter, name.data(), name.size(), pin);
  };
  std::shared_ptr<vk::File> a1, a2, a3, b1, b2, x;
  const auto stereo = PinName(0, 2, 24, 48000);
  EXPECT_EQ(open(*filterA, stereo, &a1), STATUS_SUCCESS);
  EXPECT_EQ(open(*filterA, stereo, &a2), STATUS_SUCCESS);
  EXPECT_EQ(open(*filterA, stereo, &a3), STATUS_INSUFFICIENT_RESOURCES);  // two per filter
  EXPECT_EQ(open(*filterB, stereo, &b1), STATUS_SUCCESS);
  EXPECT_EQ(open(*filterB, stereo, &b2), STATUS_INSUFFICIENT_RESOURCES);  // three in all
  KsResult counts = Property(*filterA, PropertyInput(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET, -1, 0),
                             Bytes({0, 0}));
  // The limit and the current number, both for filter A alone; the pin open on filter B is not
  // counted here.
  EXPECT_EQ(counts.value, Bytes({2, 2}));

  // Formats outside the pin's ranges, malformed connects, pins without instances.
  struct Bad {
    const char* what;
    std::vector<uint8_t> name;
    NTSTATUS status;
  };
  std::vector<uint8_t> cut = stereo;
  // Takes the end off the wave format, so the format claims more than the name holds.
  cut.resize(cut.size() - 30);
  std::vector<uint8_t> wrongPrefix = stereo;
  // Changes the second character of the pin prefix, as each character takes 2 bytes. The rest of
  // the name stays valid.
  wrongPrefix[2] = 'X';
  // Three pins are open by now, so pin 0 has no instance left. The format errors below still come
  // back as such, which shows that a name is judged before the limits are. The bridge pin's format
  // fits its range, so it fails only because it allows no instances.
  const Bad bad[] = {
      {"8 channels", PinName(0, 8, 24, 48000), STATUS_NO_MATCH},
      {"8 bits", PinName(0, 2, 8, 48000), STATUS_NO_MATCH},
      {"192 kHz", PinName(0, 2, 24, 192000), STATUS_NO_MATCH},
      {"no wave format after the header", PinName(0, 2, 24, 48000, sizeof(KSDATAFORMAT)), STATUS_NO_MATCH},
      {"format size past the name", PinName(0, 2, 24, 48000, 4096), STATUS_INVALID_PARAMETER},
      {"format size below a header", PinName(0, 2, 24, 48000, 12), STATUS_INVALID_PARAMETER},
      {"cut short", cut, STATUS_INVALID_PARAMETER},
      {"not a pin's name", wrongPrefix, STATUS_OBJECT_NAME_NOT_FOUND},
      {"pin beyond the count", PinName(4, 2, 24, 48000), STATUS_INVALID_PARAMETER},
      {"bridge pin", PinName(1, 2, 24, 48000, 0, KSDATAFORMAT_SUBTYPE_ANALOG), STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(open(*filterB, b.name, &x), b.status);
  }
  // A pin is not a filter: no pin opens relative to it.
  EXPECT_EQ(open(*a1, stereo, &x), STATUS_INVALID_DEVICE_REQUEST);

  // A pin's file takes its own properties; other requests go to its port (which streams nothing).
  KsResult own = Property(*a1, PropertyInput(kTestSet, 2, KSPROPERTY_TYPE_GET), Bytes({0}));
  EXPECT_EQ(own.status, STATUS_SUCCESS);
  EXPECT_EQ(own.value, Bytes({42}));
  // Item 1 belongs to node 0 and not to the pin, so the request passes from the pin's file to the
  // filter's node.
  EXPECT_EQ(Property(*a1, PropertyInput(kTestSet, 1, KSPROPERTY_TYPE_GET, 0), Bytes({0})).value, Bytes({7}));
  ULONG_PTR info;
  EXPECT_EQ(a1->DeviceControl(CTL_CODE(FILE_DEVICE_KS, 5, METHOD_NEITHER, FILE_ANY_ACCESS), nullptr, 0, nullptr, 0, &info),
            STATUS_INVALID_DEVICE_REQUEST);

  // A closed pin gives its instance back; a filter closed before its pins keeps them working.
  a2->Close();
  // Closing a2 left two pins open in all and one on filter B, so both limits allow this one.
  EXPECT_EQ(open(*filterB, stereo, &b2), STATUS_SUCCESS);
  filterA->Close();
  EXPECT_FALSE(filterA->Closed());  // its close waits for its pins
  EXPECT_EQ(Property(*a1, PropertyInput(kTestSet, 2, KSPROPERTY_TYPE_GET), Bytes({0})).status, STATUS_SUCCESS);
  a1->Close();
  EXPECT_TRUE(filterA->Closed());
  // Only two pins are open in all now, so the refusal comes from the limit per filter and not from
  // the overall one.
  EXPECT_EQ(open(*filterB, stereo, &x), STATUS_INSUFFICIENT_RESOURCES);  // B holds two
  // Filter B closes after its pins, so its own close has nothing to wait for.
  b1->Close();
  b2->Close();
  filterB->Close();
}
