#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "formats/palette.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/capture/outputs.h"
#include "platform/core/host.h"
#include "platform/core/display_timing.h"
#include "png_read.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

TEST(RetraceTiming, StartCycleOfRefresh) {
    struct Case { uint64_t refresh, cycle; };
    constexpr Case cases[] = {{1, 17'024}, {2, 34'048}, {70, 1'191'711}, {71, 1'208'736},
                              {1000, 17'024'453}};  // adding a rounded period gives 17'024'000
    for (auto c : cases) EXPECT_EQ(machine::retraceStartCycle(c.refresh), c.cycle) << c.refresh;
}

TEST(RetraceTiming, EdgesAndScanOutWithinAFrame) {
    for (uint64_t n : {1ull, 2ull, 69ull, 4'206ull, 1'000'000ull}) {
        const uint64_t start = machine::retraceStartCycle(n);
        EXPECT_FALSE(machine::retraceActive(start - 1)) << n;
        EXPECT_TRUE(machine::retraceActive(start)) << n;
        EXPECT_TRUE(machine::retraceActive(machine::retraceEndCycle(n) - 1)) << n;
        EXPECT_FALSE(machine::retraceActive(machine::retraceEndCycle(n))) << n;
        EXPECT_NEAR(double(machine::retraceEndCycle(n) - start), 1'600.0 * 1'193'181 / 25'175'000, 1.0) << n;
        EXPECT_EQ(machine::nextDisplayEvent(start), machine::retraceEndCycle(n)) << n;
        EXPECT_EQ(machine::nextDisplayEvent(machine::retraceEndCycle(n)), machine::scanOutCycle(n)) << n;
        EXPECT_EQ(machine::nextDisplayEvent(machine::scanOutCycle(n)), machine::retraceStartCycle(n + 1)) << n;
        EXPECT_EQ(machine::lastDisplayEvent(machine::scanOutCycle(n) + 5), machine::scanOutCycle(n)) << n;
        // A status poller's events pass over the scan-out; a picture's over the edges.
        EXPECT_EQ(machine::nextRetraceEdge(start - 1), start) << n;
        EXPECT_EQ(machine::nextRetraceEdge(start), machine::retraceEndCycle(n)) << n;
        EXPECT_EQ(machine::nextRetraceEdge(machine::retraceEndCycle(n)), machine::retraceStartCycle(n + 1)) << n;
        EXPECT_EQ(machine::nextScanOut(start - 1), machine::scanOutCycle(n)) << n;
        EXPECT_EQ(machine::nextScanOut(machine::scanOutCycle(n)), machine::scanOutCycle(n + 1)) << n;
        EXPECT_EQ(machine::frameAt(start - 1), n - 1) << n;
    }
}

// A small show: mode 13h, then a picture per refresh.
struct Recorded {
    uint64_t number, cycles;
    uint8_t firstPixel;
    uint8_t red0;
    std::string scene;
};

std::vector<Recorded> recordSmallShow() {
    std::vector<Recorded> seen;
    capture::CaptureSession session({.onRefresh = [&](const capture::Refresh& r) {
        seen.push_back({r.number, r.cycles, r.screen[0], r.palette[0], r.scene});
    }});
    setVideoMode(machine::ModeGraphics);
    machine::setScene("titleScene");
    for (int i = 0; i < 5; ++i) {
        waitRetrace();
        fillBuffer(Screen, static_cast<uint8_t>(i + 1));  // shows in the very next picture
        setPaletteEntry(0, static_cast<uint8_t>(10 * i), 0, 0);
    }
    waitRetrace();
    machine::setScene("control");
    setVideoMode(machine::ModeText);
    for (int i = 0; i < 3; ++i) waitRetrace();  // no pictures are taken in text mode
    return seen;
}

TEST(CaptureHost, EachRefreshShowsWhatTheMainLineLeftBeforeItsScanOut) {
    const auto seen = recordSmallShow();
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].number, i);
        EXPECT_EQ(seen[i].cycles, machine::scanOutCycle(i + 1)) << i;
        EXPECT_EQ(seen[i].firstPixel, i + 1) << i;
        EXPECT_EQ(seen[i].red0, 10 * i) << i;
        EXPECT_EQ(seen[i].scene, "titleScene");
    }
}

TEST(CaptureHost, SameRunTwiceGivesTheSameRefreshes) {
    const auto a = recordSmallShow();
    const auto b = recordSmallShow();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].cycles, b[i].cycles);
        EXPECT_EQ(a[i].firstPixel, b[i].firstPixel);
    }
}

