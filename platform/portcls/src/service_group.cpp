// Service groups: sinks served together from one DPC, at once or after a delay.
#include <platform/portcls.h>

#include <algorithm>
#include <vector>

#include "internal.h"

namespace {

// Keeps a list of sinks and calls RequestService on each from a DPC, queued directly by
// RequestService or by the timer that RequestDelayedService sets. Each membership holds one
// reference, taken in AddMember and dropped in RemoveMember or the destructor; the spin lock
// guards the list.
class CServiceGroup : public IServiceGroup, public CUnknown {
 public:
  explicit CServiceGroup(PUNKNOWN outer) : CUnknown(outer) {
    KeInitializeSpinLock(&lock_);
    KeInitializeDpc(&dpc_, Run, this);
    KeInitializeTimer(&timer_);
  }
  ~CServiceGroup() override {
    // Timer first, as it could otherwise queue the DPC again after its removal.
    KeCancelTimer(&timer_);
    KeRemoveQueueDpc(&dpc_);
    for (auto* m : members_) m->Release();
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(void) RequestService() override { KeInsertQueueDpc(&dpc_, nullptr, nullptr); }
  STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK sink) override {
    if (!sink) return STATUS_INVALID_PARAMETER;
    // Taken before the sink becomes visible to Run, so that a listed sink has its reference.
    sink->AddRef();
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    members_.push_back(sink);
    KeReleaseSpinLock(&lock_, old);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) RemoveMember(PSERVICESINK sink) override {
    bool found = false;
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    auto it = std::find(members_.begin(), members_.end(), sink);
    if (it != members_.end()) {
      members_.erase(it);
      found = true;
    }
    KeReleaseSpinLock(&lock_, old);
    // Released after the lock is dropped, since a last Release runs the sink's destructor.
    if (found) sink->Release();
  }
  STDMETHODIMP_(void) SupportDelayedService() override {}
  STDMETHODIMP_(void) RequestDelayedService(ULONGLONG delay) override {
    LARGE_INTEGER due;
    // Passed on unchanged as a signed due time in 100 ns units: negative is relative, so -10000
    // means 1 ms from now.
    due.QuadPart = static_cast<LONGLONG>(delay);
    KeSetTimer(&timer_, due, &dpc_);
  }
  STDMETHODIMP_(void) CancelDelayedService() override { KeCancelTimer(&timer_); }

 private:
  static void Run(PKDPC, PVOID context, PVOID, PVOID) {
    auto self = static_cast<CServiceGroup*>(context);
    KeAcquireSpinLockAtDpcLevel(&self->lock_);
    // Works on a copy so that the sinks run without the lock held and may call AddMember or
    // RemoveMember themselves; with it held, those calls would deadlock.
    std::vector<PSERVICESINK> members = self->members_;
    KeReleaseSpinLockFromDpcLevel(&self->lock_);
    for (auto* m : members) m->RequestService();
  }
  KSPIN_LOCK lock_;
  KDPC dpc_;
  KTIMER timer_;
  std::vector<PSERVICESINK> members_;
};

NTSTATUS CServiceGroup::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IServiceGroup*)
  ANSWER(IID_IServiceSink, IServiceSink*)
  ANSWER(IID_IServiceGroup, IServiceGroup*)
  NO_ANSWER();
}

}  // namespace

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* outServiceGroup, PUNKNOWN outerUnknown) {
  if (!outServiceGroup) return STATUS_INVALID_PARAMETER;
  auto* g = new (NonPagedPoolNx, 'PcSg') CServiceGroup(outerUnknown);
  if (!g) return STATUS_INSUFFICIENT_RESOURCES;
  g->NonDelegatingAddRef();
  *outServiceGroup = g;
  return STATUS_SUCCESS;
}

// Interrupt time counts 100 ns units, so a result of 10000 is 1 ms.
ULONGLONG PcGetTimeInterval(ULONGLONG since) { return KeQueryInterruptTime() - since; }
