#include "music/render.h"

#include <mikmod.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "formats/wav_writer.h"

namespace music {
namespace {

constexpr uint64_t TimerHz = 1'193'181;
constexpr uint64_t MixHz = 44'100;
// The timer period of one player tick: 2.5 / bpm seconds, in timer cycles, truncated.
constexpr int64_t BpmCyclesConstant = 149'147'625;  // 1,193,181 * 125
constexpr int FramesPerWindow = 2'205;              // 50 ms
constexpr double QuietDb = -50.0;

void noPlayerTick() {}

double toDb(double rms) { return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -120.0; }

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
    double rmsDb() const { return samples ? toDb(std::sqrt(sumSquares / samples)) : -120.0; }
    double peakDb() const { return toDb(peak); }
};

struct Bands {
    double low = 0, mid = 0, high = 0;
    uint64_t n = 0;
};

}  // namespace

bool renderModule(const std::string& uniPath, const RenderOptions& options) {
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterLoader(&load_uni);
    if (MikMod_Init("")) {
        std::fprintf(stderr, "MikMod_Init: %s\n", MikMod_strerror(MikMod_errno));
        return false;
    }
    MODULE* module = Player_Load(uniPath.c_str(), 64, 0);
    if (!module) {
        std::fprintf(stderr, "Player_Load %s: %s\n", uniPath.c_str(), MikMod_strerror(MikMod_errno));
        MikMod_Exit();
        return false;
    }
    module->wrap = 1;
    Player_Start(module);
    MikMod_player_t playerTick = MikMod_RegisterPlayer(noPlayerTick);

    std::printf("%s: \"%s\", %d channels, %d positions, %d patterns, %d samples, %s\n",
                uniPath.c_str(), module->songname, module->numchn, module->numpos,
                module->numpat, module->numsmp, module->modtype);

    // The show's wiring: at each timer call one player tick, the next period from the
    // tempo, then the samples of the cycles elapsed since the last mix.
    std::vector<int16_t> pcm;
    std::vector<int> positionOfFrame;
    uint64_t cycles = 0;
    uint64_t framesWritten = 0;
    int bpm = 125;
    int previousPosition = 0;
    bool looped = false;
    uint64_t loopCycles = 0;
    std::vector<std::pair<double, int>> tempoChanges;
    const uint64_t limitCycles = TimerHz * 600;
    while (cycles < limitCycles) {
        cycles += static_cast<uint64_t>(BpmCyclesConstant / (int64_t{bpm} * 50));
        playerTick();
        const int position = module->sngpos;
        if (!looped && position < previousPosition) {
            looped = true;
            loopCycles = cycles;
        }
        previousPosition = position;
        if (module->bpm != bpm) {
            bpm = module->bpm;
            tempoChanges.emplace_back(static_cast<double>(cycles) / TimerHz, bpm);
        }
        const uint64_t due = cycles * MixHz / TimerHz;
        const uint64_t frames = due - framesWritten;
        pcm.resize(pcm.size() + frames * 2);
        VC_WriteBytes(reinterpret_cast<SBYTE*>(pcm.data() + framesWritten * 2),
                      static_cast<ULONG>(frames * 4));
        positionOfFrame.resize(due, looped ? -1 : position);
        framesWritten = due;
        if (looped && cycles >= loopCycles + static_cast<uint64_t>(options.tailSeconds * TimerHz))
            break;
    }
    MikMod_RegisterPlayer(playerTick);
    Player_Stop();
    Player_Free(module);
    MikMod_Exit();

    if (!looped) {
        std::fprintf(stderr, "the song did not loop within 10 minutes\n");
        return false;
    }
    std::printf("loops back after %.2f s\n", static_cast<double>(loopCycles) / TimerHz);
    for (auto [at, tempo] : tempoChanges) std::printf("tempo %d bpm at %.2f s\n", tempo, at);

    // Per second.
    const uint64_t frames = pcm.size() / 2;
    std::printf("\n  second   rms dB  peak dB\n");
    for (uint64_t start = 0; start < frames; start += MixHz) {
        Levels l;
        for (uint64_t i = start * 2; i < std::min(frames, start + MixHz) * 2; ++i) l.add(pcm[i]);
        std::printf("  %6llu  %7.1f  %7.1f\n", static_cast<unsigned long long>(start / MixHz),
                    l.rmsDb(), l.peakDb());
    }

    // Per song position, with a crude three-band split of the mono sum (one-pole
    // low-passes at 200 Hz and 4 kHz).
    const double aLow = 1.0 - std::exp(-2.0 * 3.14159265358979 * 200.0 / MixHz);
    const double aHigh = 1.0 - std::exp(-2.0 * 3.14159265358979 * 4000.0 / MixHz);
    double lp200 = 0, lp4k = 0;
    std::vector<Levels> byPosition(256);
    std::vector<Bands> bands(256);
    Levels all;
    for (uint64_t f = 0; f < frames; ++f) {
        int pos = positionOfFrame[f];
        double mono = (pcm[f * 2] + pcm[f * 2 + 1]) * 0.5;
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
                    toDb(std::sqrt(b.low / b.n)), toDb(std::sqrt(b.mid / b.n)),
                    toDb(std::sqrt(b.high / b.n)));
    }

    // The longest quiet stretch, in 50 ms windows.
    int longestQuiet = 0, quiet = 0;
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
