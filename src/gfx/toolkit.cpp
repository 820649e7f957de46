#include "gfx/toolkit.h"

#include "platform/machine.h"

FrameBuffer& Screen = machine::videoMemory();
FrameBuffer* work[MaxWorkBuffers] = {};
std::atomic<uint16_t> tickCount{0};
uint16_t lastTick = 0;

namespace {
machine::InterruptHandler savedUserTick = nullptr;
}

void tickHandler() {
    // Only the interrupt thread writes it; the main line reads it whole in waitTick.
    tickCount.store(static_cast<uint16_t>(tickCount.load(std::memory_order_relaxed) + 1),
                    std::memory_order_release);
}

void initToolkit(uint8_t count) {
    // One tick ahead, so the first waitTick returns at once.
    tickCount.store(static_cast<uint16_t>(tickCount.load() + 1));
    savedUserTick = machine::getVector(machine::VectorUserTick);
    machine::setVector(machine::VectorUserTick, tickHandler);
    const int n = count < MaxWorkBuffers ? count : MaxWorkBuffers;
    for (int k = 0; k < n; ++k) {
        work[k] = new FrameBuffer;
        fillBuffer(*work[k], 0);
    }
}

void doneToolkit(uint8_t count) {
    const int n = count < MaxWorkBuffers ? count : MaxWorkBuffers;
    for (int k = 0; k < n; ++k) {
        delete work[k];
        work[k] = nullptr;
    }
    if (savedUserTick) machine::setVector(machine::VectorUserTick, savedUserTick);
    savedUserTick = nullptr;
}

void waitTick() {
    // Several ticks missed are not made up one by one: take whatever the count is now.
    while (tickCount.load(std::memory_order_acquire) == lastTick) machine::idle();
    lastTick = tickCount.load(std::memory_order_acquire);
}

void waitRetrace() {
    // Out of a retrace in progress first, so that the edge found is the start of one.
    while (machine::inPort(machine::PortInputStatus) & machine::InputStatusRetrace) machine::idle();
    while (!(machine::inPort(machine::PortInputStatus) & machine::InputStatusRetrace)) machine::idle();
}

void setVideoMode(uint8_t mode) { machine::biosSetVideoMode(mode); }

void copyBuffer(FrameBuffer& dst, const FrameBuffer& src) {
    // The 1,536 bytes past the picture stay as they are in the destination.
    std::copy_n(src.begin(), PictureBytes, dst.begin());
}

void fillBuffer(FrameBuffer& buffer, uint8_t value) { buffer.fill(value); }

void setPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    machine::outPort(machine::PortDacWriteIndex, index);
    machine::disableInterrupts();
    machine::outPort(machine::PortDacData, red);
    machine::outPort(machine::PortDacData, green);
    machine::outPort(machine::PortDacData, blue);
    machine::enableInterrupts();
}

void getPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
    machine::outPort(machine::PortDacReadIndex, index);
    red = machine::inPort(machine::PortDacData);
    green = machine::inPort(machine::PortDacData);
    blue = machine::inPort(machine::PortDacData);
}

std::string upperCase(const std::string& s) {
    std::string result = s.substr(0, 255);  // a short string holds at most 255 characters
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

void clearBit(uint8_t& b, uint8_t k) {
    if (k < 8) b = static_cast<uint8_t>(b & ~(1u << k));
}

bool testBit(uint8_t v, uint8_t k) { return k < 8 && ((v >> k) & 1u) != 0; }

std::string intToStr(int16_t n) {
    if (n <= 0) return "0";  // no caller passes a negative number
    std::string text;
    int16_t rest = n;
    bool started = false;
    for (int16_t divisor = 10'000; divisor > 0; divisor = static_cast<int16_t>(divisor / 10)) {
        char digit = '0';
        while (rest >= divisor) {
            rest = static_cast<int16_t>(rest - divisor);
            ++digit;
        }
        if (digit != '0') started = true;
        if (started) text += digit;
    }
    return text;
}
