// An adapter driver on the port-class stand-in: start routine, ports and subdevices, physical
// connections, interrupt sync, registry keys, power management, removal without leftovers.
#include <platform/portcls_host.h>

#include "../../kernel/tests/fixture.h"

namespace vk = vorn::kernel;
namespace vp = vorn::portcls;
namespace vc = vorn::clock;
namespace reg = vorn::registry;

namespace {

VORN_GUID(kTestSet, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

LONG gValue = 7;
NTSTATUS TestProperty(PPCPROPERTY_REQUEST req) {
  if (req->ValueSize < sizeof(LONG)) {
    req->ValueSize = sizeof(LONG);
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (req->Verb & KSPROPERTY_TYPE_GET) *static_cast<LONG*>(req->Value) = gValue;
  if (req->Verb & KSPROPERTY_TYPE_SET) gValue = *static_cast<LONG*>(req->Value);
  req->ValueSize = sizeof(LONG);
  return STATUS_SUCCESS;
}

const PCPROPERTY_ITEM kNodeProps[] = {{&kTestSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, TestProperty}};
const PCAUTOMATION_TABLE kNodeTable = {sizeof(PCPROPERTY_ITEM), 1, kNodeProps, 0, 0, nullptr, 0, 0, nullptr, 0};
PCPIN_DESCRIPTOR gPins[4] = {};
const PCNODE_DESCRIPTOR kNodes[] = {{0, &kNodeTable, nullptr, nullptr}};
const PCCONNECTION_DESCRIPTOR kConnections[] = {{PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 2}};
PCFILTER_DESCRIPTOR gFilter = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, gPins, sizeof(PCNODE_DESCRIPTOR), 1, kNodes,
                               2, kConnections, 0, nullptr};

std::vector<DEVICE_POWER_STATE> gAdapterStates, gMiniportStates;
// Who was told of each power change, in order: "adapter D3", "miniport D3" ...
std::vector<std::string> gPowerOrder;
int gMiniportInits = 0, gServiceRuns = 0;
bool gBusy = false;

class TestMiniport : public IMiniportTopology, public IPowerNotify, public CUnknown {
 public:
  DEFINE_STD_CONSTRUCTOR(TestMiniport)
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &gFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORTTOPOLOGY port) override {
    gMiniportInits++;
    EXPECT_NE(adapter, nullptr);
    EXPECT_EQ(resources->NumberOfMemories(), 1u);
    EXPECT_NE(port, nullptr);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE s) override {
    gMiniportStates.push_back(s.DeviceState);
    gPowerOrder.push_back("miniport D" + std::to_string(s.DeviceState - 1));
  }
};
NTSTATUS TestMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportTopology) {
    *object = static_cast<IMiniportTopology*>(this);
  } else if (iid == IID_IPowerNotify) {
    *object = static_cast<IPowerNotify*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

class TestAdapter : public IAdapterPowerManagement, public CUnknown {
 public:
  DEFINE_STD_CONSTRUCTOR(TestAdapter)
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE s) override {
    gAdapterStates.push_back(s.DeviceState);
    gPowerOrder.push_back("adapter D" + std::to_string(s.DeviceState - 1));
  }
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE s) override {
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

PINTERRUPTSYNC gSync = nullptr;
ULONG gTopologySetting = 0;

NTSTATUS Service(PINTERRUPTSYNC, PVOID context) {
  gServiceRuns++;
  EXPECT_GT(KeGetCurrentIrql(), DISPATCH_LEVEL);
  return *static_cast<bool*>(context) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
bool gClaim = true;

NTSTATUS Install(PDEVICE_OBJECT device, PIRP irp, PUNKNOWN adapter, PRESOURCELIST resources, PWSTR name,
                 PUNKNOWN* portOut) {
  PPORT port;
  NTSTATUS s = PcNewPort(&port, CLSID_PortTopology);
  if (!NT_SUCCESS(s)) return s;
  auto* mini = new (NonPagedPoolNx, 'PcCr') TestMiniport(nullptr);
  mini->AddRef();
  s = port->Init(device, irp, static_cast<IMiniportTopology*>(mini), adapter, resources);
  if (NT_SUCCESS(s)) s = PcRegisterSubdevice(device, name, port);
  mini->Release();
  if (NT_SUCCESS(s) && portOut) {
    *portOut = port;
  } else {
    port->Release();
  }
  return s;
}

NTSTATUS Start(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources) {
  auto* adapter = new (NonPagedPoolNx, 'PcCr') TestAdapter(nullptr);
  adapter->AddRef();
  PUNKNOWN unk = static_cast<IAdapterPowerManagement*>(adapter);
  PUNKNOWN topo = nullptr, wave = nullptr;
  NTSTATUS s = Install(device, irp, unk, resources, const_cast<PWSTR>(u"Topology"), &topo);
  if (NT_SUCCESS(s)) s = Install(device, irp, unk, resources, const_cast<PWSTR>(u"Wave1"), &wave);
  if (NT_SUCCESS(s)) s = PcRegisterPhysicalConnection(device, wave, 2, topo, 0);
  if (topo) topo->Release();
  if (wave) wave->Release();
  if (NT_SUCCESS(s)) s = PcNewInterruptSync(&gSync, nullptr, resources, 0, InterruptSyncModeNormal);
  if (NT_SUCCESS(s)) s = gSync->RegisterServiceRoutine(Service, &gClaim, FALSE);
  if (NT_SUCCESS(s)) s = gSync->Connect();
  if (NT_SUCCESS(s)) s = PcRegisterAdapterPowerManagement(unk, device);

  // Settings\Topology from the device key, the sub-key created when missing.
  PREGISTRYKEY key = nullptr, settings = nullptr;
  if (NT_SUCCESS(PcNewRegistryKey(&key, nullptr, DeviceRegistryKey, KEY_ALL_ACCESS, device, nullptr, nullptr, 0, nullptr))) {
    UNICODE_STRING sub = RTL_CONSTANT_STRING(u"Settings");
    if (NT_SUCCESS(key->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &sub, REG_OPTION_NON_VOLATILE, nullptr))) {
      UNICODE_STRING v = RTL_CONSTANT_STRING(u"Topology");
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

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) { return PcAddAdapterDevice(driver, pdo, Start, 80, 0); }

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) { return PcInitializeAdapterDriver(driver, path, AddDevice); }

class PortClassTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    gAdapterStates.clear();
    gMiniportStates.clear();
    gPowerOrder.clear();
    ASSERT_EQ(vk::LoadDriver(u"VornTest", Entry, &driver), STATUS_SUCCESS);
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = u"PCI\\VEN_5652&DEV_0028\\4&0&0";
    desc.memory = {{0xFE000000, 0x1000}};
    desc.interrupts = {{30, 9}};
    desc.readConfig = [this](ULONG offset, void* buffer, ULONG length) {
      if (configFails) return STATUS_UNSUCCESSFUL;
      ULONG ids = 0x00285652;
      if (offset == 0 && length == 4) memcpy(buffer, &ids, 4);
      return STATUS_SUCCESS;
    };
    ASSERT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, reg::layout::DeviceParametersKey(desc.instanceId) + u"\\Settings",
                                       &settings),
              reg::Status::Ok);
  }
  void TearDown() override {
    if (gSync) {
      gSync->Disconnect();
      gSync->Release();
      gSync = nullptr;
    }
    vk::RemoveDevice(pdo);
    vk::UnloadDriver(driver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    KernelTest::TearDown();
  }
  PDEVICE_OBJECT Fdo() { return vk::TopOfStack(pdo); }

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  bool configFails = false;
  vorn::registry::CreateResult settings;
};

}  // namespace

