/*
 * Shows recording progress on standard error, with the speed taken as show seconds (cycles over
 * TimerHz) per wall second since construction. On a terminal, every 35th refresh redraws one line
 * in place; otherwise a line is printed each time the percentage enters a new tenth. done closes
 * the line.
 */
#include "platform/capture/record_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/machine.h"

namespace capture {

RecordProgress::RecordProgress(uint64_t showRefreshes)
    : refreshes_(showRefreshes), terminal_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {}

void RecordProgress::update(const Refresh& r) {
    if (refreshes_ == 0) return;
    const double showSeconds = double(r.cycles) / machine::TimerHz;
    // Capped at 99, so only done prints 100%; refresh 500 of 1,000 gives 50.
    const int percent = static_cast<int>(std::min<uint64_t>(99, 100 * r.number / refreshes_));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double speed = wall > 0 ? showSeconds / wall : 0;
    if (terminal_) {
        if (r.number % 35 != 0) return;  // about twice a second of the show
        std::fprintf(stderr, "\rrecording: %3d%%  %-22s %5.1fx real time ", percent, r.scene, speed);
        lineOpen_ = true;
    } else {
        // lastTenth_ starts at -1, so the first update prints, even at 0%.
        if (percent / 10 == lastTenth_) return;
        lastTenth_ = percent / 10;
        std::fprintf(stderr, "recording: %d%% %s %.1fx real time\n", percent, r.scene, speed);
    }
    std::fflush(stderr);
}

void RecordProgress::done(bool whole) {
    if (whole && terminal_) std::fprintf(stderr, "\rrecording: 100%%%40s\n", "");
    else if (whole) std::fprintf(stderr, "recording: 100%%\n");
    else if (lineOpen_) std::fprintf(stderr, "\n");  // the line in place ends here
}

}  // namespace capture
