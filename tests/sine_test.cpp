#include "gfx/sine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

TEST(SineTable, TellingEntries) {
    struct Case { int index, value; };
    constexpr Case cases[] = {{0, 0},    {1, 3},     {16, 48},    {32, 89},
                              {63, 126}, {64, 126},  {127, 2},    {128, -2},
                              {191, -126}, {192, -126}, {254, -3}, {255, 0}};
    for (auto c : cases) EXPECT_EQ(SineTable[c.index], c.value) << "entry " << c.index;
}

TEST(SineTable, WholeTableIsAPeriodOf255WithAmplitude126) {
    // A plain double-precision reference: no entry lies near a half, so it must agree.
    for (int i = 0; i < 256; ++i) {
        const double v = 126.0 * std::sin(2.0 * std::numbers::pi * i / 255.0);
        EXPECT_EQ(SineTable[i], std::lrint(v)) << "entry " << i;
    }
    for (int i = 61; i <= 67; ++i) EXPECT_EQ(SineTable[i], 126) << i;
    for (int i = 188; i <= 194; ++i) EXPECT_EQ(SineTable[i], -126) << i;
}

TEST(SinLookup, ReadsTheEntryOfTheLowByte) {
    for (int a = 0; a < 256; ++a) EXPECT_EQ(sinLookup(static_cast<uint8_t>(a)), SineTable[a]) << a;
    // A wider angle counts modulo 256, the way a byte parameter takes it.
    EXPECT_EQ(sinLookup(static_cast<uint8_t>(256 + 16)), 48);
    EXPECT_EQ(sinLookup(static_cast<uint8_t>(-1)), 0);  // 255, which repeats entry 0
    EXPECT_EQ(sinLookup(static_cast<uint8_t>(512 + 191)), -126);
}

TEST(CosLookup, FollowsTheNegativeCosine) {
    struct Case { int angle, value; };
    constexpr Case cases[] = {{0, -126}, {63, 0}, {64, 3}, {127, 126}, {191, -2}, {255, -126}};
    for (auto c : cases) EXPECT_EQ(cosLookup(static_cast<uint8_t>(c.angle)), c.value) << "angle " << c.angle;
}

TEST(CosLookup, IndexIsReducedModulo255) {
    for (int a = 0; a < 256; ++a) {
        const int index = (a + 192) % 255;
        ASSERT_LT(index, 255);
        EXPECT_EQ(cosLookup(static_cast<uint8_t>(a)), SineTable[index]) << "angle " << a;
    }
    EXPECT_EQ(cosLookup(static_cast<uint8_t>(256 + 64)), 3);
}

struct Projected {
    int16_t x, y, depth;
};

Projected project(int16_t x, int16_t y, int16_t z, uint8_t ax, uint8_t ay, uint8_t az,
                  uint16_t distance) {
    Projected p{};
    rotateProject(x, y, z, ax, ay, az, distance, p.x, p.y, p.depth);
    return p;
}

TEST(RotateProject, KnownPoints) {
    struct Case {
        int16_t x, y, z;
        uint8_t ax, ay, az;
        uint16_t distance;
        Projected want;
        const char* what;
    };
    constexpr Case cases[] = {
        {100, 50, 30, 0, 0, 0, 128, {207, 123, 14}, "angles 0 keep orientation at about half size"},
        {0, 0, 0, 0, 0, 0, 128, {159, 99, 0}, "origin at the picture centre"},
        {0, 0, 0, 37, 200, 91, 80, {159, 99, 0}, "origin under any angles"},
        // x1 = 504 div 127 = 3, x2 = -378 div 255 = -1; -128 / 200 truncates to 0, not -1.
        {-4, 0, 0, 0, 0, 0, 200, {159, 99, 0}, "negative quotient truncates toward zero"},
        {-4, 0, 0, 0, 0, 0, 100, {158, 99, 0}, "-128 / 100 is -1"},
        // Taken unsigned, 65,000 is a large divisor; taken signed (-536) it would move the
        // point 11 pixels.
        {100, 50, 30, 0, 0, 0, 65000, {159, 99, 14}, "distance above 32,767 is unsigned"},
        {100, 50, 30, 0, 0, 0, 32768, {159, 99, 14}, "distance 32,768"},
        // -126 * 300 = -37,800 wraps to 27,736: x1 = 218, x2 = -27,468 div 255 = -107. Wide
        // arithmetic would give x1 = -297 and put the point at 305.
        {300, 0, 0, 0, 0, 0, 128, {52, 99, 0}, "products wrap in 16 bits"},
    };
    for (const auto& c : cases) {
        const Projected p = project(c.x, c.y, c.z, c.ax, c.ay, c.az, c.distance);
        EXPECT_EQ(p.x, c.want.x) << c.what;
        EXPECT_EQ(p.y, c.want.y) << c.what;
        EXPECT_EQ(p.depth, c.want.depth) << c.what;
    }
}

TEST(RotateProject, QuarterTurnAboutYSwapsXAndDepth) {
    // angleY 63: cY = 0 and sY = 126, so x1 comes from -z and z1 from x.
    const Projected p = project(0, 0, 100, 0, 63, 0, 128);
    // x1 = -12,600 div 127 = -99; x2 = (-126 * -99) div 255 = 48.
    EXPECT_EQ(p.x, 159 + 48);
    EXPECT_EQ(p.y, 99);
    EXPECT_EQ(p.depth, 0);
    const Projected q = project(100, 0, 0, 0, 63, 0, 128);
    // z1 = 99; depth = (-126 * 99) div 255 = -48.
    EXPECT_EQ(q.x, 159);
    EXPECT_EQ(q.depth, -48);
}

TEST(RotateProject, AnglesCountModulo256) {
    const Projected a = project(40, -30, 20, 10, 20, 30, 150);
    const Projected b = project(40, -30, 20, static_cast<uint8_t>(266), static_cast<uint8_t>(276),
                                static_cast<uint8_t>(286), 150);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.depth, b.depth);
}

}  // namespace
