// How far a recording has come, on standard error: in place on a terminal, else a line at
// each tenth of the show. The share shows when the show's length is known.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/capture/session.h"

namespace capture {

class RecordProgress {
public:
    explicit RecordProgress(uint64_t showRefreshes);  // 0: the length is not known
    void update(const Refresh& r);
    // The show has ended: whole, when the recording runs to its end.
    void done(bool whole);

private:
    uint64_t refreshes_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    int lastTenth_ = -1;
    bool lineOpen_ = false;  // on a terminal: a line in place, not yet ended
};

}  // namespace capture
