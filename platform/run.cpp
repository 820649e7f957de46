// The entry point of the machine: reads the host options, builds the host they ask for,
// runs the show on it and turns host failures into one clear line and exit status 1.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/capture_host.h"
#include "platform/capture_outputs.h"
#include "platform/live_host.h"
#include "platform/recorder.h"
#include "platform/start_gate.h"

namespace machine {
namespace {

// Set from a signal handler and read on the show's own threads: a lock-free atomic is
// safe in both places, where a volatile sig_atomic_t is only safe within one thread.
std::atomic<bool> stopSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);
void onStopSignal(int) {
    const int saved = errno;
    stopSignal.store(true);
    errno = saved;
}

// SIGINT and SIGTERM end the show through its normal shut-down; the old actions come back.
class StopSignals {
public:
    StopSignals() {
        stopSignal.store(false);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

struct HostOptions {
    bool capture = false;
    bool fullscreen = false;
    int scale = 2;
    Scaling scaling = Scaling::Sharp;
    std::string screenshotDir = ".";
    const char* fromScene = nullptr;  // the routine of the scene to start at
    std::string frameLog, pngDir, wav, record;
    int videoWidth = 0, videoHeight = 0, fps = 0;  // 0 x 0: the container's own size
    uint64_t firstFrame = 0, lastFrame = UINT64_MAX;
};

struct UsageError : HostError {
    using HostError::HostError;
};

bool parseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Host options follow argument 1; words without "--" are the show's and are ignored here.
HostOptions parseOptions(int argc, char** argv, std::span<const SceneName> scenes) {
    HostOptions o;
    auto value = [&](int& i, const std::string& name) -> std::string {
        if (i + 1 >= argc) throw UsageError(name + " needs a value");
        return argv[++i];
    };
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0) continue;
        if (word == "--fullscreen") {
            o.fullscreen = true;
        } else if (word == "--scale") {
            uint64_t n = 0;
            if (!parseNumber(value(i, word), n) || n < 1 || n > 16)
                throw UsageError("--scale needs a whole number from 1 to 16");
            o.scale = static_cast<int>(n);
        } else if (word == "--scaling") {
            const std::string how = value(i, word);
            if (how == "sharp") o.scaling = Scaling::Sharp;
            else if (how == "nearest") o.scaling = Scaling::Nearest;
            else if (how == "integer") o.scaling = Scaling::Integer;
            else throw UsageError("--scaling needs sharp, nearest or integer");
        } else if (word == "--screenshot-dir") {
            o.screenshotDir = value(i, word);
        } else if (word == "--from") {
            const SceneName* found = sceneFrom(scenes, value(i, word));
            if (found == nullptr) throw UsageError("--from needs a scene: " + sceneWords(scenes));
            o.fromScene = found->routine;
        } else if (word == "--capture") {
            o.capture = true;
        } else if (word == "--frame-log") {
            o.frameLog = value(i, word);
            o.capture = true;
        } else if (word == "--png-dir") {
            o.pngDir = value(i, word);
            o.capture = true;
        } else if (word == "--wav") {
            o.wav = value(i, word);
            o.capture = true;
        } else if (word == "--record") {
            o.record = value(i, word);
            o.capture = true;
        } else if (word == "--video-size") {
            const std::string size = value(i, word);
            const size_t x = size.find('x');
            uint64_t w = 0, h = 0;
            if (x == std::string::npos || !parseNumber(size.substr(0, x), w) || !parseNumber(size.substr(x + 1), h) ||
                w < 16 || h < 16 || w > 7680 || h > 4320 || w % 2 || h % 2)
                throw UsageError("--video-size needs WxH, even numbers from 16x16 to 7680x4320");
            o.videoWidth = static_cast<int>(w);
            o.videoHeight = static_cast<int>(h);
        } else if (word == "--fps") {
            uint64_t n = 0;
            if (!parseNumber(value(i, word), n) || n < 1 || n > 240)
                throw UsageError("--fps needs a whole number of frames a second from 1 to 240");
            o.fps = static_cast<int>(n);
        } else if (word == "--frames") {
            const std::string range = value(i, word);
            const size_t dash = range.find('-');
            if (dash == std::string::npos || !parseNumber(range.substr(0, dash), o.firstFrame) ||
                !parseNumber(range.substr(dash + 1), o.lastFrame) || o.firstFrame > o.lastFrame)
                throw UsageError("--frames needs a range A-B of refresh numbers with A <= B");
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    return o;
}

std::string joinTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

// The recording's progress on standard error: in place on a terminal, else a line at each
// tenth of the show. The share shows once the show's length is known.
class Progress {
public:
    explicit Progress(uint64_t showRefreshes)
        : refreshes_(showRefreshes), terminal_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {}
    void update(const Refresh& r) {
        const uint64_t refreshes = refreshes_;
        if (refreshes == 0) return;
        const double showSeconds = double(r.cycles) / TimerHz;
        const int percent = static_cast<int>(std::min<uint64_t>(99, 100 * r.number / refreshes));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double speed = wall > 0 ? showSeconds / wall : 0;
        if (terminal_) {
            if (r.number % 35 != 0) return;
            std::fprintf(stderr, "\rrecording: %3d%%  %-22s %5.1fx real time ", percent, r.scene, speed);
        } else {
            if (percent / 10 == lastTenth_) return;
            lastTenth_ = percent / 10;
            std::fprintf(stderr, "recording: %d%% %s %.1fx real time\n", percent, r.scene, speed);
        }
        std::fflush(stderr);
    }
    void done(bool whole) {
        if (whole && terminal_) std::fprintf(stderr, "\rrecording: 100%%%40s\n", "");
        else if (whole) std::fprintf(stderr, "recording: 100%%\n");
        else if (terminal_) std::fprintf(stderr, "\n");  // the line in place ends here
    }

private:
    uint64_t refreshes_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    int lastTenth_ = -1;
};

class Attach {
public:
    explicit Attach(Host* host) { attachHost(host); }
    ~Attach() { attachHost(nullptr); }
    Attach(const Attach&) = delete;
    Attach& operator=(const Attach&) = delete;
};

int runCapture(const HostOptions& o, const std::string& tail, const Show& show) {
    // First: a stop that comes while the outputs start must not leave a partial file.
    StopSignals signals;
    std::optional<FrameLog> log;
    std::optional<PngDumper> pngs;
    std::optional<WavWriter> wav;
    std::optional<Recorder> recorder;
    std::optional<Progress> progress;
    if (!o.record.empty()) {
        progress.emplace(show.refreshes);
        recorder.emplace(RecordOptions{o.record, o.videoWidth, o.videoHeight, o.fps, &stopSignal});
    }
    if (!o.frameLog.empty()) log.emplace(o.frameLog);
    if (!o.pngDir.empty()) pngs.emplace(o.pngDir, o.firstFrame, o.lastFrame);
    if (!o.wav.empty()) wav.emplace(o.wav);

    std::string failure;
    CaptureHost* hostPtr = nullptr;
    // With --from the outputs begin at that scene's first refresh: the show runs up to it
    // all the same, so that its pictures, refresh numbers and music are the whole show's.
    // A recording and a WAV file start there too: their time 0 is that refresh's scan-out.
    StartGate gate(o.fromScene);
    auto onRefresh = [&](const Refresh& r) {
        if (!failure.empty()) return;
        if (!gate.passRefresh(r.scene, r.cycles)) return;
        try {
            if (log) log->write(r);
            if (pngs) pngs->write(r);
            if (recorder) {
                Refresh fromStart = r;
                fromStart.cycles -= gate.startCycle();
                recorder->refresh(fromStart);
                if (std::string f = recorder->failure(); !f.empty()) throw HostError(f);
            }
            if (progress) progress->update(r);
        } catch (const HostError& e) {
            failure = e.what();
            hostPtr->requestStop();
        }
    };
    CaptureHost::AudioSink onAudio;
    if (wav || recorder)
        onAudio = [&](const int16_t* f, size_t n) {
            if (!gate.open()) return;
            const size_t heard = gate.heardFrames(nowCycles(), n);
            f += 2 * (n - heard);
            n = heard;
            const uint64_t sinceStart = nowCycles() - gate.startCycle();
            if (wav) wav->write(f, n);
            if (recorder) recorder->audio(f, n, sinceStart);
        };
    CaptureHost host(log || pngs || recorder || !gate.open() ? CaptureHost::RefreshSink(onRefresh) : nullptr, onAudio, true);
    hostPtr = &host;
    host.tail = tail;
    host.stopSignal = &stopSignal;
    int status;
    {
        Attach attach(&host);
        status = show.main();
    }
    if (progress) progress->done(failure.empty() && !stopSignal);
    try {
        if (log) log->finish();
        if (wav) wav->finish();
        if (recorder && failure.empty() && !stopSignal) recorder->finish();
    } catch (const HostError& e) {
        if (failure.empty()) failure = e.what();
    }
    // Ended early by the user: the show shut down normally, but the recording is not whole.
    const bool interrupted = stopSignal && recorder && failure.empty();
    if (interrupted) failure = "recording stopped before the show ended; nothing was written to " + o.record;
    recorder.reset();  // a recording not finished is removed here
    if (!failure.empty()) {
        std::fprintf(stderr, "ktorv: %s\n", failure.c_str());
        return interrupted ? status : 1;
    }
    return status;
}

int runLive(const HostOptions& o, const std::string& tail, const Show& show) {
    StopSignals signals;
    const char* timingLog = std::getenv("KTORV_TIMING_LOG");
    LiveHost host(LiveOptions{.fullscreen = o.fullscreen,
                              .scale = o.scale,
                              .scaling = o.scaling,
                              .screenshotDir = o.screenshotDir,
                              .fromScene = o.fromScene,
                              .timingLog = timingLog ? timingLog : "",
                              .showRefreshes = show.refreshes},
                  &stopSignal);
    host.tail = tail;
    Attach attach(&host);
    return host.run(show.main);
}

}  // namespace

int run(int argc, char** argv, const Show& show) {
    const std::string tail = joinTail(argc, argv);
    try {
        const HostOptions o = parseOptions(argc, argv, show.scenes);
        if (o.capture || !show.needsDisplay(tail)) return runCapture(o, tail, show);
        return runLive(o, tail, show);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ktorv: %s (see README.md for the host options)\n", e.what());
        return 1;
    } catch (const HostError& e) {
        std::fprintf(stderr, "ktorv: %s\n", e.what());
        return 1;
    }
}

}  // namespace machine
