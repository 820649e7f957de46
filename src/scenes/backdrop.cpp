// Backdrop animation: 46 pictures read from disk one per frame and shown at double size, with
// the group's name turning in front of them, shaded by depth.
#include "scenes/backdrop.h"

#include <cmath>
#include <numbers>

#include "assets/image.h"
#include "gfx/toolkit.h"
#include "gfx/triangle.h"
#include "scenes/scenes.h"

int16_t nameScale = 0;
std::array<int16_t, NameVertexCount> nameScreenX{};
std::array<int16_t, NameVertexCount> nameScreenY{};
std::array<int16_t, NameVertexCount> nameKey{};
std::array<uint16_t, NameFaceCount> NameOrder{};

namespace {

constexpr uint16_t SceneFrames = 200;
constexpr uint16_t BackdropPixels = 16'000;  // 100 rows of 160

// The turn works in 16-bit integers: products and sums wrap, divisions truncate.
int16_t mul16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} * b); }
int16_t sub16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} - b); }
int16_t add16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} + b); }
int16_t div16(int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} / b); }

int16_t nearest(double v) { return static_cast<int16_t>(std::lrint(v)); }

}  // namespace

std::string backdropImageName(uint16_t frame) {
    return intToStr(static_cast<int16_t>(frame % BackdropImageCount)) + ".kwi";
}

void doubleBackdrop() {
    // Values are doubled too: the pictures keep their low 7 bits, as even entries of the ramp.
    const FrameBuffer& picture = *work[2];
    FrameBuffer& frame = *work[1];
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 160; ++c) {
            const auto w = static_cast<uint8_t>(2 * picture[160 * r + c]);
            const auto x = static_cast<int16_t>(2 * c);
            const auto y = static_cast<int16_t>(2 * r);
            putPixel(x, y, w, frame);
            putPixel(static_cast<int16_t>(x + 1), y, w, frame);
            putPixel(x, static_cast<int16_t>(y + 1), w, frame);
            putPixel(static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1), w, frame);
        }
    }
}

void turnName(uint16_t frame) {
    const double f = frame;
    // The angles are kept in single precision before their sines are taken.
    const auto a1 = static_cast<float>(std::sin(f / 33) / 2 + std::numbers::pi);
    const auto a2 = static_cast<float>(std::cos(f / 11) / 2 + std::numbers::pi);
    const auto a3 = static_cast<float>(std::sin(f / 13) / 2);
    nameScale = nearest(std::cos(f / 83) * std::cos(f / 33) * 120 + 150);
    const int16_t c1 = nearest(127 * std::cos(double{a1}));
    const int16_t s1 = nearest(127 * std::sin(double{a1}));
    const int16_t c2 = nearest(127 * std::cos(double{a2}));
    const int16_t s2 = nearest(127 * std::sin(double{a2}));
    const int16_t c3 = nearest(127 * std::cos(double{a3}));
    const int16_t s3 = nearest(127 * std::sin(double{a3}));

    for (uint16_t i = 0; i < NameVertexCount; ++i) {
        const int16_t x = NameMesh.vertices[i][0];
        const auto yh = static_cast<int16_t>(NameMesh.vertices[i][1] / 2);
        const int16_t z = NameMesh.vertices[i][2];
        const int16_t xa = div16(sub16(mul16(c1, x), mul16(s1, z)), 127);
        const int16_t za = div16(add16(mul16(c1, z), mul16(s1, x)), 127);
        const int16_t xb = div16(add16(mul16(c2, xa), mul16(s2, yh)), 127);
        const int16_t yb = div16(sub16(mul16(c2, yh), mul16(s2, xa)), 127);
        const int16_t yd = div16(sub16(mul16(c3, za), mul16(s3, yb)), 127);
        const int16_t zd = div16(add16(mul16(c3, yb), mul16(s3, za)), 127);
        const int16_t distance = add16(zd, 200);
        nameKey[i] = mul16(zd, 70);
        nameScreenX[i] = add16(div16(mul16(xb, nameScale), distance), 160);
        nameScreenY[i] = add16(div16(mul16(yd, nameScale), distance), 100);
    }
}

int16_t nameFaceSum(uint16_t face) {
    const auto& t = NameMesh.triangles[face];
    return add16(add16(nameKey[t[0]], nameKey[t[1]]), nameKey[t[2]]);
}

void sortNameFaces() {
    // Stable insertion by decreasing sum, so equal sums keep their numeric order. Slot t is
    // still empty when triangle t is placed, which ends every scan.
    NameOrder.fill(NameOrderEmpty);
    for (uint16_t t = 0; t < NameFaceCount; ++t) {
        const int16_t st = nameFaceSum(t);
        uint16_t p = 0;
        while (NameOrder[p] != NameOrderEmpty && nameFaceSum(NameOrder[p]) >= st) ++p;
        if (NameOrder[p] != NameOrderEmpty) {
            for (uint16_t q = t; q > p; --q) NameOrder[q] = NameOrder[q - 1];
        }
        NameOrder[p] = t;
    }
}

uint8_t nameFaceColour(int16_t keySum) {
    // Nearer faces (smaller sums) get higher entries of the ramp, which are brighter.
    return static_cast<uint8_t>(128 - (keySum >> 8));
}

void drawName() {
    for (uint16_t p = 0; p < NameFaceCount; ++p) {
        const uint16_t t = NameOrder[p];
        const auto& [a, b, c] = NameMesh.triangles[t];
        fillTriangle(nameScreenX[a], nameScreenY[a], nameScreenX[b], nameScreenY[b],
                     nameScreenX[c], nameScreenY[c], nameFaceColour(nameFaceSum(t)), *work[1]);
    }
}

void backdropScene() {
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i >> 2);
        setPaletteEntry(static_cast<uint8_t>(i), 0, level, level);
    }
    for (uint16_t frame = 1; frame <= SceneFrames; ++frame) {
        loadImage(backdropImageName(frame), *work[2], 0, BackdropPixels, 0, 0);  // no colours
        doubleBackdrop();
        turnName(frame);
        sortNameFaces();
        drawName();
        waitRetrace();
        copyBuffer(Screen, *work[1]);
    }
}
