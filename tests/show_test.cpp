// The whole program, run for real in virtual time: what its refreshes, sound and console
// show from start to end.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "control/scene_list.h"
#include "platform/core/display_timing.h"
#include "test_support.h"
#include "timer/timer.h"

namespace {

using testing_support::readFrameLog;
using testing_support::runKtorv;
using testing_support::TempDir;

struct ShowRun {
    std::vector<std::vector<std::string>> log;
    std::string out;
    int status;
};

const ShowRun& nosndShow() {
    static const ShowRun run = [] {
        TempDir dir;
        const auto o = runKtorv(KTORV_DATA_DIR, {"NOSND", "--frame-log", dir / "log.tsv"});
        return ShowRun{readFrameLog(dir / "log.tsv"), o.out, o.status};
    }();
    return run;
}

TEST(WholeShow, ScenesComeInTheirOrderAndTheProgramEndsCleanly) {
    const ShowRun& run = nosndShow();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_GT(run.log.size(), 1000u);
    std::vector<std::string> order;
    std::map<std::string, int> count;
    for (size_t i = 1; i < run.log.size(); ++i) {
        const std::string& scene = run.log[i][4];
        ++count[scene];
        if (scene != "control" && (order.empty() || order.back() != scene)) order.push_back(scene);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"titleScene", "sparksPlasmaLensScene", "tunnelScene", "backdropScene",
                                               "waveGridScene", "logoZoom", "logoFlash", "creditsScene"}));
    // The list the hosts take from the show names every scene, in the order they run, and
    // its length is the show's own.
    std::vector<std::string> listed;
    for (const machine::SceneName& s : ShowScenes) listed.push_back(s.routine);
    EXPECT_EQ(order, listed);
    EXPECT_EQ(run.log.size() - 1, ShowRefreshes);
    // Refreshes are taken in the scene running at their scan-out; a retrace-paced scene of
    // n frames shows n or n - 1 of them (its last picture can fall in the next one).
    EXPECT_EQ(count["tunnelScene"], 500);
    EXPECT_NEAR(count["sparksPlasmaLensScene"], 964, 1);
    EXPECT_NEAR(count["backdropScene"], 200, 1);
    EXPECT_NEAR(count["waveGridScene"], 363, 1);
    EXPECT_NEAR(count["logoFlash"], 64, 1);
    EXPECT_NEAR(count["creditsScene"], 1200, 1);
}

