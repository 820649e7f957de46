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
#include "platform/host_options.h"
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
    const std::string line = outputs.finish(status, stopSignal);
    if (!line.empty()) std::fprintf(stderr, "ktorv: %s\n", line.c_str());
    return outputs.failed() ? 1 : status;
}

int runLive(const HostOptions& o, const std::string& tail, const Show& show) {
    StopSignals signals;
    const char* timingLog = std::getenv("KTORV_TIMING_LOG");
    LiveHost host(LiveOptions{.window = o.window,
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
        const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        const HostOptions o = parseOptions(words, show.scenes);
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
