// A CH341A's side of its I2C stream, for the host's fake and the guest's emulator alike: one
// bulk OUT packet carried out on the wire, what it asks back appended to `in`. A packet no
// CH341A would take is said in the wire's errors. A read sub-command only clocks: with no
// start before it, its clocks go to whoever holds the bus, or to nobody.
//
// Written from the chip's public descriptions (the out-of-tree Linux I2C drivers for it and
// the packets they quote as sniffed from the maker's own software), as literal bytes: never
// from the driver's names for them, so that a wrong byte in the driver fails here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Wire.h"

namespace ch341chip {

// The device in its I2C/SPI mode, as it enumerates.
constexpr uint16_t kVendor = 0x1A86;
constexpr uint16_t kProduct = 0x5512;
constexpr unsigned char kOutEndpoint = 0x02; // bulk, 32 bytes
constexpr unsigned char kInEndpoint = 0x82;  // bulk, 32 bytes
constexpr size_t kPacket = 32;               // both bulk endpoints' wMaxPacketSize

// `speed` receives each speed sub-command's code (0 20 kHz, 1 100 kHz, 2 400 kHz, 3 750 kHz).
inline void Packet(const uint8_t *data, size_t length, kit::Wire &wire, std::vector<uint8_t> &in,
                   int &speed) {
    // Each packet stands on its own and opens with 0xAA, the I2C stream command.
    if (length == 0 || length > kPacket || data[0] != 0xAA) {
        wire.errors.push_back("a packet not of the I2C stream");
        return;
    }
    for (size_t i = 1; i < length;) {
        const uint8_t command = data[i++];
        if (command == 0x00)
            return;            // the stream's end: what follows is ignored
        if (command == 0x74) { // start, or a repeated start inside a transaction
            wire.Start();
        } else if (command == 0x75) { // stop
            wire.Stop();
        } else if ((command & 0xF0) == 0x60) { // speed in bits 1..0; bit 2 is SPI's
            speed = command & 0x03;
        } else if (command == 0x80) {
            // 0x80 and exactly one byte after it: the byte written, one status byte answered,
            // bit 7 set when it was not acknowledged. The descriptions establish no more than
            // that bit, and no other write form in use.
            if (i >= length) {
                wire.errors.push_back("a one-byte write running past the packet");
                return;
            }
            in.push_back(wire.Write(data[i++]) ? 0x00 : 0x80);
        } else if (command == 0xC0) { // one byte read, not acknowledged
            const std::vector<uint8_t> bytes = wire.Clocked(1, true);
            in.insert(in.end(), bytes.begin(), bytes.end());
        } else if (command > 0xC0 && command <= 0xE0) { // 0xC0 | n: n bytes, each acknowledged
            const std::vector<uint8_t> bytes = wire.Clocked(command & 0x3F, false);
            in.insert(in.end(), bytes.begin(), bytes.end());
        } else {
            wire.errors.push_back("unknown sub-command " + std::to_string(command));
            return;
        }
        if (in.size() > kPacket)
            wire.errors.push_back("more than one IN packet's worth asked in one packet");
    }
    wire.errors.push_back("a packet without its end");
}

} // namespace ch341chip
