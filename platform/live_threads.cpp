// The priority of the live host's threads that keep time.
#include "platform/live_threads.h"

#include <SDL.h>
#include <sched.h>

namespace machine {

void askRealTime(TimeKeeper thread) {
    const bool sound = thread == TimeKeeper::Sound;
    sched_param param{};
    param.sched_priority = sound ? 3 : 2;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return;
    SDL_SetThreadPriority(sound ? SDL_THREAD_PRIORITY_TIME_CRITICAL : SDL_THREAD_PRIORITY_HIGH);
}

}  // namespace machine
