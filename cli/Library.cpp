// The library's calls as the verbs use them: its cause, a missing acknowledge, the adapter
// opened, messages carried.
#include "Cli.h"

namespace tarvek::cli {

std::string Cause() {
    const char *cause = UsbLastError(0);
    return cause && *cause ? cause : "the library gave no cause";
}

bool NoAcknowledge() {
    return Cause().rfind("no acknowledge from ", 0) == 0;
}

void OpenAdapter() {
    if (!UsbInit(0))
        throw Failure("no adapter was opened: " + Cause() +
                      "\n(choose one with -a ADAPTER or TARVEK_ADAPTER: sim, i2c-N, ch341, ftdi; "
                      "tarvek --help)");
}

bool Transfer(std::vector<Message> &messages) {
    std::vector<UsbI2CMessage> list;
    list.reserve(messages.size());
    for (Message &m : messages)
        list.push_back({m.slave, static_cast<uint8_t>(m.read), static_cast<int32_t>(m.data.size()),
                        m.data.empty() ? nullptr : m.data.data()});
    return UsbI2CTransfer(0, list.data(), static_cast<int32_t>(list.size()));
}

} // namespace tarvek::cli
