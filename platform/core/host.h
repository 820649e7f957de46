// What a host provides under the machine interface, and the devices both hosts share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/machine.h"

namespace machine {

// A host that cannot get its resource throws this; the entry point prints the one line and
// exits with status 1.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Set by SIGINT and SIGTERM while a show runs: the host ends the show through its normal
// shut-down at the main line's next wait.
using StopSignal = std::atomic<bool>;

// The state every host keeps alike: the command tail, the stop signal and the scene that
// runs, each given when the host is made.
class Host {
public:
    // stopSignal: nullptr where nothing outside the host ends the show.
    explicit Host(std::string tail, const StopSignal* stopSignal = nullptr)
        : tail_(std::move(tail)), stopSignal_(stopSignal) {}
    virtual ~Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    virtual uint64_t now() = 0;   // cycles, as seen by the calling thread
    // The cycle the retrace status is read at: the main line's view of the display.
    virtual uint64_t displayNow() { return now(); }
    virtual void idle() = 0;
    virtual void cli() {}
    virtual void sti() {}
    virtual void timerReprogrammed() {}  // channel 0 has a new deadline
    virtual void videoModeSet(uint8_t /*mode*/) {}
    virtual bool audioOpen(std::string* error) = 0;
    // A whole update of the sound card, 16-bit stereo interleaved, mixed up to `cycle`.
    virtual void audioWrite(std::span<const int16_t> samples, uint64_t cycle) = 0;
    virtual void audioClose() = 0;

    const std::string& tail() const { return tail_; }
    void setScene(const char* routine) { scene_ = routine; }  // main line

protected:
    bool stopSignalCame() const { return stopSignal_ != nullptr && stopSignal_->load(); }
    const char* scene() const { return scene_; }

    // Ends the show at the main line's wait once a stop is asked: Stop unwinds the show to
    // its shut-down, which waits again, so it is thrown only the first time.
    void stopOnceAsked(bool asked) {
        if (!asked || stopThrown_) return;
        stopThrown_ = true;
        throw Stop{};
    }

private:
    const std::string tail_;
    const StopSignal* const stopSignal_;
    const char* scene_ = "";  // main line: the routine the show named last
    bool stopThrown_ = false;  // main line only
};

// The devices of the machine. The live host's threads reach the timer, the vectors and the
// DOS clock only while they hold the CPU (see Host::cli).
struct Devices {
    // VGA
    uint8_t mode = ModeText;
    std::array<uint8_t, PaletteBytes> dac{};  // 6-bit red, green, blue per entry
    uint8_t dacWriteIndex = 0, dacWriteComponent = 0;
    uint8_t dacReadIndex = 0, dacReadComponent = 0;

    // 8253 channel 0
    bool pitArmed = false;
    bool pitPeriodic = false;
    uint32_t pitCount = PitPeriodicCount;  // 1 ... 65,536
    uint64_t pitDeadline = 0;
    uint8_t pitControl = 0;
    bool pitLowPending = false;
    uint8_t pitLow = 0;

    // Interrupts
    InterruptHandler vector08 = nullptr;
    InterruptHandler vector1C = nullptr;
    std::atomic<uint32_t> dosClock{0};
    std::atomic<uint64_t> endOfInterrupts{0};
    std::atomic<uint64_t> timerInterrupts{0};
};

Devices& devices();
Host* currentHost();

// Puts the machine in its power-on state on the host and makes the host current (nullptr
// detaches it). Power-on: cycle 0, channel 0 periodic at 65,536, the system's handlers on
// 08h and 1Ch, text mode, display memory and colour table cleared.
void attachHost(Host* host);

// Runs IRQ 0 as the hardware would at the cycle the timer ran out: called by a host, on
// the thread and with the CPU held as the host arranges.
void deliverTimerInterrupt();

// Where the installed program keeps the show's files; empty in a program run from its
// build, which reads only the current directory. The installed program links a definition
// of its own (platform/installed/data_directory.cpp) in place of the empty one.
const char* installedDataDirectory();

// The file a name of the show stands for: the name itself where the current directory has
// anything of that name (the user's own file comes first, even one that cannot be read);
// else the file of that name in dataDirectory, if there is one; else the name, whose open
// then fails as it always did. Paths with a directory in them are taken as they are.
std::string findDataFile(const char* name, const char* dataDirectory);

// True on the thread that runs interrupt handlers of the live host.
bool onInterruptThread();
void setInterruptThread(bool yes);

}  // namespace machine
