// The adapter opened as the verbs open it (the bus itself: eeprom/Bus.h).
#include "Cli.h"

namespace tarvek::cli {

void OpenAdapter() {
    if (!UsbInit(0))
        throw Failure("no adapter was opened: " + Cause() +
                      "\n(choose one with -a ADAPTER or TARVEK_ADAPTER: sim, i2c-N, ch341, ftdi; "
                      "tarvek --help)");
}

} // namespace tarvek::cli
