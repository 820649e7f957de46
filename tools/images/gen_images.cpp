// Writes the show's pictures into the directory given as argument 1: "indval.kwi",
// "mur.kwi" and "0.kwi" .. "45.kwi". Beside that directory, in "previews", it leaves PNG
// pictures of them as the scenes show them, for a person to look at.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/png_writer.h"
#include "images/kwi_encoder.h"
#include "images/pictures.h"

namespace {

namespace fs = std::filesystem;

// 256 entries of 6-bit red, green, blue, as the display's colour table holds them.
using DacTable = std::array<std::array<uint8_t, 3>, 256>;

// A preview as the display would show it, each pixel repeated scale times across and down.
bool writePreview(const fs::path& path, int width, int height, const std::vector<uint8_t>& pixels,
                  const DacTable& colours, int scale) {
    std::array<uint8_t, 768> dac{};
    for (size_t i = 0; i < colours.size(); ++i)
        for (size_t k = 0; k < 3; ++k) dac[i * 3 + k] = colours[i][k];
    return formats::writeIndexedPng(path.string(), pixels, width, height, dac,
                                    {.scaleX = scale, .scaleY = scale});
}

// The decoded "indval" stream is read from byte 142 on as 189 rows of 168, bottom row
// first; 31,941 pixels are decoded in all.
constexpr int IndvalLead = 142;
constexpr int IndvalPixels = 31'941;

kwi::ColourTable greyRamp() {
    // The title scene's grey ramp (entry n is n / 2 in 6 bits), so loading the picture's
    // colours while the title's last frame is still up changes nothing on screen.
    kwi::ColourTable table{};
    for (size_t n = 0; n < table.size(); ++n) {
        const uint8_t g = formats::widenDac(static_cast<uint8_t>(n >> 1));
        table[n] = {g, g, g};
    }
    return table;
}

kwi::ColourTable cyanRampOfDoubled() {
    // What the backdrop scene shows a value as: doubled, on the black-to-cyan ramp.
    kwi::ColourTable table{};
    for (size_t n = 0; n < table.size(); ++n) {
        const uint8_t c = formats::widenDac(static_cast<uint8_t>((2 * n) >> 2));
        table[n] = {0, c, c};
    }
    return table;
}

std::vector<uint8_t> indvalStream(const std::vector<uint8_t>& picture) {
    std::vector<uint8_t> stream(IndvalPixels, 0);
    for (int k = 0; k < pictures::IndvalHeight; ++k) {
        const int row = pictures::IndvalHeight - 1 - k;
        for (int x = 0; x < pictures::IndvalWidth; ++x) {
            stream[static_cast<size_t>(IndvalLead + k * pictures::IndvalWidth + x)] =
                picture[static_cast<size_t>(row * pictures::IndvalWidth + x)];
        }
    }
    return stream;
}

bool writeImage(const fs::path& path, const kwi::ColourTable& colours,
                const std::vector<uint8_t>& pixels, kwi::Placement placement) {
    const std::vector<uint8_t> file = kwi::encodeImage(colours, pixels, placement);
    if (file.size() > kwi::MaxFileBytes) {
        std::fprintf(stderr, "%s: %zu bytes, more than the loader takes\n", path.c_str(),
                     file.size());
        return false;
    }
    if (!kwi::writeFile(path.string(), file)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// --- Previews, through the colour tables the scenes set ---

std::array<int16_t, 256> sineTable() {
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lrint(126.0 * std::sin(2.0 * std::numbers::pi * i / 255.0)));
    }
    return table;
}

// The picture placed over the plasma as the lens scene composes it in its first frame.
bool previewIndval(const fs::path& path, const std::vector<uint8_t>& stream) {
    const auto sine = sineTable();
    std::array<uint8_t, 256> wave{};
    for (size_t i = 0; i < 256; ++i) wave[i] = static_cast<uint8_t>(sine[i] + 127);
    DacTable dac{};
    for (uint8_t i = 0; i < 64; ++i) dac[i] = {i, i, uint8_t(i / 2)};
    for (int k = 0; k < 64; ++k) {
        dac[static_cast<size_t>(64 + k)] = {31, uint8_t(wave[(4 * k) & 255] >> 2),
                                             uint8_t(wave[(3 * k) & 255] >> 2)};
    }
    for (uint8_t i = 0; i < 32; ++i) dac[128u + i] = {i, i, i};
    dac[33] = {0, 0, 0};

    std::vector<uint8_t> screen(64'000, 33);
    for (int k = 0; k < 189; ++k) {
        for (int x = 0; x < 168; ++x) {
            const uint8_t c = stream[static_cast<size_t>(IndvalLead + k * 168 + x)];
            if (c) screen[static_cast<size_t>((194 - k) * 320 + x)] = static_cast<uint8_t>(c + 128);
        }
    }
    for (int i = 0; i < 1280; ++i) screen[static_cast<size_t>(i)] = 0;
    const int phase = 40;
    for (int x = 159; x >= 0; --x) {
        for (int y = 194; y >= 5; --y) {
            uint8_t& left = screen[static_cast<size_t>(y * 320 + 2 * x)];
            if (static_cast<int8_t>(left) <= 32) continue;
            const int v = (wave[(x + y + 63) & 255] + wave[(x + y - phase) & 255] +
                           wave[(phase + y) & 255] + x + phase) & 255;
            left = static_cast<uint8_t>(64 + (v >> 2));
            screen[static_cast<size_t>(y * 320 + 2 * x + 1)] = left;
        }
    }
    return writePreview(path, 320, 200, screen, dac, 2);
}

DacTable cyanRamp() {
    DacTable dac{};
    for (int k = 0; k < 256; ++k) {
        const auto c = static_cast<uint8_t>(k >> 2);
        dac[static_cast<size_t>(k)] = {0, c, c};
    }
    return dac;
}

std::vector<uint8_t> doubled(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) out[i] = static_cast<uint8_t>(pixels[i] << 1);
    return out;
}

// Where the ray from the centre through (x, y) meets the border, counted as the angle
// table counts its lines: clockwise from the top-left corner, 1,040 to a turn.
double borderPosition(double dx, double dy) {
    const double tx = dx > 0 ? 159.5 / dx : dx < 0 ? -160.0 / dx : 1e9;
    const double ty = dy > 0 ? 99.5 / dy : dy < 0 ? -100.0 / dy : 1e9;
    const double t = std::min(tx, ty);
    const double bx = 160.0 + dx * t, by = 100.0 + dy * t;
    if (ty <= tx && dy < 0) return bx;                 // top
    if (tx < ty && dx > 0) return 320.0 + by;          // right
    if (ty <= tx && dy > 0) return 520.0 + (319.0 - bx); // bottom
    return 840.0 + (199.0 - by);                        // left
}

// A tunnel frame as the scene draws it, with the tables worked out directly.
bool previewTunnel(const fs::path& path, const std::vector<uint8_t>& wall, int scroll, int twist) {
    const std::vector<uint8_t> texture = doubled(wall);
    std::vector<uint8_t> screen(64'000);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; x += 2) {
            const int a = x <= 159 ? 159 - x : x - 160;
            const int b = y <= 99 ? 99 - y : y - 100;
            const double s = std::sqrt(double(a * a + b * b));
            const int d = static_cast<int>(std::lrint(s * (320.0 - s) / 140.0));
            const double turn = borderPosition(x - 160, y - 100) / 1040.0;
            const int angle = static_cast<int>(std::lrint(turn * 256.0)) & 255;
            const int u = (d + 4 * scroll) % 320;
            const int r = (200 * ((angle + twist) & 255)) >> 8;
            int p = texture[static_cast<size_t>(r * 320 + u)];
            if (d <= 99) p = std::max(p + 2 * d - 200, 0);
            screen[static_cast<size_t>(y * 320 + x)] = static_cast<uint8_t>(p);
            screen[static_cast<size_t>(y * 320 + x + 1)] = static_cast<uint8_t>(p);
        }
    }
    return writePreview(path, 320, 200, screen, cyanRamp(), 2);
}

