// The entry point of the machine: reads the host options, hands the show to the host they
// ask for and turns host failures into one clear line and exit status 1.
#include "platform/core/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace machine {
namespace {

// Set from a signal handler and read on the show's own threads: a lock-free atomic is
// safe in both places, where a volatile sig_atomic_t is only safe within one thread.
StopSignal stopSignal{false};
static_assert(StopSignal::is_always_lock_free);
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

}  // namespace

int run(int argc, char** argv, const Show& show) {
    const std::string tail = joinTail(argc, argv);
    try {
        const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        const HostOptions o = parseOptions(words, show.scenes);
        // First: a stop that comes while a capture's outputs start must not leave a partial file.
        StopSignals signals;
        if (o.capture || !show.needsDisplay(tail)) return capture::runCapture(o, tail, show, stopSignal);
        return live::runLive(o, tail, show, stopSignal);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ktorv: %s (see README.md for the host options)\n", e.what());
        return 1;
    } catch (const HostError& e) {
        std::fprintf(stderr, "ktorv: %s\n", e.what());
        return 1;
    }
}

}  // namespace machine
