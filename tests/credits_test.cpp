#include "scenes/credits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/credits_text.h"
#include "assets/font.h"
#include "control/finale.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/machine.h"

namespace {

using Picture = std::array<uint8_t, 64'000>;

size_t firstColumn(std::string_view line) { return line.find_first_not_of(' ') + 1; }

std::string_view trimmed(std::string_view line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

TEST(CreditsText, FiftyLinesOfThirtyOneDrawableCharacters) {
    ASSERT_EQ(CreditsText.size(), 50u);
    for (size_t i = 0; i < CreditsText.size(); ++i) {
        EXPECT_EQ(CreditsText[i].size(), 31u) << "line " << i;
        for (char c : CreditsText[i])
            EXPECT_TRUE(c == ' ' || FontCharset.find(c) != std::string_view::npos)
                << "line " << i << " holds '" << c << "'";
    }
}

TEST(CreditsText, FixedLinesStandAtTheirColumns) {
    struct Case {
        size_t line;
        std::string_view text;
        size_t column;
    };
    constexpr Case fixed[] = {
        {8, "BY", 15},
        {10, "THE STORMGLEAM", 9},
        {12, "FOR THE", 13},
        {14, "DEMO INTRO COMPO AT", 7},
        {19, "CREEDITS", 12},
        {22, "CODE", 11},
        {28, "MUSIC", 11},
        {32, "GFX", 11},
        {37, "THE STORMGLEAM", 9},
        {43, "THE", 14},
        {45, "END", 14},
    };
    for (auto c : fixed) {
        EXPECT_EQ(trimmed(CreditsText[c.line]), c.text) << "line " << c.line;
        EXPECT_EQ(firstColumn(CreditsText[c.line]), c.column) << "line " << c.line;
    }
    // Lines of our own choosing: the title spaced out, the event, four people, the year.
    struct Name {
        size_t line, column;
    };
    constexpr Name names[] = {{3, 10}, {16, 9}, {24, 13}, {26, 13}, {30, 13}, {34, 13}, {39, 14}};
    for (auto n : names) EXPECT_EQ(firstColumn(CreditsText[n.line]), n.column) << "line " << n.line;
    EXPECT_EQ(trimmed(CreditsText[3]), "K - T O R V");
    const std::string_view year = trimmed(CreditsText[39]);
    EXPECT_EQ(year.size(), 4u);
    EXPECT_TRUE(std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }));

    std::set<size_t> written;
    for (auto c : fixed) written.insert(c.line);
    for (auto n : names) written.insert(n.line);
    for (size_t i = 0; i < CreditsText.size(); ++i)
        if (!written.count(i)) {
            EXPECT_EQ(trimmed(CreditsText[i]), "") << "line " << i;
        }
}

