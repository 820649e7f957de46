/*
 * Measures a captured show against its frame log. readWav loads the interleaved 16-bit stereo
 * samples, and readCuts turns the log's scene changes into cut times in timer cycles. measureShow
 * then takes a windowed FFT of the mono sum, turns the spectral flux into onsets at its local
 * peaks, and ranks the strongest onset near each cut among all onsets. Last it prints the level of
 * the final 50 ms and the largest sample-to-sample step in the final second.
 */
#include "music/measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

#include "control/scene_list.h"
#include "platform/machine.h"

namespace music {
namespace {

// Sizes are in stereo frames. Window is a power of two, as the radix-2 fft below needs, and each
// window overlaps the next by three quarters.
constexpr int Window = 1'024;
constexpr int Hop = 256;
constexpr int PeakReach = 3;        // windows either side
// An onset belongs to a cut only within 30 ms either side of the cut's time.
constexpr double CutReachSeconds = 0.030;

// The 44-byte header is skipped unchecked. A missing file or one shorter than the header gives
// false, and a trailing odd byte is dropped by the division.
bool readWav(const std::string& path, std::vector<int16_t>* pcm) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44) return false;
    // The capture host writes the canonical 44-byte header: 16-bit stereo at the card's rate.
    pcm->resize((bytes.size() - 44) / 2);
    // Low byte first. The uint8_t casts keep char sign extension out of the combined value, and
    // the cast to int16_t restores the sample's sign.
    for (size_t i = 0; i < pcm->size(); ++i)
        (*pcm)[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                         (static_cast<uint8_t>(bytes[45 + 2 * i]) << 8));
    return true;
}

// The first frame of a scene, timed in timer cycles from the frame log.
struct SceneStart {
    std::string scene;
    uint64_t cycles;
};

// Skips the first line as a header, then needs five tab-separated columns per line; a short line
// gives false, and std::stoull throws on a non-numeric cycles field. lastCycles ends as the last
// line's cycles.
bool readCuts(const std::string& path, std::vector<SceneStart>* cuts, uint64_t* lastCycles) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    std::string previous;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string refresh, cycles, screen, palette, scene;
        if (!std::getline(s, refresh, '\t') || !std::getline(s, cycles, '\t') ||
            !std::getline(s, screen, '\t') || !std::getline(s, palette, '\t') || !std::getline(s, scene))
            return false;
        *lastCycles = std::stoull(cycles);
        // The work between scenes is no cut; the title opens the show.
        if (scene != previous && scene != showScene::Control && scene != showScene::Title)
            cuts->push_back({scene, *lastCycles});
        // Control lines leave previous unchanged, so Intro, Control, Intro gives one cut for
        // Intro, not two.
        if (scene != showScene::Control) previous = scene;
        continue;
    }
    return true;
}

// In-place iterative radix-2 forward FFT whose size must be a power of two. The first loop swaps
// elements into bit-reversed order by counting j with reversed carries. The second loop combines
// butterflies of doubling length.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Decibels against 16-bit full scale: 32768 is 0 dB and 16384 about -6 dB. Zero reads as -120 dB
// instead of minus infinity.
double toDb(double rms) { return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -120.0; }

}  // namespace

