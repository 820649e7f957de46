// The entry point of the machine: reads the host options, builds the host they ask for,
// runs the show on it and turns host failures into one clear line and exit status 1.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/capture_host.h"
#include "platform/capture_outputs.h"
#include "platform/live_host.h"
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

// The options that name an output file or folder; any of them makes the run a capture.
constexpr std::pair<std::string_view, std::string HostOptions::*> CaptureFileOptions[] = {
    {"--frame-log", &HostOptions::frameLog},
    {"--png-dir", &HostOptions::pngDir},
    {"--wav", &HostOptions::wav},
    {"--record", &HostOptions::record},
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
    auto number = [&](int& i, const std::string& name, int most, const char* what) -> int {
        uint64_t n = 0;
        if (!parseNumber(value(i, name), n) || n < 1 || n > static_cast<uint64_t>(most))
            throw UsageError(name + " needs " + what);
        return static_cast<int>(n);
    };
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0) continue;
        if (word == "--fullscreen") {
            o.fullscreen = true;
        } else if (word == "--scale") {
            o.scale = number(i, word, 16, "a whole number from 1 to 16");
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
        } else if (const auto output = std::find_if(std::begin(CaptureFileOptions), std::end(CaptureFileOptions),
                                                    [&](const auto& option) { return word == option.first; });
                   output != std::end(CaptureFileOptions)) {
            o.*output->second = value(i, word);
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
            o.fps = number(i, word, 240, "a whole number of frames a second from 1 to 240");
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
    // With --from the outputs begin at that scene's first refresh: the show runs up to it
    // all the same, so that its pictures, refresh numbers and music are the whole show's.
    CaptureOutputs outputs({.frameLog = o.frameLog,
                            .pngDir = o.pngDir,
                            .wav = o.wav,
                            .firstPng = o.firstFrame,
                            .lastPng = o.lastFrame,
                            .record = {o.record, o.videoWidth, o.videoHeight, o.fps, &stopSignal},
                            .fromScene = o.fromScene,
                            .showRefreshes = show.refreshes});
    CaptureHost* hostPtr = nullptr;
    CaptureHost::RefreshSink onRefresh;
    if (outputs.wantsRefreshes())
        onRefresh = [&](const Refresh& r) {
            if (!outputs.refresh(r)) hostPtr->requestStop();
        };
    CaptureHost::AudioSink onAudio;
    if (outputs.wantsAudio()) onAudio = [&](const int16_t* f, size_t n) { outputs.audio(f, n, nowCycles()); };
    CaptureHost host(onRefresh, onAudio, true);
    hostPtr = &host;
    host.tail = tail;
    host.stopSignal = &stopSignal;
    int status;
    {
        Attach attach(&host);
        status = show.main();
    }
    const std::string line = outputs.finish(stopSignal);
    if (!line.empty()) std::fprintf(stderr, "ktorv: %s\n", line.c_str());
    return outputs.failed() ? 1 : status;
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