TEST(WholeShow, RefreshesAreNumberedFromZeroAtTheirScanOutCycles) {
    const ShowRun& run = nosndShow();
    ASSERT_GT(run.log.size(), 2u);
    EXPECT_EQ(run.log[0], (std::vector<std::string>{"refresh", "cycles", "screen_crc32", "palette_crc32", "scene"}));
    const uint64_t first = std::stoull(run.log[1][1]);
    const uint64_t firstFrame = machine::frameAt(first);
    for (size_t i = 1; i < run.log.size(); ++i) {
        ASSERT_EQ(run.log[i].size(), 5u) << i;
        EXPECT_EQ(std::stoull(run.log[i][0]), i - 1);
        EXPECT_EQ(std::stoull(run.log[i][1]), machine::scanOutCycle(firstFrame + i - 1)) << i;
        EXPECT_EQ(run.log[i][2].size(), 8u);
        EXPECT_EQ(run.log[i][2].find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(WholeShow, SameRunTwiceGivesTheSameFrameLog) {
    TempDir dir;
    const auto o = runKtorv(KTORV_DATA_DIR, {"nosnd", "--frame-log", dir / "again.tsv"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(readFrameLog(dir / "again.tsv"), nosndShow().log);
}

TEST(WholeShow, TunnelPictureChangesEveryRefresh) {
    const ShowRun& run = nosndShow();
    std::string previous;
    int tunnel = 0;
    for (size_t i = 1; i < run.log.size(); ++i) {
        if (run.log[i][4] != "tunnelScene") continue;
        if (tunnel++ > 0) {
            EXPECT_NE(run.log[i][2], previous) << "refresh " << run.log[i][0];
        }
        previous = run.log[i][2];
    }
    EXPECT_EQ(tunnel, 500);
}

// The failure paths of the music start, from the real program: the console keeps its
// line, the status and one line on standard error say that the show did not run and why.
TEST(MusicStart, AMissingOrDamagedModuleGivesTheLineThreeStatusOneAndTheReason) {
    struct Case { const char* name; std::string bytes; bool present; const char* reason; };
    const std::string header = testing_support::readText(std::string(KTORV_DATA_DIR) + "/demo.uni");
    ASSERT_GT(header.size(), 1000u);
    std::string otherVersion = header;
    otherVersion[3] = '9';  // "UN09": no loader takes it
    const Case cases[] = {
        {"missing", "", false, "No such file or directory (the show reads its files from the current directory)"},
        {"empty", "", true, "empty"},
        {"truncated", header.substr(0, 200), true, "a damaged UniMod module"},
        {"not a module", std::string(5000, '\x5a'), true, "not a UniMod module"},
        {"another version", otherVersion, true, "not a UniMod module"}};
    for (const auto& c : cases) {
        TempDir dir;
        if (c.present) {
            std::ofstream(dir / "demo.uni", std::ios::binary) << c.bytes;
        }
        for (const char* argument : {"NOSND", "GUS"}) {
            const auto o = runKtorv(dir.path().string(), {argument, "--capture"});
            EXPECT_EQ(o.status, 1) << c.name << " " << argument;
            EXPECT_EQ(o.out, "3\n") << c.name << " " << argument;
            EXPECT_EQ(o.err.rfind(std::string("ktorv: demo.uni: ") + c.reason, 0), 0u) << c.name << " " << o.err;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.name << " " << o.err;
        }
    }
}

struct ProbeRun {
    int status = -1;
    uint64_t cycles = 0, dosClock = 0;
    std::vector<std::pair<uint64_t, int>> ticks;      // cycle, bpm after the tick
    std::vector<std::pair<uint64_t, int>> positions;  // refresh, song position
};

ProbeRun runProbe(const std::string& argument) {
    TempDir io;
    const std::string cmd = std::string(KTORV_SHOW_PROBE) + " " + KTORV_DATA_DIR + " " + argument + " > " + (io / "out");
    ProbeRun r;
    if (std::system(cmd.c_str()) != 0) return r;
    std::istringstream in(testing_support::readText(io / "out"));
    std::string word;
    while (in >> word) {
        uint64_t a = 0;
        int b = 0;
        if (word == "tick") {
            if (in >> a >> b) r.ticks.emplace_back(a, b);
        } else if (word == "position") {
            if (in >> a >> b) r.positions.emplace_back(a, b);
        } else if (word == "exit") {
            in >> r.status;
        } else if (word == "cycles") {
            in >> r.cycles;
        } else if (word == "dos_clock") {
            in >> r.dosClock;
        }
    }
    return r;
}

// A whole show for each argument, run once in the process and shared by the tests.
const ProbeRun& probe(const std::string& argument) {
    static std::map<std::string, ProbeRun> runs;
    auto it = runs.find(argument);
    if (it == runs.end()) it = runs.emplace(argument, runProbe(argument)).first;
    return it->second;
}

TEST(MusicTick, FollowsTheTempoFromTheNextReload) {
    const ProbeRun& r = probe("GUS");
    EXPECT_EQ(r.status, 0);
    ASSERT_GT(r.ticks.size(), 1000u);
    std::set<int> tempos;
    // The tick after call k was already scheduled when call k set its tempo; the one after
    // that is the first to take the new period. The interval after the first call is what
    // was left of the first reload after the enable, so the rule holds from call 1 on.
    for (size_t k = 1; k + 2 < r.ticks.size(); ++k) {
        const int bpm = r.ticks[k].second;
        tempos.insert(bpm);
        EXPECT_EQ(r.ticks[k + 2].first - r.ticks[k + 1].first, uint64_t(BpmCyclesConstant / (bpm * 50))) << k;
    }
    EXPECT_GE(tempos.size(), 2u) << "the music changes its tempo at least once";
    // 2 x tempo / 5 calls a second, over the whole show.
    double expected = 0;
    for (size_t k = 0; k + 1 < r.ticks.size(); ++k)
        expected += double(r.ticks[k + 1].first - r.ticks[k].first) * 2 * r.ticks[k].second / 5 / 1'193'181;
    EXPECT_NEAR(expected, double(r.ticks.size() - 1), 2.0);
}

TEST(MusicTick, DosClockKeepsPaceWithTheShow) {
    for (const char* argument : {"GUS", "NOSND"}) {
        const ProbeRun& r = probe(argument);
        EXPECT_EQ(r.status, 0) << argument;
        EXPECT_GT(r.cycles, 60u * 1'193'181u) << argument;
        EXPECT_EQ(r.dosClock, r.cycles / 65'536) << argument;
    }
}

TEST(MusicTick, PlayerAdvancesWithoutSound) {
    const ProbeRun& r = probe("NOSND");
    ASSERT_FALSE(r.positions.empty());
    EXPECT_GT(r.positions.back().second, r.positions.front().second);
}

TEST(SoundRecording, WavIsTheSameOnEveryRunAndNotSilent) {
    TempDir dir;
    for (const char* name : {"a.wav", "b.wav"}) {
        const auto o = runKtorv(KTORV_DATA_DIR, {"GUS", "--wav", dir / name});
        EXPECT_EQ(o.status, 0);
    }
    const std::string a = testing_support::readText(dir / "a.wav"), b = testing_support::readText(dir / "b.wav");
    ASSERT_GT(a.size(), 44u + 60u * 44'100 * 4);
    EXPECT_EQ(a.substr(0, 4), "RIFF");
    EXPECT_TRUE(a == b) << "two runs wrote different sound";
    double sum = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(a.data() + 44);
    const size_t n = (a.size() - 44) / 2;
    for (size_t i = 0; i < n; ++i) sum += double(samples[i]) * samples[i];
    EXPECT_GT(std::sqrt(sum / static_cast<double>(n)), 500.0) << "RMS of the whole show";
}

}  // namespace
