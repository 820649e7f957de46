// The capture host as a library: tests and tools run the show, or any part of it, on an
// ideal machine in virtual time and see every refresh.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/machine.h"

namespace capture {

struct Refresh {
    uint64_t number;                         // 0: the first scan-out after mode 13h was set
    uint64_t cycles;                         // when its scan-out started
    std::span<const uint8_t, machine::VisibleBytes> screen;  // the visible bytes at that moment
    std::span<const uint8_t, machine::PaletteBytes> palette; // 6-bit red, green, blue per entry
    const char* scene;                       // the routine of the show running then
    uint64_t computeNanoseconds;             // host time the main line ran since the last one
};

struct CaptureOptions {
    std::string commandTail = {};                     // what the show sees as its command tail
    std::function<void(const Refresh&)> onRefresh = {};  // every refresh, in order
    std::function<void(const int16_t*, size_t)> onAudio = {};  // sound-card output, stereo frames
    bool audioAvailable = true;                       // false: the sound card role fails to open
};

// While a session lives, the machine interface runs on a fresh capture host: time starts at
// cycle 0, the timer is at its power-on state, the colour table and display memory are
// cleared, vectors hold the system's handlers. One session at a time.
class CaptureSession {
public:
    explicit CaptureSession(CaptureOptions options = {});
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace capture
