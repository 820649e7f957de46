// The ring between the machine's sound card and the audio device's thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/live/audio_queue.h"

namespace {

using live::AudioQueue;

TEST(AudioQueue, FramesComeOutInOrderAcrossTheRingsEndAndWhatIsMissingIsSilence) {
    AudioQueue queue;
    std::vector<int16_t> in(2 * 3000), out(2 * 3000);
    int16_t next = 1;
    uint64_t pulled = 0;
    // Pushes of 3,000 frames against pulls of 2,999 cross the end of the ring many times.
    for (int round = 0; round < 200; ++round) {
        for (auto& s : in) s = next++;
        ASSERT_EQ(queue.push(in.data(), 3000), 3000u);
        ASSERT_EQ(queue.pull(out.data(), 2999), 0u);
        for (size_t i = 0; i < 2 * 2999; ++i)
            ASSERT_EQ(out[i], static_cast<int16_t>(1 + 2 * pulled + i)) << "round " << round;
        pulled += 2999;
    }
    // 200 frames are left; a pull of 300 gets them and 100 frames of silence.
    EXPECT_EQ(queue.pull(out.data(), 300), 100u);
    EXPECT_EQ(out[2 * 199 + 1], static_cast<int16_t>(1 + 2 * (pulled + 199) + 1));
    for (size_t i = 2 * 200; i < 2 * 300; ++i) ASSERT_EQ(out[i], 0);
    EXPECT_EQ(queue.lost(), 0u);
}

TEST(AudioQueue, AFullRingTakesWhatFitsAndCountsTheRest) {
    AudioQueue queue;
    EXPECT_EQ(queue.pushSilence(AudioQueue::CapacityFrames - 10), AudioQueue::CapacityFrames - 10);
    const std::vector<int16_t> in(2 * 25, 7);
    EXPECT_EQ(queue.push(in.data(), 25), 10u);
    EXPECT_EQ(queue.lost(), 15u);
    EXPECT_EQ(queue.queued(), AudioQueue::CapacityFrames);
}

}  // namespace
