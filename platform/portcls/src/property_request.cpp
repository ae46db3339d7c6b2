// Property requests to a registered subdevice's filter or nodes, as the kernel-streaming layer
// sends them.
#include <platform/portcls.h>
#include <platform/portcls_host.h>

#include "internal.h"

namespace vorn::portcls {

NTSTATUS SendPropertyRequest(PUNKNOWN port, ULONG node, const GUID& set, ULONG id, ULONG verb, PVOID instance,
                             ULONG instanceSize, PVOID value, ULONG* valueSize) {
  ISubdevice* sub = SubdeviceOf(port);
  if (!sub) return STATUS_INVALID_PARAMETER;
  const PCFILTER_DESCRIPTOR* desc = sub->GetFilterDescription();
  PUNKNOWN miniport = sub->GetMiniport();
  sub->Release();
  if (!desc) return STATUS_INVALID_DEVICE_STATE;
  const PCAUTOMATION_TABLE* table = nullptr;
  if (node == PCFILTER_NODE) {
    table = desc->AutomationTable;
  } else if (node < desc->NodeCount) {
    auto nodeDesc = reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(desc->Nodes) +
                                                               static_cast<size_t>(node) * desc->NodeSize);
    table = nodeDesc->AutomationTable;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  if (!table) return STATUS_NOT_FOUND;
  ULONG step = table->PropertyItemSize ? table->PropertyItemSize : sizeof(PCPROPERTY_ITEM);
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    auto item = reinterpret_cast<const PCPROPERTY_ITEM*>(reinterpret_cast<const char*>(table->Properties) +
                                                         static_cast<size_t>(i) * step);
    if (!item->Set || !IsEqualGUIDAligned(*item->Set, set) || item->Id != id || !(item->Flags & verb) || !item->Handler) {
      continue;
    }
    PCPROPERTY_REQUEST req = {};
    req.MajorTarget = miniport;
    req.Node = node;
    req.PropertyItem = item;
    req.Verb = verb;
    req.InstanceSize = instanceSize;
    req.Instance = instance;
    req.ValueSize = valueSize ? *valueSize : 0;
    req.Value = value;
    NTSTATUS s = item->Handler(&req);
    if (valueSize) *valueSize = req.ValueSize;
    return s;
  }
  return STATUS_NOT_FOUND;
}

}  // namespace vorn::portcls
