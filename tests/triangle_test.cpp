#include "gfx/triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint8_t Unused = 0xEE;  // never drawn, so a missed or extra pixel shows
constexpr uint8_t Ink = 7;

struct Vertex {
    int16_t x, y;
};

struct Span {
    int row, first, last;  // columns first..last inclusive
};

struct Case {
    const char* what;
    std::array<Vertex, 3> v;
    std::vector<Span> spans;  // every pixel written; nothing else may change
};

const std::vector<Case>& coverageCases() {
    static const std::vector<Case> cases = {
        {"one row", {{{10, 10}, {20, 10}, {15, 10}}}, {{10, 10, 20}}},
        // The horizontal top edge stays active for a second row at its midpoint, 50.
        {"flat top widened on its second row", {{{0, 0}, {100, 0}, {300, 4}}},
         {{0, 0, 100}, {1, 50, 150}, {2, 150, 200}, {3, 225, 250}}},
        {"clipped at the right and bottom", {{{310, 198}, {330, 198}, {320, 203}}},
         {{198, 310, 318}, {199, 312, 318}}},
        {"clipped at the left", {{{-20, 5}, {10, 5}, {-5, 9}}}, {{5, 0, 10}, {6, 0, 6}, {7, 0, 2}}},
        {"wholly above the picture", {{{10, -30}, {50, -10}, {90, -1}}}, {}},
        {"wholly below the picture", {{{10, 200}, {50, 230}, {90, 210}}}, {}},
        {"a point", {{{30, 40}, {30, 40}, {30, 40}}}, {{40, 30, 30}}},
        {"a point in the corner", {{{0, 199}, {0, 199}, {0, 199}}}, {{199, 0, 0}}},
        {"a point in column 319", {{{319, 50}, {319, 50}, {319, 50}}}, {}},
        {"a point right of the picture", {{{400, 50}, {400, 50}, {400, 50}}}, {}},
        // Row 101: the top edge's midpoint 175 and the two sides at 62 and 287.
        {"full width stops at column 318", {{{-50, 100}, {400, 100}, {175, 102}}},
         {{100, 0, 318}, {101, 62, 287}}},
    };
    return cases;
}

class FillTriangle : public ::testing::Test {
protected:
    void SetUp() override { target->fill(Unused); }

    // The whole block is compared, so a write past the picture shows too.
    void expectOnly(const std::vector<Span>& spans, const std::string& what) {
        auto want = std::make_unique<FrameBuffer>();
        want->fill(Unused);
        for (const Span& s : spans)
            for (int x = s.first; x <= s.last; ++x) (*want)[s.row * 320 + x] = Ink;
        int wrong = 0;
        for (size_t i = 0; i < want->size() && wrong < 5; ++i) {
            if ((*target)[i] != (*want)[i]) {
                ++wrong;
                ADD_FAILURE() << what << ": offset " << i << " (x " << i % 320 << ", y " << i / 320
                              << ") is " << int((*target)[i]) << ", want " << int((*want)[i]);
            }
        }
    }

    std::unique_ptr<FrameBuffer> target = std::make_unique<FrameBuffer>();
};

TEST_F(FillTriangle, CoverageInEveryVertexOrder) {
    for (const Case& c : coverageCases()) {
        std::array<int, 3> order = {0, 1, 2};
        do {
            target->fill(Unused);
            const Vertex a = c.v[order[0]], b = c.v[order[1]], d = c.v[order[2]];
            fillTriangle(a.x, a.y, b.x, b.y, d.x, d.y, Ink, *target);
            expectOnly(c.spans, std::string(c.what) + ", order " + std::to_string(order[0]) +
                                    std::to_string(order[1]) + std::to_string(order[2]));
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(FillTriangle, OnlyTheLowByteOfTheColourIsUsed) {
    fillTriangle(10, 10, 20, 10, 15, 10, 0x0100 + Ink, *target);
    expectOnly({{10, 10, 20}}, "colour 0x107");
}

TEST_F(FillTriangle, BottomRowIsNeverFilled) {
    // A tall thin triangle: rows 20..59 are filled, row 60 (the lowest vertex) is not.
    fillTriangle(100, 20, 110, 20, 105, 60, Ink, *target);
    for (int y = 20; y < 60; ++y) EXPECT_EQ((*target)[y * 320 + 105], Ink) << "row " << y;
    for (int x = 0; x < 320; ++x) EXPECT_EQ((*target)[60 * 320 + x], Unused) << "column " << x;
}

TEST_F(FillTriangle, FarOffCoordinatesWriteOnlyInsideThePicture) {
    // Rows far outside are stepped, their 16-bit edge sums wrap, and still nothing is
    // written outside rows 0..199 and columns 0..318.
    fillTriangle(-30000, -30000, 30000, 100, -30000, 30000, Ink, *target);
    for (size_t i = 64'000; i < target->size(); ++i) ASSERT_EQ((*target)[i], Unused) << i;
    for (int y = 0; y < 200; ++y) ASSERT_EQ((*target)[y * 320 + 319], Unused) << "row " << y;
}

}  // namespace
