// The live host on a real display (the test runner provides a virtual X server).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "gfx/toolkit.h"
#include "platform/live/host.h"
#include "sound_match.h"
#include "x_client.h"
#include "test_support.h"
#include "timer/timer.h"

namespace {

using testing_support::TempDir;

// An X screenshot of the root window, from xwd's format: the 100-byte header of big-endian
// 32-bit fields, the window name, the colour map, then ZPixmap rows.
struct Screenshot {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t at(uint32_t x, uint32_t y) const { return rgb[y * width + x]; }
};

Screenshot takeScreenshot() {
    TempDir dir;
    const std::string file = dir / "root.xwd";
    Screenshot shot;
    const int rc = std::system(("xwd -root -silent > " + file).c_str());
    if (rc != 0) {
        ADD_FAILURE() << "xwd failed: " << rc;
        return shot;
    }
    const std::string data = testing_support::readText(file);
    auto field = [&](int i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    const uint32_t headerSize = field(0), byteOrder = field(7), bitsPerPixel = field(11),
                   bytesPerLine = field(12), ncolors = field(19);
    if (bitsPerPixel != 32 && bitsPerPixel != 24) {
        ADD_FAILURE() << "xwd: " << bitsPerPixel << " bits per pixel";
        return shot;
    }
    shot.width = field(4);
    shot.height = field(5);
    const size_t start = headerSize + 12 * size_t{ncolors};
    const uint32_t bytesPerPixel = bitsPerPixel / 8;
    if (data.size() < start + size_t{bytesPerLine} * shot.height) {
        ADD_FAILURE() << "xwd: short file";
        return Screenshot{};
    }
    shot.rgb.resize(size_t{shot.width} * shot.height);
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + start + size_t{y} * bytesPerLine +
                            size_t{x} * bytesPerPixel;
            uint32_t v = 0;
            for (uint32_t k = 0; k < bytesPerPixel; ++k)
                v |= uint32_t{p[k]} << (byteOrder == 0 ? 8 * k : 8 * (bytesPerPixel - 1 - k));
            shot.rgb[size_t{y} * shot.width + x] = v & 0xFFFFFF;
        }
    return shot;
}

struct Box {
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0, count = 0;
};
Box boxOf(const Screenshot& s, uint32_t colour) {
    Box b;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            if (s.at(x, y) == colour) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
    return b;
}

TEST(LiveHost, WindowShowsTheScreenThroughTheColourTableAtFourToThree) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    live::LiveHost host(live::LiveOptions{.window = {.fullscreen = false, .scale = 2}}, nullptr);
    machine::attachHost(&host);
    Screenshot shot;
    host.run([&] {
        setVideoMode(machine::ModeGraphics);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                putPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), x < 160 ? 1 : 2, Screen);
        setPaletteEntry(1, 63, 0, 0);
        setPaletteEntry(2, 0, 0, 63);
        for (int i = 0; i < 20; ++i) waitRetrace();
        shot = takeScreenshot();
        setVideoMode(machine::ModeText);
        return 0;
    });
    machine::attachHost(nullptr);

    ASSERT_GT(shot.width, 0u) << "no screenshot";
    // 320 x 200 at scale 2 is a 640 x 480 picture: each half 320 wide and 480 high.
    const Box red = boxOf(shot, 0xFF0000), blue = boxOf(shot, 0x0000FF);
    EXPECT_EQ(red.right - red.left + 1, 320u);
    EXPECT_EQ(red.bottom - red.top + 1, 480u);
    EXPECT_EQ(red.count, 320u * 480u);
    EXPECT_EQ(blue.left, red.right + 1);
    EXPECT_EQ(blue.top, red.top);
    EXPECT_EQ(blue.count, 320u * 480u);
}

TEST(LiveHost, RefreshAndTimerFollowTheSteadyClock) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    live::LiveHost host(live::LiveOptions{}, nullptr);
    machine::attachHost(&host);
    double retraceSeconds = 0, tickSeconds = 0;
    host.run([&] {
        setVideoMode(machine::ModeGraphics);
        initToolkit(0);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 35; ++i) waitRetrace();  // half a second of refreshes
        retraceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        waitTick();  // the first returns at once
        waitTick();
        const auto tickStart = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) waitTick();
        tickSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tickStart).count();
        doneToolkit(0);
        setVideoMode(machine::ModeText);
        return 0;
    });
    machine::attachHost(nullptr);
    // Generous bounds: these only show that the waits are paced, not how well.
    EXPECT_GT(retraceSeconds, 0.40);
    EXPECT_LT(retraceSeconds, 1.5);
    EXPECT_GT(tickSeconds, 0.20);
    EXPECT_LT(tickSeconds, 1.0);
}

