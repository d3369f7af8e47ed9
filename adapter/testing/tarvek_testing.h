// What tests may see and steer of the adapter library: the log of calls, the simulated bus
// and its faults, the kernel the i2c-dev driver talks to. Only the test library has these;
// the shipped one has none. Call them from the test's own thread while no call runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim.h"
#ifdef TARVEK_WITH_USB
#include "usb.h"
#endif
#include "tarvek.h"

namespace tarvek::testing {

struct Call {
    std::string function;
    std::vector<int64_t> args;  // every argument but pointers, in order
    std::vector<uint8_t> bytes; // bytes handed in (writes) or handed back (reads)
    bool result;
};

using BusMessage = sim::Seen;
using BusTransaction = sim::SeenTransaction;

// Fresh library and bus: adapter closed, EEPROM erased, devices back, faults cleared, the
// write cycle back to 5 ms, call log emptied and recording on, no transactions kept.
// Every open of the simulated adapter until the next Reset uses this one bus.
void Reset();

std::vector<Call> Calls();
void ClearCalls();

// Keeps the newest `limit` transactions from now on (0: none, the default).
void KeepTransactions(size_t limit);
std::vector<BusTransaction> Transactions();

std::vector<uint8_t> Eeprom();
void PresetEeprom(uint32_t offset, const std::vector<uint8_t> &bytes);
uint16_t EepromPointer();
// How long the EEPROM ignores its address after a write of data.
void SetWriteCycle(std::chrono::steady_clock::duration cycle);

// Puts a 24Cxx EEPROM of `shape` on the bus at `base` (and the block addresses after it),
// erased, with a write cycle of `cycle`; it stays until Reset. The returned chip is the
// test's to read and preset.
sim::Eeprom24 &AddEeprom(uint8_t base, const sim::EepromShape &shape,
                         std::chrono::steady_clock::duration cycle = sim::Eeprom24::kWriteCycle);

// A slave that stops (or starts) answering. An address with no built-in device gets a plain
// register device (256 bytes behind a one-byte pointer).
void SetAnswering(uint8_t slave, bool answering);
// The next driver operation (open, clock or transfer) fails without reaching the bus.
void FailNextOperation();
// Pulls the adapter: every later operation fails until Reset.
void Unplug();
// The same, once `operations` more driver operations have reached the bus.
void UnplugAfter(int operations);
// Runs `work` as each driver operation begins (an adapter that takes its time); {} for none.
void During(std::function<void()> work);

// Runs messages on the simulated bus as one transfer: reads are filled in, acked set.
bool SimulateTransfer(std::vector<BusMessage> &messages);

int SpeedCode();
// Summed time the transfers took on the wire at their clock.
uint64_t WireTimeNs();

using tarvek::Kernel;
// nullptr puts the real kernel back.
void UseKernel(const Kernel *kernel);

#ifdef TARVEK_WITH_USB
// The USB the libusb drivers reach; nullptr (and Reset) puts back a USB with no device on
// it, so no test depends on the machine's.
void UseUsb(const usb::Backend *usb);
// The soname the real USB loads libusb by; nullptr (and Reset) puts libusb's own back.
void UseLibUsbName(const char *soname);
#endif

} // namespace tarvek::testing