bool previewBackdrop(const fs::path& path, const std::vector<std::vector<uint8_t>>& frames) {
    constexpr int Columns = 8, Rows = 6;
    constexpr int W = pictures::BackdropWidth, H = pictures::BackdropHeight;
    std::vector<uint8_t> sheet(static_cast<size_t>(Columns * W * Rows * H), 0);
    for (size_t f = 0; f < frames.size(); ++f) {
        const int ox = static_cast<int>(f % Columns) * W, oy = static_cast<int>(f / Columns) * H;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                sheet[static_cast<size_t>((oy + y) * Columns * W + ox + x)] =
                    static_cast<uint8_t>(frames[f][static_cast<size_t>(y * W + x)] << 1);
            }
        }
    }
    return writePreview(path, Columns * W, Rows * H, sheet, cyanRamp(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ktorv-gen-images DIR\n");
        return 2;
    }
    const fs::path dataDir = fs::path(argv[1]).lexically_normal();
    const fs::path previewDir = (dataDir.has_filename() ? dataDir : dataDir.parent_path())
                                    .parent_path() / "previews";
    std::error_code error;
    fs::create_directories(dataDir, error);
    fs::create_directories(previewDir, error);
    bool ok = true;

    const std::vector<uint8_t> indval = indvalStream(pictures::drawIndval());
    // Decoded over its own file data, so the stream never lets a run overtake the reader.
    ok &= writeImage(dataDir / "indval.kwi", greyRamp(), indval, kwi::Placement::OverOwnFile);

    const std::vector<uint8_t> wall = pictures::drawWall();
    // The screen is black from the lens scene's fade when these colours are loaded, and
    // stays so until the tunnel sets its own: black keeps that moment dark.
    ok &= writeImage(dataDir / "mur.kwi", kwi::ColourTable{}, wall, kwi::Placement::Separate);

    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < pictures::BackdropFrames; ++f) {
        frames.push_back(pictures::drawBackdropFrame(f));
        ok &= writeImage(dataDir / (std::to_string(f) + ".kwi"), cyanRampOfDoubled(), frames.back(),
                         kwi::Placement::Separate);
    }

    // Previews are for people; failing to write one does not fail the build.
    previewIndval(previewDir / "indval.png", indval);
    writePreview(previewDir / "mur.png", 320, 200, doubled(wall), cyanRamp(), 2);
    previewTunnel(previewDir / "tunnel-a.png", wall, 158, 0);
    previewTunnel(previewDir / "tunnel-b.png", wall, 97, 45);
    previewBackdrop(previewDir / "backdrop.png", frames);
    return ok ? 0 : 1;
}
