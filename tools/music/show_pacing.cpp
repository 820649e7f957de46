/*
 * Runs the show's own timer scheduler and music routine inside a capture session to measure
 * timing. showTickCycles gives a timer slot the routine plannedTick, which logs each call's cycle
 * and sets the next tempo from a plan, then idles until enough calls have come. playAsTheShow
 * starts the music with recordedTick as its routine, which records the player's position, row and
 * tempo after every tick, while the session gathers the audio. The file-scope pointers pass state
 * to these argument-less routines; each is set before its slot runs.
 */
#include "music/show_pacing.h"

#include <mikmod.h>

#include <cstdio>
#include <string>

#include "control/music.h"
#include "platform/capture/session.h"
#include "platform/machine.h"
#include "timer/timer.h"

namespace music {
namespace {

// What the slot routines below read and write; they run inside the scheduler's interrupt
// routine and take no arguments.
const std::vector<uint8_t>* plannedBpm = nullptr;
std::vector<uint64_t>* plannedCalls = nullptr;
int16_t pacingSlot = -1;

void plannedTick() {
    const size_t k = plannedCalls->size();
    plannedCalls->push_back(machine::nowCycles());
    // Call k is logged before the tempo for after tick k is set, so the gap up to call k+1 follows
    // that tempo; past the plan's end the tempo stays as it was.
    if (k < plannedBpm->size()) timerSetBpm(pacingSlot, (*plannedBpm)[k]);
}

ShowPlayback* playback = nullptr;

void recordedTick() {
    musicTick();
    ShowPlayback& p = *playback;
    const int position = musicModule->sngpos;
    // A position lower than the previous tick's marks the jump back; only the first one is kept.
    if (!p.looped && !p.ticks.empty() && position < p.ticks.back().position) {
        p.looped = true;
        p.loopCycles = machine::nowCycles();
    }
    p.ticks.push_back({machine::nowCycles(), position, musicModule->patpos, musicModule->bpm});
}

}  // namespace

std::vector<uint64_t> showTickCycles(const std::vector<uint8_t>& bpmAfterTick) {
    std::vector<uint64_t> calls;
    calls.reserve(bpmAfterTick.size());
    plannedBpm = &bpmAfterTick;
    plannedCalls = &calls;
    {
        capture::CaptureSession session;
        timerInstall();
        pacingSlot = timerAllocSlot();
        timerSetRoutine(pacingSlot, plannedTick);
        // The first interval runs at the show's start tempo, as in the show.
        timerSetBpm(pacingSlot, MusicStartTempoBpm);
        timerEnable(pacingSlot);
        while (calls.size() < bpmAfterTick.size()) machine::idle();
        timerDisable(pacingSlot);
        timerUninstall();
    }
    // This drops any calls that came after the count was reached and before the slot was disabled.
    calls.resize(bpmAfterTick.size());
    plannedBpm = nullptr;
    plannedCalls = nullptr;
    return calls;
}

bool playAsTheShow(const std::string& uniPath, double seconds, double tailSeconds, ShowPlayback* out) {
    *out = ShowPlayback{};
    playback = out;
    capture::CaptureSession session({.onAudio = [out](const int16_t* frames, size_t count) {
        out->pcm.insert(out->pcm.end(), frames, frames + 2 * count);
    }});
    // The show's start-up, from the driver registration to the enabled slot.
    std::string error;
    if (!musicOpen(true, recordedTick, &error)) {
        std::fprintf(stderr, "MikMod_Init: %s\n", error.c_str());
        return false;
    }
    if (!musicLoad(uniPath.c_str(), &error)) {
        std::fprintf(stderr, "%s: %s\n", uniPath.c_str(), error.c_str());
        musicClose();
        return false;
    }
    musicStart();

    const auto limit = static_cast<uint64_t>(seconds * machine::TimerHz);
    while (machine::nowCycles() < limit) {
        // A negative tail plays the full `seconds`.
        if (tailSeconds >= 0 && out->looped &&
            machine::nowCycles() >= out->loopCycles + static_cast<uint64_t>(tailSeconds * machine::TimerHz))
            break;
        machine::idle();
    }

    musicShutDown();
    playback = nullptr;
    return true;
}

}  // namespace music
