#include "music/score.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

#include "control/scene_list.h"
#include "music/instruments.h"
#include "music/show_pacing.h"

namespace music {
namespace {

using uni::Cell;
using uni::Op;
using uni::Pattern;

constexpr int RowsPerBar = 16;  // a row is a sixteenth at speed 6
constexpr int BarsPerPattern = 4;
constexpr int PatternRows = RowsPerBar * BarsPerPattern;

enum Channel : int { ChKick, ChSnare, ChHats, ChBass, ChLead, ChArp, ChPadLow, ChPadHigh };

// Pitch classes; a note is octave * 12 + pitch class, so middle C (C4) is 48.
enum Pitch : int { C, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B };

constexpr int note(int pitch, int octave) { return octave * 12 + pitch; }

struct Chord {
    int root;
    bool minor;
};
using Progression = std::array<Chord, BarsPerPattern>;

constexpr Progression ThemeChords = {{{A, true}, {F, false}, {C, false}, {G, false}}};
constexpr Progression VariationChords = {{{F, false}, {G, false}, {E, true}, {A, true}}};
constexpr Progression BridgeAChords = {{{F, false}, {G, false}, {A, true}, {A, true}}};
constexpr Progression BridgeBChords = {{{D, true}, {E, true}, {F, false}, {E, false}}};
constexpr Progression EndingChords = {{{A, true}, {F, false}, {G, false}, {A, true}}};

Pattern emptyPattern() {
    Pattern p;
    p.rows = PatternRows;
    p.cells.assign(PatternRows, std::vector<Cell>(Channels));
    return p;
}

// The volumes below are written as a balance within each part; the faders set the
// balance between the parts. The mixer gives each of the eight voices up to a quarter
// of full scale in the middle of the stereo field, so the master fader leaves headroom
// for the moments when they all peak together.
constexpr int MasterPercent = 80;
//                                       kick snare hats bass lead arp padLow padHigh
constexpr int FaderPercent[Channels] = {  80,  115, 150, 100, 125, 125,  110,   110};

void play(Pattern& p, int channel, int row, int n, int sample, int volume) {
    Cell& c = p.cells[row][channel];
    c.note = n + NoteShift[sample];
    c.instrument = sample;
    int level = (volume * FaderPercent[channel] * MasterPercent + 5'000) / 10'000;
    c.effects.push_back({uni::OpSetVolume, static_cast<uint8_t>(std::min(level, 64))});
}

void effect(Pattern& p, int channel, int row, Op op, int param) {
    p.cells[row][channel].effects.push_back({op, static_cast<uint8_t>(param)});
}

int scaled(int volume, int percent) { return volume * percent / 100; }

// ---- drums -------------------------------------------------------------------------

void kickFour(Pattern& p, int bar, int volume = 64) {
    for (int beat = 0; beat < 4; ++beat)
        play(p, ChKick, bar * RowsPerBar + beat * 4, note(C, 4), SmpKick, volume);
}

void snareBackbeat(Pattern& p, int bar) {
    play(p, ChSnare, bar * RowsPerBar + 4, note(C, 4), SmpSnare, 54);
    play(p, ChSnare, bar * RowsPerBar + 12, note(C, 4), SmpSnare, 56);
}

// Sixteenths from `fromRow` of the bar to its end, growing louder.
void snareFill(Pattern& p, int bar, int fromRow, int startVolume) {
    int steps = RowsPerBar - fromRow;
    for (int i = 0; i < steps; ++i) {
        int volume = startVolume + (64 - startVolume) * i / (steps - 1);
        play(p, ChSnare, bar * RowsPerBar + fromRow + i, note(C, 4), SmpSnare, volume);
    }
}

// Open hat on the off-beat eighths, a quiet closed hat on the beats (which also chokes
// the open one, as on a real stand).
void hatsOffbeat(Pattern& p, int bar, int percent = 100) {
    for (int beat = 0; beat < 4; ++beat) {
        int row = bar * RowsPerBar + beat * 4;
        play(p, ChHats, row, note(C, 4), SmpClosedHat, scaled(20, percent));
        play(p, ChHats, row + 2, note(C, 4), SmpOpenHat, scaled(26, percent));
    }
}

void hatsSixteenths(Pattern& p, int bar) {
    for (int i = 0; i < RowsPerBar; ++i) {
        int row = bar * RowsPerBar + i;
        if (i % 4 == 2)
            play(p, ChHats, row, note(C, 4), SmpOpenHat, 26);
        else
            play(p, ChHats, row, note(C, 4), SmpClosedHat, i % 2 ? 16 : 24);
    }
}

void hatsEighths(Pattern& p, int bar, int volume) {
    for (int i = 0; i < RowsPerBar; i += 2)
        play(p, ChHats, bar * RowsPerBar + i, note(C, 4), SmpClosedHat, i % 4 ? volume : volume + 6);
}

// ---- bass --------------------------------------------------------------------------

// The root in the bass register, A1 up to G#2.
int bassRoot(const Chord& c) { return note(c.root, c.root >= A ? 1 : 2); }

enum class BassStyle { Long, Quarters, Octaves, Gallop };

void bassBar(Pattern& p, int bar, const Chord& chord, const Chord& next, BassStyle style) {
    const int low = bassRoot(chord);
    const int high = low + 12;
    const int base = bar * RowsPerBar;
    switch (style) {
    case BassStyle::Long:
        play(p, ChBass, base, low, SmpBass, 52);
        break;
    case BassStyle::Quarters:
        for (int beat = 0; beat < 4; ++beat)
            play(p, ChBass, base + beat * 4, low, SmpBass, beat ? 46 : 54);
        break;
    case BassStyle::Octaves:
        // Root and its octave in eighths; the last eighth already takes the next root.
        for (int i = 0; i < 8; ++i) {
            bool up = i % 2;
            int n = i == 7 ? bassRoot(next) + 12 : (up ? high : low);
            play(p, ChBass, base + i * 2, n, SmpBass, up ? 40 : 56);
        }
        break;
    case BassStyle::Gallop:
        for (int beat = 0; beat < 4; ++beat) {
            play(p, ChBass, base + beat * 4, low, SmpBass, 56);
            play(p, ChBass, base + beat * 4 + 2, high, SmpBass, 40);
            play(p, ChBass, base + beat * 4 + 3, high, SmpBass, 30);
        }
        break;
    }
}

// ---- harmony -----------------------------------------------------------------------

// Third and fifth of the chord, each placed between G3 and F#4 so that the pads move
// as little as possible from chord to chord; the bass holds the root.
std::array<int, 2> padVoicing(const Chord& c) {
    int third = (c.root + (c.minor ? 3 : 4)) % 12;
    int fifth = (c.root + 7) % 12;
    auto place = [](int pitch) { return pitch >= G ? note(pitch, 3) : note(pitch, 4); };
    int a = place(third), b = place(fifth);
    return {std::min(a, b), std::max(a, b)};
}

void pads(Pattern& p, const Progression& chords, int volume) {
    std::array<int, 2> previous = {-1, -1};
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        std::array<int, 2> v = padVoicing(chords[bar]);
        if (v[0] != previous[0]) play(p, ChPadLow, bar * RowsPerBar, v[0], SmpPad, volume);
        if (v[1] != previous[1]) play(p, ChPadHigh, bar * RowsPerBar, v[1], SmpPad, volume);
        previous = v;
    }
}

// The chord as a tracker arpeggio (root, third, fifth, one per tick) on a plucked
// square, struck in a 3-3-2 rhythm, or in eighths when `eighths`.
void arpeggio(Pattern& p, const Progression& chords, int percent, bool eighths = false) {
    constexpr int Rhythm[] = {0, 3, 6, 8, 11, 14};
    constexpr int Accent[] = {40, 30, 34, 38, 30, 34};
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        const Chord& c = chords[bar];
        const int root = note(c.root, 4);
        const int shape = c.minor ? 0x37 : 0x47;
        const int base = bar * RowsPerBar;
        if (eighths) {
            for (int i = 0; i < RowsPerBar; i += 2)
                play(p, ChArp, base + i, root, SmpArp, scaled(i % 4 ? 30 : 38, percent));
        } else {
            for (size_t i = 0; i < std::size(Rhythm); ++i)
                play(p, ChArp, base + Rhythm[i], root, SmpArp, scaled(Accent[i], percent));
        }
        for (int r = 0; r < RowsPerBar; ++r) effect(p, ChArp, base + r, uni::OpArpeggio, shape);
    }
}

// ---- melody ------------------------------------------------------------------------

// A melody as text: "E5:6 D5:2 | A4:8 ..." gives note and length in rows; "-" rests;
// "|" ends a bar, and every bar must fill its 16 rows.
void melody(Pattern& p, const std::string& text, int volume) {
    std::istringstream in(text);
    std::string token;
    int row = 0;
    int barStart = 0;
    while (in >> token) {
        if (token == "|") {
            if (row - barStart != RowsPerBar) throw std::logic_error("bar length: " + text);
            barStart = row;
            continue;
        }
        size_t colon = token.find(':');
        if (colon == std::string::npos) throw std::logic_error("melody token " + token);
        std::string name = token.substr(0, colon);
        int length = std::stoi(token.substr(colon + 1));
        if (name == "-") {
            effect(p, ChLead, row, uni::OpSetVolume, 0);
        } else {
            static constexpr int Letters[] = {A, B, C, D, E, F, G};  // 'A'..'G'
            int pitch = Letters[std::toupper(name[0]) - 'A'];
            size_t i = 1;
            if (name[i] == '#') {
                ++pitch;
                ++i;
            }
            play(p, ChLead, row, note(pitch, name[i] - '0'), SmpLead, volume);
            // Long notes start plain and then take a vibrato: depth 1 is about 20 cents
            // here, speed 6 about 5 Hz.
            if (length >= 8)
                for (int r = 3; r < length; ++r) effect(p, ChLead, row + r, uni::OpVibrato, 0x61);
        }
        row += length;
    }
    if (row - barStart != RowsPerBar || row != PatternRows)
        throw std::logic_error("melody length: " + text);
}

const char* const PhraseA =
    "E5:6 D5:2 C5:4 B4:2 C5:2 | A4:8 C5:4 F5:4 | E5:6 D5:2 C5:2 D5:2 E5:4 | D5:8 B4:4 G4:4";
const char* const PhraseB =
    "A4:2 C5:2 E5:4 A5:6 G5:2 | F5:6 E5:2 C5:4 A4:4 | G4:4 C5:4 E5:4 G5:4 | D5:4 E5:2 D5:2 B4:8";
const char* const PhraseC =
    "A4:2 C5:2 E5:4 A5:6 G5:2 | F5:6 E5:2 C5:4 A4:4 | G4:4 C5:4 E5:4 D5:4 | B4:6 C5:2 D5:8";
const char* const VariationA =
    "C5:2 A4:2 C5:2 F5:2 A5:4 G5:2 F5:2 | G5:4 D5:2 B4:2 D5:4 G5:4 | "
    "E5:2 G5:2 B5:4 A5:2 G5:2 E5:4 | A5:12 E5:2 G5:2";
const char* const VariationB =
    "A5:4 G5:2 F5:2 E5:4 F5:4 | G5:6 F5:2 E5:2 D5:2 B4:4 | E5:4 B4:4 G5:4 E5:4 | A5:16";
const char* const BridgeA = "C5:16 | D5:16 | E5:12 D5:4 | C5:8 B4:8";
const char* const BridgeB = "A4:8 D5:8 | B4:8 E5:8 | C5:8 F5:8 | E5:8 G#5:8";
const char* const Ending =
    "E5:6 D5:2 C5:4 B4:2 C5:2 | A4:8 C5:4 F5:4 | D5:6 C5:2 B4:4 G4:4 | A4:12 -:4";

// ---- accents ------------------------------------------------------------------------

// Levels written as they are, past the faders: only the accents reach full volume, so
// that a cut stands above every beat of the groove.
void strike(Pattern& p, int channel, int row, int n, int sample, int level) {
    Cell& c = p.cells[row][channel];
    c.note = n + NoteShift[sample];
    c.instrument = sample;
    c.effects.push_back({uni::OpSetVolume, static_cast<uint8_t>(level)});
}

// Drums and the arpeggio fall silent over the rows [from, to): the gap before an accent
// that makes it land.
void breakBefore(Pattern& p, int from, int to) {
    for (int r = from; r < to; ++r)
        for (int ch : {ChKick, ChSnare, ChHats, ChArp}) p.cells[r][ch] = Cell{};
    for (int ch : {ChKick, ChSnare, ChHats, ChArp}) effect(p, ch, from, uni::OpSetVolume, 0);
}

// The hit on a scene cut: kick and crash at full volume with the chord's root low in the
// bass and the chord in the pads. The biggest (the flash) adds the snare, the root an
// octave up in the lead and the arpeggio's chord.
void accent(Pattern& p, const Chord& chord, bool biggest) {
    strike(p, ChKick, 0, note(C, 4), SmpKick, 64);
    strike(p, ChHats, 0, note(C, 4), SmpCrash, 64);
    strike(p, ChBass, 0, bassRoot(chord), SmpBass, 60);
    const std::array<int, 2> v = padVoicing(chord);
    strike(p, ChPadLow, 0, v[0], SmpPad, 40);
    strike(p, ChPadHigh, 0, v[1], SmpPad, 40);
    if (biggest) {
        strike(p, ChSnare, 0, note(C, 4), SmpSnare, 64);
        strike(p, ChLead, 0, note(chord.root, 5), SmpLead, 52);
        strike(p, ChArp, 0, note(chord.root, 4), SmpArp, 56);
        effect(p, ChArp, 0, uni::OpArpeggio, chord.minor ? 0x37 : 0x47);
    }
}

// Rows [from, to) of a pattern as a pattern of their own.
Pattern rowsOf(const Pattern& p, int from, int to) {
    Pattern out;
    out.rows = to - from;
    out.cells.assign(p.cells.begin() + from, p.cells.begin() + to);
    return out;
}

Pattern patternOfRows(int rows) {
    Pattern p;
    p.rows = rows;
    p.cells.assign(static_cast<size_t>(rows), std::vector<Cell>(Channels));
    return p;
}

// ---- sections ----------------------------------------------------------------------

void groove(Pattern& p, const Progression& chords, BassStyle bass) {
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        kickFour(p, bar);
        snareBackbeat(p, bar);
        hatsOffbeat(p, bar);
        bassBar(p, bar, chords[bar], chords[(bar + 1) % BarsPerPattern], bass);
    }
    pads(p, chords, 26);
    arpeggio(p, chords, 70);
}

