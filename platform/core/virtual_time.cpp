#include "platform/core/virtual_time.h"

#include <algorithm>

#include "platform/core/display_timing.h"
#include "platform/core/host.h"

namespace machine {

bool stepVirtualTime(uint64_t& cycle) {
    Devices& d = devices();
    uint64_t target = nextDisplayEvent(cycle);
    // A deadline already passed (a one-shot programmed shorter than the time the handler
    // ran) falls due at the very next cycle, as the 8253 would count it out at once.
    if (d.pitArmed) target = std::min(target, std::max(d.pitDeadline, cycle + 1));
    cycle = target;
    while (d.pitArmed && d.pitDeadline <= cycle) deliverTimerInterrupt();
    return d.mode == ModeGraphics && scanOutFrameAt(cycle) != 0;
}

}  // namespace machine
