#include "music/score.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

#include "music/instruments.h"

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
    snareFill(p, 3, 12, 24);
    return p;
}

Pattern introTwo() {
    Pattern p = emptyPattern();
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        kickFour(p, bar, 60);
        hatsOffbeat(p, bar, 85);
        bassBar(p, bar, ThemeChords[bar], ThemeChords[(bar + 1) % 4], BassStyle::Quarters);
    }
    pads(p, ThemeChords, 28);
    arpeggio(p, ThemeChords, 65);
    snareFill(p, 3, 8, 28);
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
    }
    return p;
}

Pattern variation(const char* phrase, bool first) {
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
    if (first) {
        effect(p, ChSnare, 0, uni::OpSpeed, TempoVariation);
    } else {
        for (int r = 3 * RowsPerBar + 8; r < PatternRows; ++r) p.cells[r][ChSnare] = Cell{};
        snareFill(p, 3, 8, 30);
    }
    return p;
}

Pattern bridgeA() {
    Pattern p = emptyPattern();
    effect(p, ChSnare, 0, uni::OpSpeed, TempoTheme);
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        hatsEighths(p, bar, 16);
        bassBar(p, bar, BridgeAChords[bar], BridgeAChords[(bar + 1) % 4], BassStyle::Long);
    }
    pads(p, BridgeAChords, 36);
    arpeggio(p, BridgeAChords, 45);
    melody(p, BridgeA, 44);
    return p;
}

Pattern bridgeB() {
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
    return p;
}

Pattern ending() {
    Pattern p = emptyPattern();
    for (int bar = 0; bar < BarsPerPattern; ++bar) {
        if (bar < 3) {
            kickFour(p, bar);
            snareBackbeat(p, bar);
            hatsOffbeat(p, bar);
        }
        bassBar(p, bar, EndingChords[bar], EndingChords[(bar + 1) % 4],
                bar < 3 ? BassStyle::Octaves : BassStyle::Long);
    }
    // The last bar rings out on the tonic: one kick, an open hat, then the jump back.
    play(p, ChKick, 3 * RowsPerBar, note(C, 4), SmpKick, 64);
    play(p, ChHats, 3 * RowsPerBar, note(C, 4), SmpOpenHat, 40);
    pads(p, EndingChords, 28);
    arpeggio(p, EndingChords, 60);
    melody(p, Ending, 46);
    effect(p, ChKick, PatternRows - 1, uni::OpPositionJump, 0);
    return p;
}

}  // namespace

uni::Module composeDemo() {
    enum PatternId : uint8_t {
        PatIntro, PatIntroTwo, PatThemeA, PatThemeB, PatThemeC,
        PatVariationA, PatVariationB, PatBridgeA, PatBridgeB, PatEnding
    };
    uni::Module m;
    m.name = "k-torv";
    m.channels = Channels;
    //           kick snare hats bass lead arp padLow padHigh
    m.panning = {128, 112, 168, 128, 104, 176, 64, 192};
    m.initialSpeed = 6;
    m.initialTempo = TempoTheme;
    m.patterns = {intro(),
                  introTwo(),
                  theme(PhraseA, false),
                  theme(PhraseB, false),
                  theme(PhraseC, true),
                  variation(VariationA, true),
                  variation(VariationB, false),
                  bridgeA(),
                  bridgeB(),
                  ending()};
    m.positions = {PatIntro,      PatIntroTwo,   PatThemeA,  PatThemeB,
                   PatThemeA,     PatThemeC,     PatVariationA, PatVariationB,
                   PatBridgeA,    PatBridgeB,    PatThemeA,  PatEnding};
    m.samples = makeInstruments();
    return m;
}

}  // namespace music
