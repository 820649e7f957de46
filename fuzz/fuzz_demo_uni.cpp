// "demo.uni" on any bytes, through the program's own music wiring: the silent driver and
// the UniMod loader registered as musicRegister does, the library initialised once, then
// for each input the load the show makes and, when the module loads, the first ticks of
// its playing through musicTick, and the shut-down's stop and free.
#include <mikmod.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/module_check.h"
#include "control/music.h"
#include "platform/capture.h"
#include "platform/machine.h"
#include "timer/timer.h"

namespace {

constexpr int MaxModuleChannels = 255;  // as the show loads it
// About ten rows at the usual six ticks a row: enough to start notes, run effects and
// reach the mixer, few enough to keep many inputs a second.
constexpr int PlayedTicks = 64;

struct Music {
    machine::CaptureSession session;  // the timer slot that musicTick sets lives on a machine
    std::string dir, file;

    Music() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ktorv-fuzz-uni-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        file = dir + "/demo.uni";
        musicRegister(false);
        timerInstall();
        musicSlot = timerAllocSlot();
        timerSetRoutine(musicSlot, musicTick);
        MikMod_errno = 0;
        if (MikMod_Init("")) {
            std::fprintf(stderr, "MikMod error: %s\n", MikMod_strerror(MikMod_errno));
            std::abort();
        }
    }
    ~Music() {
        MikMod_Exit();
        timerUninstall();
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Music music;
    std::FILE* f = std::fopen(music.file.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

    if (!checkModule(music.file.c_str())) return 0;
    musicModule = Player_Load(const_cast<CHAR*>(music.file.c_str()), MaxModuleChannels, 0);
    if (!musicModule) return 0;
    musicModule->wrap = 1;
    Player_Start(musicModule);
    for (int t = 0; t < PlayedTicks; ++t) musicTick();
    Player_Stop();
    Player_Free(musicModule);
    musicModule = nullptr;
    return 0;
}
