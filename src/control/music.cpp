#include "control/music.h"

#include <mikmod.h>

#include "control/gus_driver.h"
#include "control/module_check.h"
#include "platform/machine.h"

int16_t musicSlot = -1;
MODULE* musicModule = nullptr;

namespace {

// The load also prepares the player, and the library sizes the player's voices while it
// prepares: a channel limit above any module's makes it set the output channel count to
// the module's own.
constexpr int MaxModuleChannels = 255;

// The library's own player tick, taken out of its mixer so that only musicTick advances
// the song, at the module's tempo, from the timer slot.
MikMod_player_t playerTick = nullptr;
void noPlayerTick() {}

void musicRegister(bool soundCard) {
    MDRIVER* driver = soundCard ? &GusDriver : &drv_nos;
    MikMod_RegisterDriver(driver);
    // The library keeps every driver registered for as long as the process lives and would
    // start the first of them: a second show in one process (the tests, the web page) must
    // get the one it asked for.
    md_device = static_cast<UWORD>(MikMod_DriverFromAlias(driver->Alias));
    MikMod_RegisterLoader(&load_uni);
    MikMod_player_t tick = MikMod_RegisterPlayer(noPlayerTick);
    if (tick != noPlayerTick) playerTick = tick;
}

}  // namespace

bool musicOpen(bool soundCard, TimerRoutine tick, std::string* error) {
    musicRegister(soundCard);
    timerInstall();
    musicSlot = timerAllocSlot();
    timerSetRoutine(musicSlot, tick);
    MikMod_errno = 0;  // only a text that the initialisation sets is given
    if (MikMod_Init("") == 0) return true;
    *error = MikMod_errno != 0 ? MikMod_strerror(MikMod_errno) : "";
    timerUninstall();
    return false;
}

bool musicLoad(const char* path, std::string* reason) {
    // The library takes a module's counts on trust; a file that would lead it outside its
    // own tables is turned down here and takes the path of one it cannot read.
    if (!checkModule(path, reason)) return false;
    MikMod_errno = 0;
    // The library opens the file itself, where the machine finds it.
    musicModule = Player_Load(const_cast<CHAR*>(machine::filePath(path).c_str()), MaxModuleChannels, 0);
    if (!musicModule) {
        *reason = MikMod_errno != 0 ? MikMod_strerror(MikMod_errno) : "the music library cannot load it";
        return false;
    }
    musicModule->wrap = 1;  // the song starts over at its end, for as long as the show runs
    return true;
}

void musicStart() {
    Player_Start(musicModule);
    timerSetBpm(musicSlot, MusicStartTempoBpm);
    timerEnable(musicSlot);
}

void musicTick() {
    if (playerTick) playerTick();
    timerSetBpm(musicSlot, static_cast<uint8_t>(musicModule->bpm));
    MikMod_Update();
}

void musicStop() {
    timerDisable(musicSlot);
    Player_Stop();
    Player_Free(musicModule);
    musicModule = nullptr;
}

void musicClose() {
    MikMod_Exit();
    timerUninstall();
}

void musicShutDown() {
    musicStop();
    musicClose();
}
