// The UniMod layouts as libmikmod 3.3's loader reads them. Words are little-endian up to
// UN05 and big-endian from UN06 on; a text is a little-endian word length, then its bytes.
//
//   UN04, UN05  "UN0v", channels, positions, [UN05: restart position], patterns, tracks,
//               instruments (words), speed, tempo, 256 position bytes, 32 panning bytes,
//               flags; song name, origin, comment;
//               per instrument: its sample count, 96 note-to-sample bytes, volume and
//               panning envelopes (flags, points, sustain, loop begin, loop end, 12 points
//               of two words), 4 vibrato bytes, fade-out word, name, then the headers of
//               its samples (rate, transpose, volume, panning, length, loop start, loop
//               end, flags, name);
//   UN06, APUN  "UN06" and a byte, or "APUN" and a version word 0101h..0106h; flags,
//               channels, voices, positions, patterns, tracks, instruments, samples,
//               restart position, speed, tempo, volume, [APUN 1.06: bpm limit]; song name,
//               [before APUN 1.02: origin], comment; the positions (bytes, or words from
//               APUN 1.00), a panning word and a volume byte per channel; the sample
//               headers; the instruments when the flags say the module has them;
//   then, all   the row count of each pattern, the track of each pattern and channel, the
//               tracks (a word length, then the track bytes), and the sample data in the
//               order of the sample headers.
//
// The limits checked are the library's own table sizes and the bookkeeping its loader and
// player rely on without checking; everything else about a module is left to them.
#include "control/module_check.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/machine.h"

namespace {

// The file is read whole, looked at and let go; a module is far smaller than the limit.
constexpr size_t FirstReadBytes = size_t{1} << 20;
constexpr size_t MaxModuleBytes = size_t{64} << 20;

constexpr uint16_t AplayerVersion = 0x100;  // APUN files count their versions from here
constexpr int MaxChannels = 64;             // the module's channel panning and volume tables
constexpr int HeaderChannels = 32;          // UN04/UN05: the header's panning bytes
constexpr int HeaderPositions = 256;        // UN04/UN05: the header's position bytes
constexpr int NoteCount = 120;              // an instrument's note-to-sample table
constexpr int EnvelopePoints = 32;          // an instrument's envelope tables
constexpr int OldEnvelopePoints = 12;       // UN04/UN05 store this many per envelope
constexpr int OldNoteMap = 96;              // UN04/UN05 note-to-sample bytes
constexpr uint32_t SampleTableStep = 64;    // the UN04/UN05 loader grows its table so
constexpr uint16_t EndOfSong = 255;         // a position that ends the song, before APUN 1.06
constexpr uint16_t ModuleHasInstruments = 0x0004;
constexpr uint16_t Sample16Bit = 0x0001;
constexpr uint16_t SamplePacked = 0x0020;   // from APUN 1.02: IT-compressed data

constexpr uint8_t EnvelopeOn = 1;
constexpr uint8_t EnvelopeSustain = 2;
constexpr uint8_t EnvelopeLoop = 4;

// Track opcodes as the player numbers them, and the operand bytes that follow each.
constexpr uint8_t OpNote = 1;
constexpr uint8_t OpCount = 62;
constexpr std::array<uint8_t, OpCount> OperandBytes = {
    0, 1, 1,                                          // unused, note, instrument
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // ProTracker 0..F
    1, 1, 1, 1, 1, 1, 1, 1, 1,                        // S3M A D E F I Q R T U
    0, 1, 2,                                          // key off, key fade, volume column
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,           // XM 4 6 A E1 E2 EA EB G H L P X1 X2
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1,              // IT G H I M N P T U W Y Z S0
    2, 2, 0, 0, 0, 2,                                 // ULT 9, MED speed F1 F2 F3, OKT arpeggio
};
static_assert(OperandBytes.size() == OpCount);
// UN04 and UN05 end their opcodes at 29 and number the last five otherwise; APUN files
// before 1.05, 1.03 and 1.02 lack the XM 6, IT T and IT Z opcodes, so the ones above
// each move up by one.
constexpr uint8_t OldOpLast = 29;
constexpr std::array<uint8_t, 5> OldOpNumbers = {26, 33, 38, 39, 41};  // for 25..29
constexpr uint8_t OpXmDual = 32;
constexpr uint8_t OpItTempoSlide = 50;
constexpr uint8_t OpItFilter = 54;

struct Reader {
    const uint8_t* data;
    size_t size;
    bool bigEndian = false;
    size_t pos = 0;
    bool ok = true;

