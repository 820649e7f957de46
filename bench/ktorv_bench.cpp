// K-TORV's benchmarks. Every figure is a ratio of two things measured in the same run,
// so that it holds on a busy machine:
//   capture   whole-show capture with no output, against the show's own length
//   record    whole-show --record to .mp4 and to .mkv, each against ffmpeg alone encoding the
//             same pictures with the recorder's own output arguments, and against the show's
//             own length
//   scenes    each scene's median and worst frame against its pacing period
//   work      single pieces of work (loads, figure, burn) against a refresh or a tick
//   live      the live host over the whole show (needs a display): CPU per second of show,
//             peak memory, how late refreshes and timer interrupts came, and its sound against
//             the capture's; beside two busy loops, several shows, with the real-time right
//             the user has and without it
// Usage: ktorv_bench [capture|record|scenes|work|live]...   (all when none is given)
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/image.h"
#include "formats/palette.h"
#include "control/show.h"
#include "gfx/toolkit.h"
#include "platform/capture/session.h"
#include "platform/core/display_timing.h"
#include "platform/capture/recorder.h"
#include "scenes/figure.h"
#include "scenes/scenes.h"
#include "tests/live_run_log.h"
#include "tests/sound_match.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TimerHz = 1'193'181.0;
constexpr double RefreshSeconds = 359'200.0 / 25'175'000.0;
constexpr double TickSeconds = 65'536.0 / TimerHz;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

struct Child {
    int status = -1;
    double wallSeconds = 0, cpuSeconds = 0;
    long maxRssKiB = 0;
};

// The working directory of a bench that runs the show in this process (the show reads its
// files from there), put back at its end, so that no bench depends on one before it.
class InDataDir {
public:
    InDataDir() : old_(getcwd(nullptr, 0)) { ok_ = chdir(KTORV_DATA_DIR) == 0; }
    ~InDataDir() {
        if (old_ && chdir(old_) != 0) std::perror("chdir");
        std::free(old_);
    }
    InDataDir(const InDataDir&) = delete;
    InDataDir& operator=(const InDataDir&) = delete;
    bool ok() const { return ok_; }

private:
    char* old_;
    bool ok_ = false;
};

// How a program is started: with the rights of the user running the benchmarks, or with
// those of an ordinary user, who may not ask for real-time scheduling or a raised priority.
enum class Rights { OfThisUser, Ordinary };

// Runs a program (found on PATH when argv[0] has no slash) in the data directory and
// measures it from outside.
Child runCommand(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 Rights rights = Rights::OfThisUser, std::atomic<pid_t>* started = nullptr) {
    std::fflush(stdout);  // or the child's freopen would print our buffered lines again
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (rights == Rights::Ordinary) {
            // An ordinary user's limits are 0; root's capability to pass over them leaves
            // what the program may hold once it is started (a user without it: no change).
            const struct rlimit none {};
            if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setrlimit(RLIMIT_NICE, &none) != 0) _exit(96);
            prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
        }
        if (chdir(KTORV_DATA_DIR) != 0) _exit(99);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(97);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(98);
    }
    if (started) started->store(pid);
    Child c;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return c;
    c.wallSeconds = seconds(Clock::now() - start);
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    c.maxRssKiB = usage.ru_maxrss;
    return c;
}

Child runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{KTORV_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, env);
}

// The show's length: the cycle of its last refresh, from a frame log.
double showSeconds() {
    static double length = [] {
        const std::string log = "/tmp/ktorv-bench-length.tsv";
        runProgram({"NOSND", "--frame-log", log});
        std::ifstream in(log);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        std::remove(log.c_str());
        std::istringstream s(last);
        uint64_t refresh = 0, cycles = 0;
        s >> refresh >> cycles;
        return static_cast<double>(cycles) / TimerHz;
    }();
    return length;
}

void benchCapture() {
    const double show = showSeconds();
    const Child c = runProgram({"NOSND", "--capture"});
    std::printf("capture   whole show, no output: %.2f s for %.1f s of show: %.0f x real time (status %d)\n",
                c.wallSeconds, show, show / c.wallSeconds, c.status);
}

