#include "control/music.h"

#include <mikmod.h>

#include "control/gus_driver.h"
#include "timer/timer.h"

int16_t musicSlot = -1;
MODULE* musicModule = nullptr;

namespace {

// The library's own player tick, taken out of its mixer so that only musicTick advances
// the song, at the module's tempo, from the timer slot.
MikMod_player_t playerTick = nullptr;
void noPlayerTick() {}

}  // namespace

void musicRegister(bool soundCard) {
    MikMod_RegisterDriver(soundCard ? &GusDriver : &drv_nos);
    MikMod_RegisterLoader(&load_uni);
    MikMod_player_t tick = MikMod_RegisterPlayer(noPlayerTick);
    if (tick != noPlayerTick) playerTick = tick;
}

void musicTick() {
    if (playerTick) playerTick();
    timerSetBpm(musicSlot, static_cast<uint8_t>(musicModule->bpm));
    MikMod_Update();
}

void musicShutDown() {
    timerDisable(musicSlot);
    Player_Stop();
    Player_Free(musicModule);
    musicModule = nullptr;
    MikMod_Exit();
    timerUninstall();
}
