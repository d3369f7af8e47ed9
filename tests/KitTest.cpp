// The test kit's USB timing model, as plainly as the chips: what a frame, an overlap and a
// slow device cost in virtual time.
#include <gtest/gtest.h>

#include "UsbTiming.h"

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
    EXPECT_EQ(timing.Out(0, kShort, true), 0u);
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
