// The entry point of the machine: reads the host options, builds the host they ask for,
// runs the show on it and turns host failures into one clear line and exit status 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_host.h"
#include "platform/capture_outputs.h"
#include "platform/live_host.h"

namespace machine {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
void onStopSignal(int) { stopSignal = 1; }

// SIGINT and SIGTERM end the show through its normal shut-down; the old actions come back.
class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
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
    int scale = 3;
    std::string frameLog, pngDir, wav, record;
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
HostOptions parseOptions(int argc, char** argv) {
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
    if (!o.record.empty()) throw UsageError("--record is not available in this build");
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

// The show only needs a display when argument 1 chooses a sound role; the usage lines are
// plain text and come out on any machine.
bool argumentStartsShow(const std::string& tail) {
    size_t p = 0;
    while (p < tail.size() && static_cast<unsigned char>(tail[p]) <= 32) ++p;
    size_t end = p;
    while (end < tail.size() && static_cast<unsigned char>(tail[end]) > 32) ++end;
    std::string word = tail.substr(p, end - p);
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return word == "NOSND" || word == "GUS";
}

class Attach {
public:
    explicit Attach(Host* host) { attachHost(host); }
    ~Attach() { attachHost(nullptr); }
    Attach(const Attach&) = delete;
    Attach& operator=(const Attach&) = delete;
};

int runCapture(const HostOptions& o, const std::string& tail, ShowMain show) {
    std::optional<FrameLog> log;
    std::optional<PngDumper> pngs;
    std::optional<WavWriter> wav;
    if (!o.frameLog.empty()) log.emplace(o.frameLog);
    if (!o.pngDir.empty()) pngs.emplace(o.pngDir, o.firstFrame, o.lastFrame);
    if (!o.wav.empty()) wav.emplace(o.wav);

    std::string failure;
    CaptureHost* hostPtr = nullptr;
    auto onRefresh = [&](const Refresh& r) {
        if (!failure.empty()) return;
        try {
            if (log) log->write(r);
            if (pngs) pngs->write(r);
        } catch (const HostError& e) {
            failure = e.what();
            hostPtr->requestStop();
        }
    };
    CaptureHost::AudioSink onAudio;
    if (wav) onAudio = [&](const int16_t* f, size_t n) { wav->write(f, n); };
    CaptureHost host(log || pngs ? CaptureHost::RefreshSink(onRefresh) : nullptr, onAudio, true);
    hostPtr = &host;
    host.tail = tail;
    StopSignals signals;
    host.stopSignal = &stopSignal;
    int status;
    {
        Attach attach(&host);
        status = show();
    }
    try {
        if (log) log->finish();
        if (wav) wav->finish();
    } catch (const HostError& e) {
        if (failure.empty()) failure = e.what();
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "ktorv: %s\n", failure.c_str());
        return 1;
    }
    return status;
}

int runLive(const HostOptions& o, const std::string& tail, ShowMain show) {
    StopSignals signals;
    const char* timingLog = std::getenv("KTORV_TIMING_LOG");
    LiveHost host(LiveOptions{o.fullscreen, o.scale, timingLog ? timingLog : ""}, &stopSignal);
    host.tail = tail;
    Attach attach(&host);
    struct Interrupts {
        LiveHost& host;
        ~Interrupts() { host.stopInterrupts(); }  // before the host is detached
    } interrupts{host};
    host.start();
    return show();
}

}  // namespace

int run(int argc, char** argv, ShowMain show) {
    const std::string tail = joinTail(argc, argv);
    try {
        const HostOptions o = parseOptions(argc, argv);
        if (o.capture || !argumentStartsShow(tail)) return runCapture(o, tail, show);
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
