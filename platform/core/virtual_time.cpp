#include "platform/core/virtual_time.h"

#include <algorithm>

#include "platform/core/display_timing.h"

namespace machine {

bool VirtualTime::step() {
    Devices& d = devices();
    uint64_t target = nextDisplayEvent(cycle_);
    // A deadline already passed (a one-shot programmed shorter than the time the handler
    // ran) falls due at the very next cycle, as the 8253 would count it out at once.
    if (d.pitArmed) target = std::min(target, std::max(d.pitDeadline, cycle_ + 1));
    cycle_ = target;
    while (d.pitArmed && d.pitDeadline <= cycle_) deliverTimerInterrupt();
    if (d.mode != ModeGraphics || scanOutFrameAt(cycle_) == 0) return false;
    ++refreshes_;
    return true;
}

void VirtualTimeHost::idle() {
    stopOnceAsked(stopRequested_ || stopSignalCame());
    if (time_.step()) refresh(time_.refreshes() - 1);
    pace();
}

}  // namespace machine
