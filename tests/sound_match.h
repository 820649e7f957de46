// The sound of a live run held against a capture of the same show, shared by the live
// host's tests and its benchmark. Both are taken from their first sound on (the live
// stream opens with the device's silence and the queue's lead), the live one up to where
// its music stopped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sound_match {

struct Match {
    size_t comparedFrames = 0;
    size_t identicalSamples = 0;
    size_t firstDifference = SIZE_MAX;  // frame, from the first sound
    double identicalShare() const { return comparedFrames ? double(identicalSamples) / double(2 * comparedFrames) : 0; }
};

// 16-bit samples from a file, after offset bytes (44 for our WAV files, 0 for raw).
inline std::vector<int16_t> readSamples(const std::string& path, size_t offset) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    if (bytes.size() <= offset) return samples;
    samples.resize((bytes.size() - offset) / 2);
    std::memcpy(samples.data(), bytes.data() + offset, samples.size() * 2);
    return samples;
}

inline Match compare(const std::vector<int16_t>& live, const std::vector<int16_t>& capture) {
    auto firstSound = [](const std::vector<int16_t>& s) {
        size_t i = 0;
        while (i < s.size() && s[i] == 0) ++i;
        return i - i % 2;  // a whole frame
    };
    const size_t l0 = firstSound(live), c0 = firstSound(capture);
    size_t lEnd = live.size();
    while (lEnd > l0 && live[lEnd - 1] == 0) --lEnd;
    const size_t n = std::min(lEnd - l0, capture.size() - c0) & ~size_t{1};
    Match m;
    m.comparedFrames = n / 2;
    for (size_t i = 0; i < n; ++i) {
        if (live[l0 + i] == capture[c0 + i])
            ++m.identicalSamples;
        else if (m.firstDifference == SIZE_MAX)
            m.firstDifference = i / 2;
    }
    return m;
}

// The same with the live stream's one pause taken out: while the machine is held the device
// plays silence, half a second or more of it, where the music has none.
inline Match compareAcrossPause(std::vector<int16_t> live, const std::vector<int16_t>& capture, size_t* pauseFrames) {
    *pauseFrames = 0;
    size_t i = 0;
    while (i < live.size() && live[i] == 0) ++i;
    for (; i < live.size(); ++i) {
        if (live[i] != 0) continue;
        size_t j = i;
        while (j < live.size() && live[j] == 0) ++j;
        if (j - i >= 44'100) {  // half a second of stereo silence
            const size_t start = i - i % 2, end = j - j % 2;
            *pauseFrames = (end - start) / 2;
            live.erase(live.begin() + static_cast<ptrdiff_t>(start), live.begin() + static_cast<ptrdiff_t>(end));
            break;
        }
        i = j;
    }
    return compare(live, capture);
}

}  // namespace sound_match
