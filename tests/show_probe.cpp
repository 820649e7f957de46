// Runs the whole program in virtual time, in a process of its own (the music library
// keeps its registered drivers for the life of a process), and prints what the tests of
// the whole show look at:
//   exit N / cycles N / dos_clock N        at the end
//   tick CYCLE BPM FRAMES                  each sound-card update, i.e. each musicTick (a
//                                          long one in parts, at one cycle): the tempo
//                                          after it and the frames it mixed
//   position REFRESH SONGPOS               the song position at each refresh
// Usage: ktorv_show_probe DIR ARGUMENT...  (the program runs in DIR)
#include <mikmod.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control/music.h"
#include "control/show.h"
#include "platform/capture/session.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    if (argc < 2 || chdir(argv[1]) != 0) return 2;
    std::string tail;
    for (int i = 2; i < argc; ++i) tail += std::string(i > 2 ? " " : "") + argv[i];
    int status = 0;
    uint64_t cycles = 0;
    uint32_t dosClock = 0;
    {
        capture::CaptureSession session({
            .commandTail = tail,
            .onRefresh =
                [](const capture::Refresh& r) {
                    if (musicModule) std::printf("position %llu %d\n", static_cast<unsigned long long>(r.number), musicModule->sngpos);
                },
            .onAudio =
                [](const int16_t*, size_t frames) {
                    std::printf("tick %llu %d %zu\n", static_cast<unsigned long long>(machine::nowCycles()),
                                musicModule ? musicModule->bpm : -1, frames);
                },
        });
        status = ktorvMain();
        cycles = machine::nowCycles();
        dosClock = machine::dosClockTicks();
    }
    std::printf("exit %d\ncycles %llu\ndos_clock %u\n", status, static_cast<unsigned long long>(cycles), dosClock);
    return 0;
}