// Pads and arpeggio alone, long bass notes, hats coming in, and a snare fill into the
// first scene.
Pattern intro() {
    Pattern p = emptyPattern();
    // After the loop the player keeps the tempo it had; the song states its own.
    effect(p, ChKick, 0, uni::OpSpeed, 6);
    effect(p, ChSnare, 0, uni::OpSpeed, TempoTheme);
    pads(p, ThemeChords, 30);
    arpeggio(p, ThemeChords, 55);
    for (int bar = 0; bar < BarsPerPattern; ++bar)
        bassBar(p, bar, ThemeChords[bar], ThemeChords[(bar + 1) % 4], BassStyle::Long);
    hatsEighths(p, 2, 14);
    hatsEighths(p, 3, 18);
    snareFill(p, 3, 8, 20);
    breakBefore(p, PatternRows - 2, PatternRows);
    return p;
}

Pattern theme(const char* phrase, bool fill) {
    Pattern p = emptyPattern();
    groove(p, ThemeChords, BassStyle::Octaves);
    melody(p, phrase, 46);
    if (fill) {
        // The fill replaces the last backbeat.
        p.cells[3 * RowsPerBar + 12][ChSnare] = Cell{};
        snareFill(p, 3, 8, 30);
        breakBefore(p, PatternRows - 2, PatternRows);
    }
    return p;
}

