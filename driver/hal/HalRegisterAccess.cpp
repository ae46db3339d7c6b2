/*
 * Passes register loads and stores straight to the platform's register-window functions.
 */
#include "HalRegisterAccess.h"

#include <platform/register_windows.h>

ULONG HalReadRegister(const volatile ULONG* address) { return vorn::regwindow::Read(address); }

void HalWriteRegister(volatile ULONG* address, ULONG value) { vorn::regwindow::Write(address, value); }
