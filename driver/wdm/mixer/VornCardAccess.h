// Whole-card access from a program: the card's register window mapped into the program, and
// host play of one buffer. Either takes every wave device of the card and switches its
// interrupts off while it lasts; the handle that made it gives it back at the latest at its
// cleanup.
#pragma once

#include <platform/ntkernel.h>

// Register mapping and host play, each in a 32-bit and a 64-bit caller's form: an input of exactly
// the short form's length selects it; any other input and the output must hold the long form.
struct RegisterMapRequest32 {
  ULONG adapter;
  ULONG address;  // map: the program's address of the register window
};
struct RegisterMapRequest64 {
  ULONG adapter;
  ULONG reserved;
  ULONGLONG address;
};
struct HostPlayRequest32 {
  ULONG adapter;
  UCHAR loop;
  UCHAR reserved[3];
  ULONG data;  // the audio data in the program's memory
  ULONG byteCount;
  ULONGLONG handles[2];
};
struct HostPlayRequest64 {
  ULONG adapter;
  UCHAR loop;
  UCHAR reserved[3];
  ULONGLONG data;
  ULONG byteCount;
  ULONG reserved2;
  ULONGLONG handles[2];
};
static_assert(sizeof(RegisterMapRequest32) == 8 && sizeof(RegisterMapRequest64) == 16, "RegisterMapRequest");
static_assert(sizeof(HostPlayRequest32) == 32 && sizeof(HostPlayRequest64) == 40, "HostPlayRequest");

// IOCTL_MIXER_MAP_REGISTERS and IOCTL_MIXER_UNMAP_REGISTERS (a 32-bit and a 64-bit caller's form).
NTSTATUS VornMapRegisters(PFILE_OBJECT fileObject, PUCHAR buffer, ULONG inLength, ULONG outLength,
                          ULONG_PTR* information);
NTSTATUS VornUnmapRegisters(PUCHAR buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information);

// IOCTL_MIXER_HOST_PLAY_START and IOCTL_MIXER_HOST_PLAY_STOP (a 32-bit and a 64-bit caller's form):
// the card plays one buffer of the caller's audio from host memory on its first play device,
// again and again, until stopped.
NTSTATUS VornHostPlayStart(PFILE_OBJECT fileObject, PUCHAR buffer, ULONG inLength, ULONG outLength,
                           ULONG_PTR* information);
NTSTATUS VornHostPlayStop(PUCHAR buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information);

// A handle's cleanup: what it mapped is unmapped (in the process that mapped it), what it
// plays is stopped, and the card given back as it was.
void VornCardAccessCleanup(PFILE_OBJECT fileObject);
