// The FTDI chips' MPSSE engine as an I2C master needs it: the USB ids, the vendor requests,
// the opcodes and the pins, named once for the driver, its fake and the guest's emulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvek::mpsse {

constexpr uint16_t kVendor = 0x0403;
constexpr uint16_t kFT232H = 0x6014;
constexpr uint16_t kFT2232 = 0x6010;
constexpr uint16_t kFT4232H = 0x6011;
// bcdDevice of the chips with this MPSSE clock (an FT2232C/D, 0x0500, has another).
constexpr uint16_t kReleaseFT232H = 0x0900;
constexpr uint16_t kReleaseFT2232H = 0x0700;
constexpr uint16_t kReleaseFT4232H = 0x0800;

constexpr size_t kPacket = 512;  // a high-speed bulk packet
constexpr size_t kStatusBytes = 2; // at the start of every IN packet

// Vendor requests to the device, wIndex the channel (1 A, 2 B).
constexpr uint8_t kOutRequest = 0x40;
constexpr uint8_t kReset = 0x00;       // wValue 0 reset, 1 purge the host's OUT side, 2 its IN side
constexpr uint8_t kSetLatency = 0x09;  // wValue: 1..255 ms
constexpr uint8_t kSetBitMode = 0x0B;  // wValue: directions low byte, mode high byte
constexpr uint8_t kSetEventChar = 0x06;
constexpr uint8_t kSetErrorChar = 0x07;
constexpr uint16_t kModeReset = 0x0000;
constexpr uint16_t kModeMpsse = 0x0200;

// Opcodes.
constexpr uint8_t kSetLow = 0x80;      // value, direction of ADBUS0..7
constexpr uint8_t kGetLow = 0x81;
constexpr uint8_t kSetHigh = 0x82;     // value, direction of ACBUS0..7
constexpr uint8_t kGetHigh = 0x83;
constexpr uint8_t kLoopbackOn = 0x84;
constexpr uint8_t kLoopbackOff = 0x85;
constexpr uint8_t kDivisor = 0x86;     // low, high
constexpr uint8_t kSendImmediate = 0x87;
constexpr uint8_t kDivideBy5Off = 0x8A; // the 60 MHz base
constexpr uint8_t kDivideBy5On = 0x8B;  // 12 MHz
constexpr uint8_t kThreePhaseOn = 0x8C;
constexpr uint8_t kThreePhaseOff = 0x8D;
constexpr uint8_t kAdaptiveOn = 0x96;
constexpr uint8_t kAdaptiveOff = 0x97;
constexpr uint8_t kDriveZero = 0x9E;   // low, high: those pins only pull low (FT232H)
constexpr uint8_t kBytesOut = 0x11;    // length-1 (2 bytes), data: MSB first, out on -ve edge
constexpr uint8_t kBitsOut = 0x13;     // bits-1, one byte: MSB first, out on -ve edge
constexpr uint8_t kBytesIn = 0x20;     // length-1 (2 bytes): MSB first, in on +ve edge
constexpr uint8_t kBitsIn = 0x22;      // bits-1: MSB first, in on +ve edge
constexpr uint8_t kClockBits = 0x8E;   // bits-1: clock pulses, no data
constexpr uint8_t kBadCommand = 0xFA;  // the engine's answer to an opcode it does not know
constexpr uint8_t kSyncProbe = 0xAB;   // a deliberate bad opcode, to see the engine in step

// ADBUS pins: SCL on the clock, SDA on data out and data in wired together.
constexpr uint8_t kScl = 0x01;
constexpr uint8_t kSdaOut = 0x02;
constexpr uint8_t kSdaIn = 0x04;

// SCL = 60 MHz / (3 x (1 + divisor)) with divide-by-5 and 3-phase clocking as set.
constexpr uint16_t kDivisor100kHz = 199;
constexpr uint16_t kDivisor400kHz = 49;

} // namespace tarvek::mpsse
