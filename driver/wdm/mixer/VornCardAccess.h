// Whole-card access from a program: the card's register window mapped into the program, and
// host play of one buffer. Either takes every wave device of the card and switches its
// interrupts off while it lasts; the handle that made it gives it back at the latest at its
// cleanup.
#pragma once

#include <platform/ntkernel.h>
#include <vorn_ioctl.h>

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