// Every refresh of the show as the recorder's raw pictures (B, G, R, 0 per pixel), and its
// sound as it was mixed: what ffmpeg would encode if it were handed every refresh.
// The show's pictures as raw bgr0 and its sound as raw s16le; with changedOnly, only the
// refreshes whose picture differs from the one before, as the recorder sends them.
bool writeRawShow(const std::string& picturesPath, const std::string& soundPath, bool changedOnly = false) {
    InDataDir dir;
    std::FILE* pictures = std::fopen(picturesPath.c_str(), "wb");
    std::FILE* sound = std::fopen(soundPath.c_str(), "wb");
    bool ok = dir.ok() && pictures && sound;
    if (ok) {
        std::vector<uint8_t> bgr0(320 * 200 * 4);
        std::vector<uint8_t> lastScreen, lastPalette;
        capture::CaptureSession session(
            {.commandTail = "GUS",
             .onRefresh = [&](const capture::Refresh& r) {
                 const std::vector<uint8_t> screen(r.screen.begin(), r.screen.begin() + 64'000);
                 const std::vector<uint8_t> palette(r.palette.begin(), r.palette.end());
                 if (changedOnly && screen == lastScreen && palette == lastPalette) return;
                 lastScreen = screen;
                 lastPalette = palette;
                 for (size_t i = 0; i < 64'000; ++i) {
                     const uint8_t* c = &r.palette[r.screen[i] * 3u];
                     bgr0[i * 4] = formats::widenDac(c[2]);
                     bgr0[i * 4 + 1] = formats::widenDac(c[1]);
                     bgr0[i * 4 + 2] = formats::widenDac(c[0]);
                     bgr0[i * 4 + 3] = 0;
                 }
                 ok = ok && std::fwrite(bgr0.data(), 1, bgr0.size(), pictures) == bgr0.size();
             },
             .onAudio = [&](const int16_t* frames, size_t count) {
                 ok = ok && std::fwrite(frames, 4, count, sound) == count;
             }});
        ok = ktorvMain() == 0 && ok;
    }
    if (pictures) ok = std::fclose(pictures) == 0 && ok;
    if (sound) ok = std::fclose(sound) == 0 && ok;
    return ok;
}

// A recording beside ffmpeg alone: ffmpeg with the recorder's own output arguments, handed
// the show's pictures and sound from files. Best of two rounds each, taken in turn, so that a
// busy moment of the machine weighs on both alike. Prints the two lines of one container.
void recordBesideEncoder(const char* what, const std::string& extension, bool changedOnly, double show) {
    const std::string pictures = "/tmp/ktorv-bench-pictures.bgr0", sound = "/tmp/ktorv-bench-sound.raw";
    const std::string alone = "/tmp/ktorv-bench-alone" + extension, recorded = "/tmp/ktorv-bench" + extension;
    if (!writeRawShow(pictures, sound, changedOnly)) {
        std::printf("record    could not write the show's raw pictures to %s\n", pictures.c_str());
    } else {
        std::vector<std::string> encoder = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                            "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", "320x200",
                                            "-framerate", "25175000/359200", "-i", pictures,
                                            "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", sound,
                                            "-map", "0:v", "-map", "1:a"};
        const auto output = capture::recordOutputArguments({.path = alone});
        encoder.insert(encoder.end(), output.begin(), output.end());
        encoder.push_back(alone);
        Child bestAlone{.wallSeconds = 1e9}, bestRecord{.wallSeconds = 1e9};
        for (int round = 0; round < 2; ++round) {
            const Child a = runCommand(encoder);
            const Child r = runProgram({"GUS", "--record", recorded});
            if (a.wallSeconds < bestAlone.wallSeconds) bestAlone = a;
            if (r.wallSeconds < bestRecord.wallSeconds) bestRecord = r;
        }
        std::printf("record    %s vs ffmpeg alone on the same pictures: %.2f x the encoder alone (%.2f s vs %.2f s)\n",
                    what, bestAlone.wallSeconds / bestRecord.wallSeconds, bestRecord.wallSeconds, bestAlone.wallSeconds);
        std::printf("record    whole show to %s: %.2f s for %.1f s of show: %.1f x real time; the encoder alone "
                    "%.1f x (status %d; the encoder alone: status %d)\n",
                    what, bestRecord.wallSeconds, show, show / bestRecord.wallSeconds, show / bestAlone.wallSeconds,
                    bestRecord.status, bestAlone.status);
    }
    for (const auto& f : {pictures, sound, alone, recorded}) std::remove(f.c_str());
}

