// A simulated card opened through the HAL, a port-class adapter device whose device key holds the
// saved state, and a control device "\Device\TestMixer0" that hands the description-index and
// wait-for-change requests to a CVornMixerCore, as the card's mixer device does.
#pragma once

#include <platform/kernel_host.h>
#include <platform/portcls.h>
#include <platform/registry.h>
#include <vorn_ids.h>
#include <vorn_ioctl.h>

#include <memory>
#include <vector>

#include "../../../../platform/kernel/tests/fixture.h"
#include "../../../hal/tests/mixer_fixture.h"
#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "VornMixerCore.h"
#include "sim/SimCard.h"
#include "HalTestServices.h"

namespace mixerstate_test {

namespace vk = vorn::kernel;
namespace reg = vorn::registry;
using namespace vorn::ids;

using mixer_test::Config;

// SetUp creates the physical device under this id, and the state tests derive the registry path of
// its device key from it, so both must use the same string.
constexpr char16_t kInstanceId[] = u"PCI\\VEN_5652&DEV_0028\\4&0&0";

// The core that the test control device serves (one at a time).
inline CVornMixerCore* gCore = nullptr;
inline PDEVICE_OBJECT gControlDevice = nullptr;

// Completes a wait request only if the core did not keep it. A pending IRP belongs to the core,
// which may complete it at any moment, so it must not be touched here. Information is left as
// WaitForChange left it.
inline NTSTATUS FinishWait(PIRP irp, NTSTATUS status) {
  if (status == STATUS_PENDING) return status;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Create and close need no work and fall through to the common completion with success and no
// bytes. So does a device control request that arrives while no core is set.
inline NTSTATUS ControlDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG_PTR information = 0;
  if (stack->MajorFunction == IRP_MJ_CLEANUP) {
    // Waits pend on the file object and would keep it from being closed, so they are cancelled at
    // cleanup, which comes when the last handle goes. This needs gCore to be still set.
    if (gCore) gCore->CancelChangeRequests(stack->FileObject);
  } else if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL && gCore) {
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
      case IOCTL_MIXER_GET_DESCRIPTION: status = gCore->GetDescriptionRequest(buffer, out, 1, &information); break;
      case IOCTL_MIXER_SET_CONTROL_DETAILS: status = gCore->SetControlDetailsRequest(buffer, in); break;
      case IOCTL_MIXER_GET_CONTROL_DETAILS:
        status = gCore->GetControlDetailsRequest(buffer, in, out, &information);
        break;
      case IOCTL_MIXER_GET_LINE_STATUS: status = gCore->LineStatusRequest(buffer, in, out, &information); break;
      // Leaves the function directly, because the common ending would write Information into an
      // IRP that the core may already have completed.
      case IOCTL_MIXER_WAIT_FOR_CHANGE: return FinishWait(irp, gCore->WaitForChange(irp));
      default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    // For buffered requests this is the number of bytes copied back to the caller. It also counts
    // for STATUS_BUFFER_OVERFLOW, a warning, which is how a short output still receives the head
    // of the description.
    irp->IoStatus.Information = information;
  }
  if (status == STATUS_PENDING) return status;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

inline NTSTATUS ControlEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) {
    driver->MajorFunction[mj] = ControlDispatch;
  }
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\TestMixer0");
  NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_SOUND, 0, FALSE, &gControlDevice);
  if (!NT_SUCCESS(s)) return s;
  gControlDevice->Flags |= DO_BUFFERED_IO;
  gControlDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// The adapter registers no subdevices. It exists so that there is a started device whose device
// key can hold the saved state.
inline NTSTATUS StartNothing(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }
inline NTSTATUS AddAdapter(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartNothing, 8, 0);
}
inline NTSTATUS AdapterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  return PcInitializeAdapterDriver(driver, path, AddAdapter);
}

// A simulated card with its HAL adapter open.
struct Card {
  // A failed Open is recorded but does not stop the construction, as a constructor cannot use the
  // ASSERT macros.
  explicit Card(const vorn::sim::CardConfig& config) : sim(config), adapter(services.For(sim), 0) {
    EXPECT_EQ(HAL_SUCCESS, adapter.Open(false));
    mixer = adapter.GetMixer();
  }
  ~Card() { adapter.Close(false); }
  // Reads the control straight from the card mixer, past the core, so a test can check what the
  // core really set. A failed read is reported with its line and control ids.
  ULONG Value(USHORT d, USHORT s, USHORT c, USHORT ch = 0) {
    ULONG out = 0;
    EXPECT_EQ(HAL_SUCCESS, mixer->GetControl(d, s, c, ch, &out, sizeof out)) << d << "/" << s << "/" << c;
    return out;
  }

