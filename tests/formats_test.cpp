// The PNG and WAV writers shared by the capture host and the asset tools.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <vector>

#include "formats/png_writer.h"
#include "formats/wav_writer.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::readText;

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
    return v;
}

// A 2 x 2 picture of four different indices, so a swapped, dropped or misplaced pixel shows.
TEST(WriteIndexedPng, RepeatsEachPixelAcrossAndDown) {
    TempDir dir;
    const std::vector<uint8_t> pixels = {1, 2, 3, 4};
    std::array<uint8_t, 768> dac{};
    for (size_t i = 0; i < dac.size(); ++i) dac[i] = static_cast<uint8_t>(i % 64);
    const std::string path = dir / "scaled.png";
    ASSERT_TRUE(formats::writeIndexedPng(path, pixels, 2, 2, dac, {.scaleX = 3, .scaleY = 2}));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGB_COLORMAP;
    std::vector<uint8_t> read(PNG_IMAGE_SIZE(image)), colours(PNG_IMAGE_COLORMAP_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, colours.data()));
    ASSERT_EQ(image.width, 6u);
    ASSERT_EQ(image.height, 4u);
    const std::vector<uint8_t> expected = {1, 1, 1, 2, 2, 2,  1, 1, 1, 2, 2, 2,
                                           3, 3, 3, 4, 4, 4,  3, 3, 3, 4, 4, 4};
    EXPECT_EQ(read, expected);
    for (size_t c = 0; c < 768; ++c) EXPECT_EQ(colours[c], formats::widenDac(dac[c])) << c;
}

TEST(WriteIndexedPng, RefusesWhatItCannotWrite) {
    TempDir dir;
    const std::array<uint8_t, 768> dac{};
    const std::vector<uint8_t> three(3);
    EXPECT_FALSE(formats::writeIndexedPng(dir / "short.png", three, 2, 2, dac));
    EXPECT_FALSE(std::filesystem::exists(dir / "short.png"));
    const std::vector<uint8_t> four(4);
    EXPECT_FALSE(formats::writeIndexedPng(dir / "missing/dir.png", four, 2, 2, dac));
}

TEST(WavWriter, HeaderCountsEverythingWritten) {
    TempDir dir;
    const int16_t first[] = {1, -1, 0x1234, -32768};  // two frames
    const int16_t second[] = {32767, 7};              // one more
    formats::WavWriter wav(dir / "sound.wav", 22'050);
    ASSERT_TRUE(wav.isOpen());
    wav.write(first, 2);
    wav.write(second, 1);
    ASSERT_TRUE(wav.finish());

    const std::string file = readText(dir / "sound.wav");
    ASSERT_EQ(file.size(), 44u + 12u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(file, 4), 36u + 12u);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(file, 20), 1u | (2u << 16));  // PCM, two channels
    EXPECT_EQ(le32(file, 24), 22'050u);
    EXPECT_EQ(le32(file, 28), 22'050u * 4);
    EXPECT_EQ(le32(file, 32), 4u | (16u << 16));  // 4 bytes a frame, 16 bits a sample
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(le32(file, 40), 12u);
    const uint8_t samples[] = {0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0x07, 0x00};
    EXPECT_EQ(std::memcmp(file.data() + 44, samples, sizeof samples), 0);

    // The whole sound at once writes the same file.
    const int16_t all[] = {1, -1, 0x1234, -32768, 32767, 7};
    ASSERT_TRUE(formats::writeWav(dir / "whole.wav", 22'050, all));
    EXPECT_EQ(readText(dir / "whole.wav"), file);
}

TEST(WavWriter, UnwritablePathFailsWithoutWriting) {
    formats::WavWriter wav("/nonexistent-dir/sound.wav", 44'100);
    EXPECT_FALSE(wav.isOpen());
    const int16_t frame[] = {0, 0};
    wav.write(frame, 1);
    EXPECT_FALSE(wav.finish());
}

}  // namespace
