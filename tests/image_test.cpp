#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "assets/image.h"
#include "gfx/toolkit.h"
#include "images/kwi_encoder.h"
#include "platform/capture/session.h"
#include "platform/machine.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file: colour slot i is (i, 2i, 255 - i) unless the case says otherwise, then the stream.
Bytes imageFile(const Bytes& stream, Bytes colours = {}) {
    if (colours.empty()) {
        for (int i = 0; i < 128; ++i) {
            colours.push_back(static_cast<uint8_t>(i));
            colours.push_back(static_cast<uint8_t>(2 * i));
            colours.push_back(static_cast<uint8_t>(255 - i));
        }
    }
    Bytes file = colours;
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

std::array<uint8_t, 768> paletteNow() {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 256; ++i) {
        getPaletteEntry(static_cast<uint8_t>(i), p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    }
    return p;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// A capture machine with the toolkit up, working in a temporary directory of image files.
struct ImageFixture : ::testing::Test {
    capture::CaptureSession session;
    testing_support::TempDir dir;
    std::filesystem::path previous = std::filesystem::current_path();

    void SetUp() override {
        setVideoMode(machine::ModeGraphics);
        initToolkit(5);
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        doneToolkit(5);
    }
    void write(const std::string& name, const Bytes& bytes) {
        ASSERT_TRUE(kwi::writeFile(dir / name, bytes));
    }
};

using LoadImage = ImageFixture;

TEST_F(LoadImage, DecodesTokens) {
    struct Case {
        const char* what;
        Bytes stream;
        uint16_t pixelCount;
        uint8_t colourBase;
        Bytes expected;  // from offset 0 of the destination; the rest stays 0
    };
    const Case cases[] = {
        {"single pixels and runs", {0x05, 0x83, 0x09, 0x80, 0x44, 0x7F}, 5, 0, {5, 9, 9, 9, 127}},
        {"base added mod 256", {0x05, 0x83, 0x09, 0x80, 0x44, 0x7F}, 5, 200,
         {205, 209, 209, 209, 71}},
        {"run value with bit 7 set", {0x83, 0xF0}, 3, 0, {0xF0, 0xF0, 0xF0}},
        {"last token written whole", {0x81, 0x01, 0x85, 0x02, 0x03}, 3, 0, {1, 2, 2, 2, 2, 2}},
        {"run of 127", {0xFF, 0x09, 0x04}, 128, 0, [] {
             Bytes b(127, 9);
             b.push_back(4);
             return b;
         }()},
        {"no pixels wanted", {0x05, 0x06}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        write("t.kwi", imageFile(c.stream));
        fillBuffer(*work[2], 0x55);
        loadImage("t.kwi", *work[2], 0, c.pixelCount, c.colourBase, c.colourBase);
        const Bytes got(work[2]->begin(), work[2]->begin() + static_cast<long>(c.expected.size()));
        EXPECT_EQ(got, c.expected) << c.what << ": " << hex(got);
        EXPECT_EQ(std::count(work[2]->begin() + static_cast<long>(c.expected.size()),
                             work[2]->end(), 0),
                  65'536 - static_cast<long>(c.expected.size()))
            << c.what << ": work[2] is cleared wherever nothing was decoded";
    }
}

TEST_F(LoadImage, FileLandsOneByteIntoWorkFourAndStartOffsetWraps) {
    const Bytes file = imageFile({0x83, 0x21, 0x22});
    write("t.kwi", file);
    fillBuffer(*work[4], 0xEE);
    fillBuffer(*work[3], 0x77);
    loadImage("t.kwi", *work[3], 65'534, 4, 0, 0);
    EXPECT_EQ((*work[4])[0], 0xEE) << "offset 0 is not part of the read";
    EXPECT_TRUE(std::equal(file.begin(), file.end(), work[4]->begin() + 1));
    EXPECT_EQ((*work[4])[file.size() + 1], 0xEE);
    // 65,534, 65,535, then round to 0 and 1 of the same buffer.
    EXPECT_EQ((*work[3])[65'534], 0x21);
    EXPECT_EQ((*work[3])[65'535], 0x21);
    EXPECT_EQ((*work[3])[0], 0x21);
    EXPECT_EQ((*work[3])[1], 0x22);
    EXPECT_EQ((*work[3])[2], 0x77);
    EXPECT_EQ(std::count(work[2]->begin(), work[2]->end(), 0), 65'536);
}

TEST_F(LoadImage, ColoursFromBaseToLastSlotInSixBits) {
    Bytes colours(384, 0);
    colours[0] = 255, colours[1] = 3, colours[2] = 128;    // slot 0
    colours[381] = 4, colours[382] = 8, colours[383] = 252;  // slot 127
    for (int i = 1; i < 127; ++i) colours[3 * i] = static_cast<uint8_t>(4 * i + 1);
    write("c.kwi", imageFile({0x01}, colours));

    struct Case { uint8_t base, last; };
    constexpr Case cases[] = {{0, 127}, {10, 12}, {200, 100}, {5, 5}, {0, 0}, {1, 255}};
    for (auto c : cases) {
        for (int i = 0; i < 256; ++i) setPaletteEntry(static_cast<uint8_t>(i), 7, 7, 7);
        loadImage("c.kwi", *work[2], 0, 1, c.base, c.last);
        const auto p = paletteNow();
        const FrameBuffer& file = *work[4];
        for (int e = 0; e < 256; ++e) {
            // Entry e holds slot (e - base) mod 256 if that slot was taken.
            const int slot = (e - c.base + 256) % 256;
            const bool written = c.base != c.last && slot <= c.last;
            const int at = 1 + 3 * slot;  // slots past 127 are the stream's bytes
            const uint8_t r = written ? file[at] >> 2 : 7;
            const uint8_t g = written ? file[at + 1] >> 2 : 7;
            const uint8_t b = written ? file[at + 2] >> 2 : 7;
            ASSERT_EQ(p[3 * e], r) << int(c.base) << ".." << int(c.last) << " entry " << e;
            ASSERT_EQ(p[3 * e + 1], g) << int(c.base) << ".." << int(c.last) << " entry " << e;
            ASSERT_EQ(p[3 * e + 2], b) << int(c.base) << ".." << int(c.last) << " entry " << e;
        }
    }
    loadImage("c.kwi", *work[2], 0, 1, 0, 127);
    const auto p = paletteNow();
    EXPECT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{63, 0, 32})) << "255 -> 63, 3 -> 0";
    EXPECT_EQ((Bytes{p[381], p[382], p[383]}), (Bytes{1, 2, 63}));
}

TEST_F(LoadImage, FileOfOnlyColoursDecodesWhatFollowsInWorkFour) {
    write("empty.kwi", imageFile({}));
    ASSERT_EQ(std::filesystem::file_size(dir.path() / "empty.kwi"), 384u);
    fillBuffer(*work[4], 0x03);
    loadImage("empty.kwi", *work[2], 0, 4, 0, 0);
    EXPECT_EQ(Bytes(work[2]->begin(), work[2]->begin() + 5), (Bytes{3, 3, 3, 3, 0}));
}

TEST_F(LoadImage, MissingFileLeavesWorkFourAndDecodesItAgain) {
    write("a.kwi", imageFile({0x84, 0x11, 0x12}));
    loadImage("a.kwi", *work[2], 0, 5, 0, 0);
    const FrameBuffer before = *work[4];
    fillBuffer(*work[2], 0x55);
    loadImage("missing.kwi", *work[2], 0, 5, 0, 0);
    EXPECT_TRUE(*work[4] == before);
    EXPECT_EQ(Bytes(work[2]->begin(), work[2]->begin() + 6),
              (Bytes{0x11, 0x11, 0x11, 0x11, 0x12, 0}));

    // A name that opens but cannot be read (a directory) is no different.
    std::filesystem::create_directory(dir.path() / "d.kwi");
    loadImage("d.kwi", *work[2], 0, 5, 0, 0);
    EXPECT_TRUE(*work[4] == before);
}

// Sound behaviour where a file or its stream is not what the loader expects.
TEST_F(LoadImage, OversizedFileFillsWorkFourAndNothingMore) {
    Bytes file(70'000);
    for (size_t k = 0; k < file.size(); ++k) {
        file[k] = static_cast<uint8_t>((k * 7 + k / 256) & 0x7F);
    }
    write("big.kwi", file);
    fillBuffer(*work[4], 0xEE);
    fillBuffer(*work[3], 0x99);
    loadImage("big.kwi", *work[3], 0, 64'000, 0, 0);
    EXPECT_EQ((*work[4])[0], 0xEE) << "the byte past 65,535 must not wrap to offset 0";
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 65'535, work[4]->begin() + 1));
    EXPECT_TRUE(std::equal(file.begin() + 384, file.begin() + 384 + 64'000, work[3]->begin()));
}

TEST_F(LoadImage, StreamRunsOffTheEndOfWorkFourAndWrapsToItsStart) {
    // 65,535 bytes: the stream is 32,575 empty runs and then a run token in the very
    // last byte, whose value is read from offset 0; the next token is offset 1, the file's
    // first byte.
    Bytes colours(384, 0x40);
    colours[0] = 0x02;
    Bytes stream;
    while (stream.size() < 65'535 - 384 - 1) {
        stream.push_back(0x80);
        stream.push_back(0x00);
    }
    stream.push_back(0x83);
    const Bytes file = imageFile(stream, colours);
    ASSERT_EQ(file.size(), 65'535u);
    write("wrap.kwi", file);
    fillBuffer(*work[4], 0xEE);
    loadImage("wrap.kwi", *work[2], 0, 4, 0, 0);
    EXPECT_EQ(Bytes(work[2]->begin(), work[2]->begin() + 5), (Bytes{0xEE, 0xEE, 0xEE, 0x02, 0}));
}

TEST_F(LoadImage, StreamThatNeverProducesPixelsEndsAfterOneLap) {
    // Empty runs all round the buffer would keep the reader going for ever.
    fillBuffer(*work[4], 0x80);
    loadImage("missing.kwi", *work[2], 0, 10, 0, 0);
    EXPECT_EQ(std::count(work[2]->begin(), work[2]->end(), 0), 65'536);
}

TEST_F(LoadImage, DecodeOverItsOwnFileGivesWhatASeparateBufferGets) {
    // Four runs of 127 make 508 pixels out of 8 bytes: decoding in place, the last run
    // would overwrite the single pixels that follow before they are read.
    Bytes stream;
    // A run token and its colour, pushed one by one: GCC 12 at -O3 takes inserting a pair
    // into the empty vector for a write past its end (-Wstringop-overflow).
    for (int k = 0; k < 4; ++k) {
        stream.push_back(0xFF);
        stream.push_back(static_cast<uint8_t>(k + 1));
    }
    for (uint8_t v = 0x10; v < 0x40; ++v) stream.push_back(v);
    write("o.kwi", imageFile(stream));
    const uint16_t count = 4 * 127 + 0x30;

    loadImage("o.kwi", *work[3], 0, count, 0, 0);
    const Bytes separate(work[3]->begin(), work[3]->begin() + count);
    loadImage("o.kwi", *work[4], 0, count, 0, 0);
    const Bytes inPlace(work[4]->begin(), work[4]->begin() + count);
    EXPECT_EQ(separate[4 * 127], 0x10);
    EXPECT_EQ(separate.back(), 0x3F);
    EXPECT_EQ(inPlace, separate);
}

// --- The encoder against the loader ---

// Pictures with the shapes real ones have: long runs, short ones and noise, any value.
Bytes randomPicture(std::mt19937& rng, size_t size, int maxValue) {
    Bytes pixels;
    std::uniform_int_distribution<int> value(0, maxValue), kind(0, 3), length(1, 300);
    while (pixels.size() < size) {
        const int n = std::min<int>(length(rng), static_cast<int>(size - pixels.size()));
        if (kind(rng) == 0) {
            for (int i = 0; i < n; ++i) pixels.push_back(static_cast<uint8_t>(value(rng)));
        } else {
            pixels.insert(pixels.end(), static_cast<size_t>(n), static_cast<uint8_t>(value(rng)));
        }
    }
    return pixels;
}

// Decodes exactly as the stream would be decoded over its own file, with no copy.
Bytes decodeInPlace(const Bytes& file, uint16_t count) {
    std::vector<uint8_t> buffer(65'536, 0);
    std::copy(file.begin(), file.end(), buffer.begin() + 1);
    uint16_t p = 385, s = 0;
    while (s < count) {
        const uint8_t b = buffer[p++];
        uint8_t n = 1, v = b;
        if (b & 0x80) n = b & 0x7F, v = buffer[p++];
        for (uint8_t t = 0; t < n; ++t) buffer[static_cast<uint16_t>(s + t)] = v;
        s = static_cast<uint16_t>(s + n);
    }
    return Bytes(buffer.begin(), buffer.begin() + count);
}

using KwiEncoder = ImageFixture;

TEST_F(KwiEncoder, RoundTripsThroughTheLoader) {
    std::mt19937 rng(1234);
    const size_t sizes[] = {1, 2, 127, 128, 129, 254, 5'000, 16'000, 31'941, 64'000};
    for (size_t size : sizes) {
        for (int maxValue : {1, 31, 127, 255}) {
            const Bytes pixels = randomPicture(rng, size, maxValue);
            const auto count = static_cast<uint16_t>(size);
            const Bytes file = kwi::encodeImage(kwi::ColourTable{}, pixels);
            ASSERT_LE(file.size(), kwi::MaxFileBytes) << size << " up to " << maxValue;
            write("r.kwi", file);
            fillBuffer(*work[3], 0);
            loadImage("r.kwi", *work[3], 0, count, 0, 0);
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), work[3]->begin()))
                << size << " pixels up to " << maxValue;
            EXPECT_EQ((*work[3])[count % 65'536], 0) << "no token runs past the picture";

            // Placed over its own file the stream must keep behind its reader, so that
            // even the copy-free decode gets the picture.
            const Bytes behind = kwi::encodeImage(kwi::ColourTable{}, pixels,
                                                  kwi::Placement::OverOwnFile);
            if (behind.size() > kwi::MaxFileBytes) continue;
            EXPECT_EQ(decodeInPlace(behind, count), pixels) << size << " up to " << maxValue;
            write("b.kwi", behind);
            loadImage("b.kwi", *work[4], 0, count, 0, 0);
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), work[4]->begin()))
                << size << " pixels up to " << maxValue << " over the file";
        }
    }
}

TEST_F(KwiEncoder, ColourTableAndTokenChoice) {
    kwi::ColourTable colours{};
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = {static_cast<uint8_t>(2 * i), static_cast<uint8_t>(255 - i), 9};
    }
    const Bytes file = kwi::encodeImage(colours, Bytes{7, 7, 7, 3, 3, 200, 0, 0, 0, 0});
    ASSERT_EQ(file.size(), 384u + 8);
    EXPECT_EQ(Bytes(file.begin() + 384, file.end()),
              (Bytes{0x83, 7, 3, 3, 0x81, 200, 0x84, 0}))
        << "runs from three on, pairs as single pixels, values from 128 always as runs";
    write("p.kwi", file);
    loadImage("p.kwi", *work[2], 0, 10, 0, 127);
    const auto p = paletteNow();
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(p[3 * i], (2 * i) >> 2) << i;
        ASSERT_EQ(p[3 * i + 1], (255 - i) >> 2) << i;
        ASSERT_EQ(p[3 * i + 2], 2) << i;
    }
}

}  // namespace
