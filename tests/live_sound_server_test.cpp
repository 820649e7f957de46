// The live show's sound held against the capture host's sound of the same show, frame by
// frame: through SDL's disk driver, whose file is what the device took, and through a real
// sound server: a PulseAudio daemon of the test's own, with a null sink and nothing else,
// started in a private runtime directory so that it neither meets nor disturbs any other
// server on the machine, what the sink plays recorded from its monitor.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live_run_log.h"
#include "platform/machine.h"
#include "sound_match.h"
#include "test_support.h"
#include "x_client.h"

namespace {

namespace fs = std::filesystem;
using sound_match::Followed;
using sound_match::Gap;
using sound_match::follow;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr size_t Rate = machine::AudioRateHz;

// A stream that runs dry in the middle of the server's block loses the block's rest: the
// server counts it played, and the frames that come for it later are dropped. That is at
// most the stream's buffer, the live host's device buffer on a sound server.
constexpr size_t ServerBufferFrames = 4096;

// The daemon gives real time to its sink's thread only; its main thread, which moves every
// client's sound on to the sink, keeps a nice level, and on a machine shared with other jobs
// (builds beside the test) it is now and then late by more than a stream's buffer. Here it
// runs at a real-time priority above the host's own threads, once it has set itself up.
constexpr int ServerPriority = 10;

// Under ./test and in CI a sound server that cannot start is a failure; elsewhere (a
// machine without the pulseaudio package) the tests say why they did not run.
bool serverRequired() { return std::getenv("KTORV_REQUIRE_SOUND_SERVER") || std::getenv("CI"); }

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// A child process that dies with the test: a test that fails half way, or is killed at its
// time limit, leaves no daemon, recorder or show behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
            const std::string& out, const std::string& err) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(96);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(99);
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(97);
    for (const auto& e : env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos) unsetenv(e.c_str());
        else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(98);
}