Pattern variation(const char* phrase, bool fill) {
    Pattern p = emptyPattern();
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        kickFour(p, bar);
        if (bar % 2) play(p, ChKick, bar * RowsPerBar + 14, note(C, 4), SmpKick, 44);
        snareBackbeat(p, bar);
        play(p, ChSnare, bar * RowsPerBar + 15, note(C, 4), SmpSnare, 18);
        hatsSixteenths(p, bar);
        bassBar(p, bar, VariationChords[bar], VariationChords[(bar + 1) % 4], BassStyle::Gallop);
    }
    pads(p, VariationChords, 26);
    arpeggio(p, VariationChords, 60, true);
    melody(p, phrase, 46);
    if (fill) {
        for (int r = 3 * RowsPerBar + 8; r < PatternRows; ++r) p.cells[r][ChSnare] = Cell{};
        snareFill(p, 3, 8, 30);
    }
    breakBefore(p, PatternRows - 2, PatternRows);
    return p;
}

// A bar and a half with the drums out: the long notes of the bridge over the pads, the
// hats ticking, and a gap before the next cut.
Pattern breakdown() {
    Pattern p = emptyPattern();
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        hatsEighths(p, bar, 16);
        bassBar(p, bar, BridgeAChords[bar], BridgeAChords[(bar + 1) % 4], BassStyle::Long);
    }
    pads(p, BridgeAChords, 36);
    arpeggio(p, BridgeAChords, 45);
    melody(p, BridgeA, 44);
    snareFill(p, 1, 0, 20);
    Pattern q = rowsOf(p, 0, 24);
    breakBefore(q, 22, 24);
    return q;
}

