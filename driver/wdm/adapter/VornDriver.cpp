// Driver entry, add-device, start-device, subdevice installation and the driver-wide state.
#include "VornDriver.h"
#include "VornWideText.h"

#include <cstring>
#include <platform/kernel_host.h>

#include "VornAdapter.h"
#include "VornEvents.h"
#include "VornMiniportDMus.h"
#include "VornMiniports.h"
#include "VornMiniportTopology.h"
#include "VornWavePci.h"
#include "VornWaveRT.h"

namespace {

VornDriverStatus gDriver;
bool gDriverInitialised = false;

}  // namespace

VornDriverStatus& VornDriverState() {
  if (!gDriverInitialised) {
    // First use (DriverEntry, or a test that builds an adapter by hand).
    KeInitializeSpinLock(&gDriver.TableLock);
    KeInitializeMutex(&gDriver.DriverMutex, 0);
    gDriverInitialised = true;
  }
  return gDriver;
}

VornDriverLock::VornDriverLock() {
  KeWaitForSingleObject(&VornDriverState().DriverMutex, Executive, KernelMode, FALSE, nullptr);
}

VornDriverLock::~VornDriverLock() { KeReleaseMutex(&VornDriverState().DriverMutex, FALSE); }

// ---- Entry and Plug and Play ---------------------------------------------------------------------

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  VornDriverStatus& driver = VornDriverState();
  // The service key this driver was started with; the options are read from it.
  memset(driver.ServiceKeyPath, 0, sizeof(driver.ServiceKeyPath));
  if (registryPath && registryPath->Buffer) {
    size_t chars = registryPath->Length / sizeof(WCHAR);
    if (chars < sizeof(driver.ServiceKeyPath) / sizeof(WCHAR)) {
      memcpy(driver.ServiceKeyPath, registryPath->Buffer, chars * sizeof(WCHAR));
    }
  }

  // The HAL's sync start finds the other cards through the adapter table.
  VornSetHalAdapterLookup(CVornAdapter::LookupHalAdapter);

  NTSTATUS status = PcInitializeAdapterDriver(driverObject, registryPath, AddDevice);
  if (NT_SUCCESS(status)) {
    driverObject->MajorFunction[IRP_MJ_CREATE] = ControlDeviceDispatch;
    // Cleanup too, so that a closing handle's pending requests are cancelled.
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = ControlDeviceDispatch;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = ControlDeviceDispatch;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ControlDeviceDispatch;
  }
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
  return PcAddAdapterDevice(driverObject, physicalDeviceObject, StartDevice, 80, 0);
}

NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList) {
  // The system must offer the wave-cyclic port with port events.
  PPORT probe = nullptr;
  NTSTATUS status = PcNewPort(&probe, CLSID_PortWaveCyclic);
  if (!NT_SUCCESS(status)) return status;
  PUNKNOWN events = nullptr;
  if (NT_SUCCESS(probe->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&events))) && events) {
    events->Release();
  } else {
    status = STATUS_UNSUCCESSFUL;
  }
  probe->Release();
  if (!NT_SUCCESS(status)) return status;

  // The adapter object, its start-up and its power interface.
  PUNKNOWN unknownAdapter = nullptr;
  status = NewAdapterCommon(&unknownAdapter, IID_IAdapterCommon, nullptr, NonPagedPoolNx);
  if (!NT_SUCCESS(status)) return status;
  PADAPTERCOMMON adapterCommon = nullptr;
  status = unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&adapterCommon));
  if (NT_SUCCESS(status)) {
    status = adapterCommon->Init(deviceObject, irp, resourceList);
    if (NT_SUCCESS(status)) status = PcRegisterAdapterPowerManagement(PUNKNOWN(adapterCommon), deviceObject);
    // The subdevices and the power registration keep the object alive; a failed start's last
    // release tears it down.
    adapterCommon->Release();
  }
  unknownAdapter->Release();
  return status;
}

