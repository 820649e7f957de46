// A show started at a scene: the capture host runs up to the scene's first refresh unseen,
// then its outputs are the whole show's from there on, line for line and sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_match.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

TEST(FromScene, FrameLogIsTheWholeShowsFromTheScenesFirstRefresh) {
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const auto whole = testing_support::runKtorv(dir.path().string(), {"NOSND", "--frame-log", dir / "whole.tsv"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto wholeLog = testing_support::readFrameLog(dir / "whole.tsv");
    struct Case { const char* name; const char* scene; };
    // The first scene, one that writes the screen itself, a tick-paced one and the last.
    for (const Case c : {Case{"title", "titleScene"}, Case{"tunnel", "tunnelScene"}, Case{"logo", "logoZoom"},
                         Case{"credits", "creditsScene"}}) {
        const auto from = testing_support::runKtorv(dir.path().string(),
                                                    {"NOSND", "--from", c.name, "--frame-log", dir / "from.tsv"});
        ASSERT_EQ(from.status, 0) << c.name << ": " << from.err;
        const auto fromLog = testing_support::readFrameLog(dir / "from.tsv");
        const auto first = std::find_if(wholeLog.begin(), wholeLog.end(),
                                        [&](const auto& row) { return row.size() == 5 && row[4] == c.scene; });
        ASSERT_NE(first, wholeLog.end()) << c.name;
        ASSERT_GE(fromLog.size(), 2u) << c.name;
        EXPECT_EQ(fromLog.front(), wholeLog.front()) << "the header";
        EXPECT_TRUE(std::equal(fromLog.begin() + 1, fromLog.end(), first, wholeLog.end())) << c.name;
        EXPECT_EQ(fromLog.size() - 1, static_cast<size_t>(wholeLog.end() - first)) << c.name;
    }
}

// Each sound-card update of the whole show, as the show probe sees it: its cycle and the
// frames it mixed. The sound file holds them one after the other; a long update comes in
// parts at one cycle, taken together here.
struct SoundUpdate {
    uint64_t cycle;
    size_t frames;
};

std::vector<SoundUpdate> soundUpdates(const std::string& argument) {
    TempDir io;
    const std::string cmd = std::string(KTORV_SHOW_PROBE) + " " + KTORV_DATA_DIR + " " + argument + " > " + (io / "out");
    std::vector<SoundUpdate> updates;
    if (std::system(cmd.c_str()) != 0) return updates;
    std::istringstream in(testing_support::readText(io / "out"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long cycle = 0;
        int bpm = 0;
        size_t frames = 0;
        if (std::sscanf(line.c_str(), "tick %llu %d %zu", &cycle, &bpm, &frames) != 3) continue;
        if (!updates.empty() && updates.back().cycle == cycle)
            updates.back().frames += frames;
        else
            updates.push_back({cycle, frames});
    }
    return updates;
}

TEST(FromScene, SoundBeginsAtTheScenesFirstRefreshToTheSample) {
    TempDir dir;
    const auto whole = testing_support::runKtorv(KTORV_DATA_DIR, {"GUS", "--frame-log", dir / "whole.tsv", "--wav",
                                                                   dir / "whole.wav", "--record", dir / "whole.mkv",
                                                                   "--video-size", "64x40"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto wholeLog = testing_support::readFrameLog(dir / "whole.tsv");
    const std::vector<int16_t> wholeSound = sound_match::readSamples(dir / "whole.wav", 44);
    const std::vector<SoundUpdate> updates = soundUpdates("GUS");
    size_t mixed = 0;
    for (const SoundUpdate& u : updates) mixed += u.frames;
    ASSERT_EQ(mixed * 2, wholeSound.size()) << "the sound file is the card's updates, one after the other";

    struct Case { const char* word; const char* scene; };
    // The whole show (its time 0 is cycle 0, where the card starts), a scene in the middle, the last.
    for (const Case c : {Case{nullptr, nullptr}, Case{"tunnel", "tunnelScene"}, Case{"credits", "creditsScene"}}) {
        const std::string name = c.word ? c.word : "the whole show";
        std::string wav = dir / "whole.wav", video = dir / "whole.mkv";
        uint64_t startCycle = 0;
        size_t offset = 0;  // the frame of the whole show's sound the outputs begin at
        if (c.word) {
            wav = dir / "from.wav";
            video = dir / "from.mkv";
            const auto from = testing_support::runKtorv(KTORV_DATA_DIR, {"GUS", "--from", c.word, "--wav", wav,
                                                                          "--record", video, "--video-size", "64x40"});
            ASSERT_EQ(from.status, 0) << name << ": " << from.err;
            const auto first = std::find_if(wholeLog.begin(), wholeLog.end(),
                                            [&](const auto& row) { return row.size() == 5 && row[4] == c.scene; });
            ASSERT_NE(first, wholeLog.end()) << name;
            startCycle = std::stoull((*first)[1]);
            // The first update after the start holds the sound mixed since the one before:
            // only its frames after the start are heard.
            size_t k = 0, end = 0;
            for (; k < updates.size() && updates[k].cycle < startCycle; ++k) end += updates[k].frames;
            ASSERT_LT(k, updates.size()) << name;
            end += updates[k].frames;
            const uint64_t after = (updates[k].cycle - startCycle) * 44'100 / 1'193'181;
            ASSERT_LT(after, updates[k].frames) << name << ": the update at the start is cut";
            offset = end - after;
            // The card started with the show: its sound at the start is the show's sound at
            // that cycle, within the one frame that rounding the two ends apart may give.
            EXPECT_LE(std::max(offset, size_t(startCycle * 44'100 / 1'193'181)) -
                          std::min(offset, size_t(startCycle * 44'100 / 1'193'181)), 1u) << name;
        }
        const std::vector<int16_t> expected(wholeSound.begin() + 2 * static_cast<ptrdiff_t>(offset), wholeSound.end());
        const std::vector<int16_t> sound = sound_match::readSamples(wav, 44);
        EXPECT_EQ(sound.size(), expected.size()) << name;
        EXPECT_TRUE(sound == expected) << name << ": the sound file";
        // The recording's sound is the same, losslessly, then silence to the picture's end.
        const std::vector<int16_t> recorded = testing_support::soundOf(video);
        ASSERT_GE(recorded.size(), expected.size()) << name;
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), recorded.begin());
        EXPECT_TRUE(mismatch.first == expected.end())
            << name << ": the recording's sound differs from frame " << (mismatch.first - expected.begin()) / 2;
        EXPECT_TRUE(std::all_of(recorded.begin() + static_cast<ptrdiff_t>(expected.size()), recorded.end(),
                                [](int16_t s) { return s == 0; })) << name;
    }
}

TEST(FromScene, UnknownSceneIsOneLineAndStatusOne) {
    TempDir dir;
    const auto o = testing_support::runKtorv(dir.path().string(), {"NOSND", "--from", "intro", "--capture"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--from needs a scene"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

}  // namespace