// The build-up: the bridge's chords over a snare roll that grows, then half a bar of
// nothing before the biggest hit.
Pattern buildUp() {
    Pattern p = emptyPattern();
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        kickFour(p, bar, 58);
        hatsEighths(p, bar, 20 + bar * 3);
        bassBar(p, bar, BridgeBChords[bar], BridgeBChords[(bar + 1) % 4], BassStyle::Octaves);
    }
    snareBackbeat(p, 0);
    snareBackbeat(p, 1);
    for (int i = 0; i < RowsPerBar; i += 2)
        play(p, ChSnare, 2 * RowsPerBar + i, note(C, 4), SmpSnare, 28 + i);
    snareFill(p, 3, 0, 30);
    pads(p, BridgeBChords, 32);
    arpeggio(p, BridgeBChords, 65, true);
    melody(p, BridgeB, 46);
    Pattern q = rowsOf(p, 0, 56);
    // Everything stops for the gap: pads, bass and lead too.
    for (int r = 48; r < 56; ++r) q.cells[r] = std::vector<Cell>(Channels);
    for (int ch = 0; ch < Channels; ++ch) effect(q, ch, 48, uni::OpSetVolume, 0);
    return q;
}

// After the flash: the crash rings over the held chord, then the kick comes back and a
// fill leads into the credits.
Pattern afterFlash() {
    Pattern p = patternOfRows(32);
    bassBar(p, 0, {A, true}, {A, true}, BassStyle::Long);
    for (int beat = 0; beat < 4; ++beat)
        play(p, ChKick, RowsPerBar + beat * 4, note(C, 4), SmpKick, 56);
    hatsEighths(p, 1, 18);
    bassBar(p, 1, {E, false}, {A, true}, BassStyle::Quarters);
    snareFill(p, 1, 8, 24);
    breakBefore(p, 30, 32);
    return p;
}

