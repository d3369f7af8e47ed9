// The CH341A's I2C stream, in the names the driver writes it by and the test equipment reads
// it by: each bulk OUT packet of at most 32 bytes is kStream, sub-commands, kEnd; what its
// write and read sub-commands fetch (an acknowledge status a written byte, the bytes read)
// comes back as one bulk IN packet of at most 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvek::ch341 {

constexpr uint16_t kVendor = 0x1A86;
constexpr uint16_t kProduct = 0x5512;
constexpr unsigned char kOut = 0x02;
constexpr unsigned char kIn = 0x82;
constexpr size_t kPacket = 32;

constexpr uint8_t kStream = 0xAA; // a packet's first byte
constexpr uint8_t kEnd = 0x00;    // the end of its sub-commands
constexpr uint8_t kStart = 0x74;  // a start, or a repeated start
constexpr uint8_t kStop = 0x75;
constexpr uint8_t kWriteOne = 0x80; // followed by one byte: its acknowledge comes back
constexpr uint8_t kRead = 0xC0;     // | n, 1 to 32: n bytes, each acknowledged; alone: one, not
constexpr uint8_t kSpeed = 0x60;    // | 1 100 kHz, | 2 400 kHz
constexpr uint8_t kNack = 0x80;     // the bit of a status byte that says "not acknowledged"

} // namespace tarvek::ch341
