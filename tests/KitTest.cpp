// The test kit's USB timing model, as plainly as the chips: what a frame, an overlap and a
// slow device cost in virtual time.
#include <gtest/gtest.h>

#include "MpsseChip.h"
#include "UsbTiming.h"
#include "Wire.h"

namespace {

using kit::UsbTiming;
constexpr uint64_t kFrame = UsbTiming::kFullSpeedFrameNs;

// One packet of a few bytes at 400 kHz: well inside a frame.
constexpr uint64_t kShort = 4 * 9 + 2;

TEST(UsbTiming, ASynchronousRoundTripCostsOneFrame) {
    UsbTiming timing(kFrame);
    timing.SetBitNs(2'500);
    uint64_t now = 0;
    for (int trip = 1; trip <= 3; ++trip) {
        now = timing.Out(now, kShort, true);
        const auto in = timing.In(now);
        ASSERT_TRUE(in.has_value());
        now = *in;
        EXPECT_EQ(now, trip * kFrame) << trip;
    }
    EXPECT_EQ(timing.wireNs, 3 * kShort * 2'500);
    EXPECT_EQ(timing.overruns, 0);
}

TEST(UsbTiming, TransfersInFlightOverlap) {
    UsbTiming timing(kFrame);
    timing.SetBitNs(2'500);
    // Two packets and their two INs submitted together: both answered in the first frame.
    EXPECT_EQ(timing.Out(0, kShort, true), 0u);
    EXPECT_EQ(timing.Out(0, kShort, true), kFrame); // taken once the first is carried
    EXPECT_EQ(timing.In(0), std::optional<uint64_t>(kFrame));
    EXPECT_EQ(timing.In(0), std::optional<uint64_t>(kFrame));
    // High speed: the same in one microframe.
    UsbTiming fast(UsbTiming::kHighSpeedFrameNs);
    fast.SetBitNs(2'500);
    fast.Out(0, kShort, true);
    EXPECT_EQ(fast.In(0), std::optional<uint64_t>(UsbTiming::kHighSpeedFrameNs));
    // No packet coming: nothing to take.
    EXPECT_EQ(fast.In(0), std::nullopt);
}

TEST(UsbTiming, ADeviceSlowerThanTheFramesIsTheLimit) {
    UsbTiming timing(kFrame);
    timing.SetBitNs(10'000);          // 100 kHz
    const uint64_t bits = 30 * 9 + 2; // 2.72 ms of wire a packet
    uint64_t now = 0;
    for (int trip = 0; trip < 4; ++trip) {
        now = timing.Out(now, bits, true);
        now = *timing.In(now);
    }
    // Each trip waits for the wire, then for the next boundary: 3 ms a packet.
    EXPECT_EQ(now, 4 * 3 * kFrame);
    // In flight, the device works back to back: the last answer after 4 x 2.72 ms.
    UsbTiming piped(kFrame);
    piped.SetBitNs(10'000);
    for (int i = 0; i < 4; ++i)
        piped.Out(0, bits, true);
    uint64_t last = 0;
    for (int i = 0; i < 4; ++i)
        last = *piped.In(0);
    EXPECT_EQ(last, piped.boundary(4 * bits * 10'000));
    EXPECT_EQ(last, 11 * kFrame);
}

// The device holds one OUT packet: the next is refused (NAKed) until the wire has carried the
// one before, so a transfer of several packets ends when its last packet is taken.
TEST(UsbTiming, AnOutPacketWaitsWhileTheOneBeforeIsCarried) {
    UsbTiming timing(kFrame);
    timing.SetBitNs(10'000);          // 100 kHz
    const uint64_t bits = 30 * 9 + 2; // 2.72 ms of wire a packet
    EXPECT_EQ(timing.Out(0, bits, false), 0u);
    EXPECT_EQ(timing.Out(0, bits, false), timing.boundary(bits * 10'000)); // 3 ms
    EXPECT_EQ(timing.Out(0, bits, false), timing.boundary(2 * bits * 10'000)); // 6 ms
    // A packet handed over after the device went idle is taken at once.
    EXPECT_EQ(timing.Out(9 * kFrame, bits, false), 9 * kFrame);
}

TEST(UsbTiming, ADriverSendingAheadOfItsInsIsCounted) {
    UsbTiming timing(kFrame, 4);
    for (int i = 0; i < 4; ++i)
        timing.Out(0, kShort, true);
    EXPECT_EQ(timing.overruns, 0);
    timing.Out(0, kShort, true); // a fifth packet's answer with four untaken
    EXPECT_EQ(timing.overruns, 1);
    timing.In(0);
    timing.Out(0, kShort, false); // a packet with nothing to answer needs no room
    EXPECT_EQ(timing.overruns, 1);
}

} // namespace

// A chip sees a stop when the wire reaches it: after what the device still has to carry.
TEST(UsbTiming, ChipsSeeTheWiresTimeInsideAPacket) {
    UsbTiming timing(kFrame);
    timing.SetBitNs(2'500);
    EXPECT_EQ(timing.WireAt(1'000, 40), 1'000 + 40 * 2'500u); // an idle wire starts at once
    timing.Out(0, 1000, false);                                // busy until 2.5 ms
    EXPECT_EQ(timing.WireAt(1'000, 40), 2'500'000 + 40 * 2'500u);
}

// The kit's wire with a slave left in the middle of a transaction: it holds SDA, a start is
// then no start and what is clocked is its own, until clocks with SDA released and a stop.
struct HeldBus {
    tarvek::sim::RegisterDevice old, eeprom; // at 0x48, the one left; at 0x51
    kit::Wire wire{[this](uint8_t slave) {
        return slave == 0x48 ? &old : slave == 0x51 ? &eeprom : nullptr;
    }};
    HeldBus() {
        wire.slavesHold = true;
        old.registers[0] = 0xAA;
        old.registers[1] = 0x12; // sent next: its first bit a zero
    }
    // A read of 0x48 whose only byte the master acknowledged, then the master's stop.
    void readLeftSending() {
        wire.Start();
        wire.Write(0x48 << 1 | 1);
        EXPECT_EQ(wire.Read(1, false), std::vector<uint8_t>{0xAA});
        wire.Stop();
    }
    // A write to the EEPROM: register 5 set to 0x77; whether every byte was acknowledged.
    bool writeEeprom() {
        wire.Start();
        bool acked = wire.Write(0x51 << 1);
        acked = wire.Write(0x05) && acked;
        acked = wire.Write(0x77) && acked;
        wire.Stop();
        return acked;
    }
};

TEST(Wire, ASlaveSendingAZeroHoldsTheBusUntilClockedFree) {
    // Left alone: the stop does not form, nor the next write's start, and its bytes meet
    // 0x48's bits: the EEPROM takes nothing.
    HeldBus left;
    left.readLeftSending();
    EXPECT_EQ(left.wire.readsLeftSending, 1);
    EXPECT_EQ(left.wire.falseStops, 1);
    EXPECT_TRUE(left.wire.Held());
    EXPECT_TRUE(left.wire.Open());
    left.writeEeprom();
    EXPECT_EQ(left.wire.falseStarts, 1);
    EXPECT_EQ(left.eeprom.registers[5], 0x00);
    // Nine clocks with SDA released: 0x48 sends its byte, is not acknowledged and lets go.
    HeldBus cleared;
    cleared.readLeftSending();
    EXPECT_NE(cleared.wire.Clocked(1, true), std::vector<uint8_t>{0xFF});
    cleared.wire.Stop();
    EXPECT_FALSE(cleared.wire.Open());
    EXPECT_EQ(cleared.wire.Clocked(1, true), std::vector<uint8_t>{0xFF}); // idle: nobody
    cleared.wire.Stop();
    EXPECT_TRUE(cleared.writeEeprom());
    EXPECT_EQ(cleared.eeprom.registers[5], 0x77);
    EXPECT_EQ(cleared.old.registers[5], 0x00);
    EXPECT_TRUE(cleared.wire.errors.empty()) << cleared.wire.errors.front();
}

TEST(Wire, ASlaveSendingAOneLetsTheStopForm) {
    HeldBus bus;
    bus.old.registers[1] = 0x92;
    bus.readLeftSending();
    EXPECT_EQ(bus.wire.readsLeftSending, 1);
    EXPECT_FALSE(bus.wire.Open());
    EXPECT_TRUE(bus.writeEeprom());
    EXPECT_EQ(bus.eeprom.registers[5], 0x77);
    // Not modelled, a read so left is a driver's error.
    kit::Wire strict{[&bus](uint8_t) { return &bus.old; }};
    strict.Start();
    strict.Write(0x48 << 1 | 1);
    strict.Read(1, false);
    strict.Stop();
    ASSERT_FALSE(strict.errors.empty());
    EXPECT_EQ(strict.errors.front(), "a read ended with its last byte acknowledged");
}

TEST(Wire, AWriteInterruptedAtItsAcknowledgeTakesTheNextAddressAsData) {
    HeldBus bus;
    const auto interrupted = [&bus] {
        bus.wire.Start();
        EXPECT_TRUE(bus.wire.Write(0x48 << 1));
        EXPECT_TRUE(bus.wire.Write(0x10));
        bus.wire.InterruptAcknowledge();
        EXPECT_TRUE(bus.wire.Held());
    };
    // A stop and a start give the acknowledge its one clock: 0x48 takes the address and
    // acknowledges every byte, so the write looks done.
    interrupted();
    bus.wire.Stop();
    EXPECT_TRUE(bus.writeEeprom());
    EXPECT_EQ(bus.wire.falseStops, 1);
    EXPECT_EQ(bus.wire.falseStarts, 1);
    EXPECT_EQ(bus.old.registers[0x10], 0x51 << 1);
    EXPECT_EQ(bus.old.registers[0x12], 0x77);
    EXPECT_EQ(bus.eeprom.registers[5], 0x00);
    // Cleared a clock at a time while SDA reads low, then a stop: 0x48 takes no byte.
    bus.old.registers[0x10] = 0;
    interrupted();
    int clocks = 0;
    while (bus.wire.Held() && clocks < 9) {
        bus.wire.Clock();
        ++clocks;
    }
    EXPECT_EQ(clocks, 1);
    bus.wire.Stop();
    EXPECT_FALSE(bus.wire.Open());
    EXPECT_TRUE(bus.writeEeprom());
    EXPECT_EQ(bus.eeprom.registers[5], 0x77);
    EXPECT_EQ(bus.old.registers[0x10], 0x00);
    EXPECT_TRUE(bus.wire.errors.empty()) << bus.wire.errors.front();
}

// The FTDI chips' MPSSE engine model: a clean transaction passes, and each thing a real bus would not
// take is named. The commands as AN_108 gives them; SCL on ADBUS0 (0x01), SDA out on ADBUS1
// (0x02), as AN_113 wires them.
namespace {

struct Pins {
    bool driveZero = true;
    std::vector<uint8_t> bytes{0x8A, 0x8C, 0x86, 199, 0};
    Pins() { bytes.insert(bytes.end(), {0x9E, 0x03, 0}); }
    // SCL and SDA as open-drain levels, `times` settings in a row.
    Pins &set(bool scl, bool sda, int times = 1) {
        const uint8_t value = (scl ? 0x01 : 0) | (sda ? 0x02 : 0);
        for (int i = 0; i < times; ++i)
            bytes.insert(bytes.end(), {0x80, value, 0x03});
        return *this;
    }
    // Holds of standard mode's longest least time (4.7 us), at the engine's fastest setting.
    static constexpr int kHold = static_cast<int>(4700 / kit::MpsseChip::kSetPinsNs + 1);
    Pins &start() { return set(true, true, kHold).set(true, false, kHold).set(false, false); }
    Pins &stop() { return set(false, false).set(true, false, kHold).set(true, true, kHold); }
    Pins &write(uint8_t byte) {
        bytes.insert(bytes.end(), {0x11, 0, 0, byte});
        set(false, true);
        bytes.insert(bytes.end(), {0x22, 0});
        return *this;
    }
    Pins &read(bool ack) {
        bytes.insert(bytes.end(), {0x20, 0, 0, 0x13, 0, static_cast<uint8_t>(ack ? 0 : 0x80)});
        return set(false, true);
    }
};

struct Engine {
    tarvek::sim::RegisterDevice chip;
    kit::Wire wire{[this](uint8_t slave) { return slave == 0x20 ? &chip : nullptr; }};
    kit::MpsseChip engine{wire, true, 1024};
    Engine() {
        engine.SetMode(true);
        chip.registers.fill(0xFF); // a read's next bit a one: a stop gets through
    }
    std::vector<uint8_t> run(const Pins &pins) {
        engine.Take(pins.bytes.data(), pins.bytes.size());
        std::vector<uint8_t> answers;
        for (const auto &a : engine.answers)
            answers.push_back(a.byte);
        return answers;
    }
};
} // namespace

TEST(MpsseChip, ACleanTransactionReachesTheChip) {
    Engine e;
    EXPECT_EQ(e.run(Pins().start().write(0x40).write(0x07).write(0x5A).stop()),
              (std::vector<uint8_t>{0, 0, 0})); // three acknowledges
    EXPECT_EQ(e.chip.registers[7], 0x5A);
    EXPECT_EQ(e.run(Pins().start().write(0x40).write(0x07).start().write(0x41).read(true).read(false).stop()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x5A, 0xFF}));
    EXPECT_TRUE(e.wire.errors.empty()) << e.wire.errors.front();
    EXPECT_NEAR(e.engine.SclHz(), 100e3, 1);
}

TEST(MpsseChip, NamesWhatARealBusWouldNotTake) {
    const struct {
        const char *what;
        Pins pins;
        const char *said;
    } cases[] = {
        {"an opcode no engine knows", [] { Pins p; p.bytes.push_back(0x33); return p; }(),
         "an opcode the engine does not know: 0x33"},
        {"SDA changed in the middle of a byte",
         [] { Pins p; p.start(); p.bytes.insert(p.bytes.end(), {0x13, 2, 0xA0}); p.set(true, true).set(true, false); return p; }(),
         "SDA changed while SCL was high in the middle of a byte"},
        {"the last byte read acknowledged", Pins().start().write(0x41).read(true).stop(),
         "a read ended with its last byte acknowledged"},
        {"clocks after an unanswered address", Pins().start().write(0x46).write(0x00).stop(),
         "bytes after an unacknowledged address"},
        {"SCL and SDA at once", Pins().set(true, true).set(false, false), "SCL and SDA changed at once"},
        {"a start held too short", Pins().set(true, true).set(true, false, 7).set(false, false).write(0x40).stop(),
         "a start held 3500 ns, less than 4000 ns"},
        {"a repeated start too soon after its clock",
         Pins().start().write(0x40).set(true, true).set(true, false).set(false, false).write(0x41).read(false).stop(),
         "a repeated start's setup held 500 ns, less than 4700 ns"},
        {"a stop too soon after its clock", Pins().start().write(0x40).set(false, false).set(true, false).set(true, true, Pins::kHold),
         "a stop's setup held 500 ns, less than 4000 ns"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        e.run(c.pins);
        std::string errors;
        for (const std::string &error : e.wire.errors)
            errors += error + "\n";
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    }
    // An opcode it does not know is answered as the chip answers it.
    Engine e;
    Pins bad;
    bad.bytes.push_back(0xAB);
    EXPECT_EQ(e.run(bad), (std::vector<uint8_t>{0xFA, 0xAB}));
    EXPECT_TRUE(e.wire.errors.empty());
}

// Without drive-zero, a one driven on SDA while the slave acknowledges is a short.
TEST(MpsseChip, DrivingAgainstTheSlaveIsNamed) {
    tarvek::sim::RegisterDevice chip;
    kit::Wire wire{[&](uint8_t slave) { return slave == 0x20 ? &chip : nullptr; }};
    kit::MpsseChip engine{wire, false, 4096};
    engine.SetMode(true);
    const uint8_t push = 0x03;
    std::vector<uint8_t> bytes = {0x80, push, push};
    for (int i = 0; i < Pins::kHold; ++i) // a start, held
        bytes.insert(bytes.end(), {0x80, 0x01, push});
    bytes.insert(bytes.end(), {0x80, 0, push,
                               0x11, 0, 0, 0x41, // 0x20 to read: its last bit a one, still driven
                               0x22, 0});
    engine.Take(bytes.data(), bytes.size());
    ASSERT_FALSE(wire.errors.empty());
    EXPECT_EQ(wire.errors.front(), "SDA driven high by the chip while the slave pulls it low");
}
