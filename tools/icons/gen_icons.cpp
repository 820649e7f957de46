// Draws the program's icons from a picture of the show: one refresh as the capture host
// records it, a square of it as the display shows it (a row 1.2 times as tall as a column
// is wide), resampled to each size.
//
//   ktorv-gen-icons DATA_DIR OUT_DIR NAME SIZE...
//
// The show runs silently with DATA_DIR as its current directory; OUT_DIR/SxS/apps/NAME.png
// is written for each size S, as the desktop's icon themes lay them out.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/show.h"
#include "formats/png_writer.h"
#include "platform/capture/session.h"

namespace {

namespace fs = std::filesystem;

// The king on the plasma with the lens beside his crown, from the left edge of the picture:
// a picture of the show that still reads at 16 pixels.
constexpr uint64_t IconRefresh = 950;
constexpr double SquareLeft = 0, SquareTop = 14, SquareRows = 165;
constexpr double SquareColumns = SquareRows * 1.2;  // as wide on the display as it is tall

constexpr int PictureWidth = 320;
constexpr int PictureHeight = 200;
constexpr int LargestSize = 1024;

struct Picture {
    std::vector<uint8_t> screen;
    std::array<uint8_t, 768> palette{};
};

std::optional<Picture> captureRefresh(const fs::path& dataDir, uint64_t number) {
    if (chdir(dataDir.c_str()) != 0) return std::nullopt;
    std::optional<Picture> picture;
    int status;
    {
        capture::CaptureSession session({.commandTail = "NOSND", .onRefresh = [&](const capture::Refresh& r) {
                                             if (r.number != number) return;
                                             picture = Picture{{r.screen.begin(), r.screen.end()}, {}};
                                             std::copy(r.palette.begin(), r.palette.end(), picture->palette.begin());
                                         }});
        status = ktorvMain();
    }
    if (status != 0) return std::nullopt;
    return picture;
}

// sRGB's transfer curve: the picture is averaged in linear light, so that a bright line
// keeps its share of the light in a small icon.
double toLinear(uint8_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
uint8_t fromLinear(double linear) {
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lrint(std::clamp(c, 0.0, 1.0) * 255));
}

// What share of each of n equal cells over [start, start + length) each source cell covers.
struct Share {
    int source;
    double weight;
};
std::vector<std::vector<Share>> cellShares(double start, double length, int n) {
    std::vector<std::vector<Share>> shares(static_cast<size_t>(n));
    const double step = length / n;
    for (int i = 0; i < n; ++i) {
        const double from = start + i * step, to = from + step;
        for (int s = static_cast<int>(std::floor(from)); s < to; ++s) {
            const double covered = std::min<double>(to, s + 1) - std::max<double>(from, s);
            if (covered > 0) shares[static_cast<size_t>(i)].push_back({s, covered / step});
        }
    }
    return shares;
}

std::vector<uint8_t> resample(const Picture& picture, int size) {
    std::array<std::array<double, 3>, 256> linear{};
    for (size_t i = 0; i < linear.size(); ++i)
        for (size_t c = 0; c < 3; ++c) linear[i][c] = toLinear(formats::widenDac(picture.palette[i * 3 + c]));
    const auto across = cellShares(SquareLeft, SquareColumns, size);
    const auto down = cellShares(SquareTop, SquareRows, size);
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(size) * static_cast<size_t>(size) * 3);
    for (const auto& rows : down) {
        for (const auto& columns : across) {
            std::array<double, 3> sum{};
            for (const Share& row : rows)
                for (const Share& column : columns) {
                    const uint8_t index = picture.screen[static_cast<size_t>(row.source * PictureWidth + column.source)];
                    for (size_t c = 0; c < 3; ++c) sum[c] += row.weight * column.weight * linear[index][c];
                }
            for (double value : sum) rgb.push_back(fromLinear(value));
        }
    }
    return rgb;
}

static_assert(SquareLeft >= 0 && SquareLeft + SquareColumns <= PictureWidth);
static_assert(SquareTop >= 0 && SquareTop + SquareRows <= PictureHeight);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ktorv-gen-icons DATA_DIR OUT_DIR NAME SIZE...\n");
        return 2;
    }
    const fs::path outDir = fs::absolute(argv[2]);
    const std::string name = argv[3];
    const std::optional<Picture> picture = captureRefresh(argv[1], IconRefresh);
    if (!picture) {
        std::fprintf(stderr, "ktorv-gen-icons: the show in %s did not reach refresh %llu\n", argv[1],
                     static_cast<unsigned long long>(IconRefresh));
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1 || size > LargestSize) {
            std::fprintf(stderr, "ktorv-gen-icons: no icon of size %s\n", argv[i]);
            return 2;
        }
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        const fs::path dir = outDir / dimensions / "apps";
        std::error_code error;
        fs::create_directories(dir, error);
        const fs::path path = dir / (name + ".png");
        if (!formats::writeRgbPng(path.string(), resample(*picture, size), size, size)) {
            std::fprintf(stderr, "ktorv-gen-icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
