// The library's whole exported surface: its calls, nothing recorded, nothing added.
// Built with hidden visibility; the calls alone are declared visible.
#pragma GCC visibility push(default)
#include "tarvek.h"
#pragma GCC visibility pop

#include "library.h"

using namespace tarvek;

extern "C" {

// Each call below hands its arguments to the core function of the same name and returns its answer
// as it stands; nothing is checked or recorded at this layer.
bool UsbInit(int32_t adapter) {
    return core::Init(adapter);
}
bool UsbEEpSetAddr(int32_t adapter, int32_t busAddress) {
    return core::EEpSetAddr(adapter, busAddress);
}
bool UsbEEpReadByte(int32_t adapter, int32_t address, uint8_t *value) {
    return core::EEpReadByte(adapter, address, value);
}
bool UsbEEpWriteByte(int32_t adapter, int32_t address, int32_t value) {
    return core::EEpWriteByte(adapter, address, value);
}
bool UsbI2CSetSpeed(int32_t adapter, int32_t speedCode) {
    return core::I2CSetSpeed(adapter, speedCode);
}
bool UsbI2CReadByte(int32_t adapter, int32_t slave, uint8_t *value) {
    return core::I2CReadByte(adapter, slave, value);
}
bool UsbI2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer) {
    return core::I2CReadBytes(adapter, slave, count, buffer);
}
// The slave arrives here as uint8_t, while the other calls that name a slave take int32_t.
bool UsbI2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer) {
    return core::I2CWriteBytes(adapter, slave, count, buffer);
}
bool UsbI2CTransfer(int32_t adapter, const UsbI2CMessage *messages, int32_t count) {
    return core::I2CTransfer(adapter, messages, count);
}
bool UsbI2CGetLimits(int32_t adapter, UsbI2CLimits *limits) {
    return core::I2CGetLimits(adapter, limits);
}
// The adapter argument is unnamed and unused: core::LastError is given no adapter, so every
// adapter number gets the same text.
const char *UsbLastError(int32_t) {
    return core::LastError();
}
// Here too the adapter number is ignored, and core::LastFailure answers for all adapters alike.
int UsbLastFailure(int32_t) {
    return core::LastFailure();
}

} // extern "C"
