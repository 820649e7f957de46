#include "platform/live/window_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace live {

using machine::Scaling;
using machine::ScreenHeight;
using machine::ScreenWidth;
namespace {

// Sharp: the picture is first thought of at the largest whole multiple (every pixel k x k
// window pixels), then resampled linearly to the window. Inside a pixel's block the two
// taps are the same pixel; only at a block's edge does a window pixel mix two neighbours.
// Nearest: the tap nearest the window pixel's centre.

void makeTaps(int sourceCount, int outCount, bool smooth, std::vector<uint16_t>& a, std::vector<uint16_t>& b,
              std::vector<uint16_t>& weight) {
    a.resize(outCount);
    b.resize(outCount);
    weight.resize(outCount);
    const int k = std::max(1, outCount / sourceCount);
    const double prescaled = double(sourceCount) * k;
    for (int i = 0; i < outCount; ++i) {
        if (!smooth) {
            a[i] = b[i] = static_cast<uint16_t>(std::min(sourceCount - 1, i * sourceCount / outCount));
            weight[i] = 0;
            continue;
        }
        const double p = std::clamp((i + 0.5) * prescaled / outCount - 0.5, 0.0, prescaled - 1);
        const int p0 = static_cast<int>(std::floor(p));
        const int p1 = std::min(p0 + 1, static_cast<int>(prescaled) - 1);
        a[i] = static_cast<uint16_t>(p0 / k);
        b[i] = static_cast<uint16_t>(p1 / k);
        weight[i] = a[i] == b[i] ? 0 : static_cast<uint16_t>(std::lround((p - p0) * 256));
        if (weight[i] == 256) {
            a[i] = b[i];
            weight[i] = 0;
        }
    }
}

// Blends two 0xAARRGGBB pixels, w/256 of the second.
uint32_t blend(uint32_t x, uint32_t y, uint32_t w) {
    const uint32_t rbX = x & 0x00FF00FF, gX = x & 0x0000FF00;
    const uint32_t rbY = y & 0x00FF00FF, gY = y & 0x0000FF00;
    const uint32_t rb = ((rbX * (256 - w) + rbY * w) >> 8) & 0x00FF00FF;
    const uint32_t g = ((gX * (256 - w) + gY * w) >> 8) & 0x0000FF00;
    return 0xFF000000u | rb | g;
}

// A whole row of blend(): byte by byte the same sums, which fit 16 bits, in blocks of a
// fixed length, so that even the cheapest vectorising (-O2) does many pixels in one step.
void blendBytes(uint8_t* __restrict o, const uint8_t* __restrict a, const uint8_t* __restrict b, size_t bytes,
                uint32_t w) {
    const auto wa = static_cast<uint16_t>(256 - w), wb = static_cast<uint16_t>(w);
    constexpr size_t Block = 16;
    size_t i = 0;
    for (; i + Block <= bytes; i += Block)
        for (size_t j = i; j < i + Block; ++j) o[j] = static_cast<uint8_t>(static_cast<uint16_t>(a[j] * wa + b[j] * wb) >> 8);
    for (; i < bytes; ++i) o[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * wa + b[i] * wb) >> 8);
}

// A picture row at a whole multiple across; the common multiples known when compiled, so
// that each colour is stored k times without a loop.
template <size_t K>
void repeatColumns(uint32_t* out, const uint8_t* from, const std::array<uint32_t, 256>& argb) {
    for (size_t x = 0; x < ScreenWidth; ++x) {
        const uint32_t c = argb[from[x]];
        for (size_t k = 0; k < K; ++k) out[x * K + k] = c;
    }
}

}  // namespace

