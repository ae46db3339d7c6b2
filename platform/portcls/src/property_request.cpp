// Property requests to a subdevice's filter, its nodes or one of its pins, as the kernel-streaming
// layer hands them to the miniport's handlers: the request's header (KSPROPERTY, KSP_NODE) is
// taken off, what follows it is the instance, the output buffer is the value.
#include <platform/portcls.h>
#include <platform/portcls_host.h>

#include <cstring>
#include <vector>

#include "internal.h"

namespace vorn::portcls {

namespace {

// Routes one property request to whatever answers it. SendPropertyRequest lays out the raw request
// bytes and goes through FilterPropertyRequest into PropertyRequest, which validates them, offers
// requests without the topology flag to the subdevice's port, and otherwise picks the automation
// table of the node, pin or filter. The matching item's handler is then called. valueSize works
// both ways: buffer size going in, reported size coming out.
const ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

const PCPROPERTY_ITEM* FindItem(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  if (!table || !table->Properties) return nullptr;
  // The table states its own item stride, so a miniport may append fields to PCPROPERTY_ITEM. The
  // walk must therefore step in bytes rather than index an array; a stride of 0 means the plain
  // struct.
  ULONG step = table->PropertyItemSize ? table->PropertyItemSize : sizeof(PCPROPERTY_ITEM);
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    auto item = reinterpret_cast<const PCPROPERTY_ITEM*>(reinterpret_cast<const char*>(table->Properties) +
                                                         static_cast<size_t>(i) * step);
    if (item->Set && IsEqualGUIDAligned(*item->Set, set) && item->Id == id) return item;
  }
  return nullptr;
}

// Basic support for an item whose handler does not answer it: the access the item allows.
NTSTATUS DefaultBasicSupport(const PCPROPERTY_ITEM* item, PVOID value, ULONG* valueSize) {
  // An item flagged GET and SET (1 | 2) reports 0x203, the 0x200 being basic support itself, which
  // is answered here even though the item does not list it.
  ULONG access = (item->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) | KSPROPERTY_TYPE_BASICSUPPORT;
  if (*valueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = access;
    d.DescriptionSize = sizeof d;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    std::memcpy(value, &d, sizeof d);
    *valueSize = sizeof d;
    return STATUS_SUCCESS;
  }
  if (*valueSize >= sizeof(ULONG)) {
    std::memcpy(value, &access, sizeof access);
    *valueSize = sizeof access;
    return STATUS_SUCCESS;
  }
  // An empty buffer is a size query and gets the warning status; 1 to 3 bytes cannot hold even the
  // ULONG and get the error. Both report the full description's size.
  NTSTATUS s = *valueSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
  *valueSize = sizeof(KSPROPERTY_DESCRIPTION);
  return s;
}

}  // namespace

// Returns null for an index out of range, which callers must check. Nodes are stepped by NodeSize
// in bytes, as items are in FindItem.
const PCNODE_DESCRIPTOR* NodeOf(const PCFILTER_DESCRIPTOR* description, ULONG node) {
  if (!description || node >= description->NodeCount || !description->Nodes) return nullptr;
  ULONG step = description->NodeSize ? description->NodeSize : sizeof(PCNODE_DESCRIPTOR);
  return reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(description->Nodes) +
                                                    static_cast<size_t>(node) * step);
}

const PCPIN_DESCRIPTOR* PinOf(const PCFILTER_DESCRIPTOR* description, ULONG pin) {
  if (!description || pin >= description->PinCount || !description->Pins) return nullptr;
  ULONG step = description->PinSize ? description->PinSize : sizeof(PCPIN_DESCRIPTOR);
  return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const char*>(description->Pins) +
                                                   static_cast<size_t>(pin) * step);
}