  // The order of these members matters: the adapter is constructed from the services and the
  // simulated card, so both must come before it and outlive it.
  vorn::haltesting::TestServices services;
  vorn::sim::SimCard sim;
  CHalAdapter adapter;
  CHalCardMixer* mixer = nullptr;
};

// The drivers and the adapter device last for a whole test, while Plug and Unplug exchange the
// card and core within it. State saved by one card is therefore still in the device key when the
// next one is plugged.
class MixerStateTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(vk::LoadDriver(u"VornStateAdapter", AdapterEntry, &adapterDriver), STATUS_SUCCESS);
    ASSERT_EQ(vk::LoadDriver(u"VornStateControl", ControlEntry, &controlDriver), STATUS_SUCCESS);
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = kInstanceId;
    ASSERT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    ASSERT_EQ(vk::AddAndStartDevice(adapterDriver, pdo), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The files, core and card go first, while the control device and both drivers are still
    // there. Each driver is unloaded after its device is gone, and the leftover count comes last
    // so that it sees everything released.
    Unplug();
    IoDeleteDevice(gControlDevice);
    gControlDevice = nullptr;
    vk::UnloadDriver(controlDriver);
    vk::RemoveDevice(pdo);
    vk::UnloadDriver(adapterDriver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    KernelTest::TearDown();
  }

  PDEVICE_OBJECT Fdo() { return vk::TopOfStack(pdo); }

  // A card and its mixer core, built as the mixer device builds them.
  void Plug(const vorn::sim::CardConfig& config, bool withDeviceKey = true) {
    // Lets a test plug one card after another, as the loop over the models does.
    Unplug();
    card = std::make_unique<Card>(config);
    core = std::make_unique<CVornMixerCore>();
    VornCardGate gate;
    gate.hal = &card->adapter;
    core->Init(gate, withDeviceKey ? Fdo() : nullptr, card->adapter.IsThunderbolt());
    // The core is the context of these callbacks, so it has to stay alive until Unplug clears
    // them.
    card->mixer->RegisterCallbacks(CVornMixerCore::HalControlChanged, CVornMixerCore::HalRestoreState,
                                   CVornMixerCore::HalSaveState, core.get());
    core->BuildDescription(VornDescriptionCard::From(card->adapter, 0, 1));
    // Set last, so that a request reaches the core only once its description is built.
    gCore = core.get();
  }
  void Unplug() {
    // Closing the files sends the cleanup that cancels their waits, so it must precede clearing
    // gCore. The callbacks are then cleared before the core they point to is destroyed, and the
    // core goes before the card because its gate holds the card's adapter.
    for (auto& f : files) f->Close();
    files.clear();
    gCore = nullptr;
    if (card) card->mixer->RegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
    core.reset();
    card.reset();
  }

  std::shared_ptr<vk::File> Open() {
    std::shared_ptr<vk::File> f;
    // EXPECT, as ASSERT cannot be used in a function that returns a value. The file is also kept
    // in the list so that Unplug closes it if the test does not.
    EXPECT_EQ(vk::OpenFile(u"\\Device\\TestMixer0", &f), STATUS_SUCCESS);
    files.push_back(f);
    return f;
  }

  const CVornMixerDescription& Desc() { return core->GetDescription(); }

  // Index of the line with that line id (destinations) or that destination and source line id.
  LONG LineIndex(USHORT lineId, USHORT destinationLineId = 0xFFFF) {
    for (ULONG i = 0; i < Desc().GetLineCount(); i++) {
      const MixerLineRecord& l = Desc().GetLine(i);
      if (l.lineId != lineId) continue;
      // 0xFFFF stands for no destination given, and then the first line with the id wins. A source
      // can appear under several destinations, so LineIndex(LINE_PLAY_0) finds its first
      // occurrence.
      if (destinationLineId == 0xFFFF || CVornMixerDescription::AddressDestination(l) == destinationLineId) {
        return static_cast<LONG>(i);
      }
    }
    // Callers check for a negative result before using it as an index, since the cast to ULONG
    // would turn it into 0xFFFFFFFF.
    return -1;
  }
  LONG ControlIndex(USHORT d, USHORT s, USHORT c) { return Desc().FindControl(d, s, c); }

  PDRIVER_OBJECT adapterDriver = nullptr;
  PDRIVER_OBJECT controlDriver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::unique_ptr<Card> card;
  std::unique_ptr<CVornMixerCore> core;
  std::vector<std::shared_ptr<vk::File>> files;
};

}  // namespace mixerstate_test