// The last verse, then the cadence: the final chord is struck and fades over its bar;
// the silence after it starts well before the credits end.
Pattern ending() {
    Pattern p = emptyPattern();
    for (int bar = 0; bar < 3; ++bar) {
        kickFour(p, bar);
        snareBackbeat(p, bar);
        hatsOffbeat(p, bar);
        bassBar(p, bar, EndingChords[bar], EndingChords[bar + 1], BassStyle::Octaves);
    }
    pads(p, EndingChords, 28);
    arpeggio(p, EndingChords, 60);
    melody(p, Ending, 46);
    for (int r = 2 * RowsPerBar; r < 3 * RowsPerBar; ++r) p.cells[r][ChArp] = Cell{};
    // The final chord: everything on the tonic at once, then a slide down to silence.
    const int last = 3 * RowsPerBar;
    for (int ch = 0; ch < Channels; ++ch)
        for (int r = last; r < PatternRows; ++r) p.cells[r][ch] = Cell{};
    strike(p, ChKick, last, note(C, 4), SmpKick, 48);
    strike(p, ChHats, last, note(C, 4), SmpCrash, 30);
    strike(p, ChBass, last, bassRoot({A, true}), SmpBass, 44);
    strike(p, ChLead, last, note(A, 4), SmpLead, 36);
    strike(p, ChPadLow, last, padVoicing({A, true})[0], SmpPad, 34);
    strike(p, ChPadHigh, last, padVoicing({A, true})[1], SmpPad, 34);
    strike(p, ChArp, last, note(A, 3), SmpPad, 30);
    // A slide of 1 a tick on every other row: 5 a slide, 40 over the bar, about two seconds.
    for (int r = last + 1; r < PatternRows; r += 2)
        for (int ch = 0; ch < Channels; ++ch) effect(p, ch, r, uni::OpVolumeSlide, 0x01);
    return p;
}

