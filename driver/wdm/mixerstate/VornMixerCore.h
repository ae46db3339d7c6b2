// What a card's mixer device (CVornMixer) keeps beyond its device and handles: the description of
// the card's lines and controls, the change notification, and the saved mixer state. CVornMixer
// embeds one CVornMixerCore and hands it the description-index requests, the wait-for-change
// requests, the card mixer's callbacks and its power transitions.
//
// The core owns the mixer mutex: the description-index requests that change state, the waits, the
// change signalling at or below APC_LEVEL and the state saves run under it (it is recursive per
// thread, so CVornMixer may hold it around them too). Calls into the HAL go through the gate.
//
// Scene save and restore requested through the card mixer (CONTROL_MIXER_SAVE_SCENE and
// CONTROL_MIXER_RESTORE_SCENE) arrive in the card mixer's callbacks, inside the set request and
// with the HAL lock held; the core notes them there and carries them out in RunSceneRequests,
// which whoever sent the set calls once the HAL lock is released (SetControlDetails does).
#pragma once

#include <platform/ntkernel.h>

#include "VornCardGate.h"
#include "VornMixerChanges.h"
#include "VornMixerDescription.h"

// MixerState blob: header, then records back to back.
constexpr USHORT VORN_STATE_MARK1 = 536;
constexpr USHORT VORN_STATE_MARK2 = 24;
constexpr ULONG VORN_STATE_RECORD_BYTES = 262144;  // space for records in a saved state

struct MixerStateHeader {
  USHORT mark1;
  USHORT mark2;
  ULONG count;
};
static_assert(sizeof(MixerStateHeader) == 8, "MixerStateHeader size");
static_assert(offsetof(MixerStateHeader, mark2) == 2, "MixerStateHeader.mark2");
static_assert(offsetof(MixerStateHeader, count) == 4, "MixerStateHeader.count");

struct MixerStateRecord {
  ULONG type;     // Windows mixer control type of the control
  ULONG control;  // control index in the description
  USHORT byteCount;
  USHORT reserved;
  // byteCount bytes of values follow, as IOCTL_MIXER_GET_CONTROL_DETAILS returns them
};
static_assert(sizeof(MixerStateRecord) == 12, "MixerStateRecord size");
static_assert(offsetof(MixerStateRecord, control) == 4, "MixerStateRecord.control");
static_assert(offsetof(MixerStateRecord, byteCount) == 8, "MixerStateRecord.byteCount");

// The mixer mutex as a scope.
class CVornMutexScope {
 public:
  explicit CVornMutexScope(PKMUTEX mutex) : m_Mutex(mutex) {
    KeWaitForSingleObject(m_Mutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~CVornMutexScope() { KeReleaseMutex(m_Mutex, FALSE); }
  CVornMutexScope(const CVornMutexScope&) = delete;
  CVornMutexScope& operator=(const CVornMutexScope&) = delete;

 private:
  PKMUTEX m_Mutex;
};

class CVornMixerCore {
 public:
  // The mixer mutex: the owner's, when it has one, else the core's own.
  explicit CVornMixerCore(PKMUTEX mixerMutex = nullptr);
  ~CVornMixerCore();
  CVornMixerCore(const CVornMixerCore&) = delete;
  CVornMixerCore& operator=(const CVornMixerCore&) = delete;

  // Set-up, before the device takes requests: the gate to the card, the adapter's device object
  // (whose device key holds the saved state), and whether the card is a first-generation
  // Thunderbolt bridge (its converter's controls are part of scene 0).
  void Init(const VornCardGate& gate, PDEVICE_OBJECT adapterDevice, bool firstGenerationThunderbolt);
  void BuildDescription(const VornDescriptionCard& card);
  const CVornMixerDescription& GetDescription() const { return m_Description; }
  CVornMixerChanges& GetChanges() { return m_Changes; }

  // ---- Requests: the buffered request's system buffer and lengths; Information comes back ----
  NTSTATUS GetDescriptionRequest(PVOID buffer, ULONG outLength, ULONG startedCards, ULONG_PTR* information);
  NTSTATUS SetControlDetailsRequest(const void* buffer, ULONG inLength);
  // Copies `length` bytes of the requesting caller's memory at `address` to `out`.
  static NTSTATUS ReadCallerMemory(PVOID address, ULONG length, PVOID out);
  NTSTATUS GetControlDetailsRequest(PVOID buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information);
  NTSTATUS LineStatusRequest(PVOID buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information);
  // STATUS_PENDING when queued; any other status is the request's, with its Information set, and
  // the caller completes it.
  NTSTATUS WaitForChange(PIRP irp);

  // ---- By description index (the requests and the state use them) ----
  NTSTATUS GetControlDetails(ULONG control, ULONG byteCount, PVOID out);
  // Sets the control and signals its change (also when the card mixer refused the value, so that
  // clients read the real one); the card mixer's refusal is the result.
  NTSTATUS SetControlDetails(ULONG control, ULONG byteCount, const void* values);
  NTSTATUS LineStatus(ULONG line, ULONG outLength, PULONG flags);

  // ---- Change path ----
  // The card mixer's change callback: signals the first control with that id on the line with
  // that card-mixer address.
  USHORT ControlChanged(USHORT destination, USHORT source, USHORT control);
  // A wave device started or stopped: record devices first, then play devices.
  void LineChanged(ULONG waveDeviceIndex);
  void CancelChangeRequests(PFILE_OBJECT fileObject);

  // ---- State ----
  // 0 when saved (restored), 1 when not.
  ULONG SaveState(ULONG scene);
  ULONG RestoreState(ULONG scene);
  // STATUS_NOT_FOUND when a scene asked for could not be restored.
  NTSTATUS RunSceneRequests();

  // The card mixer's callbacks (context: the core).
  static USHORT HalControlChanged(PVOID context, USHORT destination, USHORT source, USHORT control);
  static void HalRestoreState(PVOID context, ULONG scene);
  static void HalSaveState(PVOID context, ULONG scene);

 private:
  void Signal(VornChangeNode* node);
  NTSTATUS ReadStateBlob(ULONG scene, PUCHAR* data, ULONG* length);
  NTSTATUS WriteStateBlob(ULONG scene, const void* data, ULONG length);
  bool IsMixerLocked();

  KMUTEX m_Mutex;
  PKMUTEX m_MutexRef;
  VornCardGate m_Gate;
  PDEVICE_OBJECT m_AdapterDevice = nullptr;
  bool m_FirstGenerationThunderbolt = false;
  volatile LONG m_SceneSave = 0;     // scene asked for by the card mixer, 0: none
  volatile LONG m_SceneRestore = 0;
  CVornMixerChanges m_Changes;
  CVornMixerDescription m_Description;
};
