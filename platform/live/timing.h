// The live host's timing log, for the benchmarks: how late each timer interrupt and each
// picture came against its ideal time, and how far each picture was from its sound,
// written as tab-separated lines when the show is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace live {

// The room a list of at most one entry a refresh reserves for a show of this many
// refreshes: those and 1,024 to spare; for a show of unknown length (0), an hour's worth.
constexpr size_t roomForRefreshes(uint64_t refreshes) {
    return refreshes ? static_cast<size_t>(refreshes) + 1024 : size_t{1} << 18;
}

class TimingLog {
public:
    // An empty path records nothing. The lists are reserved here for a show of `refreshes`
    // refreshes, so that nothing allocates at interrupt time; a full list takes no more.
    TimingLog(std::string path, uint64_t refreshes);

    bool on() const { return !path_.empty(); }
    void interrupt(uint64_t cycle, int64_t lateNs);  // with the CPU held; early: negative
    // Window thread: a picture handed to the display, and when it reached the window.
    void handedOver(uint64_t cycle, int64_t lateNs);
    void shown(uint64_t cycle, int64_t lateNs, int64_t hostNs);

    struct Ending {
        uint32_t underruns = 0;
        uint64_t silentFrames = 0;  // the silence the underruns slipped in
        int64_t leadFrames = 0;     // the sound's lead at the end
        uint64_t lostFrames = 0;    // sound the queue had no room for
        uint64_t droppedPictures = 0;
    };
    // When the show is over. soundLeft gives the host time at which the sound of a cycle
    // left the device (false where it never played).
    void write(const std::function<bool(uint64_t cycle, int64_t* hostNs)>& soundLeft, const Ending& ending) const;

private:
    struct Lateness {
        uint64_t cycle;  // its ideal time
        int64_t ns;      // how much later it happened
    };
    struct Shown {
        uint64_t cycle;
        int64_t hostNs;
    };
    template <typename T>
    static void add(std::vector<T>& list, T entry) {
        if (list.size() < list.capacity()) list.push_back(entry);
    }

    std::string path_;
    std::vector<Lateness> interrupts_, handOvers_, presents_;
    std::vector<Shown> shown_;
};

}  // namespace live
