// The capture host: the machine in virtual time. Computation takes no time; time moves only
// when the main line idles, and every interrupt that falls due on the way is delivered, in
// order, on the main thread. Each scan-out in mode 13h becomes a Refresh for the outputs.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/capture/session.h"
#include "platform/core/host.h"

namespace machine {

class CaptureHost : public Host {
public:
    using RefreshSink = std::function<void(const Refresh&)>;
    using AudioSink = std::function<void(std::span<const int16_t> samples, uint64_t cycle)>;

    CaptureHost(RefreshSink onRefresh, AudioSink onAudio, bool audioAvailable);

    uint64_t now() override { return cycle_; }
    void idle() override;
    bool audioOpen(std::string* error) override;
    void audioWrite(std::span<const int16_t> samples, uint64_t cycle) override;
    void audioClose() override { audioIsOpen_ = false; }
    void scene(const char* routine) override { scene_ = routine; }

    // Ends the show at the next idle (an output failed, or a signal came).
    void requestStop() { stopRequested_ = true; }
    const std::atomic<bool>* stopSignal = nullptr;

private:
    void emitRefresh();

    RefreshSink onRefresh_;
    AudioSink onAudio_;
    bool audioAvailable_;
    bool audioIsOpen_ = false;
    bool stopRequested_ = false;
    uint64_t cycle_ = 0;
    // Host time spent outside idle: what the show's own work costs, for the benchmarks.
    std::chrono::steady_clock::time_point lastIdleExit_ = std::chrono::steady_clock::now();
    uint64_t computeNs_ = 0;
    uint64_t refreshes_ = 0;
    const char* scene_ = "";  // until the show names one
    std::array<uint8_t, VisibleBytes> screenCopy_{};
    std::array<uint8_t, PaletteBytes> paletteCopy_{};
};

}  // namespace machine
