/*
 * Installs the mixer and WinINet libraries, then returns the wizard's exit code.
 */
#include <platform/mixerapi/libraries.h>
#include <platform/win32/wininet.h>

#include "Registration.h"

int main() {
  vorn::mixerapi::InstallLibraries();
  vorn::win32::InstallWinInet();
  return registration::Run(GetModuleHandleA(nullptr));
}
