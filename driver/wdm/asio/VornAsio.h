// CVornAsio: the ASIO control device "\Device\PxAsio" (link "\DosDevices\PxAsio"). One device for
// the whole driver, created with the first card and deleted with the last. An open gathers every
// card whose firmware runs ASIO into one device with one channel numbering (a DMA-engine card
// present restricts the gathering to DMA-engine cards, a second-layout card to those), maps the
// cards' buffer memory and a 48-byte shared block into the opener, and the streaming requests
// claim the wave devices behind the requested channels, start them together and turn their
// interrupts into one buffer switch: a filled switch record and the event "PxEA" (half 0) or
// "PxEB" (half 1).
//
// Locks: one passive mutex (driver-wide, outside the state) serialises open, close, every request
// and a card's teardown, so two requests never interleave and the state is never freed under
// one. The spin lock guards what the device callback touches; it comes after a card's HAL lock
// (the HAL calls the callback from the card's DPC with that lock held), so code holding it never
// takes a HAL lock. Views are unmapped and events closed with neither lock held, in the opener's
// process.
#pragma once

#include <platform/ntkernel.h>

#include <vorn_asio.h>

#include "VornControlDevice.h"

class CVornAdapter;
class CHalAdapter;
class CHalDevice;
class CHalWaveDevice;
class CHalWaveDmaDevice;
class CHalWaveDeviceCommon;
class CHalSampleClock;
class CHalCardMixer;

constexpr ULONG VORN_SIGNATURE_ASIO = 0x4173696F;  // 'Asio'

// Buffer-list cards: each wave device's double buffer in the card's region.
constexpr ULONG ASIO_DEVICE_REGION_BYTES = 16384;
constexpr ULONG ASIO_HALF_BYTES = 8192;

struct AsioAdapterEntry {
  CVornAdapter* Adapter;
  CHalAdapter* Hal;
  ULONG DoneDevices;   // per device index
  ULONG ArmedDevices;  // per device index
  // Buffer-list mode: the card's buffer memory.
  PVOID Memory;
  ULONG MemoryBytes;
  PMDL Mdl;
  PVOID UserView;
  PUCHAR UserBase;       // user address of the used region
  ULONGLONG PhysicalBase;  // physical address of the used region
  LONG FirstSlot;
  LONG FirstChannel;  // always equal to FirstSlot
  LONG LastChannel;
  bool Gone;  // torn down while open: nothing of it is touched any more
};

struct AsioDeviceSlot {
  CHalWaveDevice* WaveDevice;    // buffer-list mode
  CHalWaveDmaDevice* DmaDevice;  // DMA-engine mode
  LONG Entry;
  LONG DeviceIndex;
  LONG SlotIndex;
  bool Claimed;
  // DMA-engine mode: the slot's own memory.
  PVOID Memory;
  ULONG MemoryBytes;
  PMDL Mdl;
  PVOID UserView;
  PUCHAR UserBase;
  ULONGLONG PhysicalBase;
  PUCHAR UserEven[2];  // buffer 0, buffer 1 of the even channel
  PUCHAR UserOdd[2];
  ULONGLONG PhysicalEven[2];  // buffer-list mode: the device's two halves
  ULONGLONG PhysicalOdd[2];   // DMA-engine mode only
  LONG EntryCounter;  // 0-15, buffer-list mode
};

class CVornAsio {
 public:
  CVornAsio() = default;

  static NTSTATUS CreateDevice(PDRIVER_OBJECT driverObject);
  // The last card's teardown: a session still open is released first (as a close would, in the
  // opener's process); the opener's later requests fail and its close succeeds.
  static void DeleteDevice();
  // The state, or null when the device does not exist.
  static CVornAsio* GetInstance();
  static BOOLEAN IsStarted(CVornAsio* state);
  // True when the card is among the gathered cards of the open session.
  static bool IsGathered(CVornAsio* state, CVornAdapter* adapter);
  // A card going away while the session holds it: streaming stops, the card's claims, callbacks
  // and memory are released, and requests naming it fail from then on.
  static void ReleaseAdapter(CVornAdapter* adapter);
  static NTSTATUS Dispatch(PVOID extension, PIRP irp, PIO_STACK_LOCATION stack);

  // ---- Open and close ----
  NTSTATUS Open();
  NTSTATUS Close();

  // ---- Requests (the mutex held) ----
  NTSTATUS GetCapabilities(AsioCapabilities* caps);
  NTSTATUS GetSampleRate(ULONG* rate);
  NTSTATUS SetSampleRate(LONG* rate);
  NTSTATUS SetClockSource(AsioClockRequest* request, bool apply);
  NTSTATUS GetControl(AsioControlRequest* request);
  NTSTATUS SetControl(const AsioControlRequest* request);
  // The request's array as the caller's 64-bit or 32-bit entries: read once into a copy that is
  // checked and served, then the addresses written back.
  NTSTATUS CreateBuffersRequest(AsioBufferRequest* request, bool layout32);

