// The wiring of the music library to the timer scheduler: the program drives the
// player's clock itself, one player tick and one driver update per slot call.
#pragma once

#include <cstdint>

struct MODULE;

// The slot's tempo from playback start until the first musicTick reads the module's own.
inline constexpr uint8_t MusicStartTempoBpm = 125;

extern int16_t musicSlot;
extern MODULE* musicModule;

// Registers the output driver for the sound role ("GUS": the sound card, else silence)
// and the UniMod loader, and takes the player tick for musicTick.
void musicRegister(bool soundCard);
void musicTick();
// The music's half of the shut-down, in order: slot disabled, playback stopped, module
// freed, library shut down, timer scheduler given back.
void musicShutDown();
