// The video export, from the real program: what it writes, and what it leaves behind when
// it cannot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/display_timing.h"
#include "test_support.h"

namespace {

using testing_support::runKtorv;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string probe(const std::string& file, const std::string& entries) {
    TempDir io;
    const std::string cmd = "ffprobe -v error -show_entries " + entries + " -of default=nw=1 " +
                            testing_support::shellQuote(file) + " > " + (io / "out");
    if (std::system(cmd.c_str()) != 0) return "";
    return testing_support::readText(io / "out");
}

double field(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

// Only the named file in the directory: no partial file, nothing else.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

TEST(Record, MkvHoldsEveryRefreshAndTheSoundForTheWholeShow) {
    TempDir dir;
    const auto o = runKtorv(KTORV_DATA_DIR, {"GUS", "--record", dir / "show.mkv", "--video-size", "64x48"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"show.mkv"});
    const std::string v = probe(dir / "show.mkv", "stream=codec_name,width,height,nb_read_frames -count_frames -select_streams v");
    EXPECT_NE(v.find("codec_name=ffv1"), std::string::npos) << v;
    EXPECT_EQ(field(v, "width"), 64);
    EXPECT_EQ(field(v, "height"), 48);
    const std::string a = probe(dir / "show.mkv", "stream=codec_name,sample_rate,channels -select_streams a");
    EXPECT_NE(a.find("codec_name=flac"), std::string::npos) << a;
    EXPECT_EQ(field(a, "sample_rate"), 44'100);
    // One frame per refresh from cycle 0 at the exact rate, and the sound as long as the
    // picture.
    const double frames = field(v, "nb_read_frames");
    EXPECT_GT(frames, 4'000);
    const std::string d = probe(dir / "show.mkv", "format=duration");
    const double rate = 25'175'000.0 / 359'200.0;
    EXPECT_NEAR(field(d, "duration"), frames / rate, 0.05) << d;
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
    EXPECT_NEAR(field(v, "nb_frames"), seconds * 60, 3);
}

TEST(Record, FailuresGiveOneLineStatusOneAndLeaveNothing) {
    TempDir dir;
    struct Case { const char* what; std::vector<std::string> args; std::string env; };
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
        EXPECT_TRUE(filesIn(dir.path()).empty()) << c.what;
    }
}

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

// The children of a process, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = testing_support::readText(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(std::stoi(name));
    }
    return children;
}

TEST(Record, FfmpegKilledMidwayEndsTheRecordingCleanly) {
    TempDir dir;
    const pid_t pid = startRecording(dir / "show.mkv");
    std::vector<pid_t> ffmpeg;
    for (int i = 0; i < 100 && ffmpeg.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ffmpeg = childrenOf(pid);
    }
    ASSERT_EQ(ffmpeg.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(ffmpeg[0], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(Record, InterruptedRecordingIsRemovedAndTheShowEndsNormally) {
    TempDir dir;
    const pid_t pid = startRecording(dir / "show.mkv");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto children = childrenOf(pid);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    for (pid_t child : children) EXPECT_NE(kill(child, 0), 0) << "ffmpeg " << child << " is still there";
}

TEST(Record, FullDiskGivesOneLineAndLeavesNothing) {
    TempDir dir;
    const std::string small = dir / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto o = runKtorv(KTORV_DATA_DIR, {"GUS", "--record", small + "/show.mkv", "--video-size", "320x240"});
    EXPECT_EQ(o.status, 1);
    // Besides the progress lines, one line says what went wrong.
    EXPECT_NE(o.err.find("ktorv: recording to " + small + "/show.mkv failed: ffmpeg: No space left on device\n"),
              std::string::npos) << o.err;
    size_t ours = 0;
    for (size_t at = o.err.find("ktorv:"); at != std::string::npos; at = o.err.find("ktorv:", at + 1)) ++ours;
    EXPECT_EQ(ours, 1u) << o.err;
    EXPECT_TRUE(filesIn(small).empty());
    umount(small.c_str());
}

}  // namespace
