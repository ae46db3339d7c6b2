// CVornMixer: the card's mixer control device \Device\PxMixer<n> (\\.\PxMixer<n> for programs).
// It serves the requests of vorn_ioctl.h: get and set of one control through the card mixer of
// the HAL, the direct MIDI ports of Thunderbolt-attached converters, the card's identity and its
// converter link, the mixer description and control details, change notification and the saved
// mixer state; register mapping and host play are checked and refused.
//
// Locks: the mixer mutex serialises the description-index requests, the saves on close and the
// change signalling; every call into the HAL holds the adapter's HAL lock (CVornHalLock, see
// VornAdapter.h), which also serialises the get and set control requests of one card; the
// driver-wide list of per-handle records has a spin lock of its own.
#pragma once

#include <platform/ntkernel.h>

#include "VornControlDevice.h"

class CVornAdapter;
class CVornMixerCore;
class CHalAdapter;
class CHalCardMixer;
class CHalConverterLink;

constexpr ULONG VORN_SIGNATURE_MIXER = 0x514D6978;  // 'QMix'
constexpr ULONG VORN_CONTROL_EXTENSION_SIZE = 32;
constexpr ULONG VORN_MIXER_TAG = 0x564F524E;  // 'VORN'

// One open handle of any mixer device: its MIDI claims, by adapter number.
struct VornMixerHandle {
  VornMixerHandle* Next;
  PFILE_OBJECT FileObject;
  volatile LONG MidiClaims[8];  // non-zero: this handle claimed that card's MIDI ports
};
static_assert(sizeof(VornMixerHandle) == 48, "per-handle record size");

class CVornMixer {
 public:
  explicit CVornMixer(CVornAdapter* adapter);
  ~CVornMixer();
  CVornMixer(const CVornMixer&) = delete;
  CVornMixer& operator=(const CVornMixer&) = delete;

  // Create, cleanup, close and device control of a mixer device (from ControlDeviceDispatch).
  static NTSTATUS Dispatch(PVOID extension, PIRP irp, PIO_STACK_LOCATION stack);

  // D0: the HAL callbacks again and the state of scene 0 restored; D2/D3: the state saved; D1
  // only stored.
  void SetPowerState(DEVICE_POWER_STATE state);
  DEVICE_POWER_STATE GetPowerState() const;
  PDEVICE_OBJECT GetDeviceObject() const { return m_DeviceObject; }

  // ---- Change notification and mixer state: the card mixer's callbacks and their helpers ----
  static USHORT ControlChanged(PVOID context, USHORT destination, USHORT source, USHORT control);
  static void RestoreState(PVOID context, ULONG scene);
  static void SaveState(PVOID context, ULONG scene);
  // Completes the pending wait-for-change requests of one handle (all with none) as cancelled.
  void CancelChangeRequests(PFILE_OBJECT fileObject);
  // A wave device (record devices first, then play devices) started or stopped.
  void LineChanged(ULONG waveDeviceIndex);
  // Scene saves and restores the card mixer asked for during a set with the HAL lock held; whoever
  // sent the set calls this once the lock is released. STATUS_NOT_FOUND when a scene asked for
  // could not be restored.
  NTSTATUS RunSceneRequests();
  // The description, change notification and saved state (tests).
  CVornMixerCore* GetCore() const { return m_Core; }
  // Close: the open count goes down (never below 0); the new count.
  LONG DecrementOpenCount();
  // Under the mixer mutex: when the card mixer has unsaved changes, the handle's waits are
  // cancelled, the state of scene 0 saved and the changed flag cleared.
  void SaveChangesOnClose(PFILE_OBJECT fileObject);
  // The record of an open handle, or null; and how many records there are (tests).
  static VornMixerHandle* FindHandleRecord(PFILE_OBJECT fileObject);
  static ULONG HandleRecordCount();

  // How often the state was saved and restored (tests).
  LONG SaveCount() const;
  LONG RestoreCount() const;

  // One device-control request as the request table's handlers see it; a handler sets
  // information for a request that succeeds.
  struct Request {
    PIRP irp;
    PFILE_OBJECT fileObject;
    PUCHAR buffer;
    ULONG inLength;
    ULONG outLength;
    ULONG_PTR information;
  };

 private:
  // A row of the request table (VornMixerRequests.cpp).
  struct RequestRow {
    ULONG code;
    ULONG minInput;
    ULONG minOutput;
    NTSTATUS (*handler)(CVornMixer* mixer, Request& request);
    bool completesItself = false;  // sets Information itself and may pend
  };
  static const RequestRow kRequests[];

  // Requests of this device; the status, with Information set in the request.
  NTSTATUS Create(PFILE_OBJECT fileObject);
  NTSTATUS DeviceControl(PIRP irp, PIO_STACK_LOCATION stack);
  NTSTATUS GetControlRequest(PUCHAR buffer, ULONG outLength, ULONG_PTR* information);
  NTSTATUS SetControlRequest(PUCHAR buffer);
  // Runs the operation on this card's converter link under the HAL lock.
  NTSTATUS OnConverterLink(Request& request, void (*operation)(CHalConverterLink* link, Request& request));
  // The description, control details, line status and wait for change (VornMixerCoreCalls.cpp).
  NTSTATUS GetDescription(PUCHAR buffer, ULONG outLength, ULONG_PTR* information);
  NTSTATUS SetControlDetails(PUCHAR buffer, ULONG inLength);
  NTSTATUS GetControlDetails(PUCHAR buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information);
  NTSTATUS GetLineStatus(PUCHAR buffer, ULONG outLength, ULONG_PTR* information);
  NTSTATUS WaitForChange(PIRP irp);

  void BuildDescription();
  void DeleteCore();
  static void RegisterHalCallbacks(CVornMixer* mixer, bool registering);
  // Rundown of the requests inside this object: Enter fails once the object is going away.
  static CVornMixer* Enter(VornControlExtension* extension);
  void Leave();

  KMUTEX m_Mutex = {};
  volatile LONG m_PowerState = PowerDeviceUnspecified;
  CVornAdapter* m_Adapter = nullptr;
  CHalAdapter* m_HalAdapter = nullptr;
  CHalCardMixer* m_CardMixer = nullptr;
  PDEVICE_OBJECT m_DeviceObject = nullptr;
  VornControlExtension* m_Extension = nullptr;
  volatile LONG m_OpenCount = 0;
  USHORT m_DeviceId = 0;
  UCHAR m_PciDigital = 0;
  UCHAR m_PcieGeneration = 0;
  ULONG m_AdapterNumber = 0;

  // Requests inside the object, and the event the destruction waits on for the last to leave.
  volatile LONG m_Active = 0;
  bool m_Closing = false;
  KEVENT m_Idle = {};

  CVornMixerCore* m_Core = nullptr;  // description, changes, state (VornMixerCoreCalls.cpp)

  volatile LONG m_Saves = 0;
  volatile LONG m_Restores = 0;
};