  // ---- Streaming ----
  // `infos` is the driver's own copy of the caller's entries.
  NTSTATUS CreateBuffers(AsioBufferRequest* request, AsioBufferInfo* infos, LONG count);
  NTSTATUS DisposeBuffers();
  NTSTATUS Start(ULONGLONG userHalves[2]);
  NTSTATUS Stop();
  NTSTATUS OutputReady(ULONG half);

  static USHORT DeviceEventThunk(ULONG eventType, PVOID context, PVOID data);
  void DeviceCallback(ULONG eventType, LONG slot);
  void BufferSwitch(ULONG half);

  LONG GetSlotIndex(LONG entry, LONG deviceIndex) const { return m_Entries[entry].FirstSlot + deviceIndex; }
  LONG FindAdapterOfChannel(LONG channel) const;

  // ---- What tests look at ----
  bool IsOpened() const { return m_Opened; }
  LONG GetAdapterCount() const { return m_AdapterCount; }
  bool GetDmaEngineMode() const { return m_DmaEngineMode; }
  bool GetSecondLayoutMode() const { return m_SecondLayoutMode; }
  UCHAR GetOutputMode() const { return m_OutputMode; }
  LONG GetSlotCount() const { return m_SlotCount; }
  const AsioAdapterEntry& GetEntry(LONG i) const { return m_Entries[i]; }
  const AsioDeviceSlot& GetSlot(LONG i) const { return m_Slots[i]; }
  bool BuffersCreated() const { return m_BuffersCreated; }
  ULONG GetBufferSize() const { return m_BufferSize; }
  LONG GetSampleRateSetting() const { return m_SampleRate; }
  ULONG GetRunningMask() const { return m_RunningAdapters; }
  ULONG GetInterval() const { return m_Interval; }
  ULONGLONG GetTimecodePosition() const { return m_TimecodePosition; }
  ULONGLONG GetSwitchCount() const { return m_Switches; }
  AsioSharedBlock* GetSharedBlock() const { return m_Shared; }

 private:
  CHalWaveDeviceCommon* Device(const AsioDeviceSlot& slot) const;
  CHalSampleClock* FirstClock() const;
  template <typename Body>
  NTSTATUS OnCardMixer(USHORT card, Body body);
  // body(slot index, slot, entry) for every claimed slot of a card still there, under that card's
  // HAL lock, in slot order.
  template <typename Body>
  void ForClaimedSlots(Body body);
  // The card mixers' line-change signal for the slots marked (after the locks are let go).
  void SignalLines(const bool marked[ASIO_MAX_SLOTS]);
  bool FirstCardPresent() const { return m_AdapterCount > 0 && !m_Entries[0].Gone; }
  // Memory the caller sees: contiguous, below 4 GB, mapped into the opener under exception
  // protection. False (nothing kept) on any failure.
  bool AllocateUserMemory(ULONG bytes, PVOID* memory, PMDL* mdl, PVOID* view, ULONGLONG* physical);
  void FreeUserMemory(PVOID* memory, ULONG bytes, PMDL* mdl, PVOID* view);
  void FreeSlotMemory(AsioDeviceSlot& slot);
  void FreeAdapterMemory(AsioAdapterEntry& entry);
  void FreeSharedBlock();
  // Claims the slot's device for the session: 0 when claimed now, else the device was in use.
  bool ClaimSlot(LONG slot);
  void ReleaseSlot(LONG slot);
  void ProgramDevices(LONG entry, ULONG interval);
  ULONG ComputeInterval();
  void QueueStartEntries(AsioDeviceSlot& slot, bool record);
  void StopDevices(bool* logged);
  void CloseEvents();
  void ReleaseEntry(LONG entry);
  void CloseSession();

  bool m_Opened = false;
  LONG m_AdapterCount = 0;
  bool m_DmaEngineMode = false;
  bool m_SecondLayoutMode = false;
  UCHAR m_OutputMode = 1;
  AsioAdapterEntry m_Entries[ASIO_MAX_ADAPTERS] = {};
  AsioDeviceSlot m_Slots[ASIO_MAX_SLOTS] = {};
  LONG m_SlotCount = 0;
  CHalSampleClock* m_Clock = nullptr;

  bool m_Started = false;
  bool m_BuffersCreated = false;
  bool m_PlayPrimed = false;
  LONG m_CallbackCount = 0;
  LONG m_PlayDeviceCount = 0;

  KSPIN_LOCK m_Lock = 0;
  UCHAR m_CurrentHalf = 0;
  ULONG m_BufferSize = 0;
  LONG m_SampleRate = 0;
  PKEVENT m_Events[2] = {};
  HANDLE m_EventHandles[2] = {};
  ULONG m_FinishedAdapters = 0;
  ULONG m_RunningAdapters = 0;
  ULONGLONG m_TimecodePosition = 0;

  PVOID m_SharedMemory = nullptr;
  PMDL m_SharedMdl = nullptr;
  AsioSharedBlock* m_Shared = nullptr;
  PVOID m_SharedView = nullptr;
  AsioSwitchInfo* m_UserHalves[2] = {};
  LONG m_VlinkTypes[2] = {};

  // State of this implementation beyond the members above.
  PEPROCESS m_Opener = nullptr;  // user views are made and removed in this process
  ULONG m_Interval = 0;
  ULONGLONG m_Switches = 0;
};
