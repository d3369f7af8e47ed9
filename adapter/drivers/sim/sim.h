// The simulated adapter's bus model: a 24C64 EEPROM at 0x51, an LM75-style sensor at 0x48,
// plain register devices wherever a test adds one; every other address goes unanswered.
// Each open of the simulated adapter makes a bus of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Chips.h"
#include "driver.h"

namespace tarvek {
extern const Driver sim_driver;
}

namespace tarvek::sim {

// A transaction as it went over the wire, kept only while a test asks for it.
struct Seen {
    uint8_t slave;
    bool read;
    std::vector<uint8_t> data;
    bool acked;
};
using SeenTransaction = std::vector<Seen>;

struct Bus {
    static constexpr uint8_t kEepromSlave = 0x51;
    static constexpr uint8_t kSensorSlave = 0x48;

    Eeprom24C64 eeprom;
    TemperatureSensor sensor;
    std::map<uint8_t, std::unique_ptr<RegisterDevice>> extra;
    // EEPROMs a test adds, each on its first slave address and the blocks after it.
    std::map<uint8_t, std::unique_ptr<Eeprom24>> eeproms;
    std::array<bool, 128> silenced{};
    int speedCode = 0;
    uint64_t wireTimeNs = 0;
    bool failNext = false;
    bool unplugged = false;
    int unplugAfter = -1; // operations that still reach the bus before it is unplugged
    // Run as each operation begins, on the calling thread: an adapter that takes its time.
    std::function<void()> during;
    // Nothing is kept unless a test sets a limit; then at most the newest `keep`.
    size_t keep = 0;
    std::deque<SeenTransaction> transactions;
    bool ownedByHandle = true; // false for a bus a test holds across opens

    Device *at(uint8_t slave);
    // A driver operation reaches the bus only when the adapter is there and no fault was
    // asked for.
    Result reachable();
    // Carries the messages out as one transaction; stops at the first unanswered address.
    // `answered` receives how many messages were acknowledged.
    Result transfer(Message *messages, size_t count, size_t *answered = nullptr);
};

// Where the next open takes its bus from: nullptr for a fresh one each time (the program),
// or a bus a test prepared and keeps.
extern Bus *(*heldBus)();

} // namespace tarvek::sim
