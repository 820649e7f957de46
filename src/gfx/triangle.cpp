#include "gfx/triangle.h"

#include <algorithm>

namespace {

// Edge x positions are kept in fixed point with 5 fractional bits.
constexpr int FracBits = 5;
constexpr int16_t LastColumn = 319;  // the end of a span is clamped here, so 319 stays unfilled
constexpr int16_t LastRow = 199;

struct Edge {
    int16_t ytop;
    int16_t ybot;         // first row below the edge
    int16_t step;         // x change per row, times 32
    int16_t accumulator;  // x times 32, one step behind
};

Edge setUpEdge(int16_t xa, int16_t ya, int16_t xb, int16_t yb) {
    Edge e{};
    int16_t xtop, xbot;
    if (ya >= yb) {
        e.ytop = yb, xtop = xb, e.ybot = ya, xbot = xa;
    } else {
        e.ytop = ya, xtop = xa, e.ybot = yb, xbot = xb;
    }
    // A horizontal edge is given two rows so the division below has a divisor; on the
    // second row it yields the midpoint of its ends.
    if (e.ytop == e.ybot) e.ybot = static_cast<int16_t>(e.ytop + 2);
    const auto dx32 = static_cast<int16_t>((xbot - xtop) * 32);
    const auto dy = static_cast<int16_t>(e.ybot - e.ytop);
    e.step = static_cast<int16_t>(int32_t{dx32} / dy);
    e.accumulator = static_cast<int16_t>(xtop * 32 - e.step);
    return e;
}

}  // namespace

void fillTriangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                  uint16_t colour, FrameBuffer& target) {
    Edge edges[3] = {setUpEdge(x1, y1, x2, y2), setUpEdge(x2, y2, x3, y3),
                     setUpEdge(x3, y3, x1, y1)};
    const int16_t ymin = std::min({y1, y2, y3});
    const int16_t ymax = std::max({y1, y2, y3});
    const auto value = static_cast<uint8_t>(colour);

    // Rows ymin .. ymax - 1: the bottom row is never visited, and a flat triangle gets one.
    int16_t y = ymin;
    do {
        int16_t left = INT16_MAX, right = INT16_MIN;
        for (Edge& e : edges) {
            if (e.ytop <= y && y < e.ybot) {
                e.accumulator = static_cast<int16_t>(e.accumulator + e.step);
                const auto x = static_cast<int16_t>(e.accumulator >> FracBits);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // Rows off the picture are still stepped above, only not written.
        if (y >= 0 && y <= LastRow) {
            const auto start = std::clamp<int16_t>(left, 0, LastColumn);
            const auto end = std::clamp<int16_t>(static_cast<int16_t>(right + 1), 0, LastColumn);
            if (start < end) {
                std::fill_n(target.begin() + y * ScreenWidth + start, end - start, value);
            }
        }
        y = static_cast<int16_t>(y + 1);
    } while (y < ymax);
}
