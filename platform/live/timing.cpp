// The live host's timing log, for the benchmarks.
#include "platform/live/timing.h"

#include <cstdio>
#include <utility>

namespace live {

// With an empty path nothing is reserved, so every list keeps no capacity and add records nothing.
TimingLog::TimingLog(std::string path, uint64_t refreshes) : path_(std::move(path)) {
    if (!on()) return;
    // For example 3,000 refreshes give 4,024 entries a list; an unknown length (0) gives 262,144.
    const size_t pictures = roomForRefreshes(refreshes);
    // The system tick and a music tick at up to 255 bpm come to under two a refresh.
    interrupts_.reserve(2 * pictures);
    handOvers_.reserve(pictures);
    presents_.reserve(pictures);
    shown_.reserve(pictures);
}

// add drops an entry once its list is full, so recording never grows a list.
void TimingLog::interrupt(uint64_t cycle, int64_t lateNs) { add(interrupts_, {cycle, lateNs}); }
void TimingLog::handedOver(uint64_t cycle, int64_t lateNs) { add(handOvers_, {cycle, lateNs}); }
void TimingLog::shown(uint64_t cycle, int64_t lateNs, int64_t hostNs) {
    add(presents_, {cycle, lateNs});
    add(shown_, {cycle, hostNs});
}

void TimingLog::write(const std::function<bool(uint64_t, int64_t*)>& soundLeft, const Ending& ending) const {
    if (!on()) return;
    std::FILE* f = std::fopen(path_.c_str(), "w");
    // A file that cannot be opened leaves no log and no message.
    if (!f) return;
    const auto lines = [&](char kind, const std::vector<Lateness>& list) {
        for (const Lateness& l : list)
            std::fprintf(f, "%c\t%llu\t%lld\n", kind, static_cast<unsigned long long>(l.cycle),
                         static_cast<long long>(l.ns));
    };
    lines('i', interrupts_);
    lines('p', presents_);
    lines('h', handOvers_);
    // Each shown picture becomes an "o" line: its host time minus the moment its sound left the
    // device, positive when the picture came after its sound; pictures whose sound never played
    // are left out.
    for (const Shown& s : shown_) {
        int64_t left = 0;
        if (soundLeft(s.cycle, &left))
            std::fprintf(f, "o\t%llu\t%lld\n", static_cast<unsigned long long>(s.cycle),
                         static_cast<long long>(s.hostNs - left));
    }
    std::fprintf(f, "u\t%u\t%llu\n", ending.underruns, static_cast<unsigned long long>(ending.silentFrames));
    std::fprintf(f, "l\t%lld\t%llu\n", static_cast<long long>(ending.leadFrames),
                 static_cast<unsigned long long>(ending.lostFrames));
    // The trailing 0 keeps this line at three fields like the others.
    std::fprintf(f, "d\t%llu\t0\n", static_cast<unsigned long long>(ending.droppedPictures));
    std::fclose(f);
}

}  // namespace live
