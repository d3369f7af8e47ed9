// The chips behind the guests' emulated adapters, the simulated adapter's own models: a 24C64
// at 0x51 and a 256-byte register chip at 0x50; every other address goes unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Chips.h"

namespace kit {

struct GuestBus {
    tarvek::sim::Eeprom24C64 eeprom;
    tarvek::sim::RegisterDevice small;

    tarvek::sim::Device *at(uint8_t slave) {
        return slave == 0x51   ? static_cast<tarvek::sim::Device *>(&eeprom)
               : slave == 0x50 ? &small
                               : nullptr;
    }

    // One whole message, as an adapter that carries messages hands it: true when the address
    // was acknowledged. An unanswered read gets the bus's pulled-up 0xFF.
    bool message(bool read, uint8_t slave, uint8_t *data, size_t length) {
        tarvek::sim::Device *device = at(slave);
        const bool acked = device && device->Addressed();
        if (acked)
            read ? device->Read(data, length) : device->Write(data, length);
        else if (read)
            std::memset(data, 0xFF, length);
        return acked;
    }
};

} // namespace kit
