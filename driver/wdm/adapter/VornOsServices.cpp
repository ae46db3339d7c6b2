// The HAL's operating-system services on the kernel.
#include "VornOsServices.h"

#include <cstring>

#include "VornAdapter.h"

namespace {

// Carries out the HAL's requests on Windows: it reads PCI ids, maps and unmaps the card's memory
// windows, allocates physically contiguous memory and tells the time. Mapping fills the
// HalResourceInfo the HAL passes in, and unmapping reads the windows back from it, so that record
// links the two. Contiguous memory is handed out as a descriptor and an address, and freeing takes
// both back. The clock keeps one static base for all cards.
NTSTATUS ConfigReadDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // ReadConfigSpace allocated this request, reads its status after the wait and frees it, so
  // completion has to stop here; otherwise the I/O manager would go on working with it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Reads 'length' bytes of the card's configuration space through its own device stack.
NTSTATUS ReadConfigSpace(PDEVICE_OBJECT deviceObject, ULONG offset, PVOID buffer, ULONG length) {
  PDEVICE_OBJECT target = IoGetAttachedDeviceReference(deviceObject);
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(target);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Drivers that do not handle a Plug and Play request pass it down with its status untouched, so
  // this preset makes an unanswered read come back as a failure.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  memset(buffer, 0, length);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_READ_CONFIG;
  stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
  stack->Parameters.ReadWriteConfig.Buffer = buffer;
  stack->Parameters.ReadWriteConfig.Offset = offset;
  stack->Parameters.ReadWriteConfig.Length = length;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, ConfigReadDone, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(target, irp);
  // The event lives on this stack, so the function may not return before the completion routine
  // has signalled it. Without a pending status the routine has already run.
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(target);
  return status;
}

ULONG DeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY property) {
  ULONG value = 0, length = 0;
  if (!NT_SUCCESS(PcGetDeviceProperty(deviceObject, property, sizeof(value), &value, &length))) return 0;
  return value;
}

}  // namespace

HalStatus VornReadPciConfig(PVOID context, HalResourceInfo* resources) {
  auto* adapter = static_cast<CVornAdapter*>(context);
  if (!adapter || !resources) return HAL_SUCCESS;
  ULONG ids = 0;
  // A read the bus refuses leaves the ids as the HAL preset them and says so.
  if (!NT_SUCCESS(ReadConfigSpace(adapter->GetDeviceObject(), 0, &ids, sizeof(ids)))) return HAL_PCI_CONFIG_FAILED;
  // The first four bytes hold the vendor id in the low half and the device id in the high half:
  // 0x12345678 gives vendor 0x5678 and device 0x1234.
  resources->VendorId = static_cast<USHORT>(ids & 0xFFFF);
  resources->DeviceId = static_cast<USHORT>(ids >> 16);
  return HAL_SUCCESS;
}

HalStatus VornMapResources(PVOID context, HalResourceInfo* resources) {
  auto* adapter = static_cast<CVornAdapter*>(context);
  if (!adapter || !resources) return HAL_MAP_FAILED;
  PDEVICE_OBJECT device = adapter->GetDeviceObject();
  resources->BusNumber = static_cast<USHORT>(DeviceProperty(device, DevicePropertyBusNumber));
  // For a PCI device the address property holds the device number in its high word and the
  // function in its low word: 0x00030001 gives 3.
  resources->DeviceNumber = static_cast<USHORT>(DeviceProperty(device, DevicePropertyAddress) >> 16);
  resources->SlotNumber = DeviceProperty(device, DevicePropertyUINumber);

  PRESOURCELIST list = adapter->GetResourceList();
  if (!list || list->NumberOfMemories() < 1 || list->NumberOfInterrupts() != 1) return HAL_MAP_FAILED;
  ULONG memories = list->NumberOfMemories();
  for (ULONG i = 0; i < memories && i < HAL_MAX_WINDOWS; ++i) {
    PCM_PARTIAL_RESOURCE_DESCRIPTOR raw = list->FindUntranslatedMemory(i);
    PCM_PARTIAL_RESOURCE_DESCRIPTOR translated = list->FindTranslatedMemory(i);
    if (!translated) break;
    HalMemoryWindow& window = resources->Windows[i];
    // The HAL is told the untranslated bus address when there is one, while the mapping below
    // needs the translated address.
    window.PhysicalAddress = static_cast<ULONGLONG>((raw ? raw : translated)->u.Memory.Start.QuadPart);
    window.VirtualAddress = MmMapIoSpace(translated->u.Memory.Start, translated->u.Memory.Length, MmNonCached);
    window.Length = translated->u.Memory.Length;
    window.Valid = 1;
  }
  resources->DeviceCount = adapter->GetWaveDeviceCount();
  resources->DeviceMode = adapter->GetDeviceMode();
  resources->FixedMode = adapter->GetFixedMode();
  resources->PayloadCode = adapter->GetPayloadCode();
  return HAL_SUCCESS;
}