// The cycle each timer interrupt ran at, and whether the main line ran it; kept with the
// CPU held, as the handler runs.
struct InterruptsSeen {
    std::thread::id mainLine;
    machine::InterruptHandler system = nullptr;
    std::vector<uint64_t> cycles;
    std::vector<bool> byMainLine;
};
InterruptsSeen interruptsSeen;

void notingTimerHandler() {
    interruptsSeen.cycles.push_back(machine::nowCycles());
    interruptsSeen.byMainLine.push_back(std::this_thread::get_id() == interruptsSeen.mainLine);
    interruptsSeen.system();
}

// The timer's interrupts run at the main line's own waits, in cycle order, as on the capture
// host; while it computes without waiting (a scene building its tables), they still run,
// from the watchdog, each at its own cycle however late.
TEST(LiveHost, TimerInterruptsRunAtTheMainLinesWaitsAndWhileItComputes) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    live::LiveHost host(live::LiveOptions{}, nullptr);
    machine::attachHost(&host);
    size_t atWaits = 0;
    host.run([&] {
        interruptsSeen = {std::this_thread::get_id(), machine::getVector(0x08), {}, {}};
        machine::setVector(0x08, notingTimerHandler);
        // A third of a second of waits (the system tick's 18.2 Hz: six interrupts).
        const uint64_t start = machine::nowCycles();
        while (machine::nowCycles() < start + machine::TimerHz / 3) machine::idle();
        machine::disableInterrupts();
        atWaits = interruptsSeen.cycles.size();
        machine::enableInterrupts();
        // Half a second without a wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
        }
        machine::disableInterrupts();
        machine::setVector(0x08, interruptsSeen.system);
        machine::enableInterrupts();
        return 0;
    });
    machine::attachHost(nullptr);
    const InterruptsSeen& seen = interruptsSeen;
    ASSERT_GE(atWaits, 4u);
    ASSERT_GE(seen.cycles.size(), atWaits + 4) << "the timer stood still while the main line computed";
    // The power-on timer: one interrupt each 65,536 cycles, none left out, none twice.
    for (size_t i = 1; i < seen.cycles.size(); ++i)
        EXPECT_EQ(seen.cycles[i] - seen.cycles[i - 1], machine::PitPeriodicCount) << "interrupt " << i;
    EXPECT_TRUE(std::any_of(seen.byMainLine.begin(), seen.byMainLine.begin() + static_cast<ptrdiff_t>(atWaits),
                            [](bool b) { return b; }))
        << "no interrupt ran at the main line's waits";
    EXPECT_TRUE(std::none_of(seen.byMainLine.begin() + static_cast<ptrdiff_t>(atWaits), seen.byMainLine.end(),
                             [](bool b) { return b; }))
        << "the main line ran an interrupt while it computed";
}