capture::Refresh sampleRefresh(std::vector<uint8_t>& screen, std::vector<uint8_t>& palette) {
    screen.assign(64'000, 0);
    palette.assign(768, 0);
    for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(i * 7 + i / 320);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>((i * 5) & 63);
    return capture::Refresh{3, 70'000, std::span<const uint8_t, 64'000>(screen.data(), 64'000),
                            std::span<const uint8_t, 768>(palette.data(), 768), "tunnelScene", 0};
}

TEST(FrameLog, HeaderThenOneTabSeparatedLinePerRefresh) {
    TempDir dir;
    std::vector<uint8_t> screen, palette;
    const auto r = sampleRefresh(screen, palette);
    {
        capture::FrameLog log(dir / "log.tsv");
        log.write(r);
        log.finish();
        log.commit();
    }
    const auto rows = testing_support::readFrameLog(dir / "log.tsv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"refresh", "cycles", "screen_crc32", "palette_crc32", "scene"}));
    char screenCrc[9], paletteCrc[9];
    std::snprintf(screenCrc, sizeof screenCrc, "%08lx", crc32(0, screen.data(), 64'000));
    std::snprintf(paletteCrc, sizeof paletteCrc, "%08lx", crc32(0, palette.data(), 768));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"3", "70000", screenCrc, paletteCrc, "tunnelScene"}));
}

TEST(FrameLog, UnwritablePathIsRefusedAtOnce) {
    EXPECT_THROW(capture::FrameLog("/nonexistent-dir/log.tsv"), machine::HostError);
}

TEST(PngDumper, DecodesToTheSameIndicesAndWidenedColours) {
    TempDir dir;
    std::vector<uint8_t> screen, palette;
    const auto r = sampleRefresh(screen, palette);
    capture::PngDumper dumper(dir.path().string(), 2, 3);
    dumper.write(r);
    dumper.commit();
    const std::string path = dir / "00003.png";

    testing_support::IndexedPng image;
    ASSERT_TRUE(testing_support::readIndexedPng(path, image));
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 200u);
    ASSERT_EQ(image.colourCount, 256u);
    EXPECT_EQ(image.pixels, screen);
    for (size_t c = 0; c < 768; ++c) EXPECT_EQ(image.colours[c], formats::widenDac(palette[c])) << c;
    EXPECT_EQ(formats::widenDac(63), 255);
    EXPECT_EQ(formats::widenDac(1), 4);

    const std::string other = (dir.path() / "sub").string();
    std::filesystem::create_directory(other);
    capture::PngDumper outside(other, 4, 9);
    outside.write(r);
    outside.commit();
    EXPECT_TRUE(std::filesystem::is_empty(other));
}

}  // namespace

// Every file under a folder, by its path there, with what it holds.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory())
            files[std::filesystem::relative(e.path(), dir).string()] = testing_support::readText(e.path().string());
    return files;
}

// A show that ends with its failure status keeps none of its outputs: every file the run
// started is removed, a file of the same name from before stays as it was, and the
// recording's progress never says 100%. Without the music module the show fails before
// its first refresh, with the outputs' files already open; a file size limit makes an
// output fail midway, after every output has written for a while (a hundred pictures).
TEST(CaptureOutputs, AFailedShowLeavesNoneOfItsFilesAndKeepsTheOldOnes) {
    namespace fs = std::filesystem;
    TempDir data;
    testing_support::copyDataFiles(data.path());
    TempDir noMusic;
    testing_support::copyDataFiles(noMusic.path());
    fs::remove(noMusic.path() / "demo.uni");
    // In 512-byte blocks (the shell is dash): 8 KiB, which the recording and the sound file
    // outgrow in the title scene.
    // Ignored, the signal of a file grown past the limit becomes a failed write.
    const std::string limit = "ulimit -f 16; trap '' XFSZ;";

    const std::vector<std::string> all = {"--frame-log", "log.tsv", "--wav", "show.wav", "--png-dir", "png",
                                          "--record", "show.mkv"};
    struct Case {
        const char* what;
        const char* sound;
        std::vector<std::string> outputs;  // options, with names in the output folder
        bool music;                        // false: no demo.uni
        bool filesBefore;                  // the names hold files from before the run
    };
    const Case cases[] = {
        {"no music, frame log", "NOSND", {"--frame-log", "log.tsv"}, false, false},
        {"no music, sound file", "GUS", {"--wav", "show.wav"}, false, false},
        {"no music, pictures", "NOSND", {"--png-dir", "png"}, false, false},
        {"no music, recording", "GUS", {"--record", "show.mkv"}, false, false},
        {"no music, all over files from before", "GUS", all, false, true},
        {"a file outgrows its limit, all over files from before", "GUS", all, true, true},
    };
    for (const Case& c : cases) {
        TempDir out;
        fs::create_directory(out.path() / "png");
        if (c.filesBefore)
            for (const char* name : {"log.tsv", "show.wav", "show.mkv", "png/00000.png", "png/00001.png"})
                std::ofstream(out / name) << "kept from before: " << name;
        const auto before = filesUnder(out.path());
        std::vector<std::string> args = {c.sound};
        for (size_t i = 0; i < c.outputs.size(); i += 2) args.insert(args.end(), {c.outputs[i], out / c.outputs[i + 1]});
        const auto o = testing_support::runKtorv(c.music ? data.path() : noMusic.path(), args, c.music ? limit : "");
        EXPECT_EQ(o.status, 1) << c.what << ": " << o.err;
        EXPECT_EQ(o.out, c.music ? "" : "3\n") << c.what;
        EXPECT_EQ(o.err.find("100%"), std::string::npos) << c.what << ": " << o.err;
        EXPECT_EQ(filesUnder(out.path()), before) << c.what;
    }
}
