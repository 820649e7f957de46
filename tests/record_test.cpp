// The video export, from the real program: what it writes, and what it leaves behind when
// it cannot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/core/display_timing.h"
#include "test_support.h"

namespace {

using testing_support::packetTimes;
using testing_support::probe;
using testing_support::rgbOf;
using testing_support::runKtorv;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Reads the number after the first "key=" in probe's key=value text; a missing key gives -1, which
// no expected width, rate or duration here equals.
double field(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

// Only the named file in the directory: no partial file, nothing else.
std::vector<std::string> filesIn(const fs::path& dir) {
    // Lists every entry, so a leftover partial or stray file changes the count the tests check.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The pictures a recording at the exact rate holds, from the frame log of the same run: black
// at cycle 0 (text mode), then every refresh whose picture differs from the one before, at
// its scan-out cycle.
struct Pictures {
    // The scan-out cycle of each picture, starting with 0 for the black text-mode screen.
    std::vector<uint64_t> cycles;
    std::vector<uint64_t> refreshes;  // the refresh each picture comes from (none for the first)
    uint64_t endCycle = 0;            // the last refresh, plus one refresh
};

// Turns the frame log into the pictures a recording holds: each row's screen and palette CRCs in
// columns 2 and 3 are joined into one key, and a row adds a picture only when its key differs from
// the row before.
Pictures picturesOf(const std::string& frameLog) {
    const std::array<uint8_t, 64'000> blackScreen{};
    const std::array<uint8_t, 768> blackPalette{};
    char screenCrc[9], paletteCrc[9];
    // The black start's key is built in the same eight-hex-digit form as the log's CRCs, so it
    // compares with them as text and a first refresh that is still black adds no picture.
    std::snprintf(screenCrc, sizeof screenCrc, "%08lx", crc32(0, blackScreen.data(), blackScreen.size()));
    std::snprintf(paletteCrc, sizeof paletteCrc, "%08lx", crc32(0, blackPalette.data(), blackPalette.size()));
    std::string last = std::string(screenCrc) + paletteCrc;
    Pictures p;
    p.cycles.push_back(0);
    // UINT64_MAX stands for no refresh, so std::find for a real refresh number never matches the
    // black start.
    p.refreshes.push_back(UINT64_MAX);
    const auto rows = testing_support::readFrameLog(frameLog);
    // Rows are read from index 1; column 0 is the refresh number and column 1 its cycle.
    for (size_t i = 1; i < rows.size(); ++i) {
        const uint64_t cycle = std::stoull(rows[i][1]);
        if (rows[i][2] + rows[i][3] != last) {
            p.cycles.push_back(cycle);
            p.refreshes.push_back(std::stoull(rows[i][0]));
        }
        // Updated on every row, so each row is compared with the one just before it, not with the
        // last change.
        last = rows[i][2] + rows[i][3];
        p.endCycle = cycle + 17'024;
    }
    return p;
}

TEST(Record, MkvHoldsTheNativePictureLosslesslyWithItsShapeAndEveryChangeOnTime) {
    TempDir dir;
    // The png directory must exist before the run; the test later reads png/02000.png from it, the
    // refresh named by --frames 2000-2000.
    fs::create_directory(dir / "png");
    const auto o = runKtorv(KTORV_DATA_DIR, {"GUS", "--record", dir / "show.mkv", "--frame-log", dir / "log.tsv",
                                             "--png-dir", dir / "png", "--frames", "2000-2000"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string v = probe(dir / "show.mkv", "stream=codec_name,width,height,sample_aspect_ratio -select_streams v");
    EXPECT_NE(v.find("codec_name=ffv1"), std::string::npos) << v;
    EXPECT_EQ(field(v, "width"), 320);
    EXPECT_EQ(field(v, "height"), 200);
    // 320 × 5 : 200 × 6 = 1,600 : 1,200, which reduces to 4:3.
    EXPECT_NE(v.find("sample_aspect_ratio=5:6"), std::string::npos) << v;  // shown 4:3
    const std::string a = probe(dir / "show.mkv", "stream=codec_name,sample_rate,channels -select_streams a");
    EXPECT_NE(a.find("codec_name=flac"), std::string::npos) << a;
    EXPECT_EQ(field(a, "sample_rate"), 44'100);
    EXPECT_EQ(field(a, "channels"), 2);

    // Every change of picture and only those, each at its scan-out (Matroska keeps
    // milliseconds), and the sound and the picture to the last refresh's end.
    const Pictures p = picturesOf(dir / "log.tsv");
    const auto times = packetTimes(dir / "show.mkv");
    ASSERT_EQ(times.size(), p.cycles.size());
    // Cycles become milliseconds at 1,193,181 a second, rounded, within 1 ms: a picture at cycle
    // 17,024 should sit at 14 ms.
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(double(times[i]), std::round(double(p.cycles[i]) * 1000.0 / 1'193'181), 1) << "picture " << i;
    // Container duration within 2 ms of the last refresh's end, in seconds.
    EXPECT_NEAR(field(probe(dir / "show.mkv", "format=duration"), "duration"), double(p.endCycle) / 1'193'181.0, 0.002);

    // Lossless: a busy refresh decodes to exactly the picture the show made.
    const auto at = std::find(p.refreshes.begin(), p.refreshes.end(), 2000);
    // Only refreshes that changed the picture are in p.refreshes, so refresh 2000 must be one of
    // them.
    ASSERT_NE(at, p.refreshes.end()) << "refresh 2000 repeats the one before; pick another";
    // The position in p.refreshes is the frame's index in the video, since packets and pictures
    // were matched one to one above.
    const std::string frame = rgbOf(dir / "show.mkv", at - p.refreshes.begin());
    // 320 × 200 × 3 = 192,000 bytes of RGB.
    EXPECT_EQ(frame.size(), 192'000u);
    EXPECT_TRUE(frame == rgbOf(dir / "png/02000.png")) << "the archived picture differs from the show's";
}

TEST(Record, Mp4KeepsEachPictureAtItsScanOutCycleInStepWithTheSound) {
    TempDir dir;
    const auto o = runKtorv(KTORV_DATA_DIR, {"GUS", "--record", dir / "show.mp4", "--video-size", "64x48",
                                             "--frame-log", dir / "log.tsv"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Exactly show.mp4 and log.tsv, nothing else.
    EXPECT_EQ(filesIn(dir.path()).size(), 2u);
    const std::string v = probe(dir / "show.mp4",
                                "stream=codec_name,pix_fmt,width,height,time_base,duration -select_streams v");
    EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
    EXPECT_NE(v.find("pix_fmt=yuv420p"), std::string::npos) << v;
    EXPECT_EQ(field(v, "width"), 64);
    EXPECT_EQ(field(v, "height"), 48);
    EXPECT_NE(v.find("time_base=1/1193181"), std::string::npos) << v;  // the timer's own cycles
    const Pictures p = picturesOf(dir / "log.tsv");
    const auto times = packetTimes(dir / "show.mp4");
    ASSERT_EQ(times.size(), p.cycles.size());
    // With the video time base 1/1,193,181, each packet time must equal the picture's cycle
    // exactly.
    for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], static_cast<int64_t>(p.cycles[i])) << "picture " << i;
    const std::string a = probe(dir / "show.mp4", "stream=codec_name,duration -select_streams a");
    EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
    // Video within 10 µs of the end; sound within one sample, 1/44,100 s, about 22.7 µs.
    EXPECT_NEAR(field(v, "duration"), double(p.endCycle) / 1'193'181.0, 1e-5);
    EXPECT_NEAR(field(a, "duration"), double(p.endCycle) / 1'193'181.0, 1.0 / 44'100);
}

TEST(Record, MkvScalesOnlyWhenAskedNearestNeighbourAndShownFourByThree) {
    TempDir dir;
    struct Case { const char* file; const char* size; const char* aspect; };
    // Every case keeps a 4:3 display: 160 × 100 with 5:6 gives 800 : 600, and 64 × 48 is already
    // 4:3, so its pixels stay square.
    const Case cases[] = {{"n.mkv", "", "sample_aspect_ratio=5:6"},
                          {"a.mkv", "160x100", "sample_aspect_ratio=5:6"},
                          {"b.mkv", "64x48", "sample_aspect_ratio=1:1"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"NOSND", "--record", dir / c.file};
        // An empty size passes no --video-size, and the size check below then expects 320 × 200.
        if (*c.size) args.insert(args.end(), {"--video-size", c.size});
        const auto o = runKtorv(KTORV_DATA_DIR, args);
        ASSERT_EQ(o.status, 0) << c.file << ": " << o.err;
        const std::string v = probe(dir / c.file, "stream=codec_name,width,height,sample_aspect_ratio -select_streams v");
        EXPECT_NE(v.find("codec_name=ffv1"), std::string::npos) << v;
        EXPECT_EQ(std::to_string(int(field(v, "width"))) + "x" + std::to_string(int(field(v, "height"))),
                  *c.size ? c.size : "320x200");
        EXPECT_NE(v.find(c.aspect), std::string::npos) << c.file << ": " << v;
    }
    // Nearest neighbour: each pixel of the 160 x 100 picture is one of the 2 x 2 native
    // pixels it covers, no blend of them.
    const std::string big = rgbOf(dir / "n.mkv", 1000), small = rgbOf(dir / "a.mkv", 1000);
    // Both files are read at frame 1000; 320 × 200 × 3 = 192,000 and 160 × 100 × 3 = 48,000 bytes.
    ASSERT_EQ(big.size(), 320u * 200 * 3);
    ASSERT_EQ(small.size(), 160u * 100 * 3);
    size_t found = 0;
    for (size_t y = 0; y < 100; ++y)
        for (size_t x = 0; x < 160; ++x) {
            bool hit = false;
            // d from 0 to 3 picks the covered native pixel (2x + d % 2, 2y + d / 2); for x = 5, y
            // = 3, d = 3 that is (11, 7), whose bytes start at (7 × 320 + 11) × 3 = 6,753.
            for (size_t d = 0; d < 4 && !hit; ++d)
                hit = small.compare((y * 160 + x) * 3, 3, big, ((2 * y + d / 2) * 320 + 2 * x + d % 2) * 3, 3) == 0;
            found += hit;
        }
    // All 16,000 small pixels must match one of their covered pixels.
    EXPECT_EQ(found, 160u * 100);
}

TEST(Record, SixtyFramesASecondRepeatOrDropRefreshesEvenly) {
    TempDir dir;
    const auto o = runKtorv(KTORV_DATA_DIR, {"NOSND", "--record", dir / "show.mp4", "--video-size", "64x48", "--fps", "60"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string v = probe(dir / "show.mp4", "stream=codec_name,pix_fmt,r_frame_rate,nb_frames -select_streams v");
    EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
    EXPECT_NE(v.find("pix_fmt=yuv420p"), std::string::npos) << v;
    EXPECT_NE(v.find("r_frame_rate=60/1"), std::string::npos) << v;
    const std::string a = probe(dir / "show.mp4", "stream=codec_name -select_streams a");
    EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
    const double seconds = field(probe(dir / "show.mp4", "format=duration"), "duration");
    // About 60 frames for each second of the file, within 3: a 100 s file holds 5,997 to 6,003.
    EXPECT_NEAR(field(v, "nb_frames"), seconds * 60, 3);
}

TEST(Record, FailuresGiveOneLineStatusOneAndLeaveNothing) {
    TempDir dir;
    struct Case { const char* what; std::vector<std::string> args; std::string env; };
    // Each case must fail before any recording is kept; a non-empty env is passed to runKtorv as
    // "env " followed by it.
    const Case cases[] = {
        {"unwritable path", {"NOSND", "--record", "/nonexistent-dir/show.mp4"}, ""},
        {"unknown container", {"NOSND", "--record", dir / "show.avi"}, ""},
        {"ffmpeg missing", {"NOSND", "--record", dir / "show.mkv"}, "PATH=/nonexistent"},
        {"odd size", {"NOSND", "--record", dir / "show.mkv", "--video-size", "641x480"}, ""},
    };
    for (const auto& c : cases) {
        const auto o = runKtorv(KTORV_DATA_DIR, c.args, c.env.empty() ? "" : "env " + c.env);
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.what;
        // dir is shared by all cases, so this also shows that no earlier case left anything
        // behind.
        EXPECT_TRUE(filesIn(dir.path()).empty()) << c.what;
    }
}

// ktorv started with only its standard descriptors open makes the stream's pipe on
// descriptor 3, the one ffmpeg reads: there it must stay open across ffmpeg's start (dup2
// onto itself does nothing, and the pipe's close-on-exec stayed), or ffmpeg reads nothing.
TEST(Record, StreamReachesFfmpegWhenItsPipeIsMadeOnDescriptorThree) {
    TempDir dir;
    const std::string file = dir / "show.mkv", err = dir / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        // Distinct exit codes 99, 97 and 98 tell a failed chdir, redirect or exec apart from
        // ktorv's own 0 or 1.
        if (chdir(KTORV_DATA_DIR) != 0) _exit(99);
        if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(97);
        // Closes every descriptor from 3 up, after the redirects, so ktorv starts with only 0, 1
        // and 2 and its next new descriptor is 3.
        close_range(3, ~0U, 0);
        execl(KTORV_BINARY, KTORV_BINARY, "NOSND", "--record", file.c_str(), "--from", "credits",
              static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the atexit handlers and stdio flushing
        // inherited from the test process.
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testing_support::readText(err);
    EXPECT_NE(probe(file, "stream=codec_name -select_streams v").find("codec_name=ffv1"), std::string::npos);
}

// Starts a GUS recording at 320 × 240 with output silenced and returns at once; the caller must
// wait for or kill the pid.
pid_t startRecording(const std::string& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(KTORV_DATA_DIR) != 0) _exit(99);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(97);
        execl(KTORV_BINARY, KTORV_BINARY, "GUS", "--record", file.c_str(), "--video-size", "320x240",
              static_cast<char*>(nullptr));
        _exit(98);
    }
    return pid;
}

// The children of a process, from /proc; only those running the named program when one is
// given.
std::vector<pid_t> childrenOf(pid_t parent, const std::string& program = "") {
    std::vector<pid_t> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Skips /proc entries that are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = testing_support::readText(e.path() / "stat");
        // The command name in stat sits in parentheses and may hold spaces or ')', so parsing
        // starts after the last ')', where the state and the parent pid follow.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        // comm holds the name followed by a newline.
        if (!program.empty() && testing_support::readText(e.path() / "comm") != program + "\n") continue;
        children.push_back(std::stoi(name));
    }
    return children;
}

TEST(Record, FfmpegKilledMidwayEndsTheRecordingCleanly) {
    TempDir dir;
    const pid_t pid = startRecording(dir / "show.mkv");
    std::vector<pid_t> ffmpeg;
    // Polls up to 100 times, 50 ms apart (about 5 s), until ktorv has started ffmpeg.
    for (int i = 0; i < 100 && ffmpeg.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ffmpeg = childrenOf(pid, "ffmpeg");
    }
    ASSERT_EQ(ffmpeg.size(), 1u);
    // Half a second lets the recording get under way before ffmpeg dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(ffmpeg[0], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The lost ffmpeg makes ktorv fail with status 1, and the unfinished file must be gone.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(Record, InterruptedRecordingIsRemovedAndTheShowEndsNormally) {
    TempDir dir;
    const pid_t pid = startRecording(dir / "show.mkv");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Children are listed before the signal, so the test can check afterwards that ktorv took them
    // down with it.
    const auto children = childrenOf(pid);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    // kill with signal 0 only checks that a pid exists; a non-zero result means that ffmpeg is
    // gone.
    for (pid_t child : children) EXPECT_NE(kill(child, 0), 0) << "ffmpeg " << child << " is still there";
}

// ktorv's ffmpeg, once it has started.
pid_t ffmpegOnceStarted(pid_t parent) {
    // 200 tries 50 ms apart, about 10 s; -1 if no ffmpeg appears.
    for (int i = 0; i < 200; ++i) {
        const auto children = childrenOf(parent, "ffmpeg");
        if (!children.empty()) return children[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Waits for the process; one still running after the deadline is killed and counts as a
// hang (-1), so that a fault ends the test instead of hanging it.
int exitStatusWithin(pid_t pid, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            // The killed process is still reaped, so no zombie is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // -2 marks a death by signal, which no exit code from 0 to 255 can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(Record, StopWhileFfmpegTakesNothingEndsTheRecordingAndRemovesIt) {
    // ffmpeg frozen: the pipe fills and the recorder waits on it; a stop must still end it.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        const pid_t pid = startRecording(dir / "show.mp4");
        const pid_t ffmpeg = ffmpegOnceStarted(pid);
        ASSERT_GT(ffmpeg, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // SIGSTOP freezes ffmpeg without ending it, so it stops reading; the next wait gives the
        // pipe time to fill.
        kill(ffmpeg, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        kill(pid, sig);
        // A stop must end the show with status 0 within 30 s; a hang is killed and reads as -1.
        EXPECT_EQ(exitStatusWithin(pid, std::chrono::seconds(30)), 0) << "signal " << sig;
        EXPECT_TRUE(filesIn(dir.path()).empty()) << "signal " << sig;
        EXPECT_NE(kill(ffmpeg, 0), 0) << "ffmpeg " << ffmpeg << " is still there";
        kill(ffmpeg, SIGKILL);  // in case it is
    }
}

// A small tmpfs, unmounted on every way out of the test.
class SmallDisk {
public:
    // The mount needs the right to mount filesystems; without it mounted_ stays false and the test
    // skips.
    SmallDisk(const std::string& path, const std::string& size) : path_(path) {
        fs::create_directory(path_);
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH unmounts lazily, so it succeeds even if something still holds a file on the
        // disk.
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(Record, FullDiskGivesOneLineAndLeavesNothingEveryTime) {
    TempDir dir;
    const std::string small = dir / "small";
    // Each size mounts a fresh tmpfs on the same path; the previous one is unmounted when disk
    // leaves scope at the end of its pass.
    for (const char* size : {"256k", "1m"}) {
        SmallDisk disk(small, size);
        // GTEST_SKIP returns from the whole test, not only from this pass.
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        // Each try may hang only until the guard kills it, which fails the try.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // Even tries record MP4 and odd ones MKV: five of each per size.
            const std::string file = small + (attempt % 2 ? "/show.mkv" : "/show.mp4");
            const auto o = runKtorv(KTORV_DATA_DIR, {"GUS", "--record", file}, "timeout -s KILL 120");
            const std::string what = std::string(size) + " try " + std::to_string(attempt) + ": " + o.err;
            EXPECT_EQ(o.status, 1) << what;
            // Besides the progress lines, one line says what went wrong.
            EXPECT_NE(o.err.find("ktorv: recording to " + file + " failed: ffmpeg: No space left on device\n"),
                      std::string::npos) << what;
            size_t ours = 0;
            // Counts every "ktorv:" in stderr, so the progress lines must carry none and only the
            // failure line does.
            for (size_t at = o.err.find("ktorv:"); at != std::string::npos; at = o.err.find("ktorv:", at + 1)) ++ours;
            EXPECT_EQ(ours, 1u) << what;
            // The small disk must be empty after each try, so the next try starts with all its
            // space.
            EXPECT_TRUE(filesIn(small).empty()) << what;
        }
    }
}

}  // namespace
