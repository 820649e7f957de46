#include "music/instruments.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace music {
namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

// Sample rates. A pitched sample holds one exact cycle in a power-of-two number of
// samples; its c2spd is the rate at which note 48 + NoteShift sounds middle C.
constexpr int DrumRate = 22'050;
constexpr int HatRate = 44'100;
constexpr int BassRate = 16'744;   // 256 samples per cycle of C2
constexpr int LeadRate = 33'488;   // 64 samples per cycle of C5
constexpr int PadRate = 16'744;    // 128 samples per cycle of C3

// xorshift32: the same noise on every run and every machine.
struct Noise {
    uint32_t state;
    double next() {  // -1 .. 1
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

struct Loop {
    int start = 0;
    int end = 0;  // exclusive; 0: no loop
};

// Scales to the given peak and quantizes to 8 bits with triangular dither, so that
// quiet tails fade into noise instead of stepping. The second half of a loop is made
// the mirror of its first, which the signal already is but for the dither.
std::vector<int8_t> quantize(const std::vector<double>& x, double peak, uint32_t seed,
                             Loop loop = {}) {
    double maxAbs = 1e-12;
    for (double v : x) maxAbs = std::max(maxAbs, std::abs(v));
    const double scale = peak * 127.0 / maxAbs;
    Noise dither{seed};
    std::vector<int8_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double d = (dither.next() + dither.next()) * 0.5;
        long q = std::lrint(x[i] * scale + d);
        out[i] = static_cast<int8_t>(std::clamp(q, -127L, 127L));
    }
    for (int i = loop.start, j = loop.end - 1; i < j; ++i, --j) out[j] = out[i];
    return out;
}

// Fades the last samples of a one-shot to zero so its end does not click.
void fadeTail(std::vector<double>& x, int samples) {
    int n = static_cast<int>(x.size());
    for (int i = 0; i < samples && i < n; ++i) x[n - 1 - i] *= static_cast<double>(i) / samples;
}

uni::Sample makeSample(const char* name, int rate, uint8_t volume, std::vector<int8_t> data,
                       Loop loop = {}) {
    uni::Sample s;
    s.name = name;
    s.c2spd = static_cast<uint16_t>(rate);
    s.volume = volume;
    s.data = std::move(data);
    if (loop.end) {
        s.loop = true;
        s.loopStart = static_cast<uint32_t>(loop.start);
        s.loopEnd = static_cast<uint32_t>(loop.end);
    }
    return s;
}

// Partials of a looped tone. Each runs a whole number of cycles through the loop and
// is a cosine about the loop's middle, so the loop joins without a seam and reads the
// same backwards. Signs from the Rudin-Shapiro sequence keep the summed wave from
// piling every partial into one spike at the middle.
class Partials {
public:
    explicit Partials(Loop loop) : loop_(loop), size_(2 * int64_t{loop.end - loop.start}),
                                   table_(static_cast<size_t>(size_)) {
        for (int64_t i = 0; i < size_; ++i)
            table_[static_cast<size_t>(i)] = std::cos(TwoPi * static_cast<double>(i) / static_cast<double>(size_));
    }
    // A partial with `cycles` turns per loop, at sample n (before, in or after the loop).
    double at(int64_t cycles, int n) const {
        // The phase in half-samples from the middle: 2n - (start + end - 1).
        int64_t halfSteps = 2 * int64_t{n} - (loop_.start + loop_.end - 1);
        int64_t index = (cycles * halfSteps) % size_;
        if (index < 0) index += size_;
        return table_[static_cast<size_t>(index)];
    }
    static double sign(unsigned k) {
        return std::popcount(k & (k >> 1)) % 2 ? -1.0 : 1.0;
    }

private:
    Loop loop_;
    int64_t size_;
    std::vector<double> table_;
};

uni::Sample kick() {
    const int n = DrumRate * 40 / 100;
    std::vector<double> x(n);
    Noise noise{0x1234'5678u};
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / DrumRate;
        double hz = 46.0 + 115.0 * std::exp(-t / 0.032);
        phase += TwoPi * hz / DrumRate;
        double body = std::sin(phase) * std::exp(-t / 0.30);
        double click = noise.next() * 0.35 * std::exp(-t / 0.0025);
        x[i] = std::tanh(1.8 * (body + click));
    }
    fadeTail(x, DrumRate / 50);
    return makeSample("kick", DrumRate, 64, quantize(x, 0.98, 1));
}

uni::Sample snare() {
    const int n = DrumRate * 32 / 100;
    std::vector<double> x(n);
    Noise noise{0x9E37'79B9u};
    double hp = 0.0, last = 0.0;
    for (int i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / DrumRate;
        double tone = 0.55 * std::sin(TwoPi * 188.0 * t) * std::exp(-t / 0.045) +
                      0.25 * std::sin(TwoPi * 332.0 * t) * std::exp(-t / 0.035);
        // One-pole high-pass at about 1.2 kHz takes the thud out of the rattle.
        double w = noise.next();
        hp = 0.71 * (hp + w - last);
        last = w;
        double rattle = 0.9 * hp * std::exp(-t / 0.10);
        x[i] = std::tanh(1.4 * (tone + rattle));
    }
    fadeTail(x, DrumRate / 50);
    return makeSample("snare", DrumRate, 64, quantize(x, 0.98, 2));
}

// Hi-hat: six detuned square waves (the metallic part) with noise, high-passed twice.
uni::Sample hat(const char* name, double decaySeconds, double lengthSeconds, uint32_t seed) {
    const int n = static_cast<int>(HatRate * lengthSeconds);
    constexpr double Metal[] = {526.0, 800.0, 842.0, 948.0, 1174.0, 1690.0};
    std::vector<double> x(n);
    Noise noise{seed};
    double hp1 = 0, hp2 = 0, last1 = 0, last2 = 0;
    for (int i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / HatRate;
        double metal = 0.0;
        for (double f : Metal) metal += std::sin(TwoPi * f * t) >= 0 ? 1.0 : -1.0;
        double v = 0.6 * noise.next() + 0.12 * metal;
        hp1 = 0.55 * (hp1 + v - last1);
        last1 = v;
        hp2 = 0.55 * (hp2 + hp1 - last2);
        last2 = hp1;
        x[i] = hp2 * std::exp(-t / decaySeconds);
    }
    fadeTail(x, HatRate / 100);
    return makeSample(name, HatRate, 64, quantize(x, 0.95, seed));
}

// Bass: a saw and square blend through a resonant low-pass that closes after the
// attack; the loop holds the settled tone, 8 cycles of C2.
uni::Sample bass() {
    constexpr int Cycle = 256;
    constexpr Loop L{Cycle * 40, Cycle * 48};
    constexpr int CyclesPerLoop = (L.end - L.start) / Cycle;
    const Partials partials(L);
    const double f0 = static_cast<double>(BassRate) / Cycle;
    const double loopTime = static_cast<double>(L.start) / BassRate;
    std::vector<double> x(L.end);
    for (int i = 0; i < L.end; ++i) {
        double t = std::min(static_cast<double>(i) / BassRate, loopTime);
        double cutoff = 130.0 + 1200.0 * std::exp(-t / 0.12);
        double v = 0.0;
        for (unsigned k = 1; k * f0 < 3500.0; ++k) {
            double saw = 1.0 / k;
            double square = (k % 2) ? 1.0 / k : 0.0;
            double r = k * f0 / cutoff;
            double lowpass = 1.0 / std::sqrt(1.0 + r * r * r * r);
            double resonance = 1.0 + 1.6 * std::exp(-(r - 1.0) * (r - 1.0) * 16.0);
            v += Partials::sign(k) * (0.6 * saw + 0.5 * square) * lowpass * resonance *
                 partials.at(int64_t{k} * CyclesPerLoop, i);
        }
        double attack = std::min(1.0, static_cast<double>(i) / (BassRate * 0.0015));
        x[i] = v * attack * (0.62 + 0.38 * std::exp(-t / 0.24));
    }
    // Note 48 + 24 sounds C4, two octaves above the C2 at BassRate.
    return makeSample("bass", BassRate, 64, quantize(x, 0.97, 3, L), L);
}

// Lead: two pulse waves, 255 and 257 cycles in a 16,384-sample loop around C5's 256,
// so they beat slowly against each other (about +/-7 cents).
uni::Sample lead() {
    constexpr Loop L{16'384, 32'768};
    const Partials partials(L);
    const double f0 = static_cast<double>(LeadRate) / 64;
    const double loopTime = static_cast<double>(L.start) / LeadRate;
    struct Osc {
        int cycles;
        double duty;
        double level;
        unsigned signOffset;
    };
    constexpr Osc Oscs[] = {{255, 0.30, 1.0, 0}, {257, 0.50, 0.8, 5}};
    std::vector<double> x(L.end);
    for (int i = 0; i < L.end; ++i) {
        double t = std::min(static_cast<double>(i) / LeadRate, loopTime);
        double bright = 0.55 + 0.45 * std::exp(-t / 0.12);
        double v = 0.0;
        for (const Osc& o : Oscs)
            for (unsigned k = 1; k * f0 < 8500.0; ++k) {
                double a = std::sin(std::numbers::pi * k * o.duty) / k;
                double tilt = k == 1 ? 1.0 : bright / std::pow(k, 0.3);
                v += Partials::sign(k + o.signOffset) * o.level * a * tilt *
                     partials.at(int64_t{k} * o.cycles, i);
            }
        double attack = std::min(1.0, static_cast<double>(i) / (LeadRate * 0.006));
        x[i] = v * attack * (0.72 + 0.28 * std::exp(-t / 0.18));
    }
    return makeSample("lead", LeadRate / 2, 64, quantize(x, 0.97, 4, L), L);
}

// Arpeggio pluck: a square wave whose brightness and level fall quickly.
uni::Sample arp() {
    const int n = LeadRate * 45 / 100;
    const double f0 = static_cast<double>(LeadRate) / 64;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / LeadRate;
        double cutoff = 1400.0 + 7000.0 * std::exp(-t / 0.045);
        double v = 0.0;
        for (int k = 1; k * f0 < 12000.0; k += 2) {
            double r = k * f0 / cutoff;
            v += (1.0 / k) / std::sqrt(1.0 + r * r * r * r) * std::sin(TwoPi * k * i / 64.0);
        }
        double attack = std::min(1.0, static_cast<double>(i) / (LeadRate * 0.002));
        x[i] = v * attack * std::exp(-t / 0.13);
    }
    fadeTail(x, LeadRate / 50);
    return makeSample("arp", LeadRate / 2, 64, quantize(x, 0.97, 5));
}

// Pad: three saws at 255, 256 and 257 cycles per 32,768-sample loop (a slow chorus)
// over a quiet sine an octave down, swelling in over 0.4 s.
uni::Sample pad() {
    constexpr Loop L{8'192, 8'192 + 32'768};
    const Partials partials(L);
    const double f0 = static_cast<double>(PadRate) / 128;
    struct Osc {
        int cycles;
        unsigned signOffset;
    };
    constexpr Osc Oscs[] = {{255, 0}, {256, 3}, {257, 9}};
    std::vector<double> x(L.end);
    for (int i = 0; i < L.end; ++i) {
        double v = 0.25 * partials.at(128, i);
        for (const Osc& o : Oscs)
            for (unsigned k = 1; k * f0 < 5200.0; ++k)
                v += Partials::sign(k + o.signOffset) * 0.5 / std::pow(k, 1.25) *
                     partials.at(int64_t{k} * o.cycles, i);
        double t = static_cast<double>(i) / PadRate;
        double swell = t < 0.4 ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / 0.4) : 1.0;
        x[i] = v * swell;
    }
    // Note 48 + 12 sounds C4, an octave above the C3 at PadRate.
    return makeSample("pad", PadRate, 64, quantize(x, 0.97, 6, L), L);
}

// Crash cymbal, for the accents on the scene cuts: a dense cluster of detuned squares
// (a ride's bell tones bent apart) in bright noise, with a hard strike and a long wash.
uni::Sample crash() {
    const int n = HatRate * 16 / 10;
    constexpr double Metal[] = {342.0, 517.0, 631.0, 788.0, 1013.0, 1319.0, 1577.0, 2083.0};
    std::vector<double> x(n);
    Noise noise{0xC4A5'0001u};
    double hp = 0, last = 0;
    for (int i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / HatRate;
        double metal = 0.0;
        for (double f : Metal) metal += std::sin(TwoPi * f * t * (1.0 + 0.002 * t)) >= 0 ? 1.0 : -1.0;
        double v = noise.next() + 0.09 * metal;
        hp = 0.8 * (hp + v - last);
        last = v;
        double strike = 1.0 + 1.5 * std::exp(-t / 0.012);
        x[i] = hp * strike * std::exp(-t / 0.45);
    }
    fadeTail(x, HatRate / 10);
    return makeSample("crash", HatRate, 64, quantize(x, 0.97, 7));
}

}  // namespace

std::vector<uni::Sample> makeInstruments() {
    std::vector<uni::Sample> samples(SampleCount);
    samples[SmpKick] = kick();
    samples[SmpSnare] = snare();
    samples[SmpClosedHat] = hat("closed hat", 0.018, 0.09, 0xC105'ED00u);
    samples[SmpOpenHat] = hat("open hat", 0.16, 0.50, 0x0BE4'4A70u);
    samples[SmpBass] = bass();
    samples[SmpLead] = lead();
    samples[SmpArp] = arp();
    samples[SmpPad] = pad();
    samples[SmpCrash] = crash();
    return samples;
}

}  // namespace music
