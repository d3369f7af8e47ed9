/*
 * Wraps adapter 0's library calls: a byte as two-digit hex, the last failure's text and whether it
 * was a missing acknowledge, and messages with their own bytes sent as one transfer.
 */
#include "Bus.h"

#include <cstdio>

#include "tarvek.h"

namespace tarvek::eeprom {

std::string Hex2(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string Cause() {
    const char *cause = UsbLastError(0);
    return cause && *cause ? cause : "the library gave no cause";
}

bool NoAcknowledge() {
    return UsbLastFailure(0) == TARVEK_NO_ACKNOWLEDGE;
}

bool Transfer(std::vector<Message> &messages) {
    std::vector<UsbI2CMessage> list;
    list.reserve(messages.size());
    // Entries point into each Message's vector, so read bytes land there; the vectors must stay
    // untouched until the transfer returns, and empty data goes as null.
    for (Message &m : messages)
        list.push_back({m.slave, static_cast<uint8_t>(m.read), static_cast<int32_t>(m.data.size()),
                        m.data.empty() ? nullptr : m.data.data()});
    return UsbI2CTransfer(0, list.data(), static_cast<int32_t>(list.size()));
}

} // namespace tarvek::eeprom