TEST(LiveHost, NoDisplayGivesOneLineAndStatusOne) {
    TempDir empty;
    const auto o = testing_support::runKtorv(empty.path().string(), {"NOSND"},
                                             "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("no display"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// Starts the real program in dir with the environment settings; returns its pid.
pid_t startKtorv(const std::string& dir, const std::vector<std::string>& env, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(99);
    if (!freopen("/dev/null", "w", stdout)) _exit(97);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(KTORV_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KTORV_BINARY, argv.data());
    _exit(98);
}

// The real program during its show: SIGTERM and SIGINT end it through the shut-down, with
// the music playing through SDL's disk audio driver (under ThreadSanitizer too).
TEST(LiveHost, SignalsEndTheShowWithStatusZero) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const std::vector<std::string> env{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "sound.raw")};
    struct Case { int sig; std::vector<std::string> arguments; int afterMs; };
    // In the title, at once after start, and in the tunnel (which writes the screen itself).
    for (const Case& c : {Case{SIGTERM, {"GUS"}, 2500}, Case{SIGINT, {"NOSND"}, 1500}, Case{SIGTERM, {"NOSND"}, 200},
                          Case{SIGINT, {"GUS", "--from", "tunnel"}, 2500}}) {
        const pid_t pid = startKtorv(dir.path().string(), env, c.arguments);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the show ended before the signal";
        kill(pid, c.sig);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(c.sig) << " " << c.arguments.back();
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(c.sig) << " " << c.arguments.back();
    }
    EXPECT_GT(std::filesystem::file_size(dir / "sound.raw"), 44'100u * 4) << "the music reached the audio device";
}

// The whole show on the live host, with sound: it ends by itself, in text mode, with
// status 0 (and, in the ThreadSanitizer build, without a report).
TEST(LiveHost, WholeShowPlaysToItsEnd) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const auto start = std::chrono::steady_clock::now();
    const auto o = testing_support::runKtorv(dir.path().string(), {"GUS"},
                                             "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "sound.raw"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find("ThreadSanitizer"), std::string::npos) << o.err;
    EXPECT_GT(seconds, 60.0);  // the show's own length: the live host keeps real time
    // 44,100 stereo 16-bit frames a second for as long as the music played.
    EXPECT_GT(std::filesystem::file_size(dir / "sound.raw"), 55u * 44'100 * 4);
}

// A busy loop in a process of its own, beside the show, for as long as it lives.
// The live host's sound is made in machine time: on a loaded machine, eight seconds of it
// through SDL's disk audio driver are the capture host's sound, sample for sample, once the
// silent lead is past.
TEST(LiveHost, SoundUnderLoadIsTheCaptureSound) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const auto captured = testing_support::runKtorv(dir.path().string(), {"GUS", "--wav", dir / "capture.wav"});
    ASSERT_EQ(captured.status, 0) << captured.err;
    {
        testing_support::BusyLoop load;
        const pid_t pid = startKtorv(dir.path().string(),
                                     {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "live.raw")}, {"GUS"});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::seconds(8));
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto match = sound_match::compare(sound_match::readSamples(dir / "live.raw", 0),
                                            sound_match::readSamples(dir / "capture.wav", 44));
    EXPECT_GT(match.comparedFrames, 3u * 44'100) << "the music played for some seconds";
    EXPECT_EQ(match.identicalSamples, 2 * match.comparedFrames)
        << "first difference at frame " << match.firstDifference << " of " << match.comparedFrames;
}

TEST(LiveHost, SoundCardWithoutAudioDeviceTakesTheLibraryFailurePath) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const auto o = testing_support::runKtorv(dir.path().string(), {"GUS"}, "SDL_AUDIODRIVER=no-such-driver");
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.out.rfind("2,3\nMikMod error: ", 0), 0u) << o.out;
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 2) << o.out;
    // The device's own reason, from the host, on one line.
    EXPECT_EQ(o.err.rfind("ktorv: no audio output: ", 0), 0u) << o.err;
    EXPECT_GT(o.err.size(), std::string("ktorv: no audio output: \n").size()) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// The program's window, found by its process: waits up to ten seconds for it to appear.