HalStatus VornUnmapResources(PVOID, HalResourceInfo* resources) {
  // At a raised level nothing is unmapped and the windows keep their entries, so a later call at
  // passive level can still release them.
  if (!resources || KeGetCurrentIrql() != PASSIVE_LEVEL) return HAL_SUCCESS;
  for (HalMemoryWindow& window : resources->Windows) {
    if (!window.VirtualAddress || !window.Valid) continue;
    MmUnmapIoSpace(window.VirtualAddress, window.Length);
    // A later open must not find the stale mapping.
    window.VirtualAddress = nullptr;
    window.Valid = 0;
  }
  return HAL_SUCCESS;
}

CHalAdapter* VornGetHalAdapter(PVOID, ULONG adapterNumber) { return CVornAdapter::LookupHalAdapter(adapterNumber); }

HalStatus VornAllocateContiguous(PVOID* osHandle, PVOID* virtualAddress, ULONGLONG* physicalAddress, ULONG size,
                                 ULONGLONG highestAddress) {
  if (size < PAGE_SIZE) size = PAGE_SIZE;
  PHYSICAL_ADDRESS lowest, highest, boundary;
  lowest.QuadPart = 0;
  // A limit of 0, or of 4 GB and above, becomes 0xFFFFFFFF, so the memory lies below 4 GB; a
  // smaller limit such as 0x7FFFFFFF is kept.
  highest.QuadPart = static_cast<LONGLONG>(highestAddress && highestAddress < 0xFFFFFFFFull ? highestAddress
                                                                                            : 0xFFFFFFFFull);
  boundary.QuadPart = 0;
  PVOID memory = MmAllocateContiguousMemorySpecifyCache(size, lowest, highest, boundary, MmCached);
  if (!memory) return HAL_OUT_OF_MEMORY;
  PMDL mdl = IoAllocateMdl(memory, size, FALSE, FALSE, nullptr);
  if (!mdl) {
    MmFreeContiguousMemory(memory);
    return HAL_OUT_OF_MEMORY;
  }
  MmBuildMdlForNonPagedPool(mdl);
  memset(memory, 0, size);
  *osHandle = mdl;
  *virtualAddress = memory;
  *physicalAddress = static_cast<ULONGLONG>(MmGetPhysicalAddress(memory).QuadPart);
  return HAL_SUCCESS;
}

HalStatus VornFreeContiguous(PVOID osHandle, PVOID virtualAddress) {
  if (osHandle) IoFreeMdl(static_cast<PMDL>(osHandle));
  if (virtualAddress) MmFreeContiguousMemory(virtualAddress);
  return HAL_SUCCESS;
}

HalStatus VornReservedService(PVOID) { return HAL_SUCCESS; }

ULONGLONG VornGetSystemTime100ns() {
  static LONGLONG baseTime = 0;
  static LONGLONG baseCounter = 0;
  static ULONGLONG frequency = 0;
  static ULONGLONG scale = 0;
  LARGE_INTEGER freq;
  LARGE_INTEGER counter = KeQueryPerformanceCounter(&freq);
  if (frequency == 0) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    baseTime = now.QuadPart;
    baseCounter = counter.QuadPart;
    ULONGLONG f = static_cast<ULONGLONG>(freq.QuadPart);
    ULONGLONG s = 10000000;
    // Both numbers shrink together: 5,000,000,000 ticks a second become 500,000,000 with a scale
    // of 1,000,000, and fullFrequency below multiplies the 10 back in.
    while (f > 0xFFFFFFFFull) {
      f /= 10;
      s /= 10;
    }
    scale = s;
    frequency = f;
  }
  // Whole seconds and the remainder apart, so that the product cannot overflow.
  ULONGLONG ticks = static_cast<ULONGLONG>(counter.QuadPart - baseCounter);
  ULONGLONG fullFrequency = frequency * (10000000 / scale);
  ULONGLONG seconds = ticks / fullFrequency;
  ULONGLONG rest = ticks % fullFrequency;
  // At 4,000,000 ticks a second, 10,000,000 ticks are 2 seconds and a rest of 2,000,000, which
  // adds 20,000,000 and 5,000,000 units to the base.
  return static_cast<ULONGLONG>(baseTime) + seconds * 10000000 + rest * 10000000 / fullFrequency;
}

ULONGLONG VornGetTimeMicroseconds(PVOID) { return VornGetSystemTime100ns() / 10; }
