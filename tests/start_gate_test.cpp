// The sound of a show started at a later scene: the machine hands each sound-card update to
// the host whole, with its cycle, and the start gate keeps the part of it that is heard.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/capture/session.h"
#include "platform/core/cycle_time.h"
#include "platform/core/start_gate.h"
#include "platform/machine.h"

namespace {

using machine::StartGate;

// Stereo samples numbered 0, 1, 2, ... so that which part was kept shows.
std::vector<int16_t> numbered(size_t frames) {
    std::vector<int16_t> s(2 * frames);
    std::iota(s.begin(), s.end(), int16_t{0});
    return s;
}

TEST(StartGateHeard, NothingBeforeTheSceneThenTheUpdateFromItsFirstRefresh) {
    constexpr uint64_t start = 1'000'000;
    StartGate gate("creditsScene");
    const std::vector<int16_t> update = numbered(1'000);
    EXPECT_TRUE(gate.heard(update, start - 1).empty());
    EXPECT_FALSE(gate.passRefresh("logoZoom", start - 10));
    ASSERT_TRUE(gate.passRefresh("creditsScene", start));
    EXPECT_EQ(gate.startCycle(), start);

    // 5,000 cycles after the start: the update's last frames mixed since, its end unmoved.
    const uint64_t cycle = start + 5'000;
    const size_t dueFrames = static_cast<size_t>(machine::cyclesToFrames(uint64_t{5'000}));
    ASSERT_GT(dueFrames, 0u);
    const auto first = gate.heard(update, cycle);
    ASSERT_EQ(first.size(), 2 * dueFrames);
    EXPECT_EQ(first.data() + first.size(), update.data() + update.size());
    // Every later update is heard whole.
    EXPECT_EQ(gate.heard(update, cycle + 20'000).size(), update.size());
}

TEST(StartGateHeard, OpenFromTheStartHearsEveryUpdateWhole) {
    StartGate gate;
    const std::vector<int16_t> update = numbered(3);
    EXPECT_EQ(gate.heard(update, 10).size(), update.size());
    // An update shorter than the time since the start is not cut either.
    StartGate later("creditsScene");
    later.passRefresh("creditsScene", 0);
    EXPECT_EQ(later.heard(update, 1'000'000).size(), update.size());
}

// The driver mixes a long update in pieces, all at one cycle: a host sees them as one.
int16_t partsWritten = 0;
void twoPartUpdate() {
    const std::vector<int16_t> first = numbered(3), second = numbered(2);
    machine::audioWrite(first.data(), 3, machine::nowCycles());
    machine::audioWrite(second.data(), 2, machine::nowCycles());
    ++partsWritten;
    machine::outPort(machine::PortPicCommand, machine::PicEndOfInterrupt);
}

TEST(SoundCardUpdate, PartsWrittenInOneInterruptReachTheHostWhole) {
    std::vector<size_t> updates;
    capture::CaptureSession session({.onAudio = [&](const int16_t*, size_t frames) { updates.push_back(frames); }});
    ASSERT_TRUE(machine::audioOpen(nullptr));
    machine::setVector(machine::VectorTimer, twoPartUpdate);
    partsWritten = 0;
    while (partsWritten < 2) machine::idle();
    EXPECT_EQ(updates, (std::vector<size_t>{5, 5}));
    // Outside an interrupt a write goes on at once.
    const std::vector<int16_t> one = numbered(1);
    machine::audioWrite(one.data(), 1, machine::nowCycles());
    EXPECT_EQ(updates.back(), 1u);
    machine::audioClose();
}

}  // namespace
