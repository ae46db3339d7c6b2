// Kernel-streaming files on an adapter's device. A filter is opened by its subdevice's name (what a
// device interface's link adds to the device's name); a pin is opened relative to a filter's file
// with a KSPIN_CONNECT and a data format, within the pin type's instance limits and only for a
// format that lies within one of the pin's data ranges. Each file takes property requests; a
// pin's other requests go to the port that owns it.
#include <platform/portcls.h>
#include <platform/portcls_host.h>
#include <platform/registry.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "internal.h"

static_assert(IOCTL_KS_PROPERTY == CTL_CODE(FILE_DEVICE_KS, 0, METHOD_NEITHER, FILE_ANY_ACCESS), "IOCTL_KS_PROPERTY");

namespace vorn::portcls {

namespace {

enum class Kind { Filter, Pin };

struct KsFile {
  explicit KsFile(Kind k) : kind(k) {}
  Kind kind;
};

// One open filter: its pins' instance counts, per pin type. Held by its file and by each pin.
struct FilterFile : KsFile {
  FilterFile() : KsFile(Kind::Filter) {}
  ISubdevice* subdevice = nullptr;  // referenced
  std::vector<ULONG> pins;          // under gPinsMu
  LONG refs = 1;
};

struct PinFile : KsFile {
  PinFile() : KsFile(Kind::Pin) {}
  FilterFile* filter = nullptr;  // referenced
  ULONG pinId = 0;
  PUNKNOWN stream = nullptr;
};

// Instances of each subdevice's pin types across all its filters.
std::mutex gPinsMu;
std::map<ISubdevice*, std::vector<ULONG>> gGlobalPins;

void ReleaseFilter(FilterFile* f) {
  if (InterlockedDecrement(&f->refs) != 0) return;
  f->subdevice->Release();
  delete f;
}

KsFile* KsFileOf(PFILE_OBJECT file) { return file ? static_cast<KsFile*>(file->FsContext) : nullptr; }

std::u16string NameOf(PFILE_OBJECT file) {
  return std::u16string(reinterpret_cast<const char16_t*>(file->FileName.Buffer), file->FileName.Length / 2);
}

NTSTATUS CreateFilter(PDEVICE_OBJECT adapterDevice, PFILE_OBJECT file) {
  std::u16string name = NameOf(file);
  if (name.size() < 2 || name[0] != u'\\') return STATUS_OBJECT_NAME_NOT_FOUND;
  ISubdevice* sub = ReferenceSubdevice(adapterDevice, std::u16string_view(name).substr(1));
  if (!sub) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto* f = new FilterFile;
  f->subdevice = sub;
  f->pins.assign(sub->GetFilterDescription()->PinCount, 0);
  file->FsContext = static_cast<KsFile*>(f);
  return STATUS_SUCCESS;
}

NTSTATUS CreatePin(FilterFile* filter, PFILE_OBJECT file) {
  // KSSTRING_Pin "\" KSPIN_CONNECT KSDATAFORMAT...
  static const std::u16string kPrefix = std::u16string(KSSTRING_Pin) + u"\\";
  const size_t prefixBytes = kPrefix.size() * sizeof(char16_t);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file->FileName.Buffer);
  size_t length = file->FileName.Length;
  // The name's last byte may be the padding of an odd-sized record: the format's own size says.
  if (length < prefixBytes ||
      registry::FoldName(std::u16string_view(reinterpret_cast<const char16_t*>(bytes), kPrefix.size())) !=
          registry::FoldName(kPrefix)) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  bytes += prefixBytes;
  length -= prefixBytes;
  KSPIN_CONNECT connect;
  KSDATAFORMAT header;
  if (length < sizeof connect + sizeof header) return STATUS_INVALID_PARAMETER;
  std::memcpy(&connect, bytes, sizeof connect);
  std::memcpy(&header, bytes + sizeof connect, sizeof header);
  if (header.FormatSize < sizeof header || header.FormatSize > length - sizeof connect) return STATUS_INVALID_PARAMETER;
  std::vector<uint64_t> format((header.FormatSize + 7) / 8);
  std::memcpy(format.data(), bytes + sizeof connect, header.FormatSize);
  auto* dataFormat = reinterpret_cast<const KSDATAFORMAT*>(format.data());

