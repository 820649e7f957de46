// A UniMod module in memory and its writer for the "UN04" file layout, the oldest one
// that libmikmod's UniMod loader still reads:
//
//   "UN04", channels, positions, patterns, tracks, instruments (little-endian words),
//   initial speed and tempo, 256 position bytes, 32 panning bytes, flags byte,
//   song name, origin and comment (each a word length, then the text);
//   per instrument: its sample count, 96 note-to-sample bytes, volume and panning
//   envelopes (5 bytes + 12 points each), auto-vibrato, fade-out, name, and then each
//   of its samples' headers (c2spd, transpose, volume, panning, length, loop start,
//   loop end, flags, name);
//   the row count of every pattern, the track of every pattern and channel, the
//   tracks (a word length, then the track bytes), and last the sample data in order.
//
// Every instrument here holds exactly one sample with no envelope, which the loader
// takes as a module without instruments: the instrument number picks the sample.
// UN04 samples are 8-bit; they are written unsigned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uni {

// Track opcodes, numbered as UN04 numbers them (later versions renumbered those above
// 24; everything used here is below that).
enum Op : uint8_t {
    OpNote = 1,
    OpInstrument = 2,
    OpArpeggio = 3,       // 0xy: note, note + x, note + y, one per tick
    OpTonePorta = 6,      // 3xx
    OpVibrato = 7,        // 4xy
    OpVolumeSlide = 13,   // Axy: up x or down y per tick after the first
    OpPositionJump = 14,  // Bxx
    OpSetVolume = 15,     // Cxx, 0..64
    OpPatternBreak = 16,  // Dxx
    OpExtended = 17,      // Exy: EC cut at tick y, ED delay to tick y
    OpSpeed = 18,         // Fxx: below 32 ticks per row, from 32 on beats per minute
};

constexpr int NoNote = -1;
constexpr int NoInstrument = -1;
constexpr int NotesPerOctave = 12;
constexpr int MaxNote = 95;  // the note-to-sample table of UN04 covers 96 notes

struct Effect {
    uint8_t op;
    uint8_t param;
};

struct Cell {
    int note = NoNote;              // 0..95, octave * 12 + semitone; 48 is middle C
    int instrument = NoInstrument;  // 0-based
    std::vector<Effect> effects;
};

struct Pattern {
    int rows = 64;
    std::vector<std::vector<Cell>> cells;  // [row][channel]
};

struct Sample {
    std::string name;
    uint16_t c2spd = 8363;   // playback rate of note 48
    uint8_t volume = 64;     // 0..64
    std::vector<int8_t> data;  // signed here, written unsigned
    // A loop must be symmetric about its middle (data[loopStart + i] and
    // data[loopEnd - 1 - i] alike), so that readers taking it as ping-pong agree.
    bool loop = false;
    uint32_t loopStart = 0;  // loop is [loopStart, loopEnd)
    uint32_t loopEnd = 0;
};

struct Module {
    std::string name;
    int channels = 4;
    std::vector<uint8_t> panning;  // per channel, 0 left .. 255 right
    uint8_t initialSpeed = 6;
    uint8_t initialTempo = 125;
    std::vector<uint8_t> positions;
    std::vector<Pattern> patterns;
    std::vector<Sample> samples;
};

// One track in the UniMod track language: per row a byte holding the row's length
// (itself included) and, in its top 3 bits, how many times it repeats less one, then
// opcodes with their operands; a zero byte ends the track.
std::vector<uint8_t> encodeTrack(const Pattern& pattern, int channel);

// The whole file. Throws std::runtime_error on a module the format cannot hold.
std::vector<uint8_t> writeModule(const Module& module);

}  // namespace uni
