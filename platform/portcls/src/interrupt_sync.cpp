// Interrupt sync: the service routines of one interrupt, and calls made in step with them.
#include <platform/portcls.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "internal.h"

namespace {

// Connected or not, a caller's routine is kept apart from the others by lock_. While kint_ is set,
// the kernel takes that lock around Isr and around synchronized calls; without an interrupt,
// CallSynchronizedRoutine takes it itself.
class CInterruptSync : public IInterruptSync, public CUnknown {
 public:
  CInterruptSync(PUNKNOWN outer, const CM_PARTIAL_RESOURCE_DESCRIPTOR& d, INTERRUPTSYNCMODE mode)
      : CUnknown(outer),
        vector_(d.u.Interrupt.Vector),
        level_(static_cast<KIRQL>(d.u.Interrupt.Level)),
        shared_(d.ShareDisposition == CmResourceShareShared),
        mode_(mode) {
    KeInitializeSpinLock(&lock_);
  }
  // Isr gets this object as its context, so the interrupt must be gone before routines_ and lock_
  // are destroyed.
  ~CInterruptSync() override {
    if (kint_) Disconnect();
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) CallSynchronizedRoutine(PINTERRUPTSYNCROUTINE routine, PVOID context) override {
    if (!routine) return STATUS_INVALID_PARAMETER;
    if (kint_) {
      // The record can live on the stack because KeSynchronizeExecution returns only after
      // SyncThunk has run.
      SyncCall call{this, routine, context, STATUS_SUCCESS};
      KeSynchronizeExecution(kint_, SyncThunk, &call);
      return call.status;
    }
    KIRQL old;
    // KeRaiseIrql must not be asked to lower the level, hence the maximum: with level_ 5, a caller
    // at 2 goes to 5 and one at 7 stays at 7.
    KeRaiseIrql(std::max<KIRQL>(level_, KeGetCurrentIrql()), &old);
    KeAcquireSpinLockAtDpcLevel(&lock_);
    NTSTATUS s = routine(this, context);
    KeReleaseSpinLockFromDpcLevel(&lock_);
    KeLowerIrql(old);
    return s;
  }
  STDMETHODIMP_(PKINTERRUPT) GetKInterrupt() override { return kint_; }
  STDMETHODIMP_(NTSTATUS) Connect() override {
    if (kint_) return STATUS_SUCCESS;
    // Passing lock_ makes the interrupt use the same lock as the unconnected path. level_ serves
    // as both the interrupt's own level and the level for synchronizing with it.
    return IoConnectInterrupt(&kint_, Isr, this, &lock_, vector_, level_, level_, LevelSensitive, shared_, 1, FALSE);
  }
  STDMETHODIMP_(void) Disconnect() override {
    if (!kint_) return;
    IoDisconnectInterrupt(kint_);
    // The null pointer sends later calls down the unconnected path and keeps the destructor from
    // disconnecting twice.
    kint_ = nullptr;
  }
  STDMETHODIMP_(NTSTATUS) RegisterServiceRoutine(PINTERRUPTSYNCROUTINE routine, PVOID context, BOOLEAN first) override {
    if (!routine) return STATUS_INVALID_PARAMETER;
    // Service walks routines_ from the interrupt, and an insertion can move the vector's storage
    // under it, so the interrupt is held off meanwhile.
    KIRQL old = KeAcquireInterruptSpinLockIfConnected();
    if (first) routines_.insert(routines_.begin(), {routine, context});
    else routines_.push_back({routine, context});
    ReleaseInterruptSpinLockIfConnected(old);
    return STATUS_SUCCESS;
  }

 private:
  struct SyncCall {
    CInterruptSync* self;
    PINTERRUPTSYNCROUTINE routine;
    PVOID context;
    NTSTATUS status;
  };
  // The kernel's callback carries one pointer and returns a BOOLEAN, so the routine's NTSTATUS
  // travels back in the SyncCall.
  static BOOLEAN SyncThunk(PVOID p) {
    auto c = static_cast<SyncCall*>(p);
    c->status = c->routine(c->self, c->context);
    return TRUE;
  }
  static BOOLEAN Isr(PKINTERRUPT, PVOID p) { return static_cast<CInterruptSync*>(p)->Service(); }
  // A routine claims the interrupt by returning a success status; the result tells the kernel
  // whether any did.
  BOOLEAN Service() {
    bool any = false;
    switch (mode_) {
      case InterruptSyncModeNormal:
        // Order counts here: the first routine to claim the interrupt ends the walk, and the later
        // ones are not called.
        for (auto& r : routines_) {
          if (NT_SUCCESS(r.first(this, r.second))) return TRUE;
        }
        return FALSE;
      case InterruptSyncModeAll:
        for (auto& r : routines_) any |= NT_SUCCESS(r.first(this, r.second));
        return any;
      case InterruptSyncModeRepeat:
        // Passes go on until one in which no routine succeeds. If a routine succeeds twice and
        // then fails, three passes run and the answer is TRUE. A routine that keeps succeeding
        // keeps the loop going.
        for (bool again = true; again;) {
          again = false;
          for (auto& r : routines_) again |= NT_SUCCESS(r.first(this, r.second));
          any |= again;
        }
        return any;
    }
    return FALSE;
  }
  // Unconnected, no lock is taken and the level returned is merely a filler that the release
  // ignores.
  KIRQL KeAcquireInterruptSpinLockIfConnected() { return kint_ ? KeAcquireInterruptSpinLock(kint_) : KeGetCurrentIrql(); }
  void ReleaseInterruptSpinLockIfConnected(KIRQL old) {
    if (kint_) KeReleaseInterruptSpinLock(kint_, old);
  }

  ULONG vector_;
  KIRQL level_;
  bool shared_;
  INTERRUPTSYNCMODE mode_;
  KSPIN_LOCK lock_;
  PKINTERRUPT kint_ = nullptr;
  std::vector<std::pair<PINTERRUPTSYNCROUTINE, PVOID>> routines_;
};

NTSTATUS CInterruptSync::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IInterruptSync*)
  ANSWER(IID_IInterruptSync, IInterruptSync*)
  NO_ANSWER();
}

}  // namespace

NTSTATUS PcNewInterruptSync(PINTERRUPTSYNC* outInterruptSync, PUNKNOWN outerUnknown, PRESOURCELIST resourceList,
                            ULONG resourceIndex, INTERRUPTSYNCMODE mode) {
  if (!outInterruptSync) return STATUS_INVALID_PARAMETER;
  *outInterruptSync = nullptr;
  // The range check leaves Service with just the three modes its switch handles.
  if (!resourceList || mode < InterruptSyncModeNormal || mode > InterruptSyncModeRepeat) return STATUS_INVALID_PARAMETER;
  PCM_PARTIAL_RESOURCE_DESCRIPTOR d = resourceList->FindTranslatedEntry(CmResourceTypeInterrupt, resourceIndex);
  if (!d) return STATUS_INVALID_PARAMETER;
  auto* sync = new (NonPagedPoolNx, 'PcIs') CInterruptSync(outerUnknown, *d, mode);
  if (!sync) return STATUS_INSUFFICIENT_RESOURCES;
  sync->NonDelegatingAddRef();
  *outInterruptSync = sync;
  return STATUS_SUCCESS;
}

