// The live host's threads that keep time: the priority they ask for. They ask for real-time round-robin where the user may have it (root,
// CAP_SYS_NICE, or an rtprio limit such as an audio group's): the kernel then wakes them at
// their moment however busy the machine is, which no nice level does. Their work at each
// wake-up is short. The priorities stay low, under any sound server's own threads.
//
// Most users may not have it. Their threads take SDL's nice level where it is allowed, and
// ask the ordinary scheduler for a short time slice (Linux 6.12 on): a thread woken at its
// moment beside busy programs then takes the processor within a short slice, rather than
// when the busy program's own slice ends, milliseconds later: late enough on its own to
// put pictures out of step with their sound. A kernel without the request ignores it.
#pragma once

#include <cstdint>

namespace live {

enum class TimeKeeper {
    Sound,   // the sound card's interrupts and the audio device's callback
    Window,  // a picture's hand-over
};

// For the calling thread only; a child process starts at the ordinary policy.
void askRealTime(TimeKeeper thread);

// The calling thread's name as tools (top, the kernel's task list, the bench) show it; at
// most 15 characters.
void nameThread(const char* name);

}  // namespace live