NTSTATUS InstallSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PCWSTR name, REFGUID portClassId,
                          REFGUID miniportClassId, PVORN_MINIPORT_CREATOR miniportCreator, PUNKNOWN unknownAdapter,
                          PRESOURCELIST resourceList, REFGUID portInterfaceId, PUNKNOWN* outMiniport,
                          PUNKNOWN* outPort) {
  UNREFERENCED_PARAMETER(portInterfaceId);
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, portClassId);
  if (!NT_SUCCESS(status)) return status;

  PUNKNOWN miniport = nullptr;
  if (miniportCreator) {
    status = miniportCreator(&miniport, miniportClassId, nullptr, NonPagedPoolNx);
  } else {
    status = PcNewMiniport(reinterpret_cast<PMINIPORT*>(&miniport), miniportClassId);
  }
  if (!NT_SUCCESS(status)) {
    port->Release();
    return status;
  }

  status = port->Init(deviceObject, irp, miniport, unknownAdapter, resourceList);
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(deviceObject, const_cast<PWSTR>(name), port);
  if (NT_SUCCESS(status) && outPort) {
    status = port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(outPort));
  }
  if (NT_SUCCESS(status) && outMiniport) {
    status = miniport->QueryInterface(IID_IMiniport, reinterpret_cast<PVOID*>(outMiniport));
  }
  miniport->Release();
  port->Release();
  return status;
}

// ---- Subdevice registration --------------------------------------------------------------------

// The topology filter, when the Topology option (default on) asks for it. An exception while it
// is installed means the pool ran out: the start fails. Its port comes back for Wave1's
// connections.
NTSTATUS CVornAdapter::InstallTopology(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList,
                                       PUNKNOWN* topologyPort, bool* essentialFailed) {
  *topologyPort = nullptr;
  ULONG topology = 1;
  ReadSettingsDword(u"Topology", &topology);
  if (!topology) {
    LogEvent(VORN_EVENT_TOPOLOGY_DISABLED, 0, nullptr);
    return STATUS_SUCCESS;
  }
  NTSTATUS status = STATUS_SUCCESS;
  bool exception = false;
  vorn::kernel::TryExcept(
      [&] {
        status = InstallSubdevice(deviceObject, irp, u"Topology", CLSID_PortTopology, CLSID_PortTopology,
                                  CreateMiniportTopology, PUNKNOWN(static_cast<PADAPTERCOMMON>(this)), resourceList,
                                  IID_IPortTopology, nullptr, topologyPort);
      },
      [&](NTSTATUS) { exception = true; });
  if (exception) {
    LogEvent(VORN_EVENT_NO_MEMORY, 0, nullptr);
    WriteFailReason(u"CVornAdapter::Init InstallSubdevice Topology Exception Handler Failed!");
    *essentialFailed = true;
    return STATUS_NO_MEMORY;
  }
  if (!NT_SUCCESS(status)) LogEvent(VORN_EVENT_DEVICE_FAILED, 0, u"Topology");
  return STATUS_SUCCESS;
}

// As many wave subdevices as the NumWaveDevices option asks: at least one, at most the card's
// record devices (each serves one record and one play device).
ULONG CVornAdapter::WaveSubdeviceCount() {
  const ULONG records = m_HalAdapter->GetNumRecordDevices();
  ULONG count = records;
  ReadSettingsDword(u"NumWaveDevices", &count);
  if (count > records) count = records;
  if (count == 0) count = 1;
  return count;
}

// Wave1 is wired to the topology filter and keeps the wave port's extra interface.
void CVornAdapter::ConnectFirstWaveSubdevice(PDEVICE_OBJECT deviceObject, PUNKNOWN port, PUNKNOWN topologyPort) {
  if (topologyPort) {
    PcRegisterPhysicalConnection(deviceObject, port, 2, topologyPort, 0);
    PcRegisterPhysicalConnection(deviceObject, topologyPort, 3, port, 3);
  }
  PUNKNOWN portInterface = nullptr;
  if (NT_SUCCESS(port->QueryInterface(IID_VornWavePortInterface, reinterpret_cast<PVOID*>(&portInterface))) &&
      portInterface) {
    SetWavePortInterface(portInterface);
    portInterface->Release();
  }
}

