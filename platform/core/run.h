// The native program's hosts, as run() hands the show to them: each host's folder defines
// its own entry, so that the run chooses among them without reaching into their folders.
#pragma once

#include <atomic>
#include <string>

#include "platform/core/host.h"
#include "platform/core/host_options.h"
#include "platform/machine.h"

namespace capture {

// The show on the capture host (capture/run.cpp): the exit status.
int runCapture(const machine::HostOptions& options, const std::string& tail, const machine::Show& show,
               const machine::StopSignal& stop);

}  // namespace capture

namespace live {

// The show on the live host (live/run.cpp): the exit status.
int runLive(const machine::HostOptions& options, const std::string& tail, const machine::Show& show,
            const machine::StopSignal& stop);

}  // namespace live

namespace machine {

// The host attached for the lifetime of this object.
class AttachedHost {
public:
    explicit AttachedHost(Host* host) { attachHost(host); }
    ~AttachedHost() { attachHost(nullptr); }
    AttachedHost(const AttachedHost&) = delete;
    AttachedHost& operator=(const AttachedHost&) = delete;
};

}  // namespace machine