void benchRecord() {
    const double show = showSeconds();
    // The .mp4's encoder is handed every refresh; the archive's, only the pictures that
    // changed, as the recorder sends them: FFV1 on them is the limit of any .mkv recording.
    recordBesideEncoder(".mp4 1280x960", ".mp4", false, show);
    recordBesideEncoder(".mkv 320x200", ".mkv", true, show);
}

void benchScenes() {
    struct Frames { std::vector<double> ms; std::vector<uint64_t> cycles; };
    std::map<std::string, Frames> byScene;
    std::vector<std::string> order;
    InDataDir dir;
    int status = -1;
    if (dir.ok()) {
        capture::CaptureSession session({.commandTail = "NOSND", .onRefresh = [&](const capture::Refresh& r) {
            auto& f = byScene[r.scene];
            if (f.ms.empty()) order.push_back(r.scene);
            f.ms.push_back(static_cast<double>(r.computeNanoseconds) / 1e6);
            f.cycles.push_back(r.cycles);
        }});
        status = ktorvMain();
    }
    if (order.empty()) {
        std::printf("scenes    the show gave no pictures (status %d, data in %s)\n", status, KTORV_DATA_DIR);
        return;
    }
    std::printf("scenes    frame time (median / worst after the first) against the pacing period:\n");
    for (const auto& name : order) {
        const Frames& f = byScene[name];
        // Tick-paced scenes compute once per system tick: a frame is the work of a tick.
        const bool perTick = name == "titleScene" || name == "logoZoom";
        const bool twoRefreshes = name == "creditsScene";
        std::vector<double> frames;
        if (perTick) {
            std::map<uint64_t, double> ticks;
            for (size_t i = 0; i < f.ms.size(); ++i) ticks[f.cycles[i] / 65'536] += f.ms[i];
            for (auto& [t, ms] : ticks) frames.push_back(ms);
        } else if (twoRefreshes) {
            for (size_t i = 0; i + 1 < f.ms.size(); i += 2) frames.push_back(f.ms[i] + f.ms[i + 1]);
        } else {
            frames = f.ms;
        }
        const double periodMs = 1000 * (perTick ? TickSeconds : twoRefreshes ? 2 * RefreshSeconds : RefreshSeconds);
        // The first frame also carries the scene's set-up (its tables, the title's burn).
        const double first = frames.empty() ? 0 : frames.front();
        if (!frames.empty()) frames.erase(frames.begin());
        const double median = percentile(frames, 0.5), worst = percentile(frames, 1.0);
        std::printf("          %-22s %7.3f / %7.3f ms of %5.1f ms: %6.2f%% / %6.2f%%  (first, with set-up: %.3f ms)\n",
                    name.c_str(), median, worst, periodMs, 100 * median / periodMs, 100 * worst / periodMs, first);
    }
}

template <typename F>
double bestOf(int rounds, F&& work) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t = Clock::now();
        work();
        best = std::min(best, seconds(Clock::now() - t));
    }
    return best;
}

