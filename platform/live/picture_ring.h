// The live host's pictures between their scan-out and their moment, oldest first: the main
// line queues them, the window thread shows each when its sound leaves the device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine.h"

namespace live {

struct Picture {
    uint64_t cycle = 0;
    std::array<uint8_t, machine::VisibleBytes> screen{};
    std::array<uint8_t, machine::PaletteBytes> dac{};
};

// Each slot its own buffer, so that a picture goes into the queue by a swap of pointers.
// There are as many as the sound's lead holds, and the ring grows when the lead does.
// Not locked: its owner keeps it under its own lock.
class PictureRing {
public:
    static constexpr size_t FirstSlots = 8;   // the usual lead, 85 ms, holds six refreshes
    static constexpr size_t MostSlots = 64;   // 0.9 s of refreshes, above the longest lead

    PictureRing();

    size_t count() const { return count_; }
    Picture& at(size_t i) { return *ring_[(head_ + i) % ring_.size()]; }
    const Picture& at(size_t i) const { return *ring_[(head_ + i) % ring_.size()]; }
    void pop();
    // The oldest picture, overdue, gives way.
    void drop() {
        pop();
        ++dropped_;
    }
    void clear() { count_ = 0; }
    // Queues the picture by a swap, `picture` given back a free buffer. A full ring grows
    // while it holds fewer than `waiting`; past that the oldest gives way. True when the
    // picture is the only one queued.
    bool push(std::unique_ptr<Picture>& picture, size_t waiting);
    uint64_t dropped() const { return dropped_; }

private:
    bool grow();

    std::vector<std::unique_ptr<Picture>> ring_;
    size_t head_ = 0, count_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace live
