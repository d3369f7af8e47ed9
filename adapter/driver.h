// The one table every backend fills, the simulated adapter as much as real hardware: the
// eight calls are written once, on top of these operations, and cannot tell drivers apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvek {

// One I2C message; the messages of one transfer are joined by repeated starts.
struct Message {
    uint8_t slave;
    bool read;
    uint8_t *data;
    size_t length;
};

struct Driver {
    const char *name;
    // setting is TARVEK_ADAPTER as found; returns the driver's handle, or nullptr after
    // saying on stderr why the adapter cannot be used.
    void *(*open)(const char *setting);
    void (*close)(void *handle);
    bool (*set_speed)(void *handle, int code);
    // true only when every message was acknowledged and carried whole.
    bool (*transfer)(void *handle, Message *messages, size_t count);
    // true when the slave acknowledges its address, with as little traffic as the adapter
    // allows (used while an EEPROM programs a cell).
    bool (*probe)(void *handle, uint8_t slave);
    // the longest single message the driver carries, in bytes
    size_t (*max_message)(void *handle);
};

extern const Driver sim_driver;
extern const Driver i2cdev_driver;

} // namespace tarvek
