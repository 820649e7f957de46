#include "control/gus_driver.h"

#include <array>
#include <string>

namespace {

// The card's format: 44,100 Hz, signed 16-bit, stereo; 4 bytes a frame.
constexpr uint16_t GusMode = DMODE_16BITS | DMODE_STEREO;
constexpr size_t BytesPerFrame = 4;
// One mix at most this long, 46 ms; a player tick is 20 ms at 125 bpm. A longer
// interval is mixed in pieces.
constexpr size_t ChunkFrames = 2'048;

std::array<int16_t, ChunkFrames * 2> gusMixBuffer;
uint64_t gusStartCycles = 0;    // machine time of the playback start
uint64_t gusFramesWritten = 0;  // since the playback start
bool gusAudioOpen = false;
std::string gusError;

BOOL gusIsPresent() {
    // Whether the host has an audio output shows only when it is opened, in gusInit.
    return 1;
}

int gusInit() {
    gusError.clear();
    // The library's defaults are this format already; the card accepts no other.
    md_mixfreq = static_cast<UWORD>(machine::AudioRateHz);
    md_mode = static_cast<UWORD>((md_mode | GusMode) & ~DMODE_FLOAT);
    if (VC_Init()) return 1;
    if (!machine::audioOpen(&gusError)) {
        // The library calls gusExit next, which undoes VC_Init.
        MikMod_errno = MMERR_OPENING_AUDIO;
        return 1;
    }
    gusAudioOpen = true;
    return 0;
}

void gusExit() {
    VC_Exit();
    if (gusAudioOpen) machine::audioClose();
    gusAudioOpen = false;
}

int gusPlayStart() {
    gusStartCycles = machine::nowCycles();
    gusFramesWritten = 0;
    return VC_PlayStart();
}

void gusPlayStop() { VC_PlayStop(); }

// Runs at interrupt time: integers only, no allocation.
void gusUpdate() {
    const uint64_t now = machine::nowCycles();
    const uint64_t due = gusFramesDue(now - gusStartCycles);
    while (gusFramesWritten < due) {
        const uint64_t left = due - gusFramesWritten;
        const size_t frames = left < ChunkFrames ? static_cast<size_t>(left) : ChunkFrames;
        VC_WriteBytes(reinterpret_cast<SBYTE*>(gusMixBuffer.data()),
                      static_cast<ULONG>(frames * BytesPerFrame));
        machine::audioWrite(gusMixBuffer.data(), frames, now);
        gusFramesWritten += frames;
    }
}

}  // namespace

MDRIVER GusDriver = {
    nullptr,               // next, set by the library when registered
    "Gravis Ultrasound",
    "Gravis Ultrasound (host audio output) v1.0",
    255,                   // voice limits of the software mixer
    255,
    "gus",
    nullptr,               // no command-line help
    nullptr,               // no command line
    gusIsPresent,
    VC_SampleLoad,
    VC_SampleUnload,
    VC_SampleSpace,
    VC_SampleLength,
    gusInit,
    gusExit,
    nullptr,               // no reset: the library exits and initialises again
    VC_SetNumVoices,
    gusPlayStart,
    gusPlayStop,
    gusUpdate,
    nullptr,               // no pause
    VC_VoiceSetVolume,
    VC_VoiceGetVolume,
    VC_VoiceSetFrequency,
    VC_VoiceGetFrequency,
    VC_VoiceSetPanning,
    VC_VoiceGetPanning,
    VC_VoicePlay,
    VC_VoiceStop,
    VC_VoiceStopped,
    VC_VoiceGetPosition,
    VC_VoiceRealVolume,
};

const char* gusDriverError() { return gusError.c_str(); }
