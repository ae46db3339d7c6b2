// Resource lists: the translated and untranslated descriptors a device was started with.
#include <platform/portcls.h>

#include <algorithm>
#include <vector>

#include "internal.h"

namespace {

// Holds a device's resource descriptors in two vectors of equal length, where entry i of one is
// the other form of entry i of the other. Load fills them from system lists, AddEntry extends both
// together, Find looks entries up by type, and Build flattens a vector into a pool block.
// Descriptors and blocks handed out stay the property of this object, so callers do not free them.
class CResourceList : public IResourceList, public CUnknown {
 public:
  CResourceList(PUNKNOWN outer, ULONG max) : CUnknown(outer), max_(max) {}
  ~CResourceList() override {
    if (translatedList_) ExFreePool(translatedList_);
    if (untranslatedList_) ExFreePool(untranslatedList_);
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(ULONG) NumberOfEntries() override { return static_cast<ULONG>(translated_.size()); }
  STDMETHODIMP_(ULONG) NumberOfEntriesOfType(UCHAR type) override {
    return static_cast<ULONG>(std::count_if(translated_.begin(), translated_.end(),
                                            [&](const CM_PARTIAL_RESOURCE_DESCRIPTOR& d) { return d.Type == type; }));
  }
  STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR) FindTranslatedEntry(UCHAR type, ULONG index) override {
    return Find(translated_, type, index);
  }
  STDMETHODIMP_(PCM_PARTIAL_RESOURCE_DESCRIPTOR) FindUntranslatedEntry(UCHAR type, ULONG index) override {
    return Find(untranslated_, type, index);
  }
  // Copies both descriptors, so the caller's may go away afterwards. Adding can move the vectors'
  // storage, which invalidates pointers that the Find methods returned earlier. With a maximum of
  // 2, the third call gets STATUS_INSUFFICIENT_RESOURCES and neither list changes.
  STDMETHODIMP_(NTSTATUS) AddEntry(PCM_PARTIAL_RESOURCE_DESCRIPTOR t, PCM_PARTIAL_RESOURCE_DESCRIPTOR u) override {
    if (!t || !u) return STATUS_INVALID_PARAMETER;
    if (translated_.size() >= max_) return STATUS_INSUFFICIENT_RESOURCES;
    translated_.push_back(*t);
    untranslated_.push_back(*u);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddEntryFromParent(IResourceList* parent, UCHAR type, ULONG index) override {
    if (!parent) return STATUS_INVALID_PARAMETER;
    PCM_PARTIAL_RESOURCE_DESCRIPTOR t = parent->FindTranslatedEntry(type, index);
    PCM_PARTIAL_RESOURCE_DESCRIPTOR u = parent->FindUntranslatedEntry(type, index);
    if (!t || !u) return STATUS_INVALID_PARAMETER;
    return AddEntry(t, u);
  }
  STDMETHODIMP_(PCM_RESOURCE_LIST) TranslatedList() override { return Build(translated_, &translatedList_); }
  STDMETHODIMP_(PCM_RESOURCE_LIST) UntranslatedList() override { return Build(untranslated_, &untranslatedList_); }

  void Load(PCM_RESOURCE_LIST list, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>* into) {
    if (!list) return;
    PCM_FULL_RESOURCE_DESCRIPTOR full = list->List;
    for (ULONG f = 0; f < list->Count; ++f) {
      ULONG n = full->PartialResourceList.Count;
      // Past the declared one, the descriptors are reached through a plain pointer (see Build).
      const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors = full->PartialResourceList.PartialDescriptors;
      for (ULONG i = 0; i < n; ++i) into->push_back(descriptors[i]);
      // Full descriptors vary in length, so the next one starts right after this one's n partial
      // descriptors, not at list->List[f + 1].
      full = reinterpret_cast<PCM_FULL_RESOURCE_DESCRIPTOR>(full->PartialResourceList.PartialDescriptors + n);
    }
  }
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> translated_, untranslated_;

 private:
  static PCM_PARTIAL_RESOURCE_DESCRIPTOR Find(std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& v, UCHAR type, ULONG index) {
    for (auto& d : v) {
      // The index drops only on a type match, as && skips the decrement otherwise. For types
      // memory, interrupt, memory and index 1, the first memory entry takes it to 0 and the second
      // is returned.
      if (d.Type == type && index-- == 0) return &d;
    }
    return nullptr;
  }
  PCM_RESOURCE_LIST Build(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& v, PCM_RESOURCE_LIST* keep) {
    // Each call replaces the block of the call before, so a pointer from TranslatedList or
    // UntranslatedList lasts until that method is called again or the object goes.
    if (*keep) ExFreePool(*keep);
    size_t n = v.size();
    // CM_RESOURCE_LIST already has room for one descriptor: 3 entries add 2 more, and 0 entries
    // add none instead of wrapping below zero.
    size_t size = sizeof(CM_RESOURCE_LIST) + (n ? n - 1 : 0) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    auto list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolZero(NonPagedPoolNx, size, 'PcRl'));
    // Clearing *keep matters here: the old block is gone, and the destructor would free it a
    // second time.
    if (!list) return *keep = nullptr;
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = static_cast<ULONG>(n);
    // The record declares one descriptor and the list runs on past it: index through a plain
    // pointer, which the optimiser does not bound by the declared array.
    CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors = list->List[0].PartialResourceList.PartialDescriptors;
    for (size_t i = 0; i < n; ++i) descriptors[i] = v[i];
    return *keep = list;
  }
  ULONG max_;
  PCM_RESOURCE_LIST translatedList_ = nullptr;
  PCM_RESOURCE_LIST untranslatedList_ = nullptr;
};

NTSTATUS CResourceList::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IResourceList*)
  ANSWER(IID_IResourceList, IResourceList*)
  NO_ANSWER();
}

}  // namespace

NTSTATUS PcNewResourceList(PRESOURCELIST* outResourceList, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                           PCM_RESOURCE_LIST translatedResources, PCM_RESOURCE_LIST untranslatedResources) {
  if (!outResourceList) return STATUS_INVALID_PARAMETER;
  auto* list = new (poolType, 'PcRl') CResourceList(outerUnknown, 0xFFFFFFFF);
  if (!list) return STATUS_INSUFFICIENT_RESOURCES;
  list->Load(translatedResources, &list->translated_);
  list->Load(untranslatedResources, &list->untranslated_);
  // Entries are paired by position, so lists of different lengths are refused. No reference exists
  // yet, hence the plain delete.
  if (list->translated_.size() != list->untranslated_.size()) {
    delete list;
    return STATUS_INVALID_PARAMETER;
  }
  // The count starts at zero; this first reference is the caller's.
  list->NonDelegatingAddRef();
  *outResourceList = list;
  return STATUS_SUCCESS;
}

// Starts empty: the parent is only checked for null, and entries are copied over later with
// AddEntryFromParent.
NTSTATUS PcNewResourceSublist(PRESOURCELIST* outResourceList, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                              PRESOURCELIST parentList, ULONG maximumEntries) {
  if (!outResourceList || !parentList || maximumEntries == 0) return STATUS_INVALID_PARAMETER;
  auto* list = new (poolType, 'PcRl') CResourceList(outerUnknown, maximumEntries);
  if (!list) return STATUS_INSUFFICIENT_RESOURCES;
  list->NonDelegatingAddRef();
  *outResourceList = list;
  return STATUS_SUCCESS;
}
