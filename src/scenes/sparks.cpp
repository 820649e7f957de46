// Sparks, plasma and lens: sparks burn the black screen away to show the "indval" picture
// over a moving plasma, then a lens glides over the whole picture while the colours fade.
#include "scenes/sparks.h"

#include "gfx/sine.h"
#include "scenes/scenes.h"

namespace sparks {

uint32_t randSeed = 0;

std::array<uint8_t, 80 * 80> LensTable{};
std::array<uint8_t, 256> PlasmaWave{};
std::array<uint8_t, 256> LensPath{};

uint16_t plasmaFrame = 0;
uint8_t plasmaPhase = 0;
uint8_t lensPhase = 0;
uint16_t lensX = 0;
int16_t lensY = 0;
// Never reset by the scene: its first bounce test (lensX = 0 <= 100) clears it anyway.
bool lensMovingLeft = false;

namespace {

constexpr uint16_t SceneFrames = 964;
constexpr uint16_t LensFirstFrame = 220;  // sparks before it, the lens from it on
constexpr uint16_t FadeAfterFrame = 900;  // 64 fade steps take every entry from 63 to 0
constexpr uint8_t BackgroundColour = 33;
constexpr uint16_t SparkFirstOffset = 1'600;  // rows 0..4 of the spark layer are not filtered
constexpr uint16_t LastPictureOffset = 63'999;

}  // namespace

uint16_t random(uint16_t n) {
    randSeed = randSeed * 134'775'813u + 1u;  // mod 2^32 by the type
    return static_cast<uint16_t>((uint64_t{randSeed} * n) >> 32);
}

void buildLensTable() {
    // One quadrant from the centre outward, then mirrored: row r < 40 copies row 79 - r,
    // column c < 40 copies column 79 - c.
    for (int r = 40; r < 80; ++r) {
        for (int c = 40; c < 80; ++c) {
            const int dr = r - 40;
            const int dc = c - 40;
            const int v = ((dr * dr + dc * dc) >> 6) + 1;
            const auto entry = static_cast<uint8_t>(v <= 24 ? v : 0);
            LensTable[r * 80 + c] = entry;
            LensTable[r * 80 + (79 - c)] = entry;
            LensTable[(79 - r) * 80 + c] = entry;
            LensTable[(79 - r) * 80 + (79 - c)] = entry;
        }
    }
}

void buildPlasmaWave() {
    for (int i = 0; i < 256; ++i) {
        PlasmaWave[i] = static_cast<uint8_t>(sinLookup(static_cast<uint8_t>(i)) + 127);
    }
}

void buildLensPath() {
    for (int i = 0; i < 256; ++i) {
        const int16_t wave = static_cast<int16_t>(sinLookup(static_cast<uint8_t>(i)) + 127);
        LensPath[i] = static_cast<uint8_t>((255 - wave) * 7 / 9 + 6);
    }
}

void placeImage() {
    // The decoded picture is 189 rows of 168 bytes from offset 142, stored bottom row first.
    FrameBuffer& picture = *work[1];
    const FrameBuffer& source = *work[4];
    for (int k = 0; k < 189; ++k) {
        for (int c = 0; c < 168; ++c) {
            const uint8_t v = source[142 + k * 168 + c];
            if (v != 0) {
                putPixel(static_cast<int16_t>(c), static_cast<int16_t>(194 - k),
                         static_cast<uint8_t>(v + 128), picture);
            }
        }
    }
    for (int o = 0; o < 1'280; ++o) picture[o] = 0;
}

void drawPlasma() {
    // Only the left byte of a pair is tested: the background (33) and the plasma's own
    // colours (64..127) pass, the placed picture (128..255, negative as a signed byte) and the
    // cleared top rows do not.
    FrameBuffer& picture = *work[1];
    for (int x = 159; x >= 0; --x) {
        for (int y = 194; y >= 5; --y) {
            const uint16_t o = pixelOffset(static_cast<int16_t>(2 * x), static_cast<int16_t>(y));
            if (static_cast<int8_t>(picture[o]) > 32) {
                const auto v = static_cast<uint8_t>(PlasmaWave[(x + y + 63) & 255] +
                                                    PlasmaWave[(x + y - plasmaPhase) & 255] +
                                                    PlasmaWave[(plasmaPhase + y) & 255] + x +
                                                    plasmaPhase);
                const auto colour = static_cast<uint8_t>(64 + (v >> 2));
                picture[o] = colour;
                picture[static_cast<uint16_t>(o + 1)] = colour;
            }
        }
    }
}

void plotSpark() {
    FrameBuffer& sparks = *work[3];
    auto x = static_cast<int16_t>(random(320));
    auto y = static_cast<int16_t>(random(200) + 20);
    const uint16_t steps = random(10);
    for (uint16_t i = 0; i < steps; ++i) {
        x = static_cast<int16_t>(x + random(10) - 5);
        y = static_cast<int16_t>(y + random(10) - 5);
        const auto brightness = static_cast<uint8_t>(random(127));
        // A wrapped offset is meant: rows past 199 land beyond the picture or at its top.
        if (getPixel(x, y, sparks) < brightness) putPixel(x, y, brightness, sparks);
    }
}

void sparkFrame() {
    plotSpark();
    blurSparks();
    composeSparks();
    presentLowered(*work[4]);
}

void blurSparks() {
    // In place: the left neighbour is already this pass's value, the others are not. The
    // weights add up to 1.25 and the row below feeds each byte, so the glow climbs and
    // saturates; a full 255 with full neighbours stays (127 + 3 * 63 = 316).
    FrameBuffer& b = *work[3];
    for (uint32_t o = SparkFirstOffset; o <= LastPictureOffset; ++o) {
        const int s = (b[o] >> 1) + (b[o - 1] >> 2) + (b[o + 1] >> 2) + (b[o + 320] >> 2);
        b[o] = static_cast<uint8_t>(s < 200 ? s : 255);
    }
    for (int o = 0; o < 1'280; ++o) b[o] = 0;
}

void composeSparks() {
    // Saturated sparks show the picture layer; the rest glow in entries 0..24.
    const FrameBuffer& sparks = *work[3];
    const FrameBuffer& picture = *work[1];
    FrameBuffer& frame = *work[4];
    for (uint32_t o = SparkFirstOffset; o <= LastPictureOffset; ++o) {
        const uint8_t s = sparks[o];
        frame[o] = s == 255 ? picture[o] : static_cast<uint8_t>(s >> 3);
    }
}

void drawLens() {
    FrameBuffer& lens = *work[0];
    copyBuffer(lens, *work[1]);
    ++lensPhase;
    lensY = LensPath[lensPhase & 127];

    for (uint16_t X = lensX; X <= lensX + 78; ++X) {
        const auto column = static_cast<int16_t>(X - 80);
        if (column < 0 || column > 319) continue;
        for (int16_t Y = lensY; Y <= lensY + 78; ++Y) {
            const uint8_t l = LensTable[(Y - lensY) * 80 + (X - lensX) + 1];
            if (l == 0) continue;
            // ((l + Y) mod 256) * 250 reaches 63,750: formed unsigned, so the sampled row
            // stays near Y instead of flipping negative past 32,767.
            const auto scaled = static_cast<uint16_t>(((l + Y) & 255) * 250);
            const auto R = static_cast<int16_t>((scaled >> 8) - 8);
            const auto to = static_cast<uint16_t>(column + 320 * Y);
            const auto from = static_cast<uint16_t>(column + l + 320 * R);
            lens[to] = lens[from];
        }
    }

    if (lensX > 296) {
        lensMovingLeft = true;
    } else if (lensX <= 100) {
        lensMovingLeft = false;
    }
    lensX = static_cast<uint16_t>(lensMovingLeft ? lensX - 1 : lensX + 1);
}

void fadePaletteStep() {
    // Entry 0 is black from the set-up.
    for (int i = 1; i < 256; ++i) {
        const auto index = static_cast<uint8_t>(i);
        uint8_t red, green, blue;
        getPaletteEntry(index, red, green, blue);
        if (red > 0) --red;
        if (green > 0) --green;
        if (blue > 0) --blue;
        setPaletteEntry(index, red, green, blue);
    }
}

void presentLowered(const FrameBuffer& source) {
    // Source rows 0..189 go one row down; rows 0..5 are then blacked and rows 191..199 keep
    // whatever the previous scene left there.
    for (uint32_t o = 0; o < 60'800; ++o) Screen[320 + o] = source[o];
    for (uint32_t o = 0; o < 1'920; ++o) Screen[o] = 0;
}

}  // namespace sparks

void sparksPlasmaLensScene() {
    using namespace sparks;
    fillBuffer(*work[3], 0);
    buildLensTable();
    buildPlasmaWave();
    buildLensPath();

    for (int i = 0; i < 64; ++i) {  // spark glow
        setPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                        static_cast<uint8_t>(i / 2));
    }
    for (int i = 0; i < 32; ++i) {  // the picture's grey levels
        const auto grey = static_cast<uint8_t>(i);
        setPaletteEntry(static_cast<uint8_t>(128 + i), grey, grey, grey);
    }
    for (int i = 0; i < 32; ++i) {  // the picture's colours 32..63 are not shown
        setPaletteEntry(static_cast<uint8_t>(160 + i), 0, 0, 0);
    }
    for (int k = 0; k < 64; ++k) {  // plasma
        setPaletteEntry(static_cast<uint8_t>(64 + k), 31,
                        static_cast<uint8_t>(PlasmaWave[(4 * k) & 255] >> 2),
                        static_cast<uint8_t>(PlasmaWave[(3 * k) & 255] >> 2));
    }
    setPaletteEntry(BackgroundColour, 0, 0, 0);

    fillBuffer(*work[1], BackgroundColour);
    placeImage();

    lensX = 0;
    plasmaPhase = 0;
    lensPhase = 26;
    plasmaFrame = 0;
    randSeed = 3;

    do {
        ++plasmaFrame;
        ++plasmaPhase;
        drawPlasma();
        if (plasmaFrame < LensFirstFrame) sparkFrame();
        if (plasmaFrame >= LensFirstFrame) {
            drawLens();
            presentLowered(*work[0]);
        }
        if (plasmaFrame > FadeAfterFrame) fadePaletteStep();
        waitRetrace();
    } while (plasmaFrame < SceneFrames);
}
