// The HAL's operating-system services on the kernel and port-class calls.
#include "VornOsServices.h"

#include <cstring>

namespace {

constexpr ULONG kPageBytes = 4096;
constexpr ULONGLONG kBelow4G = 0xFFFFFFFFull;

NTSTATUS ConfigReadDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the request stays ours
}

// Reads the first 'length' bytes of the card's configuration space with a read-config request to
// the adapter's own device, whose dispatcher hands it on to the bus driver.
NTSTATUS ReadConfigSpace(PDEVICE_OBJECT device, PVOID buffer, ULONG length) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  RtlZeroMemory(buffer, length);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_READ_CONFIG;
  stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
  stack->Parameters.ReadWriteConfig.Buffer = buffer;
  stack->Parameters.ReadWriteConfig.Offset = 0;
  stack->Parameters.ReadWriteConfig.Length = length;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, ConfigReadDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(device, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

ULONG DeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property) {
  ULONG value = 0, length = 0;
  if (!NT_SUCCESS(PcGetDeviceProperty(device, property, sizeof value, &value, &length))) return 0;
  return value;
}

// Releases one window record's mapping and clears the record, so that a later open maps afresh.
void UnmapWindow(HalMemoryWindow* w) {
  if (w->VirtualAddress && w->Valid) MmUnmapIoSpace(w->VirtualAddress, w->Length);
  w->VirtualAddress = nullptr;
  w->Valid = 0;
}

VornHalAdapterLookup g_HalAdapterLookup = nullptr;

}  // namespace

HalStatus VornReadPciConfig(PVOID context, HalResourceInfo* resources) {
  auto* os = static_cast<VornOsContext*>(context);
  if (!os || !os->DeviceObject || !resources) return HAL_PCI_CONFIG_FAILED;
  ULONG ids = 0;
  if (!NT_SUCCESS(ReadConfigSpace(os->DeviceObject, &ids, sizeof ids))) {
    // The ids stay as the HAL preset them, and the HAL learns that the card could not be read
    // (its open then fails with the configuration-read status).
    return HAL_PCI_CONFIG_FAILED;
  }
  resources->VendorId = static_cast<USHORT>(ids & 0xFFFF);
  resources->DeviceId = static_cast<USHORT>(ids >> 16);
  return HAL_SUCCESS;
}

HalStatus VornMapResources(PVOID context, HalResourceInfo* resources) {
  auto* os = static_cast<VornOsContext*>(context);
  if (!os || !resources) return HAL_MAP_FAILED;
  PDEVICE_OBJECT device = os->DeviceObject;
  resources->BusNumber = static_cast<USHORT>(DeviceProperty(device, DevicePropertyBusNumber));
  resources->DeviceNumber = static_cast<USHORT>(DeviceProperty(device, DevicePropertyAddress) >> 16);
  resources->SlotNumber = DeviceProperty(device, DevicePropertyUINumber);

  PRESOURCELIST list = os->ResourceList;
  if (!list || list->NumberOfEntriesOfType(CmResourceTypeMemory) < 1 ||
      list->NumberOfEntriesOfType(CmResourceTypeInterrupt) != 1) {
    return HAL_MAP_FAILED;
  }
  for (ULONG i = 0; i < HAL_MAX_WINDOWS; ++i) {
    PCM_PARTIAL_RESOURCE_DESCRIPTOR translated = list->FindTranslatedEntry(CmResourceTypeMemory, i);
    PCM_PARTIAL_RESOURCE_DESCRIPTOR raw = list->FindUntranslatedEntry(CmResourceTypeMemory, i);
    if (!translated || !raw) break;
    HalMemoryWindow& w = resources->Windows[i];
    PVOID mapped = MmMapIoSpace(translated->u.Memory.Start, translated->u.Memory.Length, MmNonCached);
    if (!mapped) {
      // A window that cannot be mapped fails the mapping as a whole, with nothing left mapped.
      for (ULONG k = 0; k < i; ++k) UnmapWindow(&resources->Windows[k]);
      return HAL_MAP_FAILED;
    }
    w.PhysicalAddress = static_cast<ULONGLONG>(raw->u.Memory.Start.QuadPart);
    w.VirtualAddress = mapped;
    w.Length = translated->u.Memory.Length;
    w.Valid = 1;
  }
  resources->DeviceCount = os->WaveDeviceCount;
  resources->DeviceMode = os->DeviceMode;
  resources->FixedMode = os->FixedMode;
  resources->PayloadCode = os->PayloadCode;
  return HAL_SUCCESS;
}