TEST_F(PortClassTest, StartRegistersSubdevicesConnectionsAndInterrupt) {
  reg::Machine().SetDword(settings.key, u"Topology", 0);
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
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
  EXPECT_EQ(PcRegisterSubdevice(Fdo(), const_cast<PWSTR>(u"Wave2"), port), STATUS_INVALID_DEVICE_STATE);
  port->Release();

  // The card raises its interrupt: the registered service routine runs under the sync object's lock.
  EXPECT_TRUE(vk::RaiseInterrupt(30));
  gClaim = false;
  EXPECT_FALSE(vk::RaiseInterrupt(30));
  gClaim = true;
  EXPECT_EQ(gServiceRuns, 2);
  EXPECT_EQ(gSync->CallSynchronizedRoutine(Service, &gClaim), STATUS_SUCCESS);
  EXPECT_EQ(gServiceRuns, 3);

  // Property requests reach the miniport's handler.
  LONG v = 0;
  ULONG size = sizeof v;
  PUNKNOWN wave = vp::FindSubdevice(Fdo(), u"wave1");
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(vp::SendPropertyRequest(wave, 0, kTestSet, 1, KSPROPERTY_TYPE_GET, nullptr, 0, &v, &size), STATUS_SUCCESS);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(vp::SendPropertyRequest(wave, PCFILTER_NODE, kTestSet, 1, KSPROPERTY_TYPE_GET, nullptr, 0, &v, &size),
            STATUS_NOT_FOUND);
}