NTSTATUS PropertyRequest(ISubdevice* subdevice, const PropertyTarget& target, const void* request,
                         ULONG requestLength, PVOID value, ULONG* valueSize) {
  if (!subdevice || !request || !valueSize) return STATUS_INVALID_PARAMETER;
  if (requestLength < sizeof(KSPROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
  KSPROPERTY property;
  // The request is untyped bytes with no promised alignment, so the header is copied out before
  // its fields are read.
  std::memcpy(&property, request, sizeof property);
  // Other flag bits, such as topology, are masked off before the comparison. GET | SET gives 3,
  // which equals none of the three verbs and is refused.
  ULONG verb = property.Flags & kVerbs;
  // One verb a request.
  if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT) {
    return STATUS_INVALID_PARAMETER;
  }
  // A null value is accepted only with size 0, the form a caller uses to ask for the size.
  if (*valueSize != 0 && !value) return STATUS_INVALID_PARAMETER;
  if (!(property.Flags & KSPROPERTY_TYPE_TOPOLOGY)) {
    NTSTATUS own = subdevice->PortPropertyRequest(target.pin, target.pinId, target.stream, request, requestLength,
                                                  value, valueSize);
    // STATUS_NOT_FOUND alone passes the request on to the miniport's tables; any other status from
    // the port, failures included, is final.
    if (own != STATUS_NOT_FOUND) return own;
  }
  const PCFILTER_DESCRIPTOR* description = subdevice->GetFilterDescription();
  if (!description) return STATUS_INVALID_DEVICE_STATE;

  // The pin-property set of a filter is the port's own, from the pin descriptors, except for the
  // items the miniport's filter table handles itself.
  if (!target.pin && !(property.Flags & KSPROPERTY_TYPE_TOPOLOGY) && IsEqualGUIDAligned(property.Set, KSPROPSETID_Pin) &&
      !FindItem(description->AutomationTable, property.Set, property.Id)) {
    return PinPropertyRequest(subdevice, target.filterPinCounts, property, request, requestLength, value, valueSize);
  }

  ULONG node = PCFILTER_NODE;
  size_t header = sizeof(KSPROPERTY);
  const PCAUTOMATION_TABLE* table;
  if (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
    // The longer header is checked only here, once the topology flag shows that a node id must
    // follow the KSPROPERTY.
    if (requestLength < sizeof(KSP_NODE)) return STATUS_INVALID_BUFFER_SIZE;
    KSP_NODE nodeProperty;
    std::memcpy(&nodeProperty, request, sizeof nodeProperty);
    node = nodeProperty.NodeId;
    const PCNODE_DESCRIPTOR* nodeDescription = NodeOf(description, node);
    if (!nodeDescription) return STATUS_INVALID_PARAMETER;
    table = nodeDescription->AutomationTable;
    // The header length decides where the instance starts: of a 40-byte request, a node request
    // leaves 8 bytes after its 32-byte KSP_NODE, a plain one 16 after its 24-byte KSPROPERTY.
    header = sizeof(KSP_NODE);
  } else if (target.pin) {
    const PCPIN_DESCRIPTOR* pin = PinOf(description, target.pinId);
    // An unknown pin yields a null table, which FindItem turns into STATUS_NOT_FOUND, whereas an
    // unknown node has already failed with STATUS_INVALID_PARAMETER.
    table = pin ? pin->AutomationTable : nullptr;
  } else {
    table = description->AutomationTable;
  }

  const PCPROPERTY_ITEM* item = FindItem(table, property.Set, property.Id);
  if (!item || !item->Handler) return STATUS_NOT_FOUND;
  // Basic support reaches the handler only if the item lists that verb; otherwise the default
  // answer is built from the item's flags.
  if (!(item->Flags & verb)) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return DefaultBasicSupport(item, value, valueSize);
    return STATUS_NOT_FOUND;
  }
  // The handler may keep neither buffer: the instance is a copy it may read and write.
  std::vector<uint8_t> instance(static_cast<const uint8_t*>(request) + header,
                                static_cast<const uint8_t*>(request) + requestLength);
  PCPROPERTY_REQUEST req = {};
  req.MajorTarget = subdevice->GetMiniport();
  req.MinorTarget = target.stream;
  req.Node = node;
  req.PropertyItem = item;
  // The handler gets the unmasked flags, so it must test for a verb bit rather than compare for
  // equality.
  req.Verb = property.Flags;
  req.InstanceSize = static_cast<ULONG>(instance.size());
  req.Instance = instance.empty() ? nullptr : instance.data();
  req.ValueSize = *valueSize;
  req.Value = *valueSize ? value : nullptr;
  // Kept aside because the handler overwrites req.ValueSize with its own figure.
  ULONG given = *valueSize;
  NTSTATUS s = item->Handler(&req);
  // A handler that reports more than the buffer holds is told no: the caller gets the size only
  // with an error or warning status.
  if (NT_SUCCESS(s) && s != STATUS_BUFFER_OVERFLOW && req.ValueSize > given) s = STATUS_BUFFER_TOO_SMALL;
  *valueSize = req.ValueSize;
  return s;
}

NTSTATUS FilterPropertyRequest(ISubdevice* subdevice, const void* request, ULONG requestLength, PVOID value,
                               ULONG* valueSize, const ULONG* filterPinCounts) {
  // Only the pin counts are set; the other members stay as PropertyTarget initialises them.
  PropertyTarget target;
  target.filterPinCounts = filterPinCounts;
  return PropertyRequest(subdevice, target, request, requestLength, value, valueSize);
}

// Lets code holding a port's interface query its subdevice without building a request.
// PCFILTER_NODE as the node addresses the filter itself.
NTSTATUS SendPropertyRequest(PUNKNOWN port, ULONG node, const GUID& set, ULONG id, ULONG verb, PVOID instance,
                             ULONG instanceSize, PVOID value, ULONG* valueSize) {
  ISubdevice* sub = SubdeviceOf(port);
  if (!sub) return STATUS_INVALID_PARAMETER;
  // The request as a program's IOCTL_KS_PROPERTY carries it.
  bool topology = node != PCFILTER_NODE;
  size_t header = topology ? sizeof(KSP_NODE) : sizeof(KSPROPERTY);
  std::vector<uint8_t> request(header + (instance ? instanceSize : 0));
  KSP_NODE head = {};
  head.Property.Set = set;
  head.Property.Id = id;
  head.Property.Flags = verb | (topology ? KSPROPERTY_TYPE_TOPOLOGY : 0);
  head.NodeId = node;
  // KSP_NODE begins with the KSPROPERTY, so copying just the shorter header drops the node id for
  // a filter request.
  std::memcpy(request.data(), &head, header);
  if (instance && instanceSize) std::memcpy(request.data() + header, instance, instanceSize);
  ULONG size = valueSize ? *valueSize : 0;
  NTSTATUS s = FilterPropertyRequest(sub, request.data(), static_cast<ULONG>(request.size()), value, &size);
  sub->Release();
  // Written back on failure too, so that a caller whose buffer was too small learns the size
  // reported.
  if (valueSize) *valueSize = size;
  return s;
}

}  // namespace vorn::portcls
