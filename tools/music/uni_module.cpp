#include "music/uni_module.h"

#include <map>
#include <stdexcept>

namespace uni {
namespace {

constexpr int MaxChannels = 32;
constexpr int MaxPositions = 256;
constexpr uint8_t PositionEndOfSong = 255;  // the loader turns it into its end marker
constexpr int MaxRowBytes = 31;              // the row length has 5 bits
constexpr int MaxRowRepeats = 8;             // the repeat count has 3 bits
constexpr int NoteMapEntries = 96;
constexpr int EnvelopePoints = 12;

// Sample flags. libmikmod up to 3.3.11 reads a UN04 sample's flags with the UN05
// meanings (16 loop, 8 big-endian, 2 signed); later releases with UN04's own (8 loop,
// 16 ping-pong loop, 32 signed). A loop sets both 16 and 8: the old reading sees a loop
// (big-endian means nothing to 8-bit data), the new one a ping-pong loop, which the
// instruments make sound the same by keeping every loop symmetric about its middle.
// The data are unsigned, which both read alike.
constexpr uint16_t SampleLoopEither = 16 | 8;

class Writer {
public:
    void byte(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void word(uint32_t v) {
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    }
    void dword(uint32_t v) {
        word(v & 0xFFFF);
        word(v >> 16);
    }
    void text(const std::string& s) {
        word(static_cast<uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }

    std::vector<uint8_t> out;
};

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

std::vector<uint8_t> encodeRow(const Cell& cell) {
    std::vector<uint8_t> row;
    if (cell.instrument != NoInstrument) {
        row.push_back(OpInstrument);
        row.push_back(static_cast<uint8_t>(cell.instrument));
    }
    if (cell.note != NoNote) {
        check(cell.note >= 0 && cell.note <= MaxNote, "note out of range");
        row.push_back(OpNote);
        row.push_back(static_cast<uint8_t>(cell.note));
    }
    for (const Effect& e : cell.effects) {
        check(e.op >= OpArpeggio && e.op <= OpSpeed, "effect outside the UN04 set");
        row.push_back(e.op);
        row.push_back(e.param);
    }
    check(row.size() + 1 <= MaxRowBytes, "too many effects on one row");
    return row;
}

}  // namespace

std::vector<uint8_t> encodeTrack(const Pattern& pattern, int channel) {
    std::vector<uint8_t> track;
    std::vector<uint8_t> previous;
    size_t previousStart = 0;
    bool havePrevious = false;
    for (int r = 0; r < pattern.rows; ++r) {
        std::vector<uint8_t> row = encodeRow(pattern.cells[r][channel]);
        int repeats = havePrevious ? (track[previousStart] >> 5) + 1 : 0;
        if (havePrevious && repeats < MaxRowRepeats && row == previous) {
            track[previousStart] = static_cast<uint8_t>(track[previousStart] + 0x20);
            continue;
        }
        previousStart = track.size();
        track.push_back(static_cast<uint8_t>(row.size() + 1));
        track.insert(track.end(), row.begin(), row.end());
        previous = std::move(row);
        havePrevious = true;
    }
    track.push_back(0);
    return track;
}

std::vector<uint8_t> writeModule(const Module& m) {
    const int channels = m.channels;
    check(channels >= 1 && channels <= MaxChannels, "channel count");
    check(static_cast<int>(m.panning.size()) == channels, "one panning per channel");
    check(!m.positions.empty() && m.positions.size() <= MaxPositions, "position count");
    check(!m.samples.empty(), "no samples");
    for (uint8_t p : m.positions)
        check(p != PositionEndOfSong && p < m.patterns.size(), "position names no pattern");

    // Tracks, shared between patterns where they are the same.
    std::vector<std::vector<uint8_t>> tracks;
    // Keyed by the track's bytes as a string: GCC 12 at -O3 sees a vector's three-way
    // compare as a memcmp of unbounded length and warns where nothing is wrong.
    std::map<std::string, uint16_t> trackIndex;
    std::vector<uint16_t> patternTracks;
    for (const Pattern& p : m.patterns) {
        check(p.rows >= 1 && p.rows <= 256, "pattern rows");
        check(static_cast<int>(p.cells.size()) == p.rows, "cells per row");
        for (int c = 0; c < channels; ++c) {
            std::vector<uint8_t> t = encodeTrack(p, c);
            check(t.size() <= 0xFFFF, "track too long");
            auto [it, added] = trackIndex.try_emplace(std::string(t.begin(), t.end()), static_cast<uint16_t>(tracks.size()));
            if (added) tracks.push_back(std::move(t));
            patternTracks.push_back(it->second);
        }
    }

    Writer w;
    w.out.insert(w.out.end(), {'U', 'N', '0', '4'});
    w.byte(channels);
    w.word(static_cast<uint32_t>(m.positions.size()));
    w.word(static_cast<uint32_t>(m.patterns.size()));
    w.word(static_cast<uint32_t>(tracks.size()));
    w.word(static_cast<uint32_t>(m.samples.size()));  // one instrument per sample
    w.byte(m.initialSpeed);
    w.byte(m.initialTempo);
    for (int i = 0; i < MaxPositions; ++i)
        w.byte(i < static_cast<int>(m.positions.size()) ? m.positions[i] : 0);
    for (int c = 0; c < MaxChannels; ++c) w.byte(c < channels ? m.panning[c] : 128);
    w.byte(0);  // Amiga periods: note 48 plays at the sample's c2spd
    w.text(m.name);
    w.text("");  // origin
    w.text("");  // comment

    for (const Sample& s : m.samples) {
        check(!s.data.empty(), "empty sample");
        check(s.volume <= 64, "sample volume");
        check(!s.loop || (s.loopStart < s.loopEnd && s.loopEnd <= s.data.size()), "sample loop");
        if (s.loop)
            for (uint32_t i = s.loopStart, j = s.loopEnd - 1; i < j; ++i, --j)
                check(s.data[i] == s.data[j], "sample loop not symmetric");
        w.byte(1);  // samples in this instrument
        for (int n = 0; n < NoteMapEntries; ++n) w.byte(0);
        for (int envelope = 0; envelope < 2; ++envelope) {  // volume, panning: off
            for (int b = 0; b < 5; ++b) w.byte(0);
            for (int p = 0; p < EnvelopePoints; ++p) {
                w.word(0);
                w.word(0);
            }
        }
        for (int b = 0; b < 4; ++b) w.byte(0);  // auto-vibrato: its sine is silent in 3.3.11
        w.word(0);  // fade-out
        w.text(s.name);

        w.word(s.c2spd);
        w.byte(0);  // transpose
        w.byte(s.volume);
        w.byte(128);  // panning, unused: the channel's applies
        w.dword(static_cast<uint32_t>(s.data.size()));
        w.dword(s.loop ? s.loopStart : 0);
        w.dword(s.loop ? s.loopEnd : 0);
        w.word(s.loop ? SampleLoopEither : 0);
        // Without instruments the loader names the sample after its instrument and
        // drops (leaks) the sample's own name, so that one stays empty.
        w.text("");
    }

    for (const Pattern& p : m.patterns) w.word(static_cast<uint32_t>(p.rows));
    for (uint16_t t : patternTracks) w.word(t);
    for (const auto& t : tracks) {
        w.word(static_cast<uint32_t>(t.size()));
        w.bytes(t);
    }
    for (const Sample& s : m.samples)
        for (int8_t v : s.data) w.byte(static_cast<uint8_t>(v) ^ 0x80);  // to unsigned
    return w.out;
}

}  // namespace uni