// Silence after the ending, long enough that the song comes round only well after the
// show has ended; then back to the start.
Pattern silenceThenRepeat() {
    Pattern p = patternOfRows(96);
    for (int ch = 0; ch < Channels; ++ch) effect(p, ch, 0, uni::OpSetVolume, 0);
    // The player reports the tempo in force until the first row after the jump has
    // played; the song's own keeps the start of every round the same.
    effect(p, ChPadHigh, 0, uni::OpSpeed, TempoTheme);
    effect(p, ChKick, 95, uni::OpPositionJump, 0);
    return p;
}

// The show's scene cuts, as cycles from the machine's start at which the first picture of
// each scene is scanned out: the capture host's frame log. The accents are timed to them.
struct Cut {
    const char* scene;
    uint64_t cycles;
};
constexpr Cut SceneCuts[] = {
    {showScene::Sparks, 9'126'509},   {showScene::Tunnel, 25'521'058},
    {showScene::Backdrop, 34'033'285}, {showScene::WaveGrid, 37'438'176},
    {showScene::LogoZoom, 43'618'052}, {showScene::LogoFlash, 51'193'934},
    {showScene::Credits, 55'518'145},
};

// A stretch of the song that ends where a cut's accent begins. Its tempo is fitted over
// the rows from `fitFrom` on: `fitted` beats per minute, and one faster from some row, so
// that the accent sounds at the cut to about a millisecond.
struct Section {
    std::vector<Pattern> patterns;
    int fitFrom = 0;
};

constexpr int TicksPerRow = 6;

int rowsIn(const Section& s) {
    int rows = 0;
    for (const Pattern& p : s.patterns) rows += p.rows;
    return rows;
}

// The tempo each row sets (0: none), song order, and the tempo the player reports after
// every tick of those rows.
std::vector<uint8_t> tempoAfterTicks(const std::vector<uint8_t>& rowTempo) {
    std::vector<uint8_t> out;
    uint8_t bpm = TempoTheme;
    for (uint8_t t : rowTempo) {
        if (t) bpm = t;
        out.insert(out.end(), TicksPerRow, bpm);
    }
    return out;
}

// The cycle at which the sound of the row `hitRow` (song order) begins, for the tempi.
uint64_t soundingCycle(const std::vector<uint8_t>& rowTempo, int hitRow) {
    std::vector<uint8_t> rows(rowTempo.begin(), rowTempo.begin() + hitRow);
    const std::vector<uint64_t> calls = showTickCycles(tempoAfterTicks(rows));
    // The tick that starts hitRow is call hitRow * 6; its sound starts at the call before.
    return calls.back();
}