void benchWork() {
    InDataDir dir;
    if (!dir.ok()) return;
    capture::CaptureSession session;
    setVideoMode(0x13);
    initToolkit(5);
    const double refresh = RefreshSeconds;
    const double mur = bestOf(50, [] { loadImage("mur.kwi", *work[2], 0, 64'000, 0, 127); });
    const double frame = bestOf(50, [] { loadImage("17.kwi", *work[2], 0, 16'000, 0, 0); });
    const double figure = bestOf(200, [] { renderFigure(); });
    const double burn = bestOf(200, [] { burnFilter(*work[0]); });
    std::printf("work      load mur.kwi          %7.3f ms: %6.2f%% of a refresh\n", mur * 1e3, 100 * mur / refresh);
    std::printf("work      load a backdrop frame %7.3f ms: %6.2f%% of a refresh\n", frame * 1e3, 100 * frame / refresh);
    std::printf("work      renderFigure          %7.3f ms: %6.2f%% of a tick\n", figure * 1e3, 100 * figure / TickSeconds);
    std::printf("work      burnFilter pass       %7.3f ms: %6.2f%% of a refresh\n", burn * 1e3, 100 * burn / refresh);
    doneToolkit(5);
}

// Busy loops beside the show, each an ordinary program of its own (a shell's endless loop)
// as a user's other work is, running from before the show starts until it has ended.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                execlp("sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(98);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Whether a program this user starts may have real-time scheduling (root, CAP_SYS_NICE, an
// rtprio limit): a child asks for it.
bool mayRunRealTime() {
    const pid_t pid = fork();
    if (pid == 0) {
        sched_param param{};
        param.sched_priority = 1;
        _exit(sched_setscheduler(0, SCHED_RR, &param) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each thread of a running program, by the kernel's count of the times it gave up the
// processor to wait (voluntary context switches): how often it was woken. Read every few
// milliseconds while the program runs, the last count of each thread kept, so that a thread
// that ends before the program does is counted too.
class ThreadWakeUps {
public:
    void look(pid_t pid) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream comm(entry.path() / "comm"), status(entry.path() / "status");
            std::string name, line;
            if (!std::getline(comm, name)) continue;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) != 0) continue;
                threads_[entry.path().filename().string()] = {name, std::strtoull(line.c_str() + 24, nullptr, 10)};
            }
        }
    }
    // The threads' counts by name (SDL's and the program's threads are named).
    std::map<std::string, uint64_t> byName() const {
        std::map<std::string, uint64_t> sums;
        for (const auto& [tid, t] : threads_) sums[t.first] += t.second;
        return sums;
    }

private:
    std::map<std::string, std::pair<std::string, uint64_t>> threads_;  // by thread id: name, count
};

// A live show as it ran: the program from outside, its timing log, and its sound against
// the capture's, in place and followed across any silence.
struct LiveRun {
    Child child;
    live_run_log::Log log;
    sound_match::Match match;
    sound_match::Followed followed;
    std::vector<double> floor;  // this machine's own wake-ups meanwhile, ms late
    std::map<std::string, uint64_t> wakeUps;  // by thread name
};

// One whole live show with sound through SDL's disk driver, beside busyLoops busy loops.
LiveRun runLiveShow(int busyLoops, Rights rights, const std::vector<int16_t>& capture) {
    const std::string timing = "/tmp/ktorv-bench-timing.tsv", sound = "/tmp/ktorv-bench-sound.raw";
    LiveRun run;
    // The machine's own noise floor, measured beside the show: a thread of this process that
    // wakes every 20 ms at set times, as a thread that keeps time does, and notes how late.
    std::atomic<bool> running{true};
    {
        BusyLoops load(busyLoops);
        std::thread sleeper([&] {
            std::mutex m;
            std::condition_variable cv;
            auto at = Clock::now();
            while (running) {
                at += std::chrono::milliseconds(20);
                std::unique_lock lock(m);
                cv.wait_until(lock, at);
                run.floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            }
        });
        std::atomic<pid_t> show{0};
        ThreadWakeUps wakeUps;
        std::thread counter([&] {
            while (running) {
                if (const pid_t pid = show.load()) wakeUps.look(pid);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        run.child = runCommand({KTORV_BINARY, "GUS"},
                               {"KTORV_TIMING_LOG=" + timing, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound}, rights,
                               &show);
        running = false;
        sleeper.join();
        counter.join();
        run.wakeUps = wakeUps.byName();
    }
    run.log = live_run_log::read(timing);
    const std::vector<int16_t> live = sound_match::readSamples(sound, 0);
    run.match = sound_match::compare(live, capture);
    run.followed = sound_match::follow(live, capture, 1000);
    std::remove(timing.c_str());
    std::remove(sound.c_str());
    return run;
}

std::vector<double> millisecondsOf(const std::vector<std::pair<uint64_t, int64_t>>& entries, bool magnitude = false) {
    std::vector<double> ms;
    for (const auto& e : entries) ms.push_back((magnitude ? std::abs(double(e.second)) : double(e.second)) / 1e6);
    return ms;
}

// One line of a run: its sound, by the host's own count of the silence it played and by
// what the stream itself shows against the capture, and how far its pictures were from it.
void printRunSound(const std::string& what, const LiveRun& r) {
    const sound_match::Followed& f = r.followed;
    size_t gapFrames = 0;
    for (const auto& g : f.gaps) gapFrames += g.silentFrames;
    std::string stream;
    if (!f.difference.empty()) {
        stream = "the sound differs: " + f.difference;
    } else if (f.gaps.empty()) {
        stream = "every frame once and in order";
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "every frame once and in order, %zu stretches of silence in it (%.3f s), the first at %.1f s",
                      f.gaps.size(), double(gapFrames) / 44'100, double(f.gaps.front().captureFrame) / 44'100);
        stream = text;
    }
    std::printf("live      %s: sound identical %.3f%% of %zu frames, %s; %u underruns, %.3f s of silence slipped in; "
                "picture and sound offset 99th percentile %.3f ms (status %d)\n",
                what.c_str(), 100 * r.match.identicalShare(), r.match.comparedFrames, stream.c_str(), r.log.underruns,
                double(r.log.silentFrames) / 44'100, percentile(millisecondsOf(r.log.offsets, true), 0.99), r.child.status);
}

// The figures of one or more runs of the same case, their samples taken together.
void printLiveFigures(const std::vector<LiveRun>& runs, double show) {
    std::vector<double> interrupts, presents, handOvers, offsets, floor;
    double wall = 0, cpu = 0, leadMs = 0;
    long rss = 0;
    uint64_t dropped = 0, handedOver = 0;
    for (const LiveRun& r : runs) {
        for (double v : millisecondsOf(r.log.interrupts)) interrupts.push_back(v);
        for (double v : millisecondsOf(r.log.presents)) presents.push_back(v);
        for (double v : millisecondsOf(r.log.handOvers)) handOvers.push_back(v);
        for (double v : millisecondsOf(r.log.offsets, true)) offsets.push_back(v);
        floor.insert(floor.end(), r.floor.begin(), r.floor.end());
        wall += r.child.wallSeconds;
        cpu += r.child.cpuSeconds;
        rss = std::max(rss, r.child.maxRssKiB);
        leadMs = std::max(leadMs, 1000.0 * double(r.log.leadFrames) / 44'100);
        dropped += r.log.droppedPictures;
        handedOver += r.log.handOvers.size();
    }
    const double n = double(runs.size());
    std::printf("live      whole show with sound: %.1f s wall for %.1f s of show (%s)\n", wall / n, show,
                runs.size() > 1 ? "mean of the runs; the figures below take their samples together" : "one run");
    std::printf("live      CPU %.2f s: %.2f%% of one core per second of show\n", cpu / n, 100 * cpu / wall);
    std::printf("live      peak resident memory %.1f MiB\n", static_cast<double>(rss) / 1024.0);
    std::printf("live      the sound's lead at the end %.1f ms at most\n", leadMs);
    std::printf("live      refresh presentation late by median %.3f ms, 99th percentile %.3f ms (%llu refreshes, %llu skipped)\n",
                percentile(handOvers, 0.5), percentile(handOvers, 0.99), static_cast<unsigned long long>(handedOver),
                static_cast<unsigned long long>(dropped));
    std::printf("live      refresh on screen (after the display server's own work) late by median %.3f ms, 99th percentile %.3f ms\n",
                percentile(presents, 0.5), percentile(presents, 0.99));
    // The main line runs the interrupts ahead of the clock (negative); one that computes longer
    // than the sound can wait leaves them to the watchdog, late.
    const auto late = std::count_if(interrupts.begin(), interrupts.end(), [](double ms) { return ms > 0; });
    std::printf("live      timer interrupts (musicTick) run against their moment by median %.3f ms, 99th percentile %.3f ms, "
                "latest %.3f ms (%zu, %td late)\n",
                percentile(interrupts, 0.5), percentile(interrupts, 0.99), percentile(interrupts, 1.0), interrupts.size(),
                late);
    std::printf("live      this machine's own wake-ups in the same time late by median %.3f ms, 99th percentile %.3f ms (%zu)\n",
                percentile(floor, 0.5), percentile(floor, 0.99), floor.size());
    std::printf("live      picture and sound offset median %.3f ms, 99th percentile %.3f ms\n", percentile(offsets, 0.5),
                percentile(offsets, 0.99));
    std::map<std::string, uint64_t> wakeUps;
    uint64_t allWakeUps = 0;
    for (const LiveRun& r : runs)
        for (const auto& [name, count] : r.wakeUps) wakeUps[name] += count, allWakeUps += count;
    std::vector<std::pair<std::string, uint64_t>> threads(wakeUps.begin(), wakeUps.end());
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string each;
    for (const auto& [name, count] : threads) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.0f", each.empty() ? "" : ", ", name.c_str(), double(count) / n / show);
        each += part;
    }
    std::printf("live      wake-ups %.0f per second of show (%s)\n", double(allWakeUps) / n / show, each.c_str());
}

// The loaded case as a loaded machine is: two busy programs beside several whole shows, so
// that a fault that one run may miss by chance shows in another. Each run's sound is told
// on its own line; the timing figures take the runs together.
constexpr int LoadedRuns = 3;

void benchLoaded(const char* title, Rights rights, const std::vector<int16_t>& capture, double show) {
    std::printf("live      %s\n", title);
    std::vector<LiveRun> runs;
    int slipped = 0, differed = 0;
    for (int i = 0; i < LoadedRuns; ++i) {
        runs.push_back(runLiveShow(2, rights, capture));
        const LiveRun& r = runs.back();
        printRunSound("run " + std::to_string(i + 1) + " of " + std::to_string(LoadedRuns), r);
        std::fflush(stdout);
        if (r.log.silentFrames > 0 || !r.followed.gaps.empty()) ++slipped;
        if (r.match.identicalSamples != 2 * r.match.comparedFrames || !r.log.ended) ++differed;
    }
    std::printf("live      silence slipped in during %d of %d runs; the sound differed from the capture's in %d\n", slipped,
                LoadedRuns, differed);
    printLiveFigures(runs, show);
}

void benchLive() {
    if (!std::getenv("DISPLAY")) {
        std::printf("live      skipped: no DISPLAY (run under xvfb-run)\n");
        return;
    }
    const double show = showSeconds();
    // The same show on the capture host: the sound the live host must reproduce.
    const std::string wav = "/tmp/ktorv-bench-capture.wav";
    runProgram({"GUS", "--wav", wav});
    const std::vector<int16_t> capture = sound_match::readSamples(wav, 44);
    std::remove(wav.c_str());
    std::printf("live      on this machine as it is:\n");
    const LiveRun idle = runLiveShow(0, Rights::OfThisUser, capture);
    printRunSound("the run", idle);
    printLiveFigures({idle}, show);
    std::fflush(stdout);
    const bool realTime = mayRunRealTime();
    benchLoaded(realTime ? "with two busy loops beside it, the show with this user's right to real-time scheduling:"
                         : "with two busy loops beside it (this user has no right to real-time scheduling):",
                Rights::OfThisUser, capture, show);
    // Most users of a desktop may not ask for real-time scheduling: the show as they run it.
    if (realTime) benchLoaded("with two busy loops beside it, as a user without that right:", Rights::Ordinary, capture, show);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> which(argv + 1, argv + argc);
    if (which.empty()) which = {"capture", "record", "scenes", "work", "live"};
    for (const auto& w : which) {
        if (w == "capture") {
            benchCapture();
        } else if (w == "record") {
            benchRecord();
        } else if (w == "scenes") {
            benchScenes();
        } else if (w == "work") {
            benchWork();
        } else if (w == "live") {
            benchLive();
        } else {
            std::fprintf(stderr, "unknown benchmark %s\n", w.c_str());
            return 1;
        }
        std::fflush(stdout);
    }
}
