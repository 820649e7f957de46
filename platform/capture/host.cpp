/*
 * The machine's host for capture runs on VirtualTimeHost and hands each refresh and each sound
 * update to the sinks it was given. Between idles it measures the host time the show's own work
 * takes and reports it with the next refresh. A refresh sink that returns false requests a stop.
 * Sound reaches its sink only after audioOpen has succeeded. CaptureSession builds such a host
 * from CaptureOptions and keeps it attached to the machine for the session's lifetime.
 */
#include "platform/capture/host.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace capture {

CaptureHost::CaptureHost(std::string tail, const machine::StopSignal* stopSignal, RefreshSink onRefresh, AudioSink onAudio,
                         bool audioAvailable)
    : VirtualTimeHost(std::move(tail), stopSignal),
      onRefresh_(std::move(onRefresh)),
      onAudio_(std::move(onAudio)),
      audioAvailable_(audioAvailable) {}

void CaptureHost::idle() {
    // The first call counts from construction, since lastIdleExit_ starts at now().
    computeNs_ += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - lastIdleExit_).count());
    // The destructor stamps the exit time however VirtualTimeHost::idle is left, even by an
    // exception, so time inside idle never counts as compute.
    struct ExitTime {
        std::chrono::steady_clock::time_point& t;
        ~ExitTime() { t = std::chrono::steady_clock::now(); }
    } exitTime{lastIdleExit_};
    VirtualTimeHost::idle();
}

void CaptureHost::refresh(uint64_t number) {
    // Reset on every refresh, even with no sink, so each Refresh carries only the work since the
    // one before.
    const uint64_t computeNs = computeNs_;
    computeNs_ = 0;
    if (!onRefresh_) return;
    // Copies, so that a sink sees the picture as it was even if it keeps the spans.
    std::memcpy(screenCopy_.data(), machine::videoMemory().data(), screenCopy_.size());
    paletteCopy_ = machine::devices().dac;
    const bool goOn = onRefresh_(Refresh{number, now(), std::span<const uint8_t, machine::VisibleBytes>(screenCopy_),
                                         std::span<const uint8_t, machine::PaletteBytes>(paletteCopy_), scene(), computeNs});
    if (!goOn) requestStop();
}

bool CaptureHost::audioOpen(std::string* error) {
    if (!audioAvailable_) {
        if (error) *error = "no audio device";
        return false;
    }
    audioIsOpen_ = true;
    return true;
}

void CaptureHost::audioWrite(std::span<const int16_t> samples, uint64_t cycle) {
    if (audioIsOpen_ && onAudio_) onAudio_(samples, cycle);
}

namespace {

// The wrapped sink always returns true, so a session's refreshes never request a stop.
CaptureHost::RefreshSink everyRefresh(std::function<void(const Refresh&)> onRefresh) {
    if (!onRefresh) return {};
    return [onRefresh = std::move(onRefresh)](const Refresh& r) {
        onRefresh(r);
        return true;
    };
}

CaptureHost::AudioSink everyUpdate(std::function<void(const int16_t*, size_t)> onAudio) {
    if (!onAudio) return {};
    return [onAudio = std::move(onAudio)](std::span<const int16_t> samples, uint64_t) {
        // The count is in stereo frames: 1,024 samples give 512.
        onAudio(samples.data(), samples.size() / 2);
    };
}

}  // namespace

struct CaptureSession::Impl {
    CaptureHost host;
    explicit Impl(CaptureOptions& o)
        : host(std::move(o.commandTail), nullptr, everyRefresh(std::move(o.onRefresh)), everyUpdate(std::move(o.onAudio)),
               o.audioAvailable) {}
};

CaptureSession::CaptureSession(CaptureOptions options) : impl_(std::make_unique<Impl>(options)) {
    // Attached only once the host is fully built; the destructor body detaches it before impl_ is
    // destroyed.
    machine::attachHost(&impl_->host);
}

CaptureSession::~CaptureSession() { machine::attachHost(nullptr); }

}  // namespace capture
