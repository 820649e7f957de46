/*
 * Exercises the graphics toolkit on a capture machine: pixel addressing, buffer fill and copy,
 * palette entries, tick and retrace waits, setting up and releasing the work buffers, and small
 * text and bit helpers. The fixture sets graphics mode and calls initToolkit(5) before each test
 * and doneToolkit(5) after it, so fixture tests can use the work buffers between those calls.
 */
#include <gtest/gtest.h>

#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/core/display_timing.h"
#include "platform/machine.h"

namespace {

// A capture machine with the toolkit up; everything given back at the end.
struct ToolkitFixture : ::testing::Test {
    // As a member, the session is built before SetUp runs and destroyed after TearDown, so it
    // spans the whole toolkit lifetime.
    capture::CaptureSession session;
    void SetUp() override {
        setVideoMode(machine::ModeGraphics);
        initToolkit(5);
    }
    void TearDown() override { doneToolkit(5); }
};

using PutPixel = ToolkitFixture;

TEST_F(PutPixel, OffsetsWrapInTheBlock) {
    // The offset is y * 320 + x taken modulo 65,536, e.g. (0, 205) gives 65,600 - 65,536 = 64 and
    // (-1, 0) wraps to 65,535.
    struct Case { int16_t x, y; uint16_t offset; };
    constexpr Case cases[] = {
        {0, 0, 0}, {319, 199, 63'999}, {320, 0, 320},  // x = 320 is the first pixel of row 1
        {0, 205, 64},                                   // 65,600 mod 65,536: pixel (64, 0)
        {-1, 0, 65'535}, {0, 204, 65'280}};
    for (auto c : cases) {
        fillBuffer(*work[0], 7);
        putPixel(c.x, c.y, 200, *work[0]);
        EXPECT_EQ((*work[0])[c.offset], 200) << c.x << "," << c.y;
        EXPECT_EQ(getPixel(c.x, c.y, *work[0]), 200) << c.x << "," << c.y;
        // The fill value 7 differs from 200, so a count of exactly one proves no other byte was
        // written.
        EXPECT_EQ(std::count(work[0]->begin(), work[0]->end(), 200), 1) << c.x << "," << c.y;
    }
}

// copyBuffer moves only the 64,000 picture bytes; the last 1,536 bytes of the 65,536-byte block
// keep their old value.
TEST_F(ToolkitFixture, CopyKeepsTheBytesPastThePictureAndFillWritesAll) {
    fillBuffer(*work[1], 9);
    fillBuffer(*work[2], 3);
    copyBuffer(*work[2], *work[1]);
    EXPECT_EQ(std::count(work[2]->begin(), work[2]->begin() + 64'000, 9), 64'000);
    EXPECT_EQ(std::count(work[2]->begin() + 64'000, work[2]->end(), 3), 1'536);

    fillBuffer(Screen, 0xAB);
    EXPECT_EQ(std::count(Screen.begin(), Screen.end(), 0xAB), 65'536);
    copyBuffer(Screen, *work[1]);  // Screen is a frame buffer like the others
    EXPECT_EQ(Screen[63'999], 9);
    EXPECT_EQ(Screen[64'000], 0xAB);
}

TEST_F(ToolkitFixture, PaletteEntriesKeepSixBits) {
    // Each component keeps only its low six bits: 69 & 63 = 5, 255 & 63 = 63.
    setPaletteEntry(17, 63, 64 + 5, 255);
    uint8_t r, g, b;
    getPaletteEntry(17, r, g, b);
    EXPECT_EQ(r, 63);
    EXPECT_EQ(g, 5);
    EXPECT_EQ(b, 63);
    getPaletteEntry(15, r, g, b);  // the mode set loaded the BIOS table: 15 is white
    EXPECT_EQ(r + g + b, 3 * 63);
}

TEST_F(ToolkitFixture, FirstTickWaitReturnsAtOnceThenEachWaitsForATick) {
    const uint64_t start = machine::nowCycles();
    waitTick();
    EXPECT_EQ(machine::nowCycles(), start);
    waitTick();
    const uint64_t first = machine::nowCycles();
    // After the immediate first return, each wait ends on the next multiple of 65,536 cycles.
    EXPECT_EQ(first, 65'536u);  // the system tick comes every 65,536 cycles from cycle 0
    waitTick();
    EXPECT_EQ(machine::nowCycles(), first + 65'536);
}

TEST_F(ToolkitFixture, TickWaitAfterAPauseReturnsOnceAtOnce) {
    waitTick();
    // Several ticks pass unwaited, yet the next wait returns at once only one time before it waits
    // for a fresh tick boundary.
    for (int i = 0; i < 40; ++i) waitRetrace();  // about three ticks go by
    const uint64_t t = machine::nowCycles();
    waitTick();
    EXPECT_EQ(machine::nowCycles(), t);
    waitTick();
    EXPECT_GT(machine::nowCycles(), t);
    EXPECT_EQ(machine::nowCycles() % 65'536, 0u);
}

TEST_F(ToolkitFixture, RetraceWaitReturnsAtTheStartOfTheNextRetrace) {
    waitRetrace();
    // retraceStartCycle(n) is the cycle at which the n-th retrace begins.
    EXPECT_EQ(machine::nowCycles(), machine::retraceStartCycle(1));
    // Called during that retrace, it waits for the following one.
    waitRetrace();
    EXPECT_EQ(machine::nowCycles(), machine::retraceStartCycle(2));
}

TEST(InitToolkit, CountsAboveEightTakeEightAndZeroTakesNone) {
    capture::CaptureSession session;
    // Even with no buffers the tick handler is installed, and doneToolkit replaces it.
    initToolkit(0);
    for (auto* b : work) EXPECT_EQ(b, nullptr);
    EXPECT_EQ(machine::getVector(machine::VectorUserTick), &tickHandler);
    doneToolkit(0);
    EXPECT_NE(machine::getVector(machine::VectorUserTick), &tickHandler);

    initToolkit(9);
    for (auto* b : work) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::count(b->begin(), b->end(), 0), 65'536);
    }
    doneToolkit(9);
    for (auto* b : work) EXPECT_EQ(b, nullptr);
}

TEST(UpperCase, OnlyLettersAToZChange) {
    EXPECT_EQ(upperCase("gus"), "GUS");
    EXPECT_EQ(upperCase("NoSnd.9-x"), "NOSND.9-X");
    EXPECT_EQ(upperCase(std::string("\xe4z", 2)), std::string("\xe4Z", 2));
    EXPECT_EQ(upperCase(std::string(100, 'q')), std::string(100, 'Q'));
}

TEST(Bits, ClearAndTestIgnoreBitNumbersAboveSeven) {
    uint8_t b = 0xFF;
    clearBit(b, 3);
    EXPECT_EQ(b, 0xF7);
    // A bit number of 8 is ignored rather than wrapping to bit 0.
    clearBit(b, 8);
    EXPECT_EQ(b, 0xF7);
    EXPECT_TRUE(testBit(0x80, 7));
    EXPECT_FALSE(testBit(0x80, 6));
    EXPECT_FALSE(testBit(0xFF, 8));
}

TEST(IntToStr, DecimalWithoutLeadingZeros) {
    struct Case { int16_t n; const char* text; };
    // 32,767 is the largest int16_t value.
    constexpr Case cases[] = {{0, "0"}, {7, "7"}, {45, "45"}, {100, "100"}, {10'000, "10000"}, {32'767, "32767"}};
    for (auto c : cases) EXPECT_EQ(intToStr(c.n), c.text) << c.n;
}

}  // namespace
