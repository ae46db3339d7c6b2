// The ring of mappings a WavePci stream keeps: sixteen entries, at most fifteen of them queued.
// While the device runs, queue index k holds the mapping in descriptor slot k of the HAL buffer
// list, so every stop renumbers the queue to begin where the hardware was, and every start
// renumbers it to begin at 0. The stream holds its spin lock around every call here.
#pragma once

#include <platform/portcls.h>

constexpr ULONG VORN_WAVEPCI_QUEUE_ENTRIES = 16;
constexpr ULONG VORN_WAVEPCI_QUEUE_MAX = 15;

struct VornWavePciMapping {
  ULONG Tag;
  ULONGLONG PhysicalAddress;
  ULONG ByteCount;
  ULONG FrameOffset;  // bytes queued before this mapping, modulo the frame size
};

struct VornWavePciQueue {
  VornWavePciMapping Entries[VORN_WAVEPCI_QUEUE_ENTRIES] = {};
  VornWavePciMapping Scratch[VORN_WAVEPCI_QUEUE_ENTRIES] = {};
  ULONG Head = 0;
  ULONG Tail = 0;
  ULONG Count = 0;

  static ULONG Wrap(LONG index) { return static_cast<ULONG>(index) % VORN_WAVEPCI_QUEUE_ENTRIES; }

  void Clear() { Head = Tail = Count = 0; }

  // Copies the entries from .. to (inclusive, modulo 16) to begin at destination. With
  // from == to + 1 the range is all sixteen entries and the call rotates the whole ring.
  void MoveEntries(ULONG from, ULONG to, ULONG destination);

  // Renumbers a stopped queue so that the entry the hardware was on (current, or -1 for the head)
  // gets index 0; the order of the mappings is kept.
  void RenumberOnStop(LONG current);

  // Renumbers the queue to begin at index 0 (before a start).
  void RenumberFromZero();

  // Finds the tag among the queued entries; the index, or -1 when it is not queued.
  LONG FindTag(ULONG tag) const;

  // Takes the mappings firstTag .. lastTag out of the queue. Returns false (and removes nothing)
  // when either tag is not queued; otherwise the number removed goes to *removed.
  bool RemoveRange(ULONG firstTag, ULONG lastTag, ULONG* removed);
};