void fitTempi(std::vector<Section>& sections) {
    std::vector<uint8_t> rowTempo;
    rowTempo.push_back(TempoTheme);
    int start = 0;
    for (size_t s = 0; s < sections.size() && s < std::size(SceneCuts); ++s) {
        const int rows = rowsIn(sections[s]);
        const int from = start + sections[s].fitFrom, end = start + rows;
        rowTempo.resize(static_cast<size_t>(end) + 1, 0);
        const uint64_t target = SceneCuts[s].cycles;
        auto cycleWith = [&](int bpm, int slowRows) {
            for (int r = from; r < end; ++r) rowTempo[r] = 0;
            rowTempo[from] = static_cast<uint8_t>(slowRows > 0 ? bpm : bpm + 1);
            if (slowRows > 0 && slowRows < end - from) rowTempo[from + slowRows] = static_cast<uint8_t>(bpm + 1);
            return soundingCycle(rowTempo, end);
        };
        // The fastest tempo at which the accent is not yet early (faster: earlier).
        int low = 60, high = 250;
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (cycleWith(mid, end - from) >= target) low = mid; else high = mid - 1;
        }
        const int bpm = low;
        // Rows at bpm before the rest go one faster: the fewest that are not early, or one
        // fewer if that is nearer.
        int lo = 0, hi = end - from;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (cycleWith(bpm, mid) >= target) hi = mid; else lo = mid + 1;
        }
        int slowRows = lo;
        if (slowRows > 0) {
            const uint64_t over = cycleWith(bpm, slowRows) - target;
            const uint64_t under = target - cycleWith(bpm, slowRows - 1);
            if (under < over) --slowRows;
        }
        cycleWith(bpm, slowRows);

        // Into the patterns.
        int row = start;
        for (Pattern& p : sections[s].patterns) {
            for (int r = 0; r < p.rows; ++r, ++row)
                if (row >= from && rowTempo[row]) effect(p, ChPadHigh, r, uni::OpSpeed, rowTempo[row]);
        }
        start = end;
    }
}

}  // namespace

uni::Module composeDemo() {
    std::vector<Section> sections;
    // Title: the intro, its first three bars at the song's own tempo.
    {
        Pattern p = intro();
        sections.push_back({{rowsOf(p, 0, 48), rowsOf(p, 48, 64)}, 48});
    }
    // Sparks, plasma and lens: the theme, twice.
    {
        Pattern a = theme(PhraseA, false);
        accent(a, ThemeChords[0], false);
        sections.push_back({{a, theme(PhraseB, true)}});
    }
    // Tunnel: the variation, galloping.
    {
        Pattern v = variation(VariationA, true);
        accent(v, VariationChords[0], false);
        sections.push_back({{v}});
    }
    // Backdrop: the drums drop out.
    {
        Pattern b = breakdown();
        accent(b, BridgeAChords[0], false);
        sections.push_back({{b}});
    }
    // Wave grid: three bars of the variation's answer.
    {
        Pattern v = rowsOf(variation(VariationB, false), 0, 48);
        for (int r = 40; r < 48; ++r) v.cells[r][ChSnare] = Cell{};
        snareFill(v, 2, 8, 30);
        breakBefore(v, 46, 48);
        accent(v, VariationChords[0], false);
        sections.push_back({{v}});
    }
    // Logo zoom: the build-up.
    {
        Pattern b = buildUp();
        accent(b, BridgeBChords[0], false);
        sections.push_back({{b}});
    }
    // The flash: the biggest hit.
    {
        Pattern f = afterFlash();
        accent(f, {A, true}, true);
        sections.push_back({{f}});
    }
    // Credits: the theme's answer, the cadence, silence.
    {
        Pattern c = theme(PhraseC, false);
        accent(c, ThemeChords[0], false);
        effect(c, ChPadHigh, 0, uni::OpSpeed, TempoCredits);
        sections.push_back({{c, ending(), silenceThenRepeat()}});
    }
    fitTempi(sections);

    uni::Module m;
    m.name = "k-torv";
    m.channels = Channels;
    //           kick snare hats bass lead arp padLow padHigh
    m.panning = {128, 112, 168, 128, 104, 176, 64, 192};
    m.initialSpeed = 6;
    m.initialTempo = TempoTheme;
    for (Section& s : sections)
        for (Pattern& p : s.patterns) {
            m.positions.push_back(static_cast<uint8_t>(m.patterns.size()));
            m.patterns.push_back(std::move(p));
        }
    m.samples = makeInstruments();
    return m;
}

}  // namespace music