// Wave1 .. WaveN on the WaveRT port from Vista on, on the WavePci port before. A wave subdevice
// that fails is logged and the others still come; none at all, or an exception (the pool ran
// out), fails the start.
NTSTATUS CVornAdapter::InstallWaveSubdevices(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList,
                                             PUNKNOWN topologyPort, bool* essentialFailed) {
  const bool waveRt = RtlIsNtDdiVersionAvailable(NTDDI_VISTA);
  const GUID& wavePortClass = waveRt ? CLSID_PortWaveRT : CLSID_PortWavePci;
  const GUID& wavePortInterface = waveRt ? IID_IPortWaveRT : IID_IPortWavePci;
  PVORN_MINIPORT_CREATOR waveCreator = waveRt ? CreateMiniportWaveRT : CreateMiniportWavePci;
  if (!waveRt) PrepareWavePciPropertyTables();

  const ULONG count = WaveSubdeviceCount();
  NTSTATUS waveStatus = STATUS_UNSUCCESSFUL;
  ULONG installed = 0;
  for (ULONG i = 0; i < count; ++i) {
    m_WaveSubdeviceIndex = static_cast<LONG>(i);
    WCHAR name[16];
    VornFormatWide(name, 16, "Wave%u", static_cast<unsigned>(i + 1));

    PUNKNOWN port = nullptr;
    bool exception = false;
    vorn::kernel::TryExcept(
        [&] {
          waveStatus = InstallSubdevice(deviceObject, irp, name, wavePortClass, wavePortClass, waveCreator,
                                        PUNKNOWN(static_cast<PADAPTERCOMMON>(this)), resourceList, wavePortInterface,
                                        nullptr, &port);
          if (!NT_SUCCESS(waveStatus)) return;
          ++installed;
          if (i == 0) ConnectFirstWaveSubdevice(deviceObject, port, topologyPort);
        },
        [&](NTSTATUS) { exception = true; });
    if (port) port->Release();
    if (exception) {
      WriteFailReason(u"CVornAdapter::Init InstallSubdevice Exception Handler Failed!");
      *essentialFailed = true;
      return STATUS_NO_MEMORY;
    }
    if (!NT_SUCCESS(waveStatus)) LogEvent(VORN_EVENT_DEVICE_FAILED, 0, name);
  }
  if (installed == 0) {
    *essentialFailed = true;
    return waveStatus;
  }
  return STATUS_SUCCESS;
}

// MIDI1, when the MIDI option asks for it (default on the PCI analog cards only). A MIDI
// subdevice that fails is logged; the card still starts.
void CVornAdapter::InstallMidi(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList) {
  ULONG midi = m_HalAdapter->IsPciAnalogFamily() ? 1 : 0;
  ReadSettingsDword(u"MIDI", &midi);
  if (!midi) {
    LogEvent(VORN_EVENT_MIDI_DISABLED, 0, nullptr);
    return;
  }
  const NTSTATUS status =
      InstallSubdevice(deviceObject, irp, u"MIDI1", CLSID_PortDMus, CLSID_MiniportDriverDMusUART, CreateMiniportDMus,
                       PUNKNOWN(static_cast<PADAPTERCOMMON>(this)), resourceList, IID_IPortDMus, nullptr, nullptr);
  if (!NT_SUCCESS(status)) LogEvent(VORN_EVENT_DEVICE_FAILED, 0, u"MIDI1");
}

NTSTATUS CVornAdapter::RegisterSubdevices(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList,
                                          bool* essentialFailed) {
  *essentialFailed = false;
  PUNKNOWN topologyPort = nullptr;
  NTSTATUS status = InstallTopology(deviceObject, irp, resourceList, &topologyPort, essentialFailed);
  if (*essentialFailed) return status;
  status = InstallWaveSubdevices(deviceObject, irp, resourceList, topologyPort, essentialFailed);
  if (topologyPort) topologyPort->Release();
  if (*essentialFailed) return status;
  // A card that cannot take its interrupt does not start.
  status = ConnectInterrupt(resourceList);
  if (!NT_SUCCESS(status)) {
    *essentialFailed = true;
    return status;
  }
  InstallMidi(deviceObject, irp, resourceList);
  return STATUS_SUCCESS;
}