    // Past the end the reader stops and every value is 0: the walk goes on to its end and
    // is turned down there, as the loader's end-of-file test does.
    bool skip(size_t n) {
        if (!ok || n > size - pos) {
            ok = false;
            pos = size;
            return false;
        }
        pos += n;
        return true;
    }
    uint8_t byte() { return skip(1) ? data[pos - 1] : 0; }
    uint16_t word() {
        if (!skip(2)) return 0;
        const uint8_t a = data[pos - 2], b = data[pos - 1];
        return static_cast<uint16_t>(bigEndian ? a << 8 | b : b << 8 | a);
    }
    uint32_t dword() {
        const uint32_t first = word();
        const uint32_t second = word();
        return bigEndian ? first << 16 | second : second << 16 | first;
    }
    void text() {
        const bool big = bigEndian;
        bigEndian = false;
        const uint16_t length = word();
        bigEndian = big;
        skip(length);
    }
};

struct SampleData {
    uint32_t length;
    bool wide;
    bool packed;
};

bool readModule(const char* name, std::vector<uint8_t>& file, std::string& reason) {
    for (size_t capacity = FirstReadBytes; capacity <= MaxModuleBytes; capacity *= 4) {
        file.resize(capacity);
        errno = 0;
        const auto size = machine::readWholeFile(name, file.data(), capacity);
        if (!size) {
            reason = errno != 0 ? std::strerror(errno) : "cannot be read";
            return false;
        }
        if (*size < capacity) {
            file.resize(*size);
            return true;
        }
    }
    reason = "larger than " + std::to_string(MaxModuleBytes >> 20) + " MiB";
    return false;
}

// The versions the library's UniMod loader reads: 4, 5 or 6 for "UN0v", 101h..106h for
// "APUN" and its version byte; 0 for anything else.
uint16_t moduleVersion(const std::vector<uint8_t>& file) {
    if (file.size() < 6) return 0;
    if (std::memcmp(file.data(), "UN0", 3) == 0 && file[3] >= '4' && file[3] <= '6')
        return static_cast<uint16_t>(file[3] - '0');
    if (std::memcmp(file.data(), "APUN\x01", 5) == 0 && file[5] >= 1 && file[5] <= 6)
        return static_cast<uint16_t>(AplayerVersion + file[5]);
    return 0;
}

// The player walks an envelope that is on from point to point, one past the point it has
// reached, and jumps back to its sustain and loop points.
bool envelopeSound(uint8_t flags, uint8_t points, uint8_t sustainBegin, uint8_t sustainEnd, uint8_t loopBegin,
                   uint8_t loopEnd) {
    if (!(flags & EnvelopeOn)) return true;
    if (points == 0 || points >= EnvelopePoints) return false;
    if ((flags & EnvelopeSustain) && (sustainBegin > sustainEnd || sustainEnd >= points)) return false;
    if ((flags & EnvelopeLoop) && (loopBegin > loopEnd || loopEnd >= points)) return false;
    return true;
}

// A track as the loader checks it (rows of opcodes that fit, a zero at the end), with the
// note numbers the player looks up in the note table.
bool trackSound(const uint8_t* track, size_t length, uint16_t version) {
    size_t cur = 0;
    for (;;) {
        const uint8_t head = track[cur++];
        if (head == 0) return true;
        int rest = (head & 0x1F) - 1;
        while (rest > 0) {
            if (cur >= length) return false;
            int op = track[cur];
            if (version <= 5) {
                if (op > OldOpLast) return false;
                if (op > OldOpLast - 5) op = OldOpNumbers[op - (OldOpLast - 4)];
            } else {
                if (op >= OpXmDual && version < AplayerVersion + 5) ++op;
                if (op >= OpItTempoSlide && version < AplayerVersion + 3) ++op;
                if (op >= OpItFilter && version < AplayerVersion + 2) ++op;
            }
            if (op == 0 || op >= OpCount) return false;
            if (op == OpNote && cur + 1 < length && track[cur + 1] >= NoteCount) return false;
            const int size = OperandBytes[op] + 1;
            cur += size;
            rest -= size;
        }
        if (rest < 0 || cur >= length) return false;
    }
}

bool moduleSound(const std::vector<uint8_t>& file) {
    const uint16_t version = moduleVersion(file);
    if (version == 0) return false;
    const bool oldLayout = version < 6;

    Reader in{file.data(), file.size()};
    in.skip(4);
    uint16_t flags = ModuleHasInstruments, positions = 0, restart = 0, patterns = 0, tracks = 0;
    uint16_t instruments = 0, samples = 0;
    uint8_t channels = 0;
    size_t headerPositions = 0;
    if (oldLayout) {
        channels = in.byte();
        positions = in.word();
        if (version == 5) restart = in.word();
        patterns = in.word();
        tracks = in.word();
        instruments = in.word();
        in.skip(2);  // speed, tempo
        headerPositions = in.pos;
        in.skip(HeaderPositions + HeaderChannels + 1);
    } else {
        in.bigEndian = true;
        in.skip(version == 6 ? 1 : 2);
        flags = in.word();
        channels = in.byte();
        in.skip(1);  // voices
        positions = in.word();
        patterns = in.word();
        tracks = in.word();
        instruments = in.word();
        samples = in.word();
        restart = in.word();
        in.skip(3);  // speed, tempo, volume
        if (version >= AplayerVersion + 6) in.skip(2);
    }
    in.text();
    if (version < AplayerVersion + 2) in.text();
    in.text();
    if (!in.ok) return false;
    if (channels == 0 || channels > (oldLayout ? HeaderChannels : MaxChannels)) return false;
    if (positions == 0 || (oldLayout && positions > HeaderPositions)) return false;
    if (patterns == 0 || tracks == 0 || restart >= positions) return false;

    std::vector<uint16_t> order(positions);
    for (size_t k = 0; k < order.size(); ++k) {
        if (oldLayout) order[k] = file[headerPositions + k];
        else order[k] = version >= AplayerVersion ? in.word() : in.byte();
    }
    if (!oldLayout) in.skip(size_t{3} * channels);  // panning words, volume bytes
    // The start of the song and the position it restarts from must hold a pattern; any
    // other end-of-song position sends the player back to the restart position.
    const auto endOfSong = [&](uint16_t p) { return version < AplayerVersion + 6 && p == EndOfSong; };
    for (uint16_t p : order)
        if (!endOfSong(p) && p > patterns) return false;
    if (endOfSong(order[0]) || endOfSong(order[restart])) return false;

    std::vector<SampleData> sampleData;
    if (oldLayout) {
        if (instruments == 0) return false;
        // The loader keeps the sample headers in a table it grows by 64 entries when the
        // count of samples so far plus the sample's number within its instrument reaches
        // the table's size; its write position must stay on the sample's own entry.
        uint32_t tableSize = 0, tableIndex = 0;
        for (uint16_t i = 0; i < instruments; ++i) {
            const uint8_t count = in.byte();
            in.skip(OldNoteMap);
            for (int envelope = 0; envelope < 2; ++envelope) {
                const uint8_t envelopeFlags = in.byte(), points = in.byte(), sustain = in.byte();
                const uint8_t loopBegin = in.byte(), loopEnd = in.byte();
                in.skip(OldEnvelopePoints * 4);
                if (!envelopeSound(envelopeFlags, points, sustain, sustain, loopBegin, loopEnd)) return false;
            }
            in.skip(4 + 2);  // vibrato, fade-out
            in.text();
            for (uint32_t u = 0; u < count; ++u) {
                const uint32_t sample = static_cast<uint32_t>(sampleData.size());
                if (sample + u == tableSize) {
                    tableSize += SampleTableStep;
                    tableIndex = tableSize - SampleTableStep;
                }
                if (tableIndex != sample || tableIndex >= tableSize) return false;
                ++tableIndex;
                in.skip(2 + 1 + 1 + 1);  // rate, transpose, volume, panning
                const uint32_t length = in.dword();
                in.skip(4 + 4);  // loop
                const uint16_t sampleFlags = in.word();
                in.text();
                sampleData.push_back({length, (sampleFlags & Sample16Bit) != 0, false});
            }
            if (!in.ok) return false;
        }
        if (sampleData.empty()) return false;
    } else {
        if (samples == 0) return false;
        for (uint16_t s = 0; s < samples; ++s) {
            const uint16_t sampleFlags = in.word();
            in.skip(4 + 1 + 2);  // rate, volume, panning
            const uint32_t length = in.dword();
            in.skip(4 * 4 + 6);  // loop, sustain loop, volume, vibrato
            in.text();
            sampleData.push_back({length, (sampleFlags & Sample16Bit) != 0,
                                  version >= AplayerVersion + 2 && (sampleFlags & SamplePacked)});
            if (!in.ok) return false;
        }
        if (flags & ModuleHasInstruments) {
            if (instruments == 0) return false;
            for (uint16_t i = 0; i < instruments; ++i) {
                in.skip(5 + 2 + 4 + 2);  // flags, action, global volume, panning, variation, fade
                for (int envelope = 0; envelope < 3; ++envelope) {
                    const uint8_t envelopeFlags = in.byte(), points = in.byte();
                    const uint8_t sustainBegin = in.byte(), sustainEnd = in.byte();
                    const uint8_t loopBegin = in.byte(), loopEnd = in.byte();
                    // Before APUN the file holds as many points as it says, and the loader
                    // copies them all into its table.
                    if (version < AplayerVersion && points > EnvelopePoints) return false;
                    in.skip(size_t{4} * (version >= AplayerVersion ? EnvelopePoints : points));
                    if (!envelopeSound(envelopeFlags, points, sustainBegin, sustainEnd, loopBegin, loopEnd))
                        return false;
                }
                in.skip(version >= AplayerVersion + 3 ? NoteCount * 2 : NoteCount);
                in.skip(NoteCount);
                in.text();
                if (!in.ok) return false;
            }
        } else if (instruments > samples) {
            // Without instruments the player takes the instrument number as the sample's.
            return false;
        }
    }

    in.skip(size_t{2} * patterns);             // rows
    in.skip(size_t{2} * patterns * channels);  // tracks of each pattern
    for (uint16_t t = 0; t < tracks; ++t) {
        const uint16_t length = in.word();
        const size_t start = in.pos;
        if (length == 0 || !in.skip(length) || !trackSound(file.data() + start, length, version)) return false;
    }

    // The sample data must all be there. A packed sample's size is known only by unpacking
    // it; it takes at least a bit a sample point.
    uint64_t dataBytes = 0;
    for (const SampleData& s : sampleData) {
        if (s.packed) dataBytes += (uint64_t{s.length} + 7) / 8;
        else dataBytes += uint64_t{s.length} * (s.wide ? 2 : 1);
    }
    return in.ok && file.size() - in.pos >= dataBytes;
}

}  // namespace

bool checkModule(const char* name, std::string* reason) {
    std::vector<uint8_t> file;
    std::string why;
    if (!readModule(name, file, why)) {
        if (reason) *reason = why;
        return false;
    }
    if (moduleSound(file)) return true;
    if (reason)
        *reason = file.empty()                ? "empty"
                  : moduleVersion(file) == 0 ? "not a UniMod module (it starts with neither UN04, UN05, UN06 nor APUN)"
                                           : "a damaged UniMod module (its counts or contents do not hold together)";
    return false;
}