std::string windowOf(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        TempDir io;
        const std::string cmd = "xdotool search --pid " + std::to_string(pid) + " --name K-TORV > " + (io / "id") + " 2>/dev/null";
        if (std::system(cmd.c_str()) == 0) {
            std::string id = testing_support::readText(io / "id");
            id = id.substr(0, id.find('\n'));
            if (!id.empty()) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

void pressKey(const std::string& window, const char* key) {
    const std::string cmd = "xdotool key --window " + window + " " + key;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

int waitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Started at the tunnel: F12 saves the picture on screen, Space holds the machine and its
// sound and Space again goes on where it stopped, Esc ends the show. The sound handed to
// the device is the capture's, sample for sample, around the pause's silence.
TEST(LiveControls, KeysSaveThePicturePauseAndEndTheShow) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    std::filesystem::create_directory(dir / "shots");
    const auto captured =
        testing_support::runKtorv(dir.path().string(), {"GUS", "--from", "tunnel", "--wav", dir / "capture.wav"});
    ASSERT_EQ(captured.status, 0) << captured.err;
    const pid_t pid = startKtorv(dir.path().string(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "live.raw")},
                                 {"GUS", "--from", "tunnel", "--screenshot-dir", dir / "shots"});
    ASSERT_GT(pid, 0);
    const std::string window = windowOf(pid);
    ASSERT_FALSE(window.empty()) << "no window";
    // The run up to the tunnel takes a moment (longer under the sanitizers): the keys come
    // once the music has reached the device, and with it the pictures the window.
    const auto heard = [&] {
        const auto samples = sound_match::readSamples(dir / "live.raw", 0);
        return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    };
    for (int i = 0; i < 150 && !heard(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Two presses of F12 give two files: a screenshot never takes another's name.
    const auto waitFor = [](const std::string& path) {
        for (int i = 0; i < 50 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::filesystem::exists(path);
    };
    const std::string shot = dir / "shots/ktorv-0000.png", second = dir / "shots/ktorv-0001.png";
    for (int i = 0; i < 3 && !std::filesystem::exists(shot); ++i) {
        pressKey(window, "F12");
        waitFor(shot);
    }
    EXPECT_TRUE(std::filesystem::exists(shot)) << "no screenshot";
    pressKey(window, "F12");
    EXPECT_TRUE(waitFor(second)) << "the second screenshot";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pressKey(window, "space");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pressKey(window, "space");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pressKey(window, "Escape");
    EXPECT_EQ(waitStatus(pid), 0);
    // xdotool's key sent to a window that closes at once can leave the key down in the
    // server, and the next program would see it pressed.
    EXPECT_EQ(std::system("xdotool keyup Escape"), 0);

    // An indexed-colour PNG of 320 x 200: the signature, then IHDR's width, height, depth, type.
    const std::string png = testing_support::readText(shot);
    ASSERT_GT(png.size(), 33u) << "no screenshot";
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return uint32_t{static_cast<uint8_t>(png[at])} << 24 | uint32_t{static_cast<uint8_t>(png[at + 1])} << 16 |
               uint32_t{static_cast<uint8_t>(png[at + 2])} << 8 | static_cast<uint8_t>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 320u);
    EXPECT_EQ(be32(20), 200u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 3) << "colour type 3: indexed";
    EXPECT_FALSE(std::filesystem::exists(dir / "shots/ktorv-0002.png"));

    size_t pauseFrames = 0;
    const auto match = sound_match::compareAcrossPause(sound_match::readSamples(dir / "live.raw", 0),
                                                       sound_match::readSamples(dir / "capture.wav", 44), &pauseFrames);
    EXPECT_GT(pauseFrames, 22'050u) << "the pause was heard as silence";
    EXPECT_GT(match.comparedFrames, 2u * 44'100);
    EXPECT_EQ(match.identicalSamples, 2 * match.comparedFrames)
        << "first difference at frame " << match.firstDifference << " of " << match.comparedFrames;
}

TEST(LiveControls, CloseButtonEndsTheShow) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const pid_t pid = startKtorv(dir.path().string(), {}, {"NOSND", "--from", "backdrop"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::string window = windowOf(pid);
    if (window.empty()) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        FAIL() << "no window; the program " << (done == pid ? "ended with " + std::to_string(status) : "runs");
    }
    EXPECT_TRUE(x_client::sendCloseRequest(std::stoul(window))) << "window " << window;
    EXPECT_EQ(waitStatus(pid), 0);
}

// Ctrl+C and SIGTERM end the show through its shut-down in every scene.
TEST(LiveControls, SignalsEndTheShowInEveryScene) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const std::vector<std::string> env{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "sound.raw")};
    struct Case { const char* scene; int sig; };
    for (const Case c : {Case{"title", SIGINT}, Case{"sparks", SIGTERM}, Case{"tunnel", SIGINT}, Case{"backdrop", SIGTERM},
                         Case{"wavegrid", SIGINT}, Case{"logo", SIGTERM}, Case{"credits", SIGINT}}) {
        const pid_t pid = startKtorv(dir.path().string(), env, {"GUS", "--from", c.scene});
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(windowOf(pid).empty()) << c.scene;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << c.scene << ": ended before the signal";
        kill(pid, c.sig);
        EXPECT_EQ(waitStatus(pid), 0) << c.scene << " " << strsignal(c.sig);
    }
}

// Whether the program ended within the time, and how: its status, or -1. A program still
// running then is ended, so that a test that fails does not leave it behind.
int waitStatusWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A stop while the show is paused ends it at once, through its shut-down.
TEST(LiveControls, SignalsEndAPausedShow) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const std::vector<std::string> env{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "sound.raw")};
    for (const int sig : {SIGTERM, SIGINT}) {
        const pid_t pid = startKtorv(dir.path().string(), env, {"GUS", "--from", "backdrop"});
        ASSERT_GT(pid, 0);
        const std::string window = windowOf(pid);
        ASSERT_FALSE(window.empty()) << strsignal(sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        pressKey(window, "space");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, sig);
        EXPECT_EQ(waitStatusWithin(pid, std::chrono::seconds(10)), 0) << strsignal(sig);
    }
}

// The pointer over the picture: shown while it moves in a window, hidden once it has been
// still for a moment, and hidden in a full screen however it moves.
TEST(LiveControls, PointerHidesWhenStillAndInFullScreen) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const pid_t pid = startKtorv(dir.path().string(), {}, {"NOSND", "--from", "backdrop"});
    ASSERT_GT(pid, 0);
    const std::string window = windowOf(pid);
    ASSERT_FALSE(window.empty()) << "no window";
    const auto moveTo = [&](int x, int y) {
        const std::string cmd = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    moveTo(100, 100);
    EXPECT_TRUE(x_client::pointerVisible()) << "just moved, in a window";
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_FALSE(x_client::pointerVisible()) << "still for three seconds";
    moveTo(150, 120);
    EXPECT_TRUE(x_client::pointerVisible()) << "moved again";
    pressKey(window, "alt+Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    moveTo(300, 300);
    EXPECT_FALSE(x_client::pointerVisible()) << "full screen";
    pressKey(window, "Escape");
    EXPECT_EQ(waitStatus(pid), 0);
    EXPECT_EQ(std::system("xdotool keyup Escape keyup alt"), 0);
}

// Sets an environment variable for the life of a test, and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Fills the screen with colour 1, red, on the live host, and takes a screenshot each time
// the window has been moved to the top left and given the next size.
std::vector<Screenshot> redPictureInWindows(const std::vector<std::pair<int, int>>& sizes) {
    live::LiveHost host(live::LiveOptions{}, nullptr);
    machine::attachHost(&host);
    std::vector<Screenshot> shots;
    host.run([&] {
        setVideoMode(machine::ModeGraphics);
        fillBuffer(Screen, 1);
        setPaletteEntry(1, 63, 0, 0);
        for (int i = 0; i < 10; ++i) waitRetrace();
        const std::string window = windowOf(getpid());
        for (const auto& [w, h] : sizes) {
            const std::string cmd = "xdotool windowmove " + window + " 0 0 windowsize " + window + " " +
                                    std::to_string(w) + " " + std::to_string(h);
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            for (int i = 0; i < 30; ++i) waitRetrace();  // the window's events, then its picture again
            shots.push_back(takeScreenshot());
        }
        setVideoMode(machine::ModeText);
        return 0;
    });
    machine::attachHost(nullptr);
    return shots;
}

// Windows wider and taller than 4:3 show the picture 4:3 in the middle, black beside it,
// drawn here into the window's surface or by a renderer alike.
TEST(LiveHostPicture, WideAndTallWindowsKeepTheFourToThreePicture) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    struct Case { int w, h; Box picture; };
    const std::vector<Case> cases = {
        {1280, 800, {107, 0, 107 + 1066 - 1, 800 - 1, 1066 * 800}},  // 16:10
        {1260, 540, {270, 0, 270 + 720 - 1, 540 - 1, 720 * 540}},    // 21:9
        {640, 900, {0, 210, 640 - 1, 210 + 480 - 1, 640 * 480}},     // taller than 4:3
    };
    std::vector<std::pair<int, int>> sizes;
    for (const Case& c : cases) sizes.emplace_back(c.w, c.h);
    for (const char* driver : {"software", "opengl"}) {
        ScopedEnv renderer("SDL_RENDER_DRIVER", driver);
        const std::vector<Screenshot> shots = redPictureInWindows(sizes);
        ASSERT_EQ(shots.size(), cases.size()) << driver;
        for (size_t i = 0; i < cases.size(); ++i) {
            const Box red = boxOf(shots[i], 0xFF0000), want = cases[i].picture;
            const std::string where = std::string(driver) + " " + std::to_string(cases[i].w) + "x" + std::to_string(cases[i].h);
            EXPECT_EQ(red.left, want.left) << where;
            EXPECT_EQ(red.top, want.top) << where;
            EXPECT_EQ(red.right, want.right) << where;
            EXPECT_EQ(red.bottom, want.bottom) << where;
            EXPECT_EQ(red.count, want.count) << where << ": every pixel of the picture red";
        }
    }
}

// Sharp on a renderer (GL, drawn by the processor under Xvfb), as a full screen on a
// graphics card takes it: a window of 1280 x 960 (Xvfb has no window manager to make one
// full screen), 200 rows over 960 lines, 4.8 each. Every eighth row white on black, eight
// pictures in turn, and each white row's light summed down the middle column near its
// place: every row covers the same height, where nearest neighbour gives rows of 4 and 5.
TEST(LiveHostPicture, SharpOnARendererShowsEveryRowAtOneHeight) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    ScopedEnv renderer("SDL_RENDER_DRIVER", "opengl");
    live::LiveHost host(live::LiveOptions{.window = {.scale = 4}}, nullptr);
    machine::attachHost(&host);
    std::vector<Screenshot> shots;
    Box window;
    host.run([&] {
        setVideoMode(machine::ModeGraphics);
        setPaletteEntry(1, 63, 63, 63);
        setPaletteEntry(2, 0, 63, 0);
        fillBuffer(Screen, 2);
        for (int i = 0; i < 10; ++i) waitRetrace();
        window = boxOf(takeScreenshot(), 0x00FF00);
        for (int phase = 0; phase < 8; ++phase) {
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    putPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), y % 8 == phase ? 1 : 0, Screen);
            for (int i = 0; i < 10; ++i) waitRetrace();
            shots.push_back(takeScreenshot());
        }
        setVideoMode(machine::ModeText);
        return 0;
    });
    machine::attachHost(nullptr);
    ASSERT_EQ(shots.size(), 8u);
    ASSERT_EQ(window.right - window.left + 1, 1280u) << "the picture fills the window";
    ASSERT_EQ(window.bottom - window.top + 1, 960u);
    const double top = window.top;
    constexpr double RowHeight = 4.8;
    for (int phase = 0; phase < 8; ++phase) {
        const Screenshot& shot = shots[static_cast<size_t>(phase)];
        for (int row = phase; row < 200; row += 8) {
            const double centre = top + (row + 0.5) * RowHeight;
            double light = 0;
            for (int y = static_cast<int>(centre) - 12; y <= static_cast<int>(centre) + 12; ++y)
                light += (shot.at(640, static_cast<uint32_t>(y)) & 0xFF) / 255.0;
            // The top and bottom rows lose the blend that the picture's edge cuts off.
            if (row == 0 || row == 199) continue;
            EXPECT_NEAR(light, RowHeight, 0.1) << "row " << row;
        }
    }
}

