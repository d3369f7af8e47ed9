// A CH341A's side of its I2C stream, for the host's fake and the guest's emulator alike: one
// bulk OUT packet carried out on the wire, what it asks back appended to `in`. A packet no
// CH341A would take is said in the wire's errors. A read sub-command only clocks: with no
// start before it, its clocks go to whoever holds the bus, or to nobody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Ch341Stream.h"
#include "Wire.h"

namespace kit {

// `speed` receives each speed sub-command's code (1 100 kHz, 2 400 kHz).
inline void Ch341Packet(const uint8_t *data, size_t length, Wire &wire, std::vector<uint8_t> &in,
                        int &speed) {
    namespace c = tarvek::ch341;
    if (length == 0 || length > c::kPacket || data[0] != c::kStream) {
        wire.errors.push_back("a packet not of the I2C stream");
        return;
    }
    for (size_t i = 1; i < length;) {
        const uint8_t command = data[i++];
        if (command == c::kEnd)
            return; // what follows is ignored
        if (command == c::kStart) {
            wire.Start();
        } else if (command == c::kStop) {
            wire.Stop();
        } else if ((command & 0xF0) == c::kSpeed) {
            speed = command & 0x03;
        } else if (command == c::kWriteOne) {
            if (i >= length) {
                wire.errors.push_back("a one-byte write running past the packet");
                return;
            }
            in.push_back(wire.Write(data[i++]) ? 0x00 : c::kNack);
        } else if (command == c::kRead) {
            const std::vector<uint8_t> bytes = wire.Clocked(1, true);
            in.insert(in.end(), bytes.begin(), bytes.end());
        } else if (command > c::kRead && command <= c::kRead + c::kPacket) {
            const std::vector<uint8_t> bytes = wire.Clocked(command & 0x3F, false);
            in.insert(in.end(), bytes.begin(), bytes.end());
        } else {
            wire.errors.push_back("unknown sub-command " + std::to_string(command));
            return;
        }
        if (in.size() > c::kPacket)
            wire.errors.push_back("more than one IN packet's worth asked in one packet");
    }
    wire.errors.push_back("a packet without its end");
}

} // namespace kit
