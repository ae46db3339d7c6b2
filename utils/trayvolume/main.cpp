/*
 * Installs the mixer libraries before Run, whose CMixer loads them by name.
 */
#include <platform/mixerapi/libraries.h>

#include "TrayVolume.h"

int main() {
  vorn::mixerapi::InstallLibraries();
  return trayvolume::Run(GetModuleHandleA(nullptr));
}
