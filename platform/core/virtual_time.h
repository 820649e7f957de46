// Virtual time: the machine as an ideal one runs it, where computation takes no time and
// time moves only while the main line waits. Every host that runs the machine ahead of the
// clock on the wall (the capture host throughout, the web page, the live host up to a later
// scene) moves it with this one step, so all of them see the same interrupts at the same
// cycles and make the same sound.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/core/host.h"

namespace machine {

class VirtualTime {
public:
    uint64_t now() const { return cycle_; }
    // Moves to the machine's next event (a retrace edge, a scan-out or the timer's deadline)
    // and delivers on the calling thread, in order, every timer interrupt due by then, each
    // at its own cycle. True when the new cycle is the scan-out of a picture in mode 13h: a
    // refresh is due, numbered refreshes() - 1.
    bool step();
    uint64_t refreshes() const { return refreshes_; }

private:
    uint64_t cycle_ = 0;
    uint64_t refreshes_ = 0;  // scan-outs in mode 13h so far
};

// A host whose machine runs in virtual time throughout (the capture host, the web page): the
// main line's wait is one step, and the host says only what a refresh becomes and how the
// main line is paced.
class VirtualTimeHost : public Host {
public:
    using Host::Host;

    uint64_t now() override { return time_.now(); }
    void idle() override;
    void audioClose() override { audioIsOpen_ = false; }

    // Ends the show at the main line's next wait (an output failed, the page asked).
    void requestStop() { stopRequested_ = true; }

protected:
    // The refresh `number` is scanned out now.
    virtual void refresh(uint64_t number) = 0;
    // After each step: a host in real time holds the main line here.
    virtual void pace() {}
    bool stopRequested() const { return stopRequested_; }

    bool audioIsOpen_ = false;

private:
    VirtualTime time_;
    bool stopRequested_ = false;
};

}  // namespace machine
