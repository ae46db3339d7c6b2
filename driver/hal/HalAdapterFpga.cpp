// CHalAdapter: FPGA user code (the serial-number word of the PCI cards) through the JTAG player.
#include "HalAdapter.h"

// Without the JTAG byte-code player the user code cannot be read: it answers 1 (no code).
UCHAR CHalAdapter::ReadFpgaUserCode(ULONG*) { return 1; }
