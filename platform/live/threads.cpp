// The priority of the live host's threads that keep time.
#include "platform/live/threads.h"

#include <SDL.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace live {
namespace {

// The kernel's struct sched_attr as sched_setattr(2) first took it (48 bytes), which every
// later kernel accepts; the C library has no wrapper for the call.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtimeNs;  // for the ordinary policy: the time slice asked for
    uint64_t deadlineNs;
    uint64_t periodNs;
};
static_assert(sizeof(SchedAttr) == 48);

// The shortest slice the scheduler grants; the threads' work at a wake-up fits in it.
constexpr uint64_t ShortSliceNs = 100'000;

// The calling thread's time slice on the ordinary policy, its nice level kept.
void askShortSlice() {
    if (sched_getscheduler(0) != SCHED_OTHER) return;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0) return;
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = nice;
    attr.runtimeNs = ShortSliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace

void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void askRealTime(TimeKeeper thread) {
    const bool sound = thread == TimeKeeper::Sound;
    sched_param param{};
    param.sched_priority = sound ? 3 : 2;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return;
    SDL_SetThreadPriority(sound ? SDL_THREAD_PRIORITY_TIME_CRITICAL : SDL_THREAD_PRIORITY_HIGH);
    askShortSlice();
}

}  // namespace live