TEST(CopyScrollRow, CopiesOneRowAtSixteenBitOffsets) {
    capture::CaptureSession session;
    initToolkit(1);
    FrameBuffer source{};  // no byte of it is 0xAA, the mark of an untouched target byte
    for (uint32_t o = 0; o < source.size(); ++o)
        source[o] = static_cast<uint8_t>((o ^ (o >> 8)) & 0x7F);
    struct Case {
        int16_t r, s;
        uint16_t from;
    };
    constexpr Case cases[] = {
        {0, 2, 640},         {197, 2, 63'680}, {1, -1, 0}, {199, -199, 0},
        {150, -100, 16'000}, {0, 204, 65'280},  // 204 * 320 = 65,280: the row runs on into offsets
                                                // 65,280..65,535
        {0, 205, 64},                           // 65,600 wraps to 64
    };
    for (auto c : cases) {
        work[0]->fill(0xAA);
        copyScrollRow(c.r, c.s, source);
        const uint16_t to = static_cast<uint16_t>(c.r * 320);
        for (uint16_t i = 0; i < 320; ++i)
            ASSERT_EQ((*work[0])[static_cast<uint16_t>(to + i)],
                      source[static_cast<uint16_t>(c.from + i)])
                << "r " << c.r << ", s " << c.s << ", byte " << i;
        EXPECT_EQ(std::count(work[0]->begin(), work[0]->end(), 0xAA), 65'536 - 320)
            << "r " << c.r << ", s " << c.s;
    }
    doneToolkit(1);
}

uint64_t pictureHash(std::span<const uint8_t> bytes) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

constexpr uint8_t Previous = 200;  // the picture the scene scrolls away, all lit

// The scene started on a retrace edge: its first refresh still shows what was on the screen,
// the next 1,199 its frames, two each, and the refresh after it returns the last frame again.
struct CreditsRun {
    std::vector<uint64_t> hashes;  // refreshes of the scene, then the one after it
    Picture firstFrame{}, lastFrame{};
    std::array<std::array<uint8_t, 3>, 16> greys{};
};

CreditsRun runCredits() {
    CreditsRun run;
    bool after = false;
    capture::CaptureOptions options;
    options.onRefresh = [&](const capture::Refresh& r) {
        const std::string scene = r.scene;
        if (scene != "creditsScene" && (scene != "after" || after)) return;
        after = scene == "after";
        run.hashes.push_back(pictureHash(r.screen));
        if (run.hashes.size() == 2)
            std::copy(r.screen.begin(), r.screen.end(), run.firstFrame.begin());
        if (after) std::copy(r.screen.begin(), r.screen.end(), run.lastFrame.begin());
    };
    capture::CaptureSession session(options);
    setVideoMode(machine::ModeGraphics);
    initToolkit(5);
    fillBuffer(*work[1], Previous);
    waitRetrace();
    machine::setScene("creditsScene");
    creditsScene();
    machine::setScene("after");
    waitRetrace();
    for (int i = 0; i < 16; ++i) {
        auto& e = run.greys[i];
        getPaletteEntry(static_cast<uint8_t>(i), e[0], e[1], e[2]);
    }
    doneToolkit(5);
    return run;
}

class CreditsScene : public testing::Test {
protected:
    static void SetUpTestSuite() { run = new CreditsRun(runCredits()); }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    static CreditsRun* run;
};
CreditsRun* CreditsScene::run = nullptr;

TEST_F(CreditsScene, ShowsSixHundredFramesTwoRefreshesEach) {
    ASSERT_EQ(run->hashes.size(), 1201u);  // 1,200 refreshes of the scene and the one after
    for (int f = 1; f <= 600; ++f) {
        EXPECT_EQ(run->hashes[2 * f - 1], run->hashes[2 * f]) << "frame " << f;
        if (f > 1) {
            EXPECT_NE(run->hashes[2 * f - 1], run->hashes[2 * f - 2]) << "frame " << f;
        }
    }
}

// Frame 1 (scroll 2): rows 2..198 of the previous picture on rows 0..196, the blank top of
// page 0 below, and the shading over rows 0..15 and 185..199.
TEST_F(CreditsScene, FirstFrameScrollsThePreviousPictureUpWithShading) {
    auto expected = [](int x, int y) -> int {
        if (y >= 197) return 0;                    // page 0, rows 0..2: blank
        if (y == 0) return x == 0 ? Previous : 0;  // offset 0 is never shaded
        if (y < 16) return y;
        if (y == 16 && x == 0) return 16;
        if (y < 185 || (y == 185 && x == 0)) return Previous;
        return 15 - (y - 185);
    };
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(run->firstFrame[y * 320 + x], expected(x, y))
                << "pixel (" << x << ", " << y << ")";
}

// At rest: page 5 (lines 40..47) on rows 0..198 and the blank first row of page 6 below it,
// so THE stands on rows 68..91 and END on rows 113..136.
TEST_F(CreditsScene, EndsAtRestWithTheEnd) {
    FrameBuffer page{};
    for (int n = 0; n < 8; ++n)
        drawHalfText(CreditsText[40 + n], 10, static_cast<int16_t>(45 * n), 15, page);
    for (int o = 0; o < 64'000; ++o)
        ASSERT_EQ(run->lastFrame[o], o < 199 * 320 ? page[o] : 0)
            << "pixel (" << o % 320 << ", " << o / 320 << ")";

    std::set<int> inkRows;
    for (int o = 0; o < 64'000; ++o)
        if (run->lastFrame[o] != 0) inkRows.insert(o / 320);
    ASSERT_FALSE(inkRows.empty());
    for (int y : inkRows)
        EXPECT_TRUE((y >= 68 && y <= 91) || (y >= 113 && y <= 136)) << "row " << y;
    EXPECT_TRUE(inkRows.count(68) || inkRows.count(69));
    EXPECT_TRUE(inkRows.count(113) || inkRows.count(114));
}

TEST_F(CreditsScene, SetsTheGreyRamp) {
    for (int n = 1; n < 16; ++n) {
        const auto grey = static_cast<uint8_t>(4 * n);
        EXPECT_EQ(run->greys[n], (std::array<uint8_t, 3>{grey, grey, grey})) << "entry " << n;
    }
}

// The whole finale in its order, seen from the refreshes: which routine each one came from,
// the colours each scene starts on, and the flashed logo handed on to the credits.
TEST(RunFinale, RunsTheScenesInOrderWithTheirColoursAndPictures) {
    using Rgb = std::array<uint8_t, 3>;
    struct Run {
        std::string scene;
        int refreshes;
    };
    std::vector<Run> runs;
    std::vector<Rgb> gridPalette, zoomPalette;
    Picture flashed{}, firstCredits{};
    bool creditsMoved = false;
    capture::CaptureOptions options;
    options.onRefresh = [&](const capture::Refresh& r) {
        auto palette = [&r] {
            std::vector<Rgb> p(256);
            for (int i = 0; i < 256; ++i)
                p[i] = {r.palette[3 * i], r.palette[3 * i + 1], r.palette[3 * i + 2]};
            return p;
        };
        const std::string scene = r.scene;
        if (runs.empty() || runs.back().scene != scene) {
            runs.push_back({scene, 0});
            if (scene == "waveGridScene") gridPalette = palette();
            if (scene == "logoZoom") zoomPalette = palette();
        }
        ++runs.back().refreshes;
        if (scene == "logoFlash") std::copy(r.screen.begin(), r.screen.end(), flashed.begin());
        if (scene == "creditsScene" && !creditsMoved &&
            !std::equal(r.screen.begin(), r.screen.end(), flashed.begin())) {
            creditsMoved = true;
            std::copy(r.screen.begin(), r.screen.end(), firstCredits.begin());
        }
    };
    capture::CaptureSession session(options);
    setVideoMode(machine::ModeGraphics);
    initToolkit(5);
    for (int i = 0; i < 256; ++i) setPaletteEntry(static_cast<uint8_t>(i), 5, 6, 7);
    waitRetrace();
    machine::setScene("control");
    runFinale();
    waitRetrace();
    doneToolkit(5);

    std::vector<std::string> order;
    for (const Run& run : runs) order.push_back(run.scene);
    // The wave grid's last frame never comes up: the screen is cleared and the zoom's first
    // frame put up before the next scan-out.
    const std::vector<std::string> expected = {"waveGridScene", "logoZoom",     "logoFlash",
                                               "control",       "creditsScene", "control"};
    ASSERT_EQ(order, expected);
    EXPECT_EQ(runs[0].refreshes, 363);
    EXPECT_NEAR(runs[3].refreshes, 50 * 3.85, 8);  // 51 tick waits, the first returns at once
    EXPECT_GE(runs[4].refreshes, 1199);
    EXPECT_LE(runs[4].refreshes, 1200);

    // The ramp set, before the wave grid and again before the logo; entry 0 and 192..255 are
    // left alone the first time and black the second.
    for (int i = 0; i < 256; ++i) {
        Rgb ramp = {5, 6, 7};
        if (i >= 1 && i <= 63) ramp = {0, static_cast<uint8_t>(i / 4), static_cast<uint8_t>(i / 2)};
        const int j = i - 64, k = i - 128;
        if (i >= 64 && i <= 127)
            ramp = {static_cast<uint8_t>((j + 40) / 2), static_cast<uint8_t>((j + 22) / 2),
                    static_cast<uint8_t>(j / 2)};
        if (i >= 128 && i <= 191)
            ramp = {0, static_cast<uint8_t>(k / 4), static_cast<uint8_t>(k / 2)};
        EXPECT_EQ(gridPalette[i], ramp) << "wave grid, entry " << i;
        if (i == 0 || i >= 192) ramp = {0, 0, 0};
        if (i >= 1 && i <= 63)
            ramp = {static_cast<uint8_t>(i >> 1), static_cast<uint8_t>(i),
                    static_cast<uint8_t>(i >> 1)};
        EXPECT_EQ(zoomPalette[i], ramp) << "logo zoom, entry " << i;
    }

    // Frame 1 of the credits scrolls the flashed logo up by two rows.
    ASSERT_TRUE(creditsMoved);
    for (int y = 16; y < 185; ++y)
        for (int x = 1; x < 320; ++x)
            ASSERT_EQ(firstCredits[y * 320 + x], flashed[(y + 2) * 320 + x])
                << "pixel (" << x << ", " << y << ")";
}

}  // namespace
