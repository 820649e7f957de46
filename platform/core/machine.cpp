// The machine's devices as both hosts share them: the VGA colour table and status port,
// the 8253's channel 0, the interrupt controller's end-of-interrupt, the vectors 08h and
// 1Ch with the system's own timer handler, the BIOS mode set and the DOS services.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/core/display_timing.h"
#include "platform/core/host.h"

namespace machine {
namespace {

Devices theDevices;
Host* theHost = nullptr;
VideoMemory theVideoMemory{};

thread_local bool tlInterruptThread = false;
thread_local int tlInterruptDepth = 0;
thread_local uint64_t tlInterruptCycle = 0;

// The sound card's update as its interrupt wrote it, in parts at one cycle (the driver mixes
// a long one in pieces): the host gets it whole when the interrupt returns, so that a host
// placing or trimming it by its cycle never takes a part for all of it. Room for a second
// is made once, so that the interrupt allocates nothing.
struct SoundUpdate {
    std::vector<int16_t> samples;
    uint64_t cycle = 0;
};
thread_local SoundUpdate tlSoundUpdate;
constexpr size_t SoundUpdateRoomSamples = 2 * AudioRateHz;

void handOverSound() {
    SoundUpdate& u = tlSoundUpdate;
    if (u.samples.empty()) return;
    if (theHost) theHost->audioWrite(u.samples, u.cycle);
    u.samples.clear();
}

// The system's own IRQ 0 handler: keeps the DOS clock, calls the user tick and
// acknowledges the interrupt controller.
void systemTimerHandler() {
    theDevices.dosClock.fetch_add(1, std::memory_order_relaxed);
    if (theDevices.vector1C) theDevices.vector1C();
    outPort(PortPicCommand, PicEndOfInterrupt);
}

void systemUserTick() {}

// The VGA BIOS table: 16 EGA colours, 16 greys, 9 hue circles of 24 (three saturations
// at three intensities), 8 black.
constexpr std::array<uint8_t, PaletteBytes> makeDefaultPalette() {
    std::array<uint8_t, PaletteBytes> p{};
    constexpr uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                    {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    constexpr uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    constexpr uint8_t levels[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                      {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28},  {20, 22, 24, 26, 28},
                                      {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},   {11, 12, 13, 15, 16}};
    // Hue circle from blue through red and green back to blue, as level indices.
    constexpr uint8_t circle[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p[i * 3 + c] = ega[i][c];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p[(16 + i) * 3 + c] = grey[i];
    for (int g = 0; g < 9; ++g)
        for (int h = 0; h < 24; ++h)
            for (int c = 0; c < 3; ++c) p[(32 + g * 24 + h) * 3 + c] = levels[g][circle[h][c]];
    return p;
}
constexpr std::array<uint8_t, PaletteBytes> DefaultPalette13h = makeDefaultPalette();
static_assert(DefaultPalette13h[15 * 3] == 63 && DefaultPalette13h[31 * 3] == 63);
static_assert(DefaultPalette13h[247 * 3 + 2] == 16 && DefaultPalette13h[248 * 3] == 0);

// The 64 EGA colours of the text mode's table: rgbRGB bits, 42 for the high bit, 21 low.
constexpr std::array<uint8_t, PaletteBytes> makeTextPalette() {
    std::array<uint8_t, PaletteBytes> p{};
    for (int i = 0; i < 64; ++i) {
        p[i * 3 + 0] = static_cast<uint8_t>(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
        p[i * 3 + 1] = static_cast<uint8_t>(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
        p[i * 3 + 2] = static_cast<uint8_t>(42 * (i & 1) + 21 * ((i >> 3) & 1));
    }
    return p;
}
constexpr std::array<uint8_t, PaletteBytes> TextPalette = makeTextPalette();

// The CPU held for one bus access of the main line.
struct Bus {
    Bus() {
        if (theHost) theHost->cli();
    }
    ~Bus() {
        if (theHost) theHost->sti();
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
};

void writePit(uint16_t port, uint8_t value) {
    Devices& d = theDevices;
    if (port == PortPitControl) {
        // Only channel 0, low byte then high byte, binary: 30h (mode 0) and 34h (mode 2).
        if ((value >> 6) != 0) return;
        d.pitControl = value;
        d.pitLowPending = false;
        d.pitArmed = false;  // a control word stops the count until it is loaded
        return;
    }
    if (!d.pitLowPending) {
        d.pitLow = value;
        d.pitLowPending = true;
        return;
    }
    d.pitLowPending = false;
    const uint32_t count = static_cast<uint32_t>(d.pitLow) | (static_cast<uint32_t>(value) << 8);
    d.pitCount = count == 0 ? PitPeriodicCount : count;  // count 0 means 65,536 cycles
    d.pitPeriodic = ((d.pitControl >> 1) & 0b111) == 2;
    d.pitDeadline = nowCycles() + d.pitCount;
    d.pitArmed = true;
    if (theHost) theHost->timerReprogrammed();
}

}  // namespace

Devices& devices() { return theDevices; }
Host* currentHost() { return theHost; }
VideoMemory& videoMemory() { return theVideoMemory; }

bool onInterruptThread() { return tlInterruptThread; }
void setInterruptThread(bool yes) { tlInterruptThread = yes; }

void attachHost(Host* host) {
    Devices& d = theDevices;
    d.mode = ModeText;
    d.dac = TextPalette;
    d.dacWriteIndex = d.dacWriteComponent = d.dacReadIndex = d.dacReadComponent = 0;
    // Power-on: the BIOS runs channel 0 in mode 2 with count 0, from cycle 0.
    d.pitControl = 0x34;
    d.pitPeriodic = true;
    d.pitCount = PitPeriodicCount;
    d.pitDeadline = PitPeriodicCount;
    d.pitArmed = true;
    d.pitLowPending = false;
    d.vector08 = systemTimerHandler;
    d.vector1C = systemUserTick;
    d.dosClock = 0;
    d.endOfInterrupts = 0;
    d.timerInterrupts = 0;
    theVideoMemory.fill(0);
    theHost = host;
}

void deliverTimerInterrupt() {
    Devices& d = theDevices;
    const uint64_t due = d.pitDeadline;
    if (d.pitPeriodic)
        d.pitDeadline += d.pitCount;
    else
        d.pitArmed = false;  // mode 0 fires once
    const uint64_t outerCycle = tlInterruptCycle;
    ++tlInterruptDepth;
    tlInterruptCycle = due;
    d.timerInterrupts.fetch_add(1, std::memory_order_relaxed);
    if (InterruptHandler handler = d.vector08) handler();
    tlInterruptCycle = outerCycle;
    if (--tlInterruptDepth == 0) handOverSound();
}

uint64_t nowCycles() {
    if (tlInterruptDepth > 0) return tlInterruptCycle;
    return theHost ? theHost->now() : 0;
}

uint32_t dosClockTicks() { return theDevices.dosClock.load(std::memory_order_relaxed); }

void outPort(uint16_t port, uint8_t value) {
    Devices& d = theDevices;
    switch (port) {
        case PortPicCommand:
            if (value == PicEndOfInterrupt) d.endOfInterrupts.fetch_add(1, std::memory_order_relaxed);
            break;
        case PortPitChannel0:
        case PortPitControl: {
            Bus bus;
            writePit(port, value);
            break;
        }
        case PortDacWriteIndex:
            d.dacWriteIndex = value;
            d.dacWriteComponent = 0;
            break;
        case PortDacReadIndex:
            d.dacReadIndex = value;
            d.dacReadComponent = 0;
            break;
        case PortDacData:
            // The DAC keeps six bits of each component.
            d.dac[d.dacWriteIndex * 3u + d.dacWriteComponent] = value & 63;
            if (++d.dacWriteComponent == 3) {
                d.dacWriteComponent = 0;
                ++d.dacWriteIndex;
            }
            break;
        default:
            break;
    }
}

uint8_t inPort(uint16_t port) {
    Devices& d = theDevices;
    switch (port) {
        case PortDacData: {
            const uint8_t v = d.dac[d.dacReadIndex * 3u + d.dacReadComponent];
            if (++d.dacReadComponent == 3) {
                d.dacReadComponent = 0;
                ++d.dacReadIndex;
            }
            return v;
        }
        case PortInputStatus:
            return retraceActive(theHost ? theHost->displayNow() : 0) ? InputStatusRetrace : 0;
        default:
            return 0xFF;
    }
}

void biosSetVideoMode(uint8_t mode) {
    Devices& d = theDevices;
    theVideoMemory.fill(0);
    d.dac = mode == ModeGraphics ? DefaultPalette13h : TextPalette;
    d.mode = mode;
    if (theHost) theHost->videoModeSet(mode);
}

InterruptHandler getVector(uint8_t vector) {
    Bus bus;
    if (vector == VectorTimer) return theDevices.vector08;
    if (vector == VectorUserTick) return theDevices.vector1C;
    return nullptr;
}

void setVector(uint8_t vector, InterruptHandler handler) {
    Bus bus;
    if (vector == VectorTimer) theDevices.vector08 = handler;
    if (vector == VectorUserTick) theDevices.vector1C = handler;
}

void disableInterrupts() {
    if (theHost) theHost->cli();
}
void enableInterrupts() {
    if (theHost) theHost->sti();
}

void idle() {
    if (theHost) theHost->idle();
}

std::string commandTail() { return theHost ? theHost->tail() : std::string{}; }

void consoleWrite(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void errorLine(std::string_view reason) {
    std::fprintf(stderr, "ktorv: %.*s\n", static_cast<int>(reason.size()), reason.data());
    std::fflush(stderr);
}

// The installed program's own definition takes the place of this one when it is linked.
[[gnu::weak]] const char* installedDataDirectory() { return ""; }

std::string findDataFile(const char* name, const char* dataDirectory) {
    namespace fs = std::filesystem;
    if (*dataDirectory == '\0' || std::strchr(name, '/') != nullptr) return name;
    std::error_code error;
    // A link to nowhere, or a name the directory does not let us look at, is the user's
    // too: its open says what is wrong with it.
    if (fs::symlink_status(name, error).type() != fs::file_type::not_found) return name;
    const fs::path installed = fs::path(dataDirectory) / name;
    return fs::exists(installed, error) ? installed.string() : name;
}

std::string filePath(const char* name) { return findDataFile(name, installedDataDirectory()); }

std::optional<size_t> readWholeFile(const char* name, uint8_t* dst, size_t capacity) {
    std::ifstream file(filePath(name), std::ios::binary);
    if (!file) return std::nullopt;
    file.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(capacity));
    if (file.bad()) return std::nullopt;
    return static_cast<size_t>(file.gcount());
}

bool audioOpen(std::string* error) {
    if (!theHost) {
        if (error) *error = "no host";
        return false;
    }
    return theHost->audioOpen(error);
}
void audioWrite(const int16_t* frames, size_t frameCount, uint64_t cycle) {
    if (!theHost || frameCount == 0) return;
    const std::span<const int16_t> samples(frames, 2 * frameCount);
    if (tlInterruptDepth == 0) {
        theHost->audioWrite(samples, cycle);
        return;
    }
    SoundUpdate& u = tlSoundUpdate;
    if (!u.samples.empty() && u.cycle != cycle) handOverSound();
    if (u.samples.capacity() == 0) u.samples.reserve(SoundUpdateRoomSamples);
    u.samples.insert(u.samples.end(), samples.begin(), samples.end());
    u.cycle = cycle;
}
void audioClose() {
    if (theHost) theHost->audioClose();
}

void setScene(const char* routine) {
    if (theHost) theHost->setScene(routine);
}

}  // namespace machine
