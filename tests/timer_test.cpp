/*
 * Tests the timer scheduler on a capture machine, where cycles and interrupts are simulated and
 * the DOS clock ticks once every 65,536 cycles. Each test allocates slots, gives them a routine, a
 * period (set directly or from a tempo) and an enabled state, then idles the machine to a chosen
 * cycle. It checks the cycles at which each slot's routine ran and whether the system clock kept
 * its pace. Installing and uninstalling the scheduler must bracket every run, because uninstalling
 * gives back the timer vector and the standard timer rate.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/capture/session.h"
#include "platform/core/host.h"
#include "platform/machine.h"
#include "timer/timer.h"

namespace {

// One list of call cycles per slot, filled by record<S> and indexed by S, so each slot's calls
// stay apart; the fixture clears them before each test.
std::vector<uint64_t> calls[TimerSlotCount];
template <int S>
void record() {
    calls[S].push_back(machine::nowCycles());
}

// Idles until the cycle counter reaches the target, so every interrupt due before it is served.
void runUntil(uint64_t cycle) {
    while (machine::nowCycles() < cycle) machine::idle();
}

// A capture machine with the scheduler installed; given back at the end.
struct Scheduler : ::testing::Test {
    capture::CaptureSession session;
    void SetUp() override {
        for (auto& c : calls) c.clear();
        timerInstall();
    }
    void TearDown() override { timerUninstall(); }
    static uint32_t clock() { return machine::dosClockTicks(); }
};

TEST(TimerSetBpm, PeriodIsTwoAndAHalfSecondsPerBeat) {
    capture::CaptureSession session;
    timerInstall();
    const int16_t s = timerAllocSlot();
    struct Case { uint8_t bpm; int32_t cycles; };
    // Each case pairs a tempo with the period it must give in cycles; a higher tempo gives a
    // shorter period, so 255 gives less than half of 125's value.
    constexpr Case cases[] = {{125, 23'863}, {255, 11'697}, {46, 64'846}, {45, 66'287}, {32, 93'217}};
    for (auto c : cases) {
        timerSetBpm(s, c.bpm);
        EXPECT_EQ(timerSlots[s].period, c.cycles) << int{c.bpm};
        EXPECT_EQ(timerSlots[s].remaining, c.cycles) << int{c.bpm};  // disabled: countdown restarts
    }
    timerUninstall();
}

TEST_F(Scheduler, FifthSlotIsRefused) {
    // Slots are handed out in order from 0 until every slot is taken; the next request gets -1.
    for (int16_t expected = 0; expected < TimerSlotCount; ++expected) EXPECT_EQ(timerAllocSlot(), expected);
    EXPECT_EQ(timerAllocSlot(), -1);
    // A fresh slot holds the idle routine and a period of 65,536 cycles.
    EXPECT_EQ(timerSlots[0].routine, &timerIdle);
    EXPECT_EQ(timerSlots[0].period, 65'536);
}

TEST_F(Scheduler, SystemClockKeepsItsPaceWithAndWithoutSlots) {
    runUntil(10 * 65'536);
    EXPECT_EQ(clock(), 10u);
    const int16_t s = timerAllocSlot();
    timerSetRoutine(s, record<0>);
    timerSetBpm(s, 125);
    timerEnable(s);
    runUntil(100 * 65'536);
    EXPECT_EQ(clock(), 100u);
    // Every interrupt that did not reach the system handler was acknowledged by us.
    EXPECT_EQ(machine::devices().endOfInterrupts.load(), machine::devices().timerInterrupts.load());
}

// Enabling does not reprogram the timer: the first interrupt after it charges the slot the
// whole interval in progress, and the slot reloads until its countdown is positive again.
TEST_F(Scheduler, SlotIsCalledOncePerPeriodAfterItsFirstReload) {
    const int16_t s = timerAllocSlot();
    timerSetRoutine(s, record<0>);
    timerSetBpm(s, 125);
    timerEnable(s);
    // Enough cycles for the first call at 65,536, the second 6,053 later and ten more full
    // periods: 12 calls in all.
    runUntil(65'536 + 6'053 + 10 * 23'863);
    ASSERT_EQ(calls[0].size(), 12u);
    EXPECT_EQ(calls[0][0], 65'536u);          // 23,863 - 65,536 + 2 * 23,863 = 6,053 left
    EXPECT_EQ(calls[0][1], 65'536u + 6'053);
    for (size_t i = 2; i < calls[0].size(); ++i) EXPECT_EQ(calls[0][i] - calls[0][i - 1], 23'863u) << i;
    EXPECT_EQ(clock(), calls[0].back() / 65'536);  // the clock lost no tick to the long interval
}

TEST_F(Scheduler, PeriodLongerThanTheClockIsServedAcrossInterrupts) {
    const int16_t s = timerAllocSlot();
    timerSetRoutine(s, record<0>);
    timerEnable(s);
    timerSetPeriod(s, 93'217);  // running: the countdown left by allocation stays
    timerDisable(s);
    timerSetPeriod(s, 93'217);  // disabled: the countdown restarts
    timerEnable(s);
    runUntil(5 * 93'217 + 1);
    ASSERT_EQ(calls[0].size(), 5u);
    for (size_t i = 0; i < calls[0].size(); ++i) EXPECT_EQ(calls[0][i], (i + 1) * 93'217u) << i;
    // The last call is at 466,085 cycles, which is 7 whole clock ticks.
    EXPECT_EQ(clock(), 5 * 93'217u / 65'536u);
}

TEST_F(Scheduler, NewPeriodOfARunningSlotStartsAtItsNextReload) {
    const int16_t s = timerAllocSlot();
    timerSetRoutine(s, record<0>);
    timerSetPeriod(s, 10'000);
    timerEnable(s);
    // The 10,000 slot is charged the first 65,536-cycle interval and reloads to 4,464, so it runs
    // at 70,000 and 80,000; the change at 85,000 takes effect only after the run at 90,000.
    runUntil(85'000);
    timerSetPeriod(s, 3'000);
    runUntil(96'000);
    // The countdown in progress at 85,000 keeps its 10,000.
    EXPECT_EQ(calls[0], (std::vector<uint64_t>{65'536, 70'000, 80'000, 90'000, 93'000, 96'000}));
}

TEST_F(Scheduler, DisabledSlotNeitherRunsNorCountsDown) {
    const int16_t a = timerAllocSlot();
    const int16_t b = timerAllocSlot();
    timerSetRoutine(a, record<0>);
    timerSetRoutine(b, record<1>);
    timerSetPeriod(a, 5'000);
    timerSetPeriod(b, 7'000);
    timerEnable(a);
    timerEnable(b);
    // Slot b runs at 65,536, 70,000 and 77,000; disabling it just after freezes its countdown.
    runUntil(77'001);
    timerDisable(b);
    const int32_t left = timerSlots[b].remaining;
    runUntil(120'000);
    EXPECT_EQ(calls[1], (std::vector<uint64_t>{65'536, 70'000, 77'000}));
    EXPECT_EQ(timerSlots[b].remaining, left);
    EXPECT_EQ(calls[0].size(), 12u);  // 65,536, then 70,000 ... 120,000
    EXPECT_EQ(calls[0].back(), 120'000u);
}

TEST(TimerUninstall, GivesBackTheVectorAndTheStandardRate) {
    capture::CaptureSession session;
    const machine::InterruptHandler system = machine::getVector(machine::VectorTimer);
    timerInstall();
    // A second install or uninstall leaves the state as the first one did.
    timerInstall();  // harmless
    EXPECT_EQ(machine::getVector(machine::VectorTimer), &timerInterrupt);
    EXPECT_FALSE(machine::devices().pitPeriodic);
    timerUninstall();
    timerUninstall();
    EXPECT_EQ(machine::getVector(machine::VectorTimer), system);
    const auto& d = machine::devices();
    EXPECT_TRUE(d.pitPeriodic);
    EXPECT_EQ(d.pitCount, 65'536u);
    const uint32_t before = machine::dosClockTicks();
    runUntil(machine::nowCycles() + 10 * 65'536);
    EXPECT_EQ(machine::dosClockTicks() - before, 10u);
}

}  // namespace
