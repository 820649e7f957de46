// The audio device's play-out clock, read from its callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/live/playout_clock.h"

namespace {

using live::PlayoutClock;

// A device that takes 1,024 frames a callback at its own rate, its callbacks up to 3 ms late
// at random: the clock tells when a frame leaves to well under a millisecond, whether the
// device runs at the nominal rate or a percent fast (as SDL's disk driver does).
TEST(PlayoutClock, FindsTheDevicesPhaseAndRateThroughLateCallbacks) {
    for (const double deviceHz : {44'100.0, 44'100.0 * 1.01, 44'100.0 * 0.9999}) {
        PlayoutClock clock(44'100, 1'024);
        std::mt19937 random(7);
        std::uniform_int_distribution<int64_t> late(0, 3'000'000);
        const int64_t startNs = 5'000'000'000;
        uint64_t frame = 0;
        for (int k = 0; k < 400; ++k, frame += 1'024) {
            const int64_t dueNs = startNs + static_cast<int64_t>(1e9 * double(frame) / deviceHz);
            clock.callback(dueNs + late(random), frame, false);
        }
        // Frame F leaves when the callback that took it was due, plus the buffer before it.
        const int64_t probe = static_cast<int64_t>(frame) + 5'000;
        const int64_t truthNs = startNs + static_cast<int64_t>(1e9 * double(probe + 1'024) / deviceHz);
        int64_t estimateNs = 0;
        ASSERT_TRUE(clock.leaveTime(probe, &estimateNs));
        EXPECT_NEAR(double(estimateNs - truthNs), 0.0, 500'000.0) << deviceHz << " Hz";
    }
}

TEST(PlayoutClock, AShortCallbackForgetsThePhaseUntilTheNextWholeOne) {
    PlayoutClock clock(44'100, 1'024);
    int64_t at = 0;
    EXPECT_FALSE(clock.leaveTime(0, &at));
    clock.callback(1'000'000, 0, false);
    EXPECT_TRUE(clock.leaveTime(0, &at));
    clock.callback(24'000'000, 1'024, true);
    EXPECT_FALSE(clock.leaveTime(2'048, &at));
    clock.callback(48'000'000, 2'000, false);
    ASSERT_TRUE(clock.leaveTime(2'000, &at));
    EXPECT_NEAR(double(at), 48'000'000.0 + 1e9 * 1'024 / 44'100, 1'000.0);
}

// A program stopped for three seconds (SIGSTOP) and let go on: the device's sound ran out
// meanwhile and goes on from where it stopped, three seconds late. Both the live clock and
// the after-the-fact measure find the new phase at once, and the rate does not take the stop
// for a slow device.
TEST(PlayoutClock, AStoppedProgramIsANewRunNotASlowDevice) {
    constexpr uint32_t Buffer = 4'096;
    const int64_t stopNs = 3'000'000'000;
    PlayoutClock clock(44'100, Buffer);
    std::vector<live::CallbackNote> notes;
    auto dueNs = [&](uint64_t frame) {
        const int64_t ns = static_cast<int64_t>(1e9 * double(frame) / 44'100);
        return frame >= 200 * Buffer ? ns + stopNs : ns;
    };
    uint64_t frame = 0;
    for (int k = 0; k < 240; ++k, frame += Buffer) {
        clock.callback(dueNs(frame), frame, false);
        notes.push_back({dueNs(frame), frame, Buffer, 0});
    }
    const auto probe = static_cast<int64_t>(frame) - 1'000;  // taken by the last callback
    const int64_t truthNs = dueNs(frame) + static_cast<int64_t>(1e9 * double(Buffer - 1'000) / 44'100);
    int64_t estimateNs = 0;
    ASSERT_TRUE(clock.leaveTime(probe, &estimateNs));
    EXPECT_NEAR(double(estimateNs - truthNs), 0.0, 100'000.0);
    EXPECT_NEAR(double(live::leaveTimeAround(notes, notes.size() - 1, 44'100, probe, Buffer) - truthNs), 0.0,
                100'000.0);
}

}  // namespace
