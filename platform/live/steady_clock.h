// The host's steady clock, the one time every live part measures and waits in.
#pragma once

#include <chrono>
#include <cstdint>

namespace live {

// The host's steady clock in ns.
inline int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace live
