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
#include "platform/core/virtual_time.h"

namespace capture {

class CaptureHost final : public machine::VirtualTimeHost {
public:
    // False: an output failed, and the show ends at its next wait.
    using RefreshSink = std::function<bool(const Refresh&)>;
    using AudioSink = std::function<void(std::span<const int16_t> samples, uint64_t cycle)>;

    // Empty sinks take nothing; audioAvailable false: the sound card role fails to open.
    CaptureHost(std::string tail, const machine::StopSignal* stopSignal, RefreshSink onRefresh, AudioSink onAudio,
                bool audioAvailable);

    void idle() override;
    bool audioOpen(std::string* error) override;
    void audioWrite(std::span<const int16_t> samples, uint64_t cycle) override;

private:
    void refresh(uint64_t number) override;

    RefreshSink onRefresh_;
    AudioSink onAudio_;
    bool audioAvailable_;
    // Host time spent outside idle: what the show's own work costs, for the benchmarks.
    std::chrono::steady_clock::time_point lastIdleExit_ = std::chrono::steady_clock::now();
    uint64_t computeNs_ = 0;
    std::array<uint8_t, machine::VisibleBytes> screenCopy_{};
    std::array<uint8_t, machine::PaletteBytes> paletteCopy_{};
};

}  // namespace capture
