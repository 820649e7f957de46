/*
 * Plays a module through playAsTheShow, then reports on the captured sound: when the song loops
 * and where its tempo changes, levels per second, levels and a three-band split per song position,
 * the longest run of quiet 50 ms windows, and whole-file level and clipping. When a WAV path is
 * given it also writes the sound there. The playback's ticks map each stereo frame to the song
 * position then playing, and the per-position tables rely on that map.
 */
#include "music/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "control/gus_driver.h"
#include "control/music.h"
#include "formats/wav_writer.h"
#include "music/show_pacing.h"
#include "platform/machine.h"

namespace music {
namespace {

constexpr uint64_t MixHz = machine::AudioRateHz;
// 2,205 frames is 50 ms at a MixHz of 44,100.
constexpr int FramesPerWindow = 2'205;              // 50 ms
constexpr double QuietDb = -50.0;

double toDb(double rms) { return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -120.0; }

// Accumulates level over samples of either channel. clipped counts samples at either 16-bit
// extreme, and an empty Levels reports -120 dB RMS.
struct Levels {
    double sumSquares = 0;
    int peak = 0;
    uint64_t samples = 0;
    uint64_t clipped = 0;
    void add(int16_t v) {
        sumSquares += static_cast<double>(v) * v;
        peak = std::max(peak, std::abs(static_cast<int>(v)));
        ++samples;
        if (v == 32767 || v == -32768) ++clipped;
    }
    double rmsDb() const { return samples ? toDb(std::sqrt(sumSquares / static_cast<double>(samples))) : -120.0; }
    double peakDb() const { return toDb(peak); }
};

// Summed squares of the three band signals over n frames of one song position.
struct Bands {
    double low = 0, mid = 0, high = 0;
    uint64_t n = 0;
};

}  // namespace

bool renderModule(const std::string& uniPath, const RenderOptions& options) {
    ShowPlayback play;
    // 600 s is the time within which the song must loop, the limit the later error message reports
    // as 10 minutes.
    if (!playAsTheShow(uniPath, 600.0, options.tailSeconds, &play)) return false;
    const bool looped = play.looped;
    const uint64_t loopCycles = play.loopCycles;
    std::vector<int16_t>& pcm = play.pcm;

    // The sound of tick k is mixed by call k over the cycles since call k - 1.
    std::vector<int> positionOfFrame(pcm.size() / 2, -1);
    std::vector<std::pair<double, int>> tempoChanges;
    int bpm = MusicStartTempoBpm;
    uint64_t from = 0;
    for (const ShowPlayback::Tick& t : play.ticks) {
        // gusFramesDue turns the tick's cycle count into frames mixed so far, clamped to the
        // capture length. Frames from the previous tick's end up to there take this tick's
        // position.
        const uint64_t to = std::min<uint64_t>(gusFramesDue(t.cycles), positionOfFrame.size());
        // Frames after the loop point stay at -1, so the per-position tables cover one pass of the
        // song and the repeated part counts only in the whole-file figures.
        if (!looped || t.cycles < loopCycles)
            for (uint64_t f = from; f < to; ++f) positionOfFrame[f] = t.position;
        from = to;
        // Only changes from the starting tempo are listed, each timed in seconds.
        if (t.bpm != bpm) {
            bpm = t.bpm;
            tempoChanges.emplace_back(static_cast<double>(t.cycles) / machine::TimerHz, bpm);
        }
    }

    if (!looped) {
        std::fprintf(stderr, "the song did not loop within 10 minutes\n");
        return false;
    }
    std::printf("loops back after %.2f s\n", static_cast<double>(loopCycles) / machine::TimerHz);
    for (auto [at, tempo] : tempoChanges) std::printf("tempo %d bpm at %.2f s\n", tempo, at);

    // Per second.
    const uint64_t frames = pcm.size() / 2;
    std::printf("\n  second   rms dB  peak dB\n");
    for (uint64_t start = 0; start < frames; start += MixHz) {
        Levels l;
        // The last second may be partial; the min with frames stops the loop at the end.
        for (uint64_t i = start * 2; i < std::min(frames, start + MixHz) * 2; ++i) l.add(pcm[i]);
        std::printf("  %6llu  %7.1f  %7.1f\n", static_cast<unsigned long long>(start / MixHz),
                    l.rmsDb(), l.peakDb());
    }

    // Per song position, with a crude three-band split of the mono sum (one-pole
    // low-passes at 200 Hz and 4 kHz).
    const double aLow = 1.0 - std::exp(-2.0 * 3.14159265358979 * 200.0 / MixHz);
    // Each coefficient, 1 - e^(-2πf/rate), sets a one-pole low-pass. Below 200 Hz is the low band,
    // the 4 kHz output minus the 200 Hz output is the mid band, and the rest is the high band.
    const double aHigh = 1.0 - std::exp(-2.0 * 3.14159265358979 * 4000.0 / MixHz);
    double lp200 = 0, lp4k = 0;
    std::vector<Levels> byPosition(256);
    std::vector<Bands> bands(256);
    Levels all;
    for (uint64_t f = 0; f < frames; ++f) {
        int pos = positionOfFrame[f];
        double mono = (pcm[f * 2] + pcm[f * 2 + 1]) * 0.5;
        // The filters run over every frame, unmapped ones included, so their state carries on
        // continuously into each position.
        lp200 += aLow * (mono - lp200);
        lp4k += aHigh * (mono - lp4k);
        all.add(pcm[f * 2]);
        all.add(pcm[f * 2 + 1]);
        if (pos < 0) continue;
        byPosition[pos].add(pcm[f * 2]);
        byPosition[pos].add(pcm[f * 2 + 1]);
        Bands& b = bands[pos];
        b.low += lp200 * lp200;
        b.mid += (lp4k - lp200) * (lp4k - lp200);
        b.high += (mono - lp4k) * (mono - lp4k);
        ++b.n;
    }
    std::printf("\n  position  seconds   rms dB  peak dB   low dB   mid dB  high dB\n");
    for (int p = 0; p < 256; ++p) {
        const Levels& l = byPosition[p];
        if (!l.samples) continue;
        const Bands& b = bands[p];
        std::printf("  %8d  %7.2f  %7.1f  %7.1f  %7.1f  %7.1f  %7.1f\n", p,
                    static_cast<double>(l.samples / 2) / MixHz, l.rmsDb(), l.peakDb(),
                    toDb(std::sqrt(b.low / static_cast<double>(b.n))), toDb(std::sqrt(b.mid / static_cast<double>(b.n))),
                    toDb(std::sqrt(b.high / static_cast<double>(b.n))));
    }

    // The longest quiet stretch, in 50 ms windows.
    int longestQuiet = 0, quiet = 0;
    // Only whole windows count. quiet counts consecutive windows below QuietDb and resets on a
    // louder one, so 30 quiet windows in a row give 1.50 s.
    for (uint64_t start = 0; start + FramesPerWindow <= frames; start += FramesPerWindow) {
        Levels l;
        for (uint64_t i = start * 2; i < (start + FramesPerWindow) * 2; ++i) l.add(pcm[i]);
        quiet = l.rmsDb() < QuietDb ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    std::printf("\nwhole: rms %.1f dB, peak %.1f dB, %llu clipped samples, "
                "longest stretch below %.0f dB: %.2f s\n",
                all.rmsDb(), all.peakDb(), static_cast<unsigned long long>(all.clipped), QuietDb,
                longestQuiet * static_cast<double>(FramesPerWindow) / MixHz);

    if (!options.wavPath.empty()) {
        if (!formats::writeWav(options.wavPath, MixHz, pcm)) {
            std::fprintf(stderr, "cannot write %s\n", options.wavPath.c_str());
            return false;
        }
        std::printf("wrote %s\n", options.wavPath.c_str());
    }
    return true;
}

}  // namespace music
