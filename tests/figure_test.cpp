/*
 * Tests the depth-key sort and the figure renderer. sortDepthKeys sorts the global DepthKeys over
 * an inclusive range and moves the matching DrawOrder entries along with each key, so the tests
 * fill both arrays through setKeys and read them back by place. The renderFigure tests recover the
 * spin angle a picture was drawn at by matching its sorted keys against keys recomputed from
 * FigureMesh at each of the 256 angles, and they inspect work[3]. The RenderFigure fixture wraps
 * each test in initToolkit(5) and doneToolkit(5) and holds a capture session for the test's whole
 * run.
 */
#include "scenes/figure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "assets/meshes.h"
#include "gfx/sine.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "scenes/painter.h"

namespace {

// Each DrawOrder entry is set to its own index, so after a sort it tells where the key beside it
// came from; keys are narrowed to int8_t and must stay within -128..127.
void setKeys(int first, const std::vector<int>& keys) {
    for (size_t k = 0; k < keys.size(); ++k) {
        DepthKeys[first + k] = static_cast<int8_t>(keys[k]);
        DrawOrder[first + k] = static_cast<uint16_t>(first + k);
    }
}

std::vector<int> keysAt(int first, int count) {
    return std::vector<int>(DepthKeys.begin() + first, DepthKeys.begin() + first + count);
}
std::vector<int> orderAt(int first, int count) {
    return std::vector<int>(DrawOrder.begin() + first, DrawOrder.begin() + first + count);
}

TEST(SortDepthKeys, ExchangesDecideTheOrderOfEqualKeys) {
    struct Case {
        std::vector<int> keys, sortedKeys, order;
    };
    // order lists each sorted key's origin: for {3, -1, 3, 0}, -1 came from index 1 and 0 from
    // index 3, and the two 3s end up as index 2 before index 0.
    const Case cases[] = {
        {{5, 5}, {5, 5}, {1, 0}},  // equal keys stop both scans and are exchanged once
        {{3, -1, 3, 0}, {-1, 0, 3, 3}, {1, 3, 2, 0}},
        {{2, 1}, {1, 2}, {1, 0}},
        {{1, 2, 3}, {1, 2, 3}, {0, 1, 2}},
        {{-128, 127, -128}, {-128, -128, 127}, {2, 0, 1}},  // signed bytes; the tie exchanged
        // Runs of equal keys come out in the order the middle pivot's exchanges leave them.
        {{2, 1, 2, 1, 2}, {1, 1, 2, 2, 2}, {3, 1, 4, 0, 2}},
        {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {3, 4, 2, 0, 1}},
        {{7, 7, 2, 7, 7, 2, 7}, {2, 2, 7, 7, 7, 7, 7}, {2, 5, 4, 6, 0, 1, 3}},
    };
    for (const Case& c : cases) {
        setKeys(0, c.keys);
        // The upper bound is the last index, not the count.
        sortDepthKeys(0, static_cast<int16_t>(c.keys.size() - 1));
        EXPECT_EQ(keysAt(0, static_cast<int>(c.keys.size())), c.sortedKeys);
        EXPECT_EQ(orderAt(0, static_cast<int>(c.keys.size())), c.order);
    }
}

// One-entry ranges at the start, the middle and index 1000 must leave both arrays untouched.
TEST(SortDepthKeys, SingleEntryStaysAsItIs) {
    for (int k : {0, 500, 1000}) {
        DepthKeys[k] = -7;
        DrawOrder[k] = 4242;
        sortDepthKeys(static_cast<int16_t>(k), static_cast<int16_t>(k));
        EXPECT_EQ(DepthKeys[k], -7) << k;
        EXPECT_EQ(DrawOrder[k], 4242) << k;
    }
}

TEST(SortDepthKeys, SortsOnlyItsRangeAndCarriesTheOrderAlong) {
    // A thousand keys with many ties, sorted from 1 to 999: entries 0 and 1000 stay.
    std::mt19937 random(1234);
    std::vector<int> keys(1001);
    // Keys fall in -20..19, about 25 copies of each, and the fixed seed makes the run repeatable.
    for (int& k : keys) k = static_cast<int>(random() % 40) - 20;
    setKeys(0, keys);
    sortDepthKeys(1, 999);
    EXPECT_EQ(DepthKeys[0], keys[0]);
    EXPECT_EQ(DrawOrder[0], 0);
    EXPECT_EQ(DepthKeys[1000], keys[1000]);
    EXPECT_EQ(DrawOrder[1000], 1000);
    EXPECT_TRUE(std::is_sorted(DepthKeys.begin() + 1, DepthKeys.begin() + 1000));
    std::vector<int> seen;
    for (int p = 1; p <= 999; ++p) {
        // The key at each place equals the original key at the index DrawOrder names there, so
        // keys and order moved together.
        EXPECT_EQ(DepthKeys[p], keys[DrawOrder[p]]) << "place " << p;
        seen.push_back(DrawOrder[p]);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<int> all(999);
    std::iota(all.begin(), all.end(), 1);
    // DrawOrder over places 1..999 holds each of 1..999 once: nothing lost or duplicated.
    EXPECT_EQ(seen, all);
}

constexpr int Triangles = static_cast<int>(FigureMesh.triangles.size());

// The sorted depth keys of the figure at spin angle t, straight from the transform: a
// fingerprint of the angle a picture was drawn at.
std::vector<int> figureKeysAt(uint8_t t) {
    // The transform arguments repeat the renderer's own at angle t. Each triangle's key is the
    // truncated mean of the depths of its first two vertices, and sorting the keys makes the
    // fingerprint independent of draw order.
    const int16_t s = sinLookup(t);
    std::vector<int16_t> depth(FigureMesh.vertices.size());
    for (size_t i = 0; i < depth.size(); ++i) {
        const auto& v = FigureMesh.vertices[i];
        int16_t sx, sy;
        rotateProject(v[0], static_cast<int16_t>(v[1] - 100 + s / 10), v[2],
                      static_cast<uint8_t>(t + 20 + s / 4), 63, static_cast<uint8_t>(192 - t),
                      120, sx, sy, depth[i]);
    }
    std::vector<int> keys;
    for (const auto& f : FigureMesh.triangles) keys.push_back((depth[f[0]] + depth[f[1]]) / 2);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// More than one angle can give the same keys, so every matching angle is kept.
std::set<int> anglesMatching(const std::vector<int>& sortedKeys) {
    std::set<int> angles;
    for (int t = 0; t < 256; ++t)
        if (figureKeysAt(static_cast<uint8_t>(t)) == sortedKeys) angles.insert(t);
    return angles;
}

class RenderFigure : public ::testing::Test {
protected:
    void SetUp() override { initToolkit(5); }
    void TearDown() override { doneToolkit(5); }
    capture::CaptureSession session;
};

TEST_F(RenderFigure, EachCallTurnsTheFigureSixSteps) {
    renderFigure();
    const std::set<int> first = anglesMatching(keysAt(0, Triangles));
    ASSERT_FALSE(first.empty()) << "the keys match no spin angle";
    renderFigure();
    const std::set<int> second = anglesMatching(keysAt(0, Triangles));
    std::set<int> advanced;
    // Angles wrap at 256, so for example 252 advances to 2.
    for (int t : first) advanced.insert((t + 6) % 256);
    EXPECT_EQ(second, advanced);
}

TEST_F(RenderFigure, FullTurnStaysInItsBoundsAndColours) {
    // 128 calls of 6 steps come back to the starting angle: every angle the title shows.
    int left = 320, right = -1, top = 200, bottom = -1, lowKey = 127, highKey = -128;
    std::array<bool, 256> used{};
    std::vector<uint8_t> firstPicture;
    // 128 calls of 6 steps make 768 steps, three whole turns of 256.
    for (int call = 0; call < 128; ++call) {
        renderFigure();
        const FrameBuffer& b = *work[3];
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint8_t c = b[y * 320 + x];
                used[c] = true;
                // Colour 0 is the cleared background; it is marked used but does not widen the
                // bounds.
                if (c == 0) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        // The keys are sorted, so the first and the last entries are each call's extremes.
        lowKey = std::min<int>(lowKey, DepthKeys[0]);
        highKey = std::max<int>(highKey, DepthKeys[Triangles - 1]);
        ASSERT_TRUE(std::is_sorted(DepthKeys.begin(), DepthKeys.begin() + Triangles)) << call;
        if (call == 0) firstPicture.assign(b.begin(), b.end());
    }
    EXPECT_GE(left, 74);
    EXPECT_LE(right, 246);
    EXPECT_GE(top, 6);
    EXPECT_LE(bottom, 199);
    EXPECT_GE(lowKey, -62);
    EXPECT_LE(highKey, 91);
    // One colour per 31 places from 129; the last eight places get 153.
    for (int c = 1; c < 256; ++c) EXPECT_EQ(used[c], c >= 129 && c <= 153) << "colour " << c;

    renderFigure();  // the 129th call is at the first call's angle again
    EXPECT_TRUE(std::equal(firstPicture.begin(), firstPicture.end(), work[3]->begin()));
}

TEST_F(RenderFigure, ClearsItsBufferAndTouchesNoOther) {
    // A distinct value in each buffer shows any write to another buffer and any place left
    // uncleared in work[3].
    for (int k = 0; k < 5; ++k) work[k]->fill(static_cast<uint8_t>(200 + k));
    renderFigure();
    for (int k : {0, 1, 2, 4})
        EXPECT_TRUE(std::all_of(work[k]->begin(), work[k]->end(),
                                [k](uint8_t v) { return v == 200 + k; }))
            << "work[" << k << "]";
    const FrameBuffer& b = *work[3];
    EXPECT_TRUE(std::none_of(b.begin(), b.end(), [](uint8_t v) { return v == 203; }));
    // Byte 65535 lies past the 64000 bytes of a 320 x 200 picture, so the clear reaches beyond the
    // picture.
    EXPECT_EQ(b[65'535], 0);
    EXPECT_EQ(b[0], 0);
}

TEST_F(RenderFigure, DrawOrderIsEveryTriangleOnce) {
    renderFigure();
    // The first Triangles entries of DrawOrder must be a permutation of 0..Triangles-1.
    std::vector<int> order = orderAt(0, Triangles);
    std::sort(order.begin(), order.end());
    std::vector<int> all(Triangles);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(order, all);
}

}  // namespace