bool measureShow(const std::string& wavPath, const std::string& frameLogPath) {
    std::vector<int16_t> pcm;
    std::vector<SceneStart> cuts;
    uint64_t lastCycles = 0;
    if (!readWav(wavPath, &pcm)) {
        std::fprintf(stderr, "cannot read %s\n", wavPath.c_str());
        return false;
    }
    if (!readCuts(frameLogPath, &cuts, &lastCycles)) {
        std::fprintf(stderr, "cannot read %s\n", frameLogPath.c_str());
        return false;
    }
    // The capture is interleaved stereo, so each frame is two samples.
    const size_t frames = pcm.size() / 2;
    const double rate = machine::AudioRateHz;

    std::vector<double> window(Window);
    // A periodic Hann window, divided by Window rather than Window - 1.
    for (int i = 0; i < Window; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / Window);
    std::vector<double> flux;
    std::vector<double> previous(Window / 2 + 1, 0.0), magnitude(Window / 2 + 1);
    std::vector<std::complex<double>> buffer(Window);
    for (size_t start = 0; start + Window <= frames; start += Hop) {
        for (int i = 0; i < Window; ++i)
            buffer[i] = window[i] * (pcm[2 * (start + i)] + pcm[2 * (start + i) + 1]) / 65536.0;
        fft(buffer);
        double f = 0.0;
        for (int k = 0; k <= Window / 2; ++k) {
            // The magnitude is normalized by half the window and log-compressed, so rises in quiet
            // passages count as well as in loud ones; log1p keeps silence at zero.
            magnitude[k] = std::log1p(1000.0 * std::abs(buffer[k]) / (Window / 2));
            f += std::max(0.0, magnitude[k] - previous[k]);
        }
        // The first window's rise is measured from all zeros, so it is forced to 0 to keep the
        // file's start from reading as an onset.
        flux.push_back(start == 0 ? 0.0 : f);
        previous = magnitude;
    }
    double mean = 0.0;
    for (double f : flux) mean += f;
    // The max with 1 avoids dividing by zero when the sound is shorter than one window.
    mean /= static_cast<double>(std::max<size_t>(flux.size(), 1));
    struct Onset {
        double seconds, strength;
    };
    std::vector<Onset> onsets;
    for (size_t h = 0; h < flux.size(); ++h) {
        if (flux[h] <= mean) continue;
        bool peak = true;
        // Among equal values within reach only the earliest survives: an equal neighbour before h
        // disqualifies it, one after does not. So a flux of 5, 5 at windows 10 and 11 gives one
        // onset, at 10.
        for (int d = -PeakReach; d <= PeakReach && peak; ++d) {
            const auto j = static_cast<int64_t>(h) + d;
            if (d && j >= 0 && j < static_cast<int64_t>(flux.size()) &&
                (flux[j] > flux[h] || (flux[j] == flux[h] && d < 0)))
                peak = false;
        }
        // An onset is timed at its window's centre: window 100 at 44,100 Hz is (25,600 + 512) /
        // 44,100 ≈ 0.59 s.
        if (peak) onsets.push_back({(static_cast<double>(h) * Hop + Window / 2) / rate, flux[h]});
    }
    std::printf("%zu onsets in %.2f s of sound\n\n", onsets.size(), static_cast<double>(frames) / rate);
    std::printf("  %-22s %8s %9s %10s %10s\n", "cut", "seconds", "strength", "percentile", "offset ms");
    for (const SceneStart& cut : cuts) {
        const double at = static_cast<double>(cut.cycles) / machine::TimerHz;
        const Onset* best = nullptr;
        for (const Onset& o : onsets)
            if (std::abs(o.seconds - at) <= CutReachSeconds && (!best || o.strength > best->strength)) best = &o;
        const double strength = best ? best->strength : 0.0;
        // The percentile counts only strictly weaker onsets, so the show's strongest onset reads
        // (n - 1) / n, just under 100.
        const auto below = std::count_if(onsets.begin(), onsets.end(),
                                         [&](const Onset& o) { return o.strength < strength; });
        std::printf("  %-22s %8.2f %9.1f %10.1f %10.1f\n", cut.scene.c_str(), at, strength,
                    100.0 * static_cast<double>(below) / static_cast<double>(onsets.size()),
                    best ? 1000.0 * (best->seconds - at) : 0.0);
    }

    const size_t tail = std::min<size_t>(frames, static_cast<size_t>(rate / 20));
    double sum = 0.0;
    int peak = 0;
    // Both channels are pooled over the last tail frames; the sum is divided by 2 * tail below.
    for (size_t i = 2 * (frames - tail); i < 2 * frames; ++i) {
        sum += static_cast<double>(pcm[i]) * pcm[i];
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    }
    int step = 0;
    const size_t second = std::min<size_t>(frames, static_cast<size_t>(rate));
    for (size_t f = frames - second + 1; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            step = std::max(step, std::abs(pcm[2 * f + c] - pcm[2 * (f - 1) + c]));
    std::printf("\nlast 50 ms: rms %.1f dBFS, peak %.1f dBFS; largest step in the last second %d\n",
                toDb(std::sqrt(sum / (2.0 * static_cast<double>(tail)))), toDb(peak), step);
    return true;
}

}  // namespace music