// At --from's hand-over the first pictures wait for their sound like every other: none is
// shown a lead (60 ms or more) before the sound of its scan-out leaves the device. The
// timing log, written for the benchmarks, says how far each picture was from its sound.
TEST(LiveHost, AShowFromASceneShowsItsFirstPicturesWithTheirSound) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const std::string log = dir / "timing.tsv";
    const pid_t pid = startKtorv(dir.path().string(),
                                 {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "sound.raw"),
                                  "KTORV_TIMING_LOG=" + log},
                                 {"GUS", "--from", "tunnel"});
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(windowOf(pid).empty()) << "no window";
    const auto heard = [&] {
        const auto samples = sound_match::readSamples(dir / "sound.raw", 0);
        return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    };
    for (int i = 0; i < 150 && !heard(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGTERM);
    ASSERT_EQ(waitStatus(pid), 0);

    std::ifstream in(log);
    std::string kind;
    long long cycle = 0, value = 0;
    long long firstShown = -1;
    std::map<long long, long long> offsets;  // by cycle
    while (in >> kind >> cycle >> value) {
        if (kind == "p" && (firstShown < 0 || cycle < firstShown)) firstShown = cycle;
        if (kind == "o") offsets[cycle] = value;
    }
    ASSERT_GE(firstShown, 0) << "no picture shown";
    // The first pictures, a few refreshes' worth after the hand-over.
    const long long firstRefreshes = firstShown + 5 * 17'024;
    int seen = 0;
    for (const auto& [at, offsetNs] : offsets) {
        if (at > firstRefreshes) break;
        ++seen;
        EXPECT_GT(offsetNs, -30'000'000) << "the picture of cycle " << at << " (the first at " << firstShown << ")";
    }
    EXPECT_GT(seen, 0) << "the first pictures' offsets from their sound";
}

}  // namespace
