// "demo.uni" on any bytes, through the program's own music start-up: the silent driver,
// the loader and the library opened once as the show opens them, then for each input the
// load the show makes and, when the module loads, its start, the first ticks of its
// playing through musicTick, and the shut-down's stop and free.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/music.h"
#include "platform/capture/session.h"
#include "scratch_file.h"

namespace {

// About ten rows at the usual six ticks a row: enough to start notes, run effects and
// reach the mixer, few enough to keep many inputs a second.
constexpr int PlayedTicks = 64;

struct Music {
    capture::CaptureSession session;  // the timer slot that musicTick sets lives on a machine
    ScratchFile file{"uni", "demo.uni"};

    Music() {
        std::string error;
        if (!musicOpen(false, musicTick, &error)) {
            std::fprintf(stderr, "MikMod error: %s\n", error.c_str());
            std::abort();
        }
    }
    ~Music() { musicClose(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Music music;
    std::FILE* f = std::fopen(music.file.path().c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

    std::string reason;
    if (!musicLoad(music.file.path().c_str(), &reason)) return 0;
    musicStart();
    for (int t = 0; t < PlayedTicks; ++t) musicTick();
    musicStop();
    return 0;
}