// Waits for the child up to the deadline; false if it still runs.
bool waitFor(pid_t pid, Clock::duration limit, int* status) {
    const auto until = Clock::now() + limit;
    for (;;) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void endChild(pid_t pid) {
    if (pid <= 0) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    kill(pid, SIGCONT);  // a stopped child cannot act on SIGTERM
    kill(pid, SIGTERM);
    if (!waitFor(pid, std::chrono::seconds(5), &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Waits for a show to end by itself; its exit status, or -1.
int showEnds(pid_t show) {
    int status = 0;
    // The longest show is 64 s; the time limit of the tier ends a hung one anyway.
    if (!waitFor(show, std::chrono::seconds(120), &status)) {
        endChild(show);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The daemon, user mode (the system mode is for a machine's one shared server): no default
// configuration (-n), a null sink at the show's own format and the native protocol on a
// socket in the test's directory. It never exits by itself, and no client may end it.
class SoundServer {
public:
    explicit SoundServer(const fs::path& top) : top_(top) {
        for (const char* d : {"run", "state", "home"}) fs::create_directories(top_ / d);
        socket_ = (top_ / "run" / "native").string();
        std::ofstream(top_ / "server.pa") << "load-module module-null-sink sink_name=out format=s16le rate=44100 channels=2\n"
                                          << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_
                                          << "\nset-default-sink out\n";
        // No client of this server starts one of its own when this one is not there.
        std::ofstream(top_ / "client.conf") << "autospawn = no\n";
        if (!onPath("pulseaudio") || !onPath("pactl") || !onPath("parec")) {
            why_ = "pulseaudio, pactl or parec is not installed (Debian: pulseaudio pulseaudio-utils)";
            return;
        }
        pid_ = spawn({"pulseaudio", "-n", "-F", (top_ / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                      "--disallow-exit", "--use-pid-file=no", "--log-target=stderr"},
                     serverEnv(), top_.string(), (top_ / "server.out").string(), (top_ / "server.log").string());
        // Running as root it warns that it is meant for users; it works all the same.
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "the pulseaudio daemon ended at start-up: " + testing_support::readText((top_ / "server.log").string());
                return;
            }
            if (fs::exists(socket_) && answers()) {
                ready_ = true;
                // Where the user may ask for it; else the daemon's own nice level stays.
                sched_param param{};
                param.sched_priority = ServerPriority;
                sched_setscheduler(pid_, SCHED_RR, &param);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        why_ = "the pulseaudio daemon did not answer within 15 s: " + testing_support::readText((top_ / "server.log").string());
    }
    ~SoundServer() { endChild(pid_); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    // What a client of this server, and no other, needs.
    std::vector<std::string> clientEnv() const {
        return {"PULSE_SERVER=unix:" + socket_, "PULSE_CLIENTCONFIG=" + (top_ / "client.conf").string(),
                "PULSE_RUNTIME_PATH=" + (top_ / "run").string()};
    }
    bool running() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    std::vector<std::string> serverEnv() const {
        std::vector<std::string> env = clientEnv();
        env.push_back("HOME=" + (top_ / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (top_ / "run").string());
        env.push_back("XDG_CONFIG_HOME=" + (top_ / "home").string());
        env.push_back("PULSE_STATE_PATH=" + (top_ / "state").string());
        // Without a session bus it would start one on the X display and leave it running.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (top_ / "no-bus").string());
        env.push_back("DISPLAY");
        return env;
    }
    bool answers() const {
        std::string cmd = "env";
        for (const auto& e : clientEnv()) {
            cmd += ' ';  // appended apart: GCC 12 warns falsely on " " + a string at -O3
            cmd += testing_support::shellQuote(e);
        }
        cmd += " pactl info >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    fs::path top_;
    std::string socket_, why_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// What the sink plays, as raw 16-bit stereo at the show's rate, from the sink's monitor.
class Recorder {
public:
    Recorder(const SoundServer& server, const std::string& file) : file_(file) {
        pid_ = spawn({"parec", "--device=out.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                      "--latency-msec=50"},
                     server.clientEnv(), "", file_, file_ + ".log");
        // The monitor streams silence from the start: once some arrives, it records.
        for (int i = 0; i < 100 && size() < 4 * Rate / 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Recorder() { endChild(pid_); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool recording() const { return size() >= 4 * Rate / 10; }
    size_t size() const {
        std::error_code ec;
        const auto n = fs::file_size(file_, ec);
        return ec ? 0 : static_cast<size_t>(n);
    }
    // Has any sound (not silence) been recorded yet?
    bool heard() {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(scanned_));
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t whole = bytes.size() & ~size_t{1};
        for (size_t i = 0; i < whole; ++i)
            if (bytes[i] != 0) return true;
        scanned_ += whole;
        return false;
    }
    // Ends the recording a second of the sink's time after now, so that the server's and
    // the recorder's own buffers have reached the file.
    void stop() {
        const size_t at = size();
        for (int i = 0; i < 100 && size() < at + 4 * Rate; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        endChild(pid_);
        pid_ = -1;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
    size_t scanned_ = 0;
};

// The frames of silence the host itself played while streaming, its queue empty; the most
// there is when the show left no whole timing log.
size_t hostSilentFrames(const std::string& log) {
    const live_run_log::Log l = live_run_log::read(log);
    return l.ended ? static_cast<size_t>(l.silentFrames) : SIZE_MAX;
}

// One show played through the server and recorded: the capture of the same show first, then
// the live run, with whatever the case does to it while it plays.
class LiveSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_client::haveDisplay()) GTEST_SKIP();
        testing_support::copyDataFiles(dir_.path());
        server_ = std::make_unique<SoundServer>(dir_.path() / "pulse");
        if (!server_->ready()) {
            std::fprintf(stderr,
                         "\n*** NO SOUND SERVER: the tests through PulseAudio did not run ***\n*** %s\n\n",
                         server_->why().c_str());
            if (serverRequired()) FAIL() << "no sound server: " << server_->why();
            GTEST_SKIP() << "no sound server: " << server_->why();
        }
    }

    // The capture host's sound of the show from the scene (all of it when empty).
    std::vector<int16_t> capture(const std::string& scene) {
        std::vector<std::string> args{"GUS"};
        if (!scene.empty()) args.insert(args.end(), std::initializer_list<std::string>{"--from", scene});
        args.insert(args.end(), std::initializer_list<std::string>{"--wav", dir_ / "capture.wav"});
        const auto o = testing_support::runKtorv(dir_.path().string(), args);
        EXPECT_EQ(o.status, 0) << o.err;
        return sound_match::readSamples(dir_ / "capture.wav", 44);
    }

    // Starts the show from the scene on the live host, its sound going to the server.
    pid_t startShow(const std::string& scene) {
        std::vector<std::string> argv{KTORV_BINARY, "GUS"};
        if (!scene.empty()) argv.insert(argv.end(), std::initializer_list<std::string>{"--from", scene});
        std::vector<std::string> env = server_->clientEnv();
        env.insert(env.end(), std::initializer_list<std::string>{"SDL_AUDIODRIVER=pulseaudio",
                                                                 "KTORV_TIMING_LOG=" + (dir_ / "timing.tsv")});
        return spawn(argv, env, dir_.path().string(), dir_ / "show.out", dir_ / "show.err");
    }

    // Plays the show from the scene through the server, recording what the sink plays, with
    // a busy loop beside it if asked; whilePlaying acts on the running show before it is let
    // end by itself.
    enum class Beside { Nothing, BusyLoop };
    void playAndRecord(const std::string& scene, Beside beside,
                       const std::function<void(pid_t, Recorder&)>& whilePlaying = nullptr) {
        Recorder recorder(*server_, dir_ / "sound.raw");
        ASSERT_TRUE(recorder.recording()) << testing_support::readText(dir_ / "sound.raw.log");
        {
            std::optional<testing_support::BusyLoop> load;
            if (beside == Beside::BusyLoop) load.emplace();
            const pid_t show = startShow(scene);
            ASSERT_GT(show, 0);
            if (whilePlaying) whilePlaying(show, recorder);
            EXPECT_EQ(showEnds(show), 0) << testing_support::readText(dir_ / "show.err");
        }
        recorder.stop();
    }

    std::vector<int16_t> recorded() { return sound_match::readSamples(dir_ / "sound.raw", 0); }

    TempDir dir_;
    std::unique_ptr<SoundServer> server_;
};

// Under the sanitizers the program's threads, the device's own among them, now and then
// wait tens of milliseconds on the sanitizer's runtime (its locks, its memory upkeep): more
// than the server's buffer holds. There a dropout of the server's (silence where the
// stream ran dry, the rest of that block dropped) is printed loudly; in the normal build it
// is a fault.
constexpr bool SanitizerBuild = KTORV_TEST_SLOWDOWN > 1;
void serverRanDry(const Gap& g) {
    if (SanitizerBuild) {
        std::printf("*** under the sanitizers the sound server ran dry at %.3f s of the capture: %zu frames of silence, "
                    "%zu dropped\n", double(g.captureFrame) / Rate, g.silentFrames, g.lostFrames);
        return;
    }
    ADD_FAILURE() << "the sound server ran dry at " << double(g.captureFrame) / Rate << " s of the capture: "
                  << g.silentFrames << " frames of silence, " << g.lostFrames << " dropped";
}

// The music as the sink played it against the capture: every frame once, in order, and no
// silence in it but the host's own, where its queue ran dry. The host counts that (none at
// all in the normal build, beside nothing but the test); where the music is silent itself,
// or before its first sound, the recording cannot tell that silence from the music's, so
// the recording shows at most what the host counted.
void expectTheCaptureSound(const Followed& f, size_t hostSilent) {
    EXPECT_EQ(f.difference, "") << "the host itself played " << hostSilent << " frames of silence, its queue empty";
    EXPECT_EQ(f.matchedFrames, f.captureFrames);
    size_t silence = 0;
    for (const Gap& g : f.gaps) {
        if (g.lostFrames > 0) {
            serverRanDry(g);
            continue;
        }
        silence += g.silentFrames;
    }
    EXPECT_LE(silence, hostSilent) << "silence in the music that the host did not play";
    // Under the sanitizers a program two or three times slower may run its own queue dry.
    if (!SanitizerBuild) {
        EXPECT_EQ(hostSilent, 0u) << "the host's queue ran dry";
    }
}

// Through SDL's disk driver, beside a process that keeps a core busy, from a late scene to
// the show's end: the driver's file is what the device took, so nothing but the host can
// put silence into it or lose a frame there. Every frame of the capture comes once and in
// order, and the host plays no silence of its own.
TEST(LiveSoundDiskDriver, BesideABusyLoopEveryFrameComesOnceAndNoSilenceOfTheHosts) {
    if (!x_client::haveDisplay()) GTEST_SKIP();
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const auto captured = testing_support::runKtorv(dir.path().string(), {"GUS", "--from", "logo", "--wav", dir / "capture.wav"});
    ASSERT_EQ(captured.status, 0) << captured.err;
    {
        testing_support::BusyLoop load;
        const pid_t show = spawn({KTORV_BINARY, "GUS", "--from", "logo"},
                                 {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "live.raw"),
                                  "KTORV_TIMING_LOG=" + (dir / "timing.tsv")},
                                 dir.path().string(), dir / "show.out", dir / "show.err");
        ASSERT_GT(show, 0);
        ASSERT_EQ(showEnds(show), 0) << testing_support::readText(dir / "show.err");
    }
    const Followed f = follow(sound_match::readSamples(dir / "live.raw", 0),
                              sound_match::readSamples(dir / "capture.wav", 44), 32);
    expectTheCaptureSound(f, hostSilentFrames(dir / "timing.tsv"));
    EXPECT_GT(f.captureFrames, 20 * Rate) << "the music from the logo on";
}

// The whole show, its sound through the server: after the silence that opens the stream,
// every sample the sink played is the capture's.
TEST_F(LiveSoundServer, WholeShowIsTheCaptureSoundSampleForSample) {
    // Under the sanitizers the capture and the show's start take most of the tier's time
    // limit before the 64 s of show; the later scenes' cases below run there.
    if (SanitizerBuild) GTEST_SKIP() << "the whole show in real time is left to the normal build";
    const auto captured = capture("");
    playAndRecord("", Beside::Nothing);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(server_->running()) << "the sound server ended during the show";

    const Followed f = follow(recorded(), captured, 32, ServerBufferFrames);
    expectTheCaptureSound(f, hostSilentFrames(dir_ / "timing.tsv"));
    EXPECT_GT(f.captureFrames, 60 * Rate) << "the whole show's music";
}

// The same beside a process that keeps a core busy, from a late scene.
TEST_F(LiveSoundServer, SoundBesideABusyLoopIsTheCaptureSound) {
    const auto captured = capture("logo");
    playAndRecord("logo", Beside::BusyLoop);
    if (HasFatalFailure()) return;

    const Followed f = follow(recorded(), captured, 32, ServerBufferFrames);
    expectTheCaptureSound(f, hostSilentFrames(dir_ / "timing.tsv"));
    EXPECT_GT(f.captureFrames, 20 * Rate) << "the music from the logo on";
}

// The program stopped for three seconds (SIGSTOP, as a debugger or a suspended session does)
// and let go on: the server plays silence meanwhile, and then the sound goes on from where
// it stopped, none of it twice; a second after, the pictures keep to it again.
TEST_F(LiveSoundServer, StoppedShowGoesOnWhereItStoppedAndBackInStep) {
    const auto captured = capture("credits");
    playAndRecord("credits", Beside::Nothing, [&](pid_t show, Recorder& recorder) {
        for (int i = 0; i < 300 && !recorder.heard(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(recorder.heard()) << "no sound within 30 s: " << testing_support::readText(dir_ / "show.err");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_EQ(kill(show, SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_EQ(kill(show, SIGCONT), 0);
    });
    if (HasFatalFailure()) return;

    // At the stop the stream runs dry, and the server may drop the rest of the block it ran
    // dry in (ServerBufferFrames above). Right after the continue (and under the sanitizers now and then anywhere) the host's
    // own queue may run dry for a moment: the host then plays silence and counts it. Any
    // other silence, and any frame lost or played twice, is a fault.
    const Followed f = follow(recorded(), captured, 32, ServerBufferFrames);
    EXPECT_EQ(f.difference, "");
    EXPECT_EQ(f.matchedFrames, f.captureFrames);
    ASSERT_GE(f.gaps.size(), 1u) << "the stop was heard as silence";
    const auto stop = std::max_element(f.gaps.begin(), f.gaps.end(),
                                       [](const Gap& x, const Gap& y) { return x.silentFrames < y.silentFrames; });
    const Gap gap = *stop;
    // Three seconds less what the server still held at the stop.
    EXPECT_GT(gap.silentFrames, 2 * Rate) << "silence at capture frame " << gap.captureFrame;
    std::printf("the stop: %.3f s of silence at %.3f s of the scene's sound, %zu frames dropped by the server\n",
                double(gap.silentFrames) / Rate, double(gap.captureFrame) / Rate, gap.lostFrames);
    size_t otherSilence = 0;
    for (auto g = f.gaps.begin(); g != f.gaps.end(); ++g) {
        if (g == stop) continue;
        if (g->lostFrames > 0) {
            serverRanDry(*g);
            continue;
        }
        otherSilence += g->silentFrames;
        std::printf("*** the host played %zu frames of silence at %.3f s of the scene's sound\n", g->silentFrames,
                    double(g->captureFrame) / Rate);
    }
    EXPECT_LE(otherSilence, hostSilentFrames(dir_ / "timing.tsv")) << "silence in the music that the host did not play";

    // The capture starts at the scene's first refresh, the first picture on screen, and
    // after the continue the sound plays on from the stop: a picture's sound is heard that
    // long after the continue, and the picture its offset from that. Right after the continue
    // pictures and sound are seconds apart; from a second after it they are together again:
    // all but a few pictures (a display server starved by the jobs beside the test shows the
    // odd one late) are shown within ten refreshes of their sound.
    const auto offsets = live_run_log::read(dir_ / "timing.tsv").offsets;
    ASSERT_FALSE(offsets.empty()) << "no timing log";
    const uint64_t first = std::min_element(offsets.begin(), offsets.end())->first;
    const double resumedAt = double(gap.captureFrame + gap.lostFrames) / Rate;  // seconds of the scene's sound
    std::vector<double> after;  // |offset| in ms
    for (const auto& [cycle, ns] : offsets) {
        const double sound = double(cycle - first) / machine::TimerHz - resumedAt;
        if (sound > 0.1 && sound + double(ns) / 1e9 >= 1.0) after.push_back(std::abs(double(ns)) / 1e6);
    }
    const size_t checked = after.size();
    ASSERT_GT(checked, 100u) << "pictures shown after the stop";
    std::sort(after.begin(), after.end());
    const double median = after[checked / 2], p95 = after[checked * 95 / 100];
    std::printf("pictures from a second after the continue: %zu, offset from their sound median %.1f ms, "
                "95th percentile %.1f ms, most %.1f ms\n", checked, median, p95, after.back());
    EXPECT_LE(p95, 150.0);
}

}  // namespace
