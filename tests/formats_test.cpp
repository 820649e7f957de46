// The PNG, WAV and Matroska writers shared by the capture host and the asset tools.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "formats/matroska_stream.h"
#include "formats/png_writer.h"
#include "formats/wav_writer.h"
#include "png_read.h"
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

    testing_support::IndexedPng image;
    ASSERT_TRUE(testing_support::readIndexedPng(path, image));
    ASSERT_EQ(image.width, 6u);
    ASSERT_EQ(image.height, 4u);
    const std::vector<uint8_t> expected = {1, 1, 1, 2, 2, 2,  1, 1, 1, 2, 2, 2,
                                           3, 3, 3, 4, 4, 4,  3, 3, 3, 4, 4, 4};
    EXPECT_EQ(image.pixels, expected);
    for (size_t c = 0; c < 768; ++c) EXPECT_EQ(image.colours[c], formats::widenDac(dac[c])) << c;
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

// Every sample of a 2 x 2 picture different, so a swapped channel or pixel shows.
TEST(WriteRgbPng, KeepsEveryChannelInItsPlace) {
    TempDir dir;
    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 250, 251, 252, 253, 254, 255};
    const std::string path = dir / "rgb.png";
    ASSERT_TRUE(formats::writeRgbPng(path, rgb, 2, 2));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgb);
    EXPECT_FALSE(formats::writeRgbPng(dir / "short.png", std::span(rgb).first(11), 2, 2));
    EXPECT_FALSE(std::filesystem::exists(dir / "short.png"));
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

// Two 2 x 1 pictures and a block of sound, read back by ffmpeg: every byte of a pixel
// differs, so a swapped channel shows; the second picture's time is off the millisecond,
// so a rounded one shows; the sound's rate is not the show's, so a fixed one shows.
TEST(MatroskaStream, FfmpegReadsEachBlockAsWrittenAtItsTime) {
    TempDir dir;
    std::vector<uint8_t> stream = formats::matroskaHeader(
        {.pictureWidth = 2, .pictureHeight = 1, .pictureDurationNs = 20'000'000, .sampleRateHz = 22'050, .channels = 2});
    std::vector<uint8_t> blockHeader;
    auto put = [&](formats::MatroskaTrack track, uint64_t timeNs, const void* payload, size_t bytes) {
        formats::matroskaBlockHeader(blockHeader, track, timeNs, bytes);
        stream.insert(stream.end(), blockHeader.begin(), blockHeader.end());
        stream.insert(stream.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + bytes);
    };
    const uint8_t first[] = {1, 2, 3, 0, 10, 20, 30, 0};  // blue, green, red, 0 a pixel
    const uint8_t second[] = {40, 50, 60, 0, 70, 80, 90, 0};
    const int16_t sound[] = {1, -1, 0x1234, -32768, 32767, 7};
    put(formats::MatroskaTrack::Video, 0, first, sizeof first);
    put(formats::MatroskaTrack::Audio, 0, sound, sizeof sound);
    put(formats::MatroskaTrack::Video, 1'234'567'891, second, sizeof second);
    const std::string file = dir / "stream.mkv";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    ASSERT_EQ(std::fclose(f), 0);

    const std::string v = testing_support::probe(file, "stream=codec_name,pix_fmt,width,height -select_streams v");
    EXPECT_EQ(v, "codec_name=rawvideo\nwidth=2\nheight=1\npix_fmt=bgr0\n");
    const std::string a = testing_support::probe(file, "stream=codec_name,sample_rate,channels -select_streams a");
    EXPECT_EQ(a, "codec_name=pcm_s16le\nsample_rate=22050\nchannels=2\n");
    EXPECT_EQ(testing_support::packetTimes(file), (std::vector<int64_t>{0, 1'234'567'891}));  // in nanoseconds
    EXPECT_EQ(testing_support::rgbOf(file, 0), std::string("\3\2\1\36\24\12", 6));
    EXPECT_EQ(testing_support::rgbOf(file, 1), std::string("\74\62\50\132\120\106", 6));
    EXPECT_EQ(testing_support::soundOf(file), std::vector<int16_t>(std::begin(sound), std::end(sound)));
}

}  // namespace
