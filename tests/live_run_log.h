// The live host's timing log (KTORV_TIMING_LOG, written when the show ends) as the live
// tests and the benchmark read it: one tab-separated line per event, a letter first.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace live_run_log {

struct Log {
    // (cycle, ns): how late each timer interrupt ('i'), each picture on screen ('p') and
    // each hand-over to the window ('h') came, and each picture's offset from its sound ('o').
    std::vector<std::pair<uint64_t, int64_t>> interrupts, presents, handOvers, offsets;
    uint32_t underruns = 0;
    uint64_t silentFrames = 0;  // the silence the host played itself, its queue empty
    int64_t leadFrames = 0;     // the sound's lead at the end
    uint64_t lostFrames = 0;    // sound the queue had no room for
    uint64_t droppedPictures = 0;
    bool ended = false;  // the end's lines were there: the host wrote the whole log
};

inline Log read(const std::string& path) {
    Log log;
    std::ifstream in(path);
    std::string kind;
    long long a = 0, b = 0;
    while (in >> kind >> a >> b) {
        const std::pair<uint64_t, int64_t> entry{static_cast<uint64_t>(a), static_cast<int64_t>(b)};
        if (kind == "i") log.interrupts.push_back(entry);
        else if (kind == "p") log.presents.push_back(entry);
        else if (kind == "h") log.handOvers.push_back(entry);
        else if (kind == "o") log.offsets.push_back(entry);
        else if (kind == "u") log.underruns = static_cast<uint32_t>(a), log.silentFrames = static_cast<uint64_t>(b);
        else if (kind == "l") log.leadFrames = a, log.lostFrames = static_cast<uint64_t>(b);
        else if (kind == "d") log.droppedPictures = static_cast<uint64_t>(a), log.ended = true;
    }
    return log;
}

}  // namespace live_run_log
