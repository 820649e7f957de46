// Virtual time: the machine as an ideal one runs it, where computation takes no time and
// time moves only while the main line waits. Every host that runs the machine ahead of the
// clock on the wall (the capture host throughout, the live host up to a later scene, the
// web page) moves it with this one step, so all of them see the same interrupts at the same
// cycles and make the same sound.
#pragma once

#include <cstdint>

namespace machine {

// Moves `cycle` to the machine's next event (a retrace edge, a scan-out or the timer's
// deadline) and delivers on the calling thread, in order, every timer interrupt due by
// then, each at its own cycle. True when the new cycle is the scan-out of a picture in
// mode 13h: a refresh is due.
bool stepVirtualTime(uint64_t& cycle);

}  // namespace machine
