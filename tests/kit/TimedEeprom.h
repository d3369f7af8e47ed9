// A 24Cxx EEPROM on a fake adapter's bus that lives in the fake's virtual time: its write
// cycle runs on the time the wire reaches it, not the wall's.
#pragma once

#include <chrono>
#include <memory>

#include "Chips.h"

namespace kit {

template <typename Fake>
tarvek::sim::Eeprom24 &TimedEeprom(Fake &fake, uint8_t base,
                                   const tarvek::sim::EepromShape &shape) {
    auto &eeprom = fake.bus.eeproms[base];
    eeprom = std::make_unique<tarvek::sim::Eeprom24>(shape);
    eeprom->clock = [](void *owner) {
        return tarvek::sim::Eeprom24::Clock::time_point(
            std::chrono::nanoseconds(static_cast<Fake *>(owner)->ChipTime()));
    };
    eeprom->clockOwner = &fake;
    return *eeprom;
}

} // namespace kit
