// CHalAdapter: FPGA user code (the serial-number word of the PCI cards) through the JTAG player.
#include "HalAdapter.h"

// Not built yet: the JTAG byte-code player is missing, so the user code cannot be read.
UCHAR CHalAdapter::ReadFpgaUserCode(ULONG*) { return 1; }
