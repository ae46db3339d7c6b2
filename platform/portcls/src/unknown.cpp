// The port-class COM base: reference counting, the inner and outer unknowns, pool allocation.
#include <platform/kernel_host.h>
#include <platform/portcls.h>

// The count starts at zero, so the creator must add the first reference. Without an outer object
// the outer pointer is the object's own inner unknown, and calls forwarded to it come back here.
CUnknown::CUnknown(PUNKNOWN outer)
    : m_lRefCount(0), m_pUnknownOuter(outer ? outer : &m_InnerUnknown), m_InnerUnknown(this) {}

CUnknown::~CUnknown() = default;

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG r = InterlockedDecrement(&m_lRefCount);
  if (r == 0) {
    // An AddRef and Release pair during destruction then goes 2, 1 and does not reach zero.
    m_lRefCount = 1;  // no second destruction from inside the destructor
    delete this;
  } else if (r < 0) {
    vorn::kernel::ReportViolation("COM", "Release of an object without references");
  }
  return static_cast<ULONG>(r < 0 ? 0 : r);
}

NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUIDAligned(iid, IID_IUnknown)) {
    *object = GetInnerUnknown();
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Because this is noexcept, a failed allocation makes the new expression yield null without
// running the constructor, which is what callers test for.
void* CUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  return ExAllocatePoolZero(poolType, size, tag);
}
void* CUnknown::operator new(size_t size) noexcept { return ExAllocatePoolZero(NonPagedPoolNx, size, 'Unkn'); }
void CUnknown::operator delete(void* p) {
  if (p) ExFreePool(p);
}
void CUnknown::operator delete(void* p, POOL_TYPE, ULONG) {
  if (p) ExFreePool(p);
}
