// The host side of the kernel stand-in: what the machine (vornhost), the Win32 stand-in's
// in-process mode and tests use to load a driver, plug in devices, raise interrupts, send requests
// and look at what the driver did (pool, rule violations, event log).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <platform/ntkernel.h>

namespace vorn::kernel {

// ---- Rules -----------------------------------------------------------------------------------

// A broken kernel rule: a wait at dispatch level, a spin lock released by another thread, a request
// completed twice, pool freed twice ...
struct Violation {
  std::string rule;
  std::string detail;
};
// Every violation is printed to stderr and kept until taken. A handler replaces both.
std::vector<Violation> TakeViolations();
size_t ViolationCount();
void SetViolationHandler(std::function<void(const Violation&)> handler);  // empty: default
void ReportViolation(const std::string& rule, const std::string& detail);

// ---- Exceptions (the driver's __try / __except) ---------------------------------------------

// What ExRaiseStatus throws, and what the stand-in raises for a bad user buffer or a failed user
// mapping.
struct RaisedException {
  NTSTATUS status;
};

// Runs body; a raised kernel exception (or any other C++ exception, taken as an access violation)
// is handed to handler with its status, as an exception filter that handles everything would.
template <class Body, class Handler>
void TryExcept(Body&& body, Handler&& handler) {
  NTSTATUS code;
  try {
    body();
    return;
  } catch (const RaisedException& e) {
    code = e.status;
  } catch (...) {
    code = STATUS_ACCESS_VIOLATION;
  }
  handler(code);
}

// ---- Pool ------------------------------------------------------------------------------------

struct PoolBlock {
  ULONG tag;
  size_t bytes;
  POOL_TYPE type;
};
// Live allocations; tag 0 counts every tag.
size_t PoolLiveCount(ULONG tag = 0);
size_t PoolLiveBytes(ULONG tag = 0);
std::vector<PoolBlock> PoolLiveAllocations();
// "VORN" for 'VORN'.
std::string TagName(ULONG tag);
// The next allocations with this tag (0: any tag) fail: 'skip' succeed first, then 'count' fail.
void FailPoolAllocations(ULONG tag, int count, int skip = 0);

// ---- Time and version ------------------------------------------------------------------------

// Performance-counter frequency (default 10 MHz).
void SetPerformanceFrequency(uint64_t hz);
// Sets the wall clock (100 ns units since 1601): KeQuerySystemTime jumps, the performance
// counter and interrupt time do not.
void SetSystemTime(int64_t fileTime);
// The Windows version the machine reports (NTDDI_* value; default NTDDI_WIN10).
void SetWindowsVersion(ULONG ntddiVersion);

// ---- Processes -------------------------------------------------------------------------------

// The user address space of a process, as the kernel reaches it: probes of user buffers and the
// pages an MDL locks (MmProbeAndLockPages with UserMode) are read and written through it, never
// by dereferencing the caller's pointer in this process.
class UserMemory {
 public:
  virtual ~UserMemory() = default;
  // Copies `length` bytes at `address` into `buffer`; false when any of them is not readable.
  virtual bool Read(uintptr_t address, void* buffer, size_t length) = 0;
  // Copies `buffer` to `address`; false when any byte could not be written.
  virtual bool Write(uintptr_t address, const void* buffer, size_t length) = 0;
  // The range lies in writable memory of the process.
  virtual bool Writable(uintptr_t address, size_t length) = 0;
  // Makes a view of `length` bytes of the shared-memory file `fd` from `offset` (whole pages) in
  // the process, at an address the process picks (a user mapping of driver memory). A process
  // that cannot take views refuses (STATUS_NOT_SUPPORTED).
  virtual NTSTATUS MapView(int fd, uint64_t offset, size_t length, uintptr_t* address) {
    (void)fd, (void)offset, (void)length, (void)address;
    return STATUS_NOT_SUPPORTED;
  }
  // Removes a view MapView made; a process that has gone has nothing left to remove.
  virtual void UnmapView(uintptr_t address, size_t length) { (void)address, (void)length; }
  // The shared object (an event) behind one of the process's own handles, as a descriptor of
  // its file in *fd. STATUS_INVALID_HANDLE when the handle is not an open event there.
  virtual NTSTATUS ObjectOfHandle(uint64_t handle, int* fd) {
    (void)handle, (void)fd;
    return STATUS_NOT_SUPPORTED;
  }
};
// The memory of process `pid` (this process when 0), reached with process_vm_readv/writev. A
// process that has ended (its pid possibly reused) reads and writes nothing.
std::unique_ptr<UserMemory> ProcessUserMemory(pid_t pid = 0);

// The process on whose behalf a thread runs: user mappings go into it. Threads start in the
// system process. A process made without a memory uses this process's own (programs that run
// in the machine's process, in tests): a user mapping there is the driver's own address. A
// process with a memory of its own gets a view of the same pages (they must lie in the machine's
// shared memory: contiguous memory, pool blocks of a page or more, simulated register windows),
// or the mapping fails; deleting the process drops its views (a later unmap of one is accepted).
PEPROCESS SystemProcess();
PEPROCESS CreateProcess(const std::string& name, std::unique_ptr<UserMemory> memory = nullptr);
void DeleteProcess(PEPROCESS process);
std::string ProcessName(PEPROCESS process);
class ScopedProcess {
 public:
  explicit ScopedProcess(PEPROCESS process);
  ~ScopedProcess();

