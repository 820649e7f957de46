// The sound of a live run held against a capture of the same show, shared by the live
// host's tests and its benchmark. Both are taken from their first sound on (the live
// stream opens with the device's silence and the queue's lead), the live one up to where
// its music stopped: sample by sample in place (compare), or followed frame by frame across
// stretches of silence (follow), which tells a gap from a sound that differs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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

// A recording of the live sound (the disk driver's file, a sound server's monitor) against
// the capture, frame by frame from the first sound of each: the recording may open and end
// with silence and, where allowed, have stretches of silence in the music; every frame of the
// capture must come, once and in order, and nothing else.
struct Gap {
    size_t captureFrame = 0;  // the capture frame the silence came before
    size_t silentFrames = 0;
    size_t lostFrames = 0;    // capture frames a sound server dropped there
};
struct Followed {
    size_t captureFrames = 0;  // from the capture's first sound to its last
    size_t matchedFrames = 0;
    std::vector<Gap> gaps;
    std::string difference;  // empty when the recording is the capture
};

// mayLose: at a gap, how many capture frames a sound server may have dropped (the rest of
// the block it ran dry in); nothing else can drop any.
inline Followed follow(const std::vector<int16_t>& recording, const std::vector<int16_t>& capture, size_t gapsAllowed,
                size_t mayLose = 0) {
    auto frameAt = [](const std::vector<int16_t>& s, size_t f) {
        return uint32_t(uint16_t(s[2 * f])) | uint32_t(uint16_t(s[2 * f + 1])) << 16;
    };
    const size_t rn = recording.size() / 2, cn = capture.size() / 2;
    size_t r = 0, c = 0, cEnd = cn;
    while (r < rn && frameAt(recording, r) == 0) ++r;
    while (c < cn && frameAt(capture, c) == 0) ++c;
    while (cEnd > c && frameAt(capture, cEnd - 1) == 0) --cEnd;
    Followed f;
    f.captureFrames = cEnd - c;
    const size_t c0 = c;
    if (r == rn) {
        f.difference = "nothing but silence was recorded";
        return f;
    }
    std::ostringstream why;
    while (c < cEnd) {
        if (r == rn) {
            why << "the recording ends at capture frame " << c << " of " << cEnd;
            break;
        }
        if (frameAt(recording, r) == frameAt(capture, c)) {
            ++r, ++c;
            continue;
        }
        if (frameAt(recording, r) == 0 && f.gaps.size() < gapsAllowed) {
            const size_t start = r;
            while (r < rn && frameAt(recording, r) == 0) ++r;
            // The sound goes on at the first place where the next 64 frames are the capture's.
            auto goesOnAt = [&](size_t from) {
                for (size_t k = 0; k < 64; ++k)
                    if (r + k >= rn || from + k >= cn || frameAt(recording, r + k) != frameAt(capture, from + k)) return false;
                return true;
            };
            size_t lost = 0;
            while (lost <= mayLose && !goesOnAt(c + lost)) ++lost;
            if (lost > mayLose) lost = 0;  // not found: the difference shows below
            f.gaps.push_back({c, r - start, lost});
            c += lost;
            continue;
        }
        why << "recording frame " << r << " is not capture frame " << c << " (" << c - c0
            << " frames after its first sound; " << f.gaps.size() << " stretches of silence before)";
        break;
    }
    f.matchedFrames = c - c0;
    if (why.str().empty()) {
        while (r < rn && frameAt(recording, r) == 0) ++r;
        if (r < rn) why << "sound after the capture's end, at recording frame " << r;
    }
    f.difference = why.str();
    return f;
}

}  // namespace sound_match
