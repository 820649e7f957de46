// The look over "demo.uni" before the music library loads it: well-formed modules of every
// UniMod version pass, and the damage that takes libmikmod 3.3 outside its tables, or a
// file cut short, is turned down.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "control/module_check.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the test modules byte by byte; big picks the byte order of word and dword, and byte keeps
// only the low eight bits of its argument.
struct Writer {
    Bytes out;
    bool big = false;
    void byte(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    // 0x1234 goes out as 34 12 by default and as 12 34 when big is set.
    void word(uint32_t v) {
        if (big) byte(v >> 8);
        byte(v);
        if (!big) byte(v >> 8);
    }
    // A dword is two words, with the high one first only when big is set, so it follows the same
    // byte order as word.
    void dword(uint32_t v) {
        if (big) {
            word(v >> 16);
            word(v & 0xFFFF);
        } else {
            word(v & 0xFFFF);
            word(v >> 16);
        }
    }
    void text(const std::string& s) {  // a little-endian length in every version
        byte(static_cast<uint32_t>(s.size()));
        byte(static_cast<uint32_t>(s.size() >> 8));
        out.insert(out.end(), s.begin(), s.end());
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    void bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
};

// Two tracks of 8 rows: the first plays a note on instrument 0 in its first row, the
// second is silent.
struct Module {
    int version = 4;                       // 4, 5, 6, or 0x101..0x106 for APUN
    int channels = 2;
    // Pattern numbers, one per song position; the defaults play pattern 0 twice.
    std::vector<int> positions = {0, 0};
    int patterns = 1;
    std::vector<int> samplesPerInstrument = {1};  // UN04/UN05; later versions: one each
    Bytes envelope = {0, 0, 0, 0, 0, 0};  // flags, points, sustain begin/end, loop begin/end
    int envelopePoints = 0;                // UN06: points stored for each envelope
    Bytes firstRow = {2, 0, 1, 48};        // instrument 0, note 48
    bool instruments = true;               // UN06/APUN: the flags' instrument bit
};

// The leading byte counts itself plus the row's bytes, 5 for the default row; the final 0 ends the
// track.
Bytes track(const Bytes& firstRow) {
    // The row's bytes pushed one by one: GCC 12 at -O3 takes inserting an empty range
    // after the length byte for a copy past the end (-Warray-bounds).
    Bytes t{static_cast<uint8_t>(firstRow.size() + 1)};
    for (uint8_t b : firstRow) t.push_back(b);
    t.push_back(0xE1);  // an empty row, repeated 8 times
    t.push_back(0);
    return t;
}

Bytes write(const Module& m) {
    // Track 0 carries firstRow and track 1 is silent; the pattern table below points every pattern
    // at these two.
    const Bytes tracks[] = {track(m.firstRow), track({})};
    constexpr uint32_t SampleLength = 64;
    Writer w;
    // Counts the samples written, so the sample data at the end covers each of them.
    size_t sampleCount = 0;
    // Versions 4 and 5 use the little-endian layout below; 6 and the APUN versions use the
    // big-endian one.
    if (m.version < 6) {
        w.bytes({'U', 'N', '0', static_cast<uint8_t>('0' + m.version)});
        w.byte(m.channels);
        w.word(static_cast<uint32_t>(m.positions.size()));
        // Only UN05 has this extra header word.
        if (m.version == 5) w.word(0);
        w.word(m.patterns);
        w.word(2);
        w.word(static_cast<uint32_t>(m.samplesPerInstrument.size()));
        w.byte(6);
        w.byte(125);
        // The position table is 256 bytes whatever the song's length, zero past its positions.
        for (int p = 0; p < 256; ++p) w.byte(p < static_cast<int>(m.positions.size()) ? m.positions[p] : 0);
        w.zeros(32 + 1);
        w.text("song");
        w.text("");
        w.text("");
        // One block per instrument, opening with its sample count.
        for (int count : m.samplesPerInstrument) {
            w.byte(count);
            w.zeros(96);
            for (int e = 0; e < 2; ++e) {
                // The first of the two envelopes takes bytes 0, 1, 2, 4 and 5 of Module::envelope,
                // leaving index 3 out, and the second is all zero. Twelve points follow in either
                // case.
                for (int k : {0, 1, 2, 4, 5}) w.byte(e == 0 ? m.envelope[k] : 0);
                for (int point = 0; point < 12; ++point) {
                    w.word(point * 4);
                    w.word(64);
                }
            }
            w.zeros(4 + 2);
            w.text("");
            // Both counters advance per sample, so 70 one-sample instruments write 70 samples.
            for (int s = 0; s < count; ++s, ++sampleCount) {
                w.word(8363);
                w.bytes({0, 64, 128});
                w.dword(SampleLength);
                w.dword(0);
                w.dword(0);
                w.word(0);
                w.text("");
            }
        }
    } else {
        w.big = true;
        if (m.version == 6) w.bytes({'U', 'N', '0', '6', 0});
        else w.bytes({'A', 'P', 'U', 'N', 1, static_cast<uint8_t>(m.version & 0xFF)});
        // Bit 0x0004 of the flag word is the instrument flag.
        w.word(m.instruments ? 0x0004 : 0);
        w.byte(m.channels);
        w.byte(0);
        w.word(static_cast<uint32_t>(m.positions.size()));
        w.word(m.patterns);
        w.word(2);
        w.word(m.instruments ? 1 : 0);
        w.word(1);
        w.word(0);
        w.bytes({6, 125, 64});
        if (m.version >= 0x106) w.word(32);
        w.text("song");
        if (m.version < 0x102) w.text("");
        w.text("");
        for (int p : m.positions) {
            // Positions are words for the APUN versions and bytes for UN06.
            if (m.version >= 0x100) w.word(p);
            else w.byte(p);
        }
        for (int c = 0; c < m.channels; ++c) w.word(128);
        for (int c = 0; c < m.channels; ++c) w.byte(64);
        w.word(0);
        w.dword(8363);
        w.byte(64);
        w.word(128);
        w.dword(SampleLength);
        w.zeros(4 * 4 + 6);
        w.text("");
        // These versions write one sample, with or without an instrument.
        sampleCount = 1;
        if (m.instruments) {
            w.bytes({0, 0, 0, 0, 64});
            w.word(128);
            w.zeros(4 + 2);
            // Three envelopes are written, and the first takes Module::envelope whole. Point data
            // is 32 points for APUN and envelopePoints for UN06, so the 40-point case writes 160
            // bytes.
            for (int e = 0; e < 3; ++e) {
                w.bytes(e == 0 ? m.envelope : Bytes(6, 0));
                w.zeros(4 * (m.version >= 0x100 ? 32 : m.envelopePoints));
            }
            w.zeros(m.version >= 0x103 ? 240 : 120);
            for (int n = 0; n < 120; ++n) w.byte(n);
            w.text("");
        }
    }
    // Every pattern has 8 rows; channel 0 plays track 0 and the others play track 1.
    for (int p = 0; p < m.patterns; ++p) w.word(8);
    for (int p = 0; p < m.patterns; ++p)
        for (int c = 0; c < m.channels; ++c) w.word(c == 0 ? 0 : 1);
    for (const Bytes& t : tracks) {
        // Each track goes out with its byte length ahead of it.
        w.word(static_cast<uint32_t>(t.size()));
        w.bytes(t);
    }
    // Sample data is all zeros, 64 bytes per sample.
    w.zeros(SampleLength * sampleCount);
    return w.out;
}

Bytes generatedMusic() {
    const std::string text = testing_support::readText(KTORV_DATA_DIR "/demo.uni");
    return Bytes(text.begin(), text.end());
}

// The ofstream is a temporary, flushed and closed at the end of its statement, before checkModule
// opens the file by path.
bool check(const Bytes& file) {
    testing_support::TempDir dir;
    std::ofstream(dir / "demo.uni", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    return checkModule((dir / "demo.uni").c_str());
}

// The auto parameter makes this a template; each case edits a default Module through its lambda.
Module with(auto change) {
    Module m;
    change(m);
    return m;
}

TEST(CheckModule, TakesWellFormedModulesOfEveryVersion) {
    // The same music with one extra byte at the end, which must still be accepted.
    Bytes longer = generatedMusic();
    longer.push_back(0);
    struct Case { const char* what; Bytes file; };
    const Case cases[] = {
        {"the generated music", generatedMusic()},
        {"with a byte after its samples", longer},
        {"UN04", write({})},
        {"UN05", write(with([](Module& m) { m.version = 5; }))},
        {"UN06", write(with([](Module& m) { m.version = 6; }))},
        {"UN06 without instruments", write(with([](Module& m) {
             m.version = 6;
             m.instruments = false;
         }))},
        {"UN06 with 64 channels", write(with([](Module& m) {
             m.version = 6;
             m.channels = 64;
         }))},
        {"APUN 1.01", write(with([](Module& m) { m.version = 0x101; }))},
        {"APUN 1.03", write(with([](Module& m) { m.version = 0x103; }))},
        {"APUN 1.06", write(with([](Module& m) { m.version = 0x106; }))},
        {"70 instruments of one sample", write(with([](Module& m) { m.samplesPerInstrument.assign(70, 1); }))},
        {"instruments of two samples", write(with([](Module& m) { m.samplesPerInstrument = {2, 2}; }))},
        {"the song ends at its second position", write(with([](Module& m) { m.positions = {0, 255}; }))},
        {"a position on the blank pattern past the last", write(with([](Module& m) { m.positions = {0, 1}; }))},
        {"the highest note", write(with([](Module& m) { m.firstRow = {2, 0, 1, 119}; }))},
        {"a volume envelope with a loop", write(with([](Module& m) { m.envelope = {1 | 4, 4, 0, 0, 1, 3}; }))},
        {"an envelope that is off holds anything", write(with([](Module& m) { m.envelope = {0, 200, 9, 9, 250, 250}; }))},
    };
    for (const auto& c : cases) EXPECT_TRUE(check(c.file)) << c.what;
}

// Overwrites the version digit of a "UN0" id; the file must be at least 4 bytes long.
Bytes relabelled(Bytes file, char version) {
    file[3] = static_cast<uint8_t>(version);
    return file;
}

TEST(CheckModule, TurnsDownWhatWouldTakeTheLibraryOutsideItsTables) {
    struct Case { const char* what; Bytes file; };
    const Case cases[] = {
        {"an empty file", {}},
        {"UN09", relabelled(write({}), '9')},
        {"the generated music labelled UN05", relabelled(generatedMusic(), '5')},
        {"the generated music labelled UN06", relabelled(generatedMusic(), '6')},
        {"APUN 1.07", write(with([](Module& m) { m.version = 0x107; }))},
        {"a packed file", Bytes{'P', 'P', '2', '0', 9, 9, 9, 9, 1, 2, 3, 4}},
        {"no channels", write(with([](Module& m) { m.channels = 0; }))},
        {"UN04 with 33 channels", write(with([](Module& m) { m.channels = 33; }))},
        {"UN06 with 65 channels", write(with([](Module& m) {
             m.version = 6;
             m.channels = 65;
         }))},
        {"the song ends at its start", write(with([](Module& m) { m.positions = {255, 0}; }))},
        {"a position on a pattern that is not there", write(with([](Module& m) { m.positions = {0, 2}; }))},
        {"a note past the note table", write(with([](Module& m) { m.firstRow = {2, 0, 1, 120}; }))},
        {"an opcode UN04 does not have", write(with([](Module& m) { m.firstRow = {30, 0}; }))},
        {"an operand past the end of its row", write(with([](Module& m) { m.firstRow = {2, 0, 1}; }))},
        {"an envelope on with no points", write(with([](Module& m) { m.envelope = {1, 0, 0, 0, 0, 0}; }))},
        {"an envelope loop past its points", write(with([](Module& m) { m.envelope = {1 | 4, 4, 0, 0, 1, 4}; }))},
        {"a sustain loop that ends before it begins", write(with([](Module& m) {
             m.version = 6;
             m.envelope = {1 | 2, 4, 3, 1, 0, 0};
             m.envelopePoints = 4;
         }))},
        {"UN06 envelope of 40 points", write(with([](Module& m) {
             m.version = 6;
             m.envelope = {0, 40, 0, 0, 0, 0};
             m.envelopePoints = 40;
         }))},
        // The loader's sample table grows when the samples so far plus the sample's number
        // within its instrument reach its size: too early for these, so entries are skipped.
        {"one instrument of 33 samples", write(with([](Module& m) { m.samplesPerInstrument = {33}; }))},
        {"62 instruments of one sample, then one of two", write(with([](Module& m) {
             m.samplesPerInstrument.assign(62, 1);
             m.samplesPerInstrument.push_back(2);
         }))},
    };
    for (const auto& c : cases) EXPECT_FALSE(check(c.file)) << c.what;
}

TEST(CheckModule, TurnsDownTheGeneratedMusicCutAnywhere) {
    const Bytes music = generatedMusic();
    // Large enough that the step of size / 40 is never zero and adds about 40 more cuts.
    ASSERT_GT(music.size(), 10'000u);
    // A file that cannot be opened is turned down too.
    EXPECT_FALSE(checkModule("/nonexistent/demo.uni"));
    // Through the header, the instruments, the tracks and the samples, to one byte short.
    std::vector<size_t> cuts = {0, 3, 4, 6, 100, 300, 303, 320, 1'000, 4'000, music.size() - 1};
    // From byte 7 on at even steps, never reaching the full length.
    for (size_t cut = 7; cut < music.size(); cut += music.size() / 40) cuts.push_back(cut);
    // Every cut is a proper prefix of the music, and each one must be turned down.
    for (size_t cut : cuts) EXPECT_FALSE(check(Bytes(music.begin(), music.begin() + cut))) << "cut at " << cut;
}

}  // namespace
