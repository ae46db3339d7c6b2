// Change notification of a mixer device. Clients send IOCTL_MIXER_WAIT_FOR_CHANGE, which pends
// until a line or a control of the card's description changes and then reports which one. One
// change node per described line and control is kept in a list ordered by the sequence number of
// its last change, so that a client that fell behind receives every changed item once, oldest
// first, and never an item twice for one change.
//
// Locking: the change counter, the change list and the queue of pending requests are guarded by
// the cancel spin lock, so a change may be signalled at any level up to DISPATCH_LEVEL (the HAL
// reports changes with the card's HAL spin lock held) and a wait never misses a change signalled
// while it decides to queue.
#pragma once

#include <cstddef>

#include <platform/ntkernel.h>

#include <vorn_ioctl.h>

struct VornChangeNode {
  LIST_ENTRY links;
  LONGLONG sequence;  // the change counter at the item's last change; 0: never changed
  USHORT kind;
  USHORT index;
};

class CVornMixerChanges {
 public:
  static constexpr ULONG kMaxLines = 1500;
  static constexpr ULONG kMaxControls = 4000;

  CVornMixerChanges();
  CVornMixerChanges(const CVornMixerChanges&) = delete;
  CVornMixerChanges& operator=(const CVornMixerChanges&) = delete;

  // The node of a described line or control, created with the description (in creation order).
  VornChangeNode* AddNode(USHORT kind, ULONG index);
  VornChangeNode* LineNode(ULONG index);
  VornChangeNode* ControlNode(ULONG index);

  // IOCTL_MIXER_WAIT_FOR_CHANGE. Returns STATUS_PENDING when the request was queued (it is then
  // completed by a change or a cancellation); any other status is the request's own, with its
  // Information set, and the caller completes it.
  NTSTATUS WaitForChange(PIRP irp);
  // Records one change and answers every queued request.
  void SignalChange(VornChangeNode* node);
  // Completes the queued requests of one handle (every queued request for null) with
  // STATUS_CANCELLED.
  void CancelChangeRequests(PFILE_OBJECT fileObject);

  LONGLONG GetCounter() const;
  ULONG GetPendingCount() const;

 private:
  static void CancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);
  // Writes the oldest change newer than the request's sequence into it; cancel spin lock held.
  void FillChangeRequest(PIRP irp) const;

  VornChangeNode m_LineNodes[kMaxLines] = {};
  VornChangeNode m_ControlNodes[kMaxControls] = {};
  LONGLONG m_Counter = 0;
  LIST_ENTRY m_ChangeList;  // most recently changed first; never-changed nodes last
  LIST_ENTRY m_Pending;     // queued wait requests (Tail.Overlay.ListEntry)
};
