/*
 * Hands the process's own module handle to Run and exits with its result.
 */
#include <platform/win32/modules.h>

#include "DrvRemover.h"

int main() { return drvremover::Run(GetModuleHandleA(nullptr)); }
