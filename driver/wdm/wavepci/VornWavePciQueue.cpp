#include "VornWavePciQueue.h"

void VornWavePciQueue::MoveEntries(ULONG from, ULONG to, ULONG destination) {
  for (ULONG i = 0; i < VORN_WAVEPCI_QUEUE_ENTRIES; ++i) Scratch[i] = Entries[i];
  from %= VORN_WAVEPCI_QUEUE_ENTRIES;
  to %= VORN_WAVEPCI_QUEUE_ENTRIES;
  destination %= VORN_WAVEPCI_QUEUE_ENTRIES;
  ULONG n = Wrap(static_cast<LONG>(to) - static_cast<LONG>(from)) + 1;
  for (ULONG i = 0; i < n; ++i) Entries[(destination + i) % VORN_WAVEPCI_QUEUE_ENTRIES] =
      Scratch[(from + i) % VORN_WAVEPCI_QUEUE_ENTRIES];
}

void VornWavePciQueue::RenumberOnStop(LONG current) {
  ULONG c = (current < 0) ? Head : static_cast<ULONG>(current) % VORN_WAVEPCI_QUEUE_ENTRIES;
  ULONG d = c;
  // The hardware reports the slot before the head when it has finished every queued entry.
  if (c == Wrap(static_cast<LONG>(Head) - 1) && Count != VORN_WAVEPCI_QUEUE_MAX) d = Head;
  ULONG newHead = Wrap(static_cast<LONG>(Head) - static_cast<LONG>(d));
  if (Count != 0 && newHead != Head) MoveEntries(Head, Wrap(static_cast<LONG>(Tail) - 1), newHead);
  Head = newHead;
  Tail = (Head + Count) % VORN_WAVEPCI_QUEUE_ENTRIES;
}

void VornWavePciQueue::RenumberFromZero() {
  if (Head != 0 && Count != 0) MoveEntries(Head, Wrap(static_cast<LONG>(Tail) - 1), 0);
  Head = 0;
  Tail = Count % VORN_WAVEPCI_QUEUE_ENTRIES;
}

LONG VornWavePciQueue::FindTag(ULONG tag) const {
  for (ULONG i = 0; i < Count; ++i) {
    ULONG index = (Head + i) % VORN_WAVEPCI_QUEUE_ENTRIES;
    if (Entries[index].Tag == tag) return static_cast<LONG>(index);
  }
  return -1;
}

bool VornWavePciQueue::RemoveRange(ULONG firstTag, ULONG lastTag, ULONG* removed) {
  LONG first = FindTag(firstTag);
  LONG last = FindTag(lastTag);
  if (first < 0 || last < 0) return false;
  ULONG F = static_cast<ULONG>(first);
  ULONG L = static_cast<ULONG>(last);
  // Positions counted from the head, so that a range given back to front is refused rather than
  // wrapped around the whole queue.
  ULONG fromHeadF = Wrap(static_cast<LONG>(F) - static_cast<LONG>(Head));
  ULONG fromHeadL = Wrap(static_cast<LONG>(L) - static_cast<LONG>(Head));
  if (fromHeadL < fromHeadF) return false;
  ULONG f = fromHeadL - fromHeadF + 1;
  ULONG lastQueued = Wrap(static_cast<LONG>(Tail) - 1);
  if (F < Tail) {
    // The range lies below the tail: what follows it moves down to close the gap.
    if (L != lastQueued) MoveEntries(L + 1, lastQueued, F);
    Tail = Wrap(static_cast<LONG>(Tail) - static_cast<LONG>(f));
  } else if (L < Tail) {
    // The range wraps past index 15: what precedes it moves up to end at 15, what follows it
    // moves down to begin at 0.
    if (F != Head) MoveEntries(Head, F - 1, Wrap(static_cast<LONG>(Head) - static_cast<LONG>(F)));
    Head = Wrap(static_cast<LONG>(Head) - static_cast<LONG>(F));
    if (L != lastQueued) MoveEntries(L + 1, lastQueued, 0);
    Tail = Wrap(static_cast<LONG>(Tail) - static_cast<LONG>(L) - 1);
  } else {
    // The range lies in the upper part of a wrapped queue: what precedes it moves up to end at L.
    if (F != Head) MoveEntries(Head, F - 1, L - (F - Head) + 1);
    Head = (Head + f) % VORN_WAVEPCI_QUEUE_ENTRIES;
  }
  Count -= f;
  if (Count == 0) Head = Tail = 0;
  *removed = f;
  return true;
}