HalStatus VornUnmapResources(PVOID, HalResourceInfo* resources) {
  if (!resources) return HAL_SUCCESS;
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return HAL_SUCCESS;  // mappings can only go at passive level
  for (ULONG i = 0; i < HAL_MAX_WINDOWS; ++i) UnmapWindow(&resources->Windows[i]);
  return HAL_SUCCESS;
}

void VornSetHalAdapterLookup(VornHalAdapterLookup lookup) { g_HalAdapterLookup = lookup; }

CHalAdapter* VornGetHalAdapter(PVOID, ULONG adapterNumber) {
  VornHalAdapterLookup lookup = g_HalAdapterLookup;
  if (adapterNumber >= 8 || !lookup) return nullptr;
  return lookup(adapterNumber);
}

HalStatus VornAllocateContiguous(PVOID* osHandle, PVOID* virtualAddress, ULONGLONG* physicalAddress, ULONG size,
                                 ULONGLONG highestAddress) {
  if (!osHandle || !virtualAddress || !physicalAddress) return HAL_OUT_OF_MEMORY;
  if (size < kPageBytes) size = kPageBytes;
  // Below 4 GB and below the caller's limit, whichever is lower.
  ULONGLONG highest = highestAddress < kBelow4G ? highestAddress : kBelow4G;
  PHYSICAL_ADDRESS lowest, limit, boundary;
  lowest.QuadPart = 0;
  limit.QuadPart = static_cast<LONGLONG>(highest);
  boundary.QuadPart = 0;
  PVOID memory = MmAllocateContiguousMemorySpecifyCache(size, lowest, limit, boundary, MmCached);
  if (!memory) return HAL_OUT_OF_MEMORY;
  PMDL mdl = IoAllocateMdl(memory, size, FALSE, FALSE, nullptr);
  if (!mdl) {
    MmFreeContiguousMemory(memory);
    return HAL_OUT_OF_MEMORY;
  }
  MmBuildMdlForNonPagedPool(mdl);
  RtlZeroMemory(memory, size);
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

ULONGLONG VornGetTimeMicroseconds(PVOID) { return VornGetSystemTime100ns() / 10; }

void VornFillOsServices(HalOsServices* table, VornOsContext* context, ULONG testMode) {
  *table = HalOsServices{};
  table->ReadPciConfig = VornReadPciConfig;
  table->MapResources = VornMapResources;
  table->UnmapResources = VornUnmapResources;
  table->GetHalAdapter = VornGetHalAdapter;
  table->AllocateContiguous = VornAllocateContiguous;
  table->FreeContiguous = VornFreeContiguous;
  table->Reserved = VornReservedService;
  table->GetTimeMicroseconds = VornGetTimeMicroseconds;
  table->Context = context;
  table->TestMode = testMode;
}

namespace {
// The time base, set on the first call. Two first calls at once store nearly equal bases.
struct TimeBase {
  bool set;
  ULONGLONG systemTime;
  ULONGLONG counter;
  ULONGLONG frequency;
  ULONGLONG scale;
};
TimeBase g_TimeBase = {};
}  // namespace

ULONGLONG VornGetSystemTime100ns() {
  if (!g_TimeBase.set) {
    LARGE_INTEGER now, frequency;
    KeQuerySystemTime(&now);
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    ULONGLONG f = static_cast<ULONGLONG>(frequency.QuadPart);
    ULONGLONG scale = 10000000;
    while (f > 0xFFFFFFFFull) {
      f /= 10;
      scale /= 10;
    }
    g_TimeBase.systemTime = static_cast<ULONGLONG>(now.QuadPart);
    g_TimeBase.counter = static_cast<ULONGLONG>(counter.QuadPart);
    g_TimeBase.frequency = f ? f : 1;
    g_TimeBase.scale = scale;
    g_TimeBase.set = true;
  }
  ULONGLONG elapsed = static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart) - g_TimeBase.counter;
  // elapsed x scale / frequency without overflow: whole seconds and the remainder apart (the
  // frequency and the scale both fit in 32 bits).
  ULONGLONG seconds = elapsed / g_TimeBase.frequency;
  ULONGLONG rest = elapsed % g_TimeBase.frequency;
  return g_TimeBase.systemTime + seconds * g_TimeBase.scale + rest * g_TimeBase.scale / g_TimeBase.frequency;
}