  ISubdevice* sub = filter->subdevice;
  const PCPIN_DESCRIPTOR* pin = PinOf(sub->GetFilterDescription(), connect.PinId);
  if (!pin) return STATUS_INVALID_PARAMETER;
  if (!FormatMatchesPin(*pin, dataFormat)) return STATUS_NO_MATCH;
  {
    std::lock_guard<std::mutex> lock(gPinsMu);
    std::vector<ULONG>& global = gGlobalPins[sub];
    if (global.size() < filter->pins.size()) global.resize(filter->pins.size(), 0);
    if (filter->pins[connect.PinId] >= pin->MaxFilterInstanceCount ||
        global[connect.PinId] >= pin->MaxGlobalInstanceCount) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    filter->pins[connect.PinId]++;
    global[connect.PinId]++;
  }
  PUNKNOWN stream = nullptr;
  NTSTATUS s = sub->NewPin(connect.PinId, dataFormat, &stream);
  if (!NT_SUCCESS(s)) {
    std::lock_guard<std::mutex> lock(gPinsMu);
    filter->pins[connect.PinId]--;
    gGlobalPins[sub][connect.PinId]--;
    return s;
  }
  auto* p = new PinFile;
  InterlockedIncrement(&filter->refs);
  p->filter = filter;
  p->pinId = connect.PinId;
  p->stream = stream;
  file->FsContext = static_cast<KsFile*>(p);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS KsCreate(PDEVICE_OBJECT adapterDevice, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (!file) return STATUS_SUCCESS;
  KsFile* parent = KsFileOf(file->RelatedFileObject);
  if (file->RelatedFileObject) {
    if (!parent || parent->kind != Kind::Filter) return STATUS_INVALID_DEVICE_REQUEST;
    return CreatePin(static_cast<FilterFile*>(parent), file);
  }
  // The adapter's device itself, opened without a name.
  if (file->FileName.Length == 0) return STATUS_SUCCESS;
  return CreateFilter(adapterDevice, file);
}

void KsClose(PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  KsFile* ks = KsFileOf(file);
  if (!ks) return;
  file->FsContext = nullptr;
  if (ks->kind == Kind::Filter) {
    ReleaseFilter(static_cast<FilterFile*>(ks));
    return;
  }
  auto* p = static_cast<PinFile*>(ks);
  ISubdevice* sub = p->filter->subdevice;
  sub->ClosePin(p->pinId, p->stream);
  {
    std::lock_guard<std::mutex> lock(gPinsMu);
    p->filter->pins[p->pinId]--;
    auto it = gGlobalPins.find(sub);
    if (it != gGlobalPins.end()) {
      it->second[p->pinId]--;
      bool none = true;
      for (ULONG n : it->second) none = none && n == 0;
      if (none) gGlobalPins.erase(it);
    }
  }
  ReleaseFilter(p->filter);
  delete p;
}

NTSTATUS KsDeviceControl(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  KsFile* ks = KsFileOf(stack->FileObject);
  irp->IoStatus.Information = 0;
  if (!ks) return STATUS_INVALID_DEVICE_REQUEST;
  auto& p = stack->Parameters.DeviceIoControl;
  if (p.IoControlCode != IOCTL_KS_PROPERTY) {
    if (ks->kind != Kind::Pin) return STATUS_INVALID_DEVICE_REQUEST;
    auto* pin = static_cast<PinFile*>(ks);
    return pin->filter->subdevice->PinDeviceControl(pin->pinId, pin->stream, irp);
  }
  if (!p.Type3InputBuffer) return STATUS_INVALID_BUFFER_SIZE;
  ULONG size = p.OutputBufferLength;
  PropertyTarget target;
  ISubdevice* sub;
  std::vector<ULONG> counts;
  if (ks->kind == Kind::Filter) {
    auto* f = static_cast<FilterFile*>(ks);
    sub = f->subdevice;
    std::lock_guard<std::mutex> lock(gPinsMu);
    counts = f->pins;
  } else {
    auto* pin = static_cast<PinFile*>(ks);
    sub = pin->filter->subdevice;
    target.pin = true;
    target.pinId = pin->pinId;
    target.stream = pin->stream;
  }
  target.filterPinCounts = counts.empty() ? nullptr : counts.data();
  NTSTATUS s = PropertyRequest(sub, target, p.Type3InputBuffer, p.InputBufferLength, irp->UserBuffer, &size);
  // The value's size goes back with a success and with a warning (a size query).
  if (!NT_ERROR(s)) irp->IoStatus.Information = size;
  return s;
}

}  // namespace vorn::portcls
