/* The adapter library: eight calls that drive a USB-attached I2C adapter and the EEPROM
 * built into it. Every call takes the adapter number first (only 0 exists) and returns
 * true when it was done. The adapter is chosen by the environment variable TARVEK_ADAPTER
 * when UsbInit runs. */
#ifndef TARVEK_H
#define TARVEK_H

#include <stdbool.h>
#include <stdint.h>

#if defined(TARVEK_BUILDING)
#define TARVEK_API __attribute__((visibility("default")))
#else
#define TARVEK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

TARVEK_API bool UsbInit(int32_t adapter);
TARVEK_API bool UsbEEpSetAddr(int32_t adapter, int32_t busAddress);
TARVEK_API bool UsbEEpReadByte(int32_t adapter, int32_t address, uint8_t *value);
TARVEK_API bool UsbEEpWriteByte(int32_t adapter, int32_t address, int32_t value);
/* speedCode 0 = 100 kHz, 1 = 400 kHz */
TARVEK_API bool UsbI2CSetSpeed(int32_t adapter, int32_t speedCode);
TARVEK_API bool UsbI2CReadByte(int32_t adapter, int32_t slave, uint8_t *value);
TARVEK_API bool UsbI2CReadBytes(int32_t adapter, int32_t slave, int32_t count, uint8_t *buffer);
TARVEK_API bool UsbI2CWriteBytes(int32_t adapter, uint8_t slave, int32_t count,
                                 const uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif
