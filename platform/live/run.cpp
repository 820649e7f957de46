// The live host's run: the window and the sound the options ask for.
#include <cstdlib>
#include <string>

#include "platform/core/run.h"
#include "platform/live/host.h"

namespace live {

using machine::AttachedHost;
using machine::HostOptions;
using machine::Show;
using machine::StopSignal;

int runLive(const HostOptions& o, const std::string& tail, const Show& show, const StopSignal& stop) {
    const char* timingLog = std::getenv("KTORV_TIMING_LOG");
    LiveHost host(LiveOptions{.window = o.window,
                              .fromScene = o.fromScene,
                              .timingLog = timingLog ? timingLog : "",
                              .showRefreshes = show.refreshes},
                  &stop, tail);
    AttachedHost attach(&host);
    return host.run(show.main);
}

}  // namespace live
