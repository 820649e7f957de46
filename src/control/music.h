// The wiring of the music library to the timer scheduler: the program drives the
// player's clock itself, one player tick and one driver update per slot call.
//
// The start-up is the show's, shared with the tools that play the music as the show does:
// musicOpen, musicLoad, then musicStart once the show is ready to run; musicShutDown gives
// it all back in reverse.
#pragma once

#include <cstdint>
#include <string>

#include "timer/timer.h"

struct MODULE;

// The slot's tempo from playback start until the first musicTick reads the module's own.
inline constexpr uint8_t MusicStartTempoBpm = 125;

extern int16_t musicSlot;
extern MODULE* musicModule;

// Registers the output driver for the sound role ("GUS": the sound card, else silence) and
// the UniMod loader, installs the timer scheduler with a slot for `tick` (musicTick, or a
// routine that calls it) and starts the library. False when the library did not start,
// with its text in *error (empty when it gives none); the timer is given back then.
bool musicOpen(bool soundCard, TimerRoutine tick, std::string* error);
// Loads the module into musicModule, to start over at its end. False when checkModule
// turns it down or the library cannot load it, with the reason in *reason.
bool musicLoad(const char* path, std::string* reason);
// Starts the module's playing, from the timer slot at the start tempo.
void musicStart();
void musicTick();
// The slot disabled, playback stopped, the module freed.
void musicStop();
// The library shut down and the timer scheduler given back: what musicOpen took.
void musicClose();
// The music's half of the shut-down: musicStop, then musicClose.
void musicShutDown();