 private:
  PEPROCESS saved_;
};

// ---- Drivers, devices and Plug and Play ------------------------------------------------------

// Creates the driver object "\Driver\<service>" and runs its entry with the service key's path.
NTSTATUS LoadDriver(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driver);
// Runs the unload routine (when set) and frees the driver object; its devices must be gone.
void UnloadDriver(PDRIVER_OBJECT driver);

// Finds a device by "\Device\X", "\DosDevices\X", "\??\X" or "\\.\X" (links followed).
PDEVICE_OBJECT FindDevice(std::u16string_view name);
// The symbolic links, each as "\??\X" with X as the driver wrote it.
std::vector<std::u16string> SymbolicLinkNames();

struct MemoryResource {
  uint64_t physical;    // bus address (raw) = CPU physical address (translated)
  uint32_t length;
};
struct InterruptResource {
  uint32_t vector;
  KIRQL level = 9;      // the device IRQL its service routine runs at
  bool shared = true;
};
// A device on the simulated PCI bus, as its bus driver reports it.
struct PhysicalDeviceDesc {
  std::u16string instanceId;        // e.g. L"PCI\\VEN_1A2B&DEV_0020\\4&1&0"
  std::u16string classGuid = u"{4d36e96c-e325-11ce-bfc1-08002be10318}";  // media
  uint32_t driverKeyIndex = 0;
  uint32_t busNumber = 0;
  uint32_t address = 0;             // device number << 16 | function
  uint32_t uiNumber = 0;            // slot number shown to the user
  std::vector<MemoryResource> memory;
  std::vector<InterruptResource> interrupts;
  // Configuration space. A read that returns an error status fails the bus driver's read.
  std::function<NTSTATUS(ULONG offset, void* buffer, ULONG length)> readConfig;
  std::function<NTSTATUS(ULONG offset, const void* buffer, ULONG length)> writeConfig;
};
NTSTATUS CreatePhysicalDevice(const PhysicalDeviceDesc& desc, PDEVICE_OBJECT* pdo);
// The driver's add-device routine, then the start request with the device's resources.
NTSTATUS AddAndStartDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
// Power: a query request, and when that succeeds the set request, sent to the top of the stack.
NTSTATUS QueryDevicePowerState(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
NTSTATUS SetDevicePowerState(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
// The remove request down the stack, then the physical device object is deleted.
void RemoveDevice(PDEVICE_OBJECT pdo);
// The card is pulled while programs may hold its files: the surprise-removal request down the
// stack (RemoveDevice follows once they have closed).
void SurpriseRemoveDevice(PDEVICE_OBJECT pdo);
// The device at the top of pdo's stack.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT pdo);

// ---- Interrupts ------------------------------------------------------------------------------

// The device on this vector raises its interrupt: the connected service routines run on this
// thread at their device IRQL, under their interrupt spin locks, until one claims it; queued DPCs
// then run as the IRQL drops. True when a routine claimed it.
bool RaiseInterrupt(ULONG vector);

// ---- Physical memory and register windows -----------------------------------------------------

// Serves a range of physical addresses (a card's register window): MmMapIoSpace hands out what
// Map returns.
class IoSpace {
 public:
  virtual ~IoSpace() = default;
  virtual PVOID Map(uint64_t physical, size_t length) = 0;
  virtual void Unmap(PVOID address, size_t length) { (void)address; (void)length; }
};
void RegisterIoSpace(uint64_t base, uint64_t length, IoSpace* space);
void UnregisterIoSpace(uint64_t base);
size_t IoSpaceMappingCount();

// Contiguous memory is given addresses in a simulated physical address space; observers (the
// simulated cards' bus-master view of host memory) learn of each region.
class PhysicalMemoryObserver {
 public:
  virtual ~PhysicalMemoryObserver() = default;
  virtual void Added(uint64_t physical, void* address, size_t length) = 0;
  virtual void Removed(uint64_t physical, void* address, size_t length) = 0;
};
void AddPhysicalMemoryObserver(PhysicalMemoryObserver* observer);  // told of existing regions too
void RemovePhysicalMemoryObserver(PhysicalMemoryObserver* observer);
// The address of physical range [physical, physical + length), or NULL when no single region holds it.
void* PhysicalToVirtual(uint64_t physical, size_t length);
size_t ContiguousRegionCount();
// Limits the contiguous memory that may be live at once (bytes; 0 = the default of 1 GiB).
void SetContiguousMemoryLimit(size_t bytes);
// The next 'count' user-mode mappings (MmMapLockedPagesSpecifyCache with UserMode) fail.
void FailUserMappings(int count);
// User mappings of a process not unmapped yet; NULL: all, those of deleted processes included.
size_t UserMappingCount(PEPROCESS process = nullptr);

// ---- Requests from programs (CreateFile, DeviceIoControl, CancelIo, CloseHandle) ---------------

class File;

// One device-control request sent to a device.
class Request {
 public:
  virtual ~Request() = default;
  virtual bool Done() const = 0;
  virtual NTSTATUS Wait() = 0;            // blocks until completed; the final status
  virtual NTSTATUS Status() const = 0;    // STATUS_PENDING until completed
  virtual ULONG_PTR Information() const = 0;
  // The output: copied from the system buffer for success and warning statuses, empty for errors.
  virtual const std::vector<uint8_t>& Output() const = 0;
  virtual bool Cancel() = 0;              // IoCancelIrp; true when a cancel routine ran
  // Runs `done` once the request has completed: at once on this thread when it already has, else
  // on the thread that completes it (possibly at dispatch level, inside IoCompleteRequest). Once
  // per request. `done` must not wait for anything the completing thread may hold.
  virtual void OnDone(std::function<void()> done) = 0;
};

// One open file object on a device (one program handle).
class File {
 public:
  virtual ~File() = default;
  // Buffered device control; waits for completion. Output is copied back for success and warning
  // statuses, never for errors; *information is 0 for errors.
  virtual NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                                 ULONG_PTR* information) = 0;
  // Sends the request and returns at once. A METHOD_NEITHER request gets its input in
  // Type3InputBuffer and its output buffer in UserBuffer, both the kernel's copies (the caller's
  // bytes reach the machine as copies); `outInitial` gives the output buffer's bytes as the
  // caller left them (a kernel-streaming set carries its value there), else it starts zeroed.
  virtual std::shared_ptr<Request> Submit(ULONG code, const void* in, ULONG inLength, ULONG outLength,
                                          const void* outInitial = nullptr) = 0;
  // Cancels every request of this file that is still pending.
  virtual void CancelAll() = 0;
  // The handle closes: the cleanup request, then every pending request is cancelled; the close
  // request follows once no request of this file is left (possibly later, from the thread that
  // completes the last one). Idempotent; the destructor closes too.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;  // the close request has been sent
  virtual PFILE_OBJECT Object() const = 0;
};
// Opens a device by name (see FindDevice) with the create request, on behalf of 'process' (NULL:
// the current one).
// A name that runs on past a device's name ("\Device\X\rest", or a device interface's link)
// opens that device with the rest as the file object's name.
NTSTATUS OpenFile(std::u16string_view name, std::shared_ptr<File>* file, PEPROCESS process = nullptr);
// Opens a file relative to an open one (a pin on a filter): the create request goes to the related
// file's device with `name` as the file name (its bytes as they are: a name may carry a binary
// record after its text) and the related file's object as RelatedFileObject.
NTSTATUS OpenRelatedFile(File& related, const void* name, size_t nameBytes, std::shared_ptr<File>* file,
                         PEPROCESS process = nullptr);

// ---- Named objects -----------------------------------------------------------------------------

// Events named "\BaseNamedObjects\X" are shared with the programs: the object "X" under
// $VORN_ROOT/run/obj (platform/shared_event.h). ObReferenceObjectByHandle with UserMode resolves a
// program's handle in the program (a process with a memory of its own asks it; one without asks
// the resolver set here, else takes the handle as a kernel handle).
void SetUserHandleResolver(std::function<NTSTATUS(HANDLE handle, int* fd)> resolver);

// A named event (e.g. "\BaseNamedObjects\PxEA"), referenced: release with ObDereferenceObject.
// NULL when no such event exists.
PKEVENT OpenNamedEvent(std::u16string_view name);

// ---- Tests -------------------------------------------------------------------------------------

// Checks that nothing is left behind: reports (as violations) live pool, open handles, devices,
// symbolic links, contiguous memory, register-window mappings and user mappings. Returns the
// number of findings.
size_t ReportLeftovers();

}  // namespace vorn::kernel
