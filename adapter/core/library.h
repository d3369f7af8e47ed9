// The calls as the library carries them out: one lock, one open adapter. The exported
// C functions and the tests' recording front both forward here, so neither holds a rule.
#pragma once

#include <cstdint>

#include "tarvek.h"

namespace tarvek::core {

bool Init(int32_t adapter);
bool EEpSetAddr(int32_t adapter, int32_t busAddress);
bool EEpReadByte(int32_t adapter, int32_t address, uint8_t *value);
bool EEpWriteByte(int32_t adapter, int32_t address, int32_t value);
bool I2CSetSpeed(int32_t adapter, int32_t speedCode);
bool I2CReadByte(int32_t adapter, int32_t slave, uint8_t *value);
bool I2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer);
bool I2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count, const uint8_t *buffer);
bool I2CTransfer(int32_t adapter, const UsbI2CMessage *messages, int32_t count);
bool I2CGetLimits(int32_t adapter, UsbI2CLimits *limits);

// The cause of the calling thread's last failed call, or "" after a success.
const char *LastError();
// Its TarvekFailure.
int LastFailure();

// Closes the adapter, if one is open.
void Close();

} // namespace tarvek::core