TEST_F(PortClassTest, PowerIsQueriedThenChanged) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  EXPECT_NE(vp::PowerInterface(Fdo()), nullptr);
  gBusy = true;
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_DEVICE_BUSY);
  EXPECT_TRUE(gAdapterStates.empty());
  EXPECT_EQ(vp::DevicePowerState(Fdo()), PowerDeviceD0);
  gBusy = false;
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD3), STATUS_SUCCESS);  // no change: not passed on
  EXPECT_EQ(vk::SetDevicePowerState(pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(gAdapterStates, (std::vector<DEVICE_POWER_STATE>{PowerDeviceD3, PowerDeviceD0}));
  EXPECT_EQ(vp::DevicePowerState(Fdo()), PowerDeviceD0);
  // Going down the subdevices stop first, while the adapter still runs the card; coming up the
  // adapter starts the card before the subdevices are told. A change between two low-power
  // states is a further step down.
  EXPECT_EQ(gPowerOrder, (std::vector<std::string>{"miniport D3", "miniport D3", "adapter D3", "adapter D0",
                                                   "miniport D0", "miniport D0"}));
  gPowerOrder.clear();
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
  return STATUS_MORE_PROCESSING_REQUIRED;
}
NTSTATUS ReadConfig(PDEVICE_OBJECT fdo, ULONG* ids) {
  PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_READ_CONFIG;
  stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
  stack->Parameters.ReadWriteConfig.Buffer = ids;
  stack->Parameters.ReadWriteConfig.Length = 4;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(fdo, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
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
  configFails = true;
  ids = 0;
  EXPECT_EQ(ReadConfig(Fdo(), &ids), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ids, 0u);
  ULONG bus = 99, len = 0;
  EXPECT_EQ(PcGetDeviceProperty(Fdo(), DevicePropertyBusNumber, 4, &bus, &len), STATUS_SUCCESS);
  EXPECT_EQ(bus, 0u);
}

namespace {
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

TEST_F(KernelTest, ServiceGroupsAndPortClasses) {
  PSERVICEGROUP group;
  ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
  auto* sink = new (NonPagedPoolNx, 'Test') Sink(nullptr);
  sink->AddRef();
  group->AddMember(sink);
  group->RequestService();
  EXPECT_EQ(sink->runs, 1);
  EXPECT_EQ(sink->irql, DISPATCH_LEVEL);
  group->RequestDelayedService(static_cast<ULONGLONG>(-10000LL));  // 1 ms
  EXPECT_EQ(sink->runs, 1);
  vc::Advance(1'000'000);
  EXPECT_EQ(sink->runs, 2);
  group->RemoveMember(sink);
  group->RequestService();
  EXPECT_EQ(sink->runs, 2);
  group->Release();
  sink->Release();

  // The capability probe's port answers IPortEvents; unknown classes are refused, and the library
  // carries no miniport of its own.
  PPORT port;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
  PVOID events = nullptr;
  EXPECT_EQ(port->QueryInterface(IID_IPortEvents, &events), STATUS_SUCCESS);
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
  StreamMiniport(PUNKNOWN outer, const GUID& own) : CUnknown(outer), m_Own(own) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* d) override {
    *d = &gFilter;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVERT port) { return Took(port); }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVEPCI port, PSERVICEGROUP* group) {
    return Took(port, group);
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTDMUS port, PSERVICEGROUP* group) {
    return Took(port, group);
  }
  int inits = 0;
  PPORT port = nullptr;

 private:
  NTSTATUS Took(PPORT p, PSERVICEGROUP* group = nullptr) {
    inits++;
    port = p;
    return group ? PcNewServiceGroup(group, nullptr) : STATUS_SUCCESS;
  }
  const GUID& m_Own;
};
template <class Interface>
NTSTATUS StreamMiniport<Interface>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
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
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, portClass), STATUS_SUCCESS);
  PVOID own = nullptr;
  ASSERT_EQ(port->QueryInterface(portIid, &own), STATUS_SUCCESS);
  EXPECT_EQ(own, static_cast<PVOID>(port));
  port->Release();

  auto* topology = new (NonPagedPoolNx, 'PcCr') TestMiniport(nullptr);
  topology->AddRef();
  EXPECT_EQ(port->Init(fdo, nullptr, static_cast<IMiniportTopology*>(topology), nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  topology->Release();

  auto* miniport = new (NonPagedPoolNx, 'PcCr') StreamMiniport<Interface>(nullptr, miniportIid);
  PUNKNOWN unknown = miniport->GetInnerUnknown();
  unknown->AddRef();
  ASSERT_EQ(port->Init(fdo, nullptr, unknown, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(miniport->inits, 1);
  EXPECT_EQ(miniport->port, port);
  EXPECT_EQ(port->Init(fdo, nullptr, unknown, nullptr, nullptr), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(miniport->inits, 1);
  ASSERT_EQ(PcRegisterSubdevice(fdo, const_cast<PWSTR>(name), port), STATUS_SUCCESS);
  PUNKNOWN registered = vp::FindSubdevice(fdo, name);
  ASSERT_EQ(registered, static_cast<PUNKNOWN>(port));
  vp::ISubdevice* sub = nullptr;
  ASSERT_EQ(registered->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&sub)), STATUS_SUCCESS);
  EXPECT_EQ(sub->GetMiniport(), static_cast<PUNKNOWN>(static_cast<Interface*>(miniport)));
  EXPECT_EQ(sub->GetFilterDescription(), &gFilter);
  sub->Release();
  unknown->Release();
  port->Release();  // the registration keeps the port, its miniport and service group
}

}  // namespace

TEST_F(PortClassTest, StreamingPortsBindOnlyTheirOwnMiniportsAndKeepTheirServiceGroups) {
  ASSERT_EQ(vk::AddAndStartDevice(driver, pdo), STATUS_SUCCESS);
  BindStreamingPort<IMiniportWaveRT>(Fdo(), CLSID_PortWaveRT, IID_IPortWaveRT, IID_IMiniportWaveRT, u"Wave2");
  BindStreamingPort<IMiniportWavePci>(Fdo(), CLSID_PortWavePci, IID_IPortWavePci, IID_IMiniportWavePci, u"Wave3");
  BindStreamingPort<IMiniportDMus>(Fdo(), CLSID_PortDMus, IID_IPortDMus, IID_IMiniportDMus, u"MIDI1");
  EXPECT_EQ(vp::Subdevices(Fdo()).size(), 5u);
  // TearDown removes the device: the ports, miniports and service groups all go back to pool.
}

TEST_F(KernelTest, ComBaseAnswersThroughItsInnerUnknownAndForwardsToAnOuterOne) {
  // Not aggregated: the object's IUnknown is its inner unknown, and its interfaces count on it.
  auto* outer = new (NonPagedPoolNx, 'Test') Sink(nullptr);
  PUNKNOWN outerUnknown = outer->GetInnerUnknown();
  EXPECT_EQ(outerUnknown->AddRef(), 1u);
  PVOID p = nullptr;
  ASSERT_EQ(static_cast<IServiceSink*>(outer)->QueryInterface(IID_IUnknown, &p), STATUS_SUCCESS);
  EXPECT_EQ(p, static_cast<PVOID>(static_cast<IServiceSink*>(outer)));
  EXPECT_EQ(static_cast<IServiceSink*>(outer)->Release(), 1u);

  // Aggregated: the inner object's interfaces count on and answer through the outer unknown;
  // its own count is held through its inner unknown.
  auto* inner = new (NonPagedPoolNx, 'Test') Sink(outerUnknown);
  PUNKNOWN innerUnknown = inner->GetInnerUnknown();
  EXPECT_EQ(innerUnknown->AddRef(), 1u);
  EXPECT_EQ(static_cast<IServiceSink*>(inner)->AddRef(), 2u);
  ASSERT_EQ(innerUnknown->QueryInterface(IID_IServiceSink, &p), STATUS_SUCCESS);
  EXPECT_EQ(p, static_cast<PVOID>(static_cast<IServiceSink*>(inner)));
  EXPECT_EQ(static_cast<IServiceSink*>(inner)->Release(), 2u);  // the outer count, back from the query
  EXPECT_EQ(static_cast<IServiceSink*>(inner)->Release(), 1u);
  EXPECT_EQ(innerUnknown->Release(), 0u);
  EXPECT_EQ(outerUnknown->Release(), 0u);
  EXPECT_EQ(vk::ReportLeftovers(), 0u);
}