PictureRect pictureRect(int w, int h, Scaling scaling) {
    PictureRect r{0, 0, w, h};
    if (scaling == Scaling::Integer) {
        // Whole multiples on both axes, as near 4:3 as they come: rows m, columns k.
        const int m = std::max(1, h / ScreenHeight);
        const int k = std::max(1, std::min(w / ScreenWidth, static_cast<int>(std::lround(m / 1.2))));
        r.w = ScreenWidth * k;
        r.h = ScreenHeight * m;
    } else if (w * 3 > h * 4) {
        r.w = h * 4 / 3;
    } else {
        r.h = w * 3 / 4;
    }
    r.w = std::min(r.w, w);
    r.h = std::min(r.h, h);
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

void WindowScaler::prepare(int w, int h, Scaling scaling) {
    if (w == w_ && h == h_ && scaling == scaling_) return;
    drawnValid_ = false;
    w_ = w;
    h_ = h;
    scaling_ = scaling;
    rect_ = pictureRect(w, h, scaling);
    const bool smooth = scaling == Scaling::Sharp;
    std::vector<uint16_t> a, b, weight;
    makeTaps(ScreenWidth, rect_.w, smooth, a, b, weight);
    columns_.resize(rect_.w);
    for (int i = 0; i < rect_.w; ++i) columns_[i] = {a[i], b[i], weight[i]};
    const bool whole = rect_.w % ScreenWidth == 0 &&
                       std::all_of(columns_.begin(), columns_.end(), [](const Tap& t) { return t.w == 0; });
    columnRepeat_ = whole ? static_cast<size_t>(rect_.w / ScreenWidth) : 0;
    makeTaps(ScreenHeight, rect_.h, smooth, a, b, weight);
    rows_.resize(rect_.h);
    for (int i = 0; i < rect_.h; ++i) rows_[i] = {a[i], b[i], weight[i]};
    lines_.assign(2 * static_cast<size_t>(std::max(rect_.w, 0)), 0);
}

void WindowScaler::draw(uint32_t* pixels, size_t pitchBytes, int w, int h, Scaling scaling, const uint8_t* screen,
                        const std::array<uint32_t, 256>& argb) {
    prepare(w, h, scaling);
    auto* base = reinterpret_cast<uint8_t*>(pixels);
    auto row = [&](int y) { return reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * pitchBytes); };
    // Many pictures change only some rows (a text written line by line, a figure over a
    // still backdrop); a changed colour table changes them all.
    const bool all = !drawnValid_ || argb != drawnArgb_;
    std::array<bool, ScreenHeight> changed;
    for (size_t y = 0; y < ScreenHeight; ++y)
        changed[y] = all || std::memcmp(screen + y * ScreenWidth, drawnScreen_.data() + y * ScreenWidth,
                                        ScreenWidth) != 0;
    std::memcpy(drawnScreen_.data(), screen, drawnScreen_.size());
    drawnArgb_ = argb;
    drawnValid_ = true;
    for (int y = 0; all && y < h; ++y) {
        uint32_t* r = row(y);
        if (y < rect_.y || y >= rect_.y + rect_.h) {
            std::memset(r, 0, sizeof(uint32_t) * static_cast<size_t>(w));
        } else {
            std::memset(r, 0, sizeof(uint32_t) * static_cast<size_t>(rect_.x));
            std::memset(r + rect_.x + rect_.w, 0, sizeof(uint32_t) * static_cast<size_t>(w - rect_.x - rect_.w));
        }
    }
    if (rect_.w <= 0 || rect_.h <= 0) return;
    // Window rows from one or two picture rows scaled across, the last two kept: the taps go
    // down the picture in order, so each row is scaled once, and what is read stays in the
    // processor's nearest cache.
    const size_t rw = static_cast<size_t>(rect_.w);
    int lineRow[2] = {-1, -1};
    const auto line = [&](int y) -> const uint32_t* {
        const size_t slot = lineRow[0] == y ? 0 : lineRow[1] == y ? 1 : lineRow[0] < lineRow[1] ? 0 : 1;
        uint32_t* out = &lines_[slot * rw];
        if (lineRow[slot] == y) return out;
        lineRow[slot] = y;
        const uint8_t* from = screen + static_cast<size_t>(y) * ScreenWidth;
        switch (columnRepeat_) {
            case 0: break;
            case 1: repeatColumns<1>(out, from, argb); return out;
            case 2: repeatColumns<2>(out, from, argb); return out;
            case 3: repeatColumns<3>(out, from, argb); return out;
            case 4: repeatColumns<4>(out, from, argb); return out;
            default:
                for (size_t x = 0, i = 0; x < ScreenWidth; ++x) {
                    const uint32_t c = argb[from[x]];
                    for (size_t k = 0; k < columnRepeat_; ++k) out[i++] = c;
                }
                return out;
        }
        std::array<uint32_t, ScreenWidth> colours;
        for (size_t x = 0; x < ScreenWidth; ++x) colours[x] = argb[from[x]];
        for (size_t x = 0; x < rw; ++x) {
            const Tap& t = columns_[x];
            out[x] = t.w == 0 ? colours[t.a] : blend(colours[t.a], colours[t.b], t.w);
        }
        return out;
    };
    for (int y = 0; y < rect_.h; ++y) {
        const Tap t = rows_[static_cast<size_t>(y)];
        if (!changed[t.a] && (t.w == 0 || !changed[t.b])) continue;
        uint32_t* out = row(rect_.y + y) + rect_.x;
        const uint32_t* ra = line(t.a);
        if (t.w == 0) {
            std::memcpy(out, ra, rw * sizeof(uint32_t));
        } else {
            blendBytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<const uint8_t*>(ra),
                       reinterpret_cast<const uint8_t*>(line(t.b)), 4 * rw, t.w);
        }
    }
}

}  // namespace live
