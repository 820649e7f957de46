// The live host's sound: the queue, the device's play-out clock, and the device itself.
#include "platform/live/sound.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/core/cycle_time.h"
#include "platform/core/host.h"
#include "platform/live/steady_clock.h"
#include "platform/live/threads.h"

namespace machine {

size_t AudioQueue::push(const int16_t* frames, size_t count) {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const size_t room = CapacityFrames - static_cast<size_t>(w - consumed_.load(std::memory_order_acquire));
    const size_t n = std::min(count, room);
    if (n < count) lost_.fetch_add(count - n, std::memory_order_relaxed);
    const size_t at = static_cast<size_t>(w % CapacityFrames);
    const size_t first = std::min(n, CapacityFrames - at);
    if (frames) {
        std::memcpy(&ring_[2 * at], frames, first * 4);
        std::memcpy(&ring_[0], frames + 2 * first, (n - first) * 4);
    } else {
        std::memset(&ring_[2 * at], 0, first * 4);
        std::memset(&ring_[0], 0, (n - first) * 4);
    }
    written_.store(w + n, std::memory_order_release);
    return n;
}

size_t AudioQueue::pushSilence(size_t count) { return push(nullptr, count); }

size_t AudioQueue::pull(int16_t* out, size_t count) {
    const uint64_t c = consumed_.load(std::memory_order_relaxed);
    const size_t available = static_cast<size_t>(written_.load(std::memory_order_acquire) - c);
    const size_t n = std::min(count, available);
    const size_t at = static_cast<size_t>(c % CapacityFrames);
    const size_t first = std::min(n, CapacityFrames - at);
    std::memcpy(out, &ring_[2 * at], first * 4);
    std::memcpy(out + 2 * first, &ring_[0], (n - first) * 4);
    std::memset(out + 2 * n, 0, (count - n) * 4);
    consumed_.store(c + n, std::memory_order_release);
    return count - n;
}

namespace {

// A rate as frames per 2^32 ns, fine enough that an hour of frames is off by under one.
constexpr uint64_t nominalRate32(uint32_t rateHz) { return (uint64_t{rateHz} << 32) / NsPerSecond; }
int64_t framesToNs32(int64_t frames, uint64_t rate32) {
    return static_cast<int64_t>((static_cast<__int128>(frames) << 32) / static_cast<__int128>(rate32));
}

// Runs of callbacks shorter than this give the nominal rate: too little time to tell.
constexpr int64_t RateSpanNs = 2'000'000'000;

uint64_t measuredRate32(int64_t spanNs, uint64_t spanFrames, uint32_t rateHz) {
    if (spanNs < RateSpanNs || spanFrames == 0) return nominalRate32(rateHz);
    return static_cast<uint64_t>((static_cast<__int128>(spanFrames) << 32) / spanNs);
}

// Callbacks further apart than this did not come from a device that kept playing: the
// program was stopped (SIGSTOP, a debugger, a suspended session) or starved that long, and
// the device's own sound ran out meanwhile. Measured across such a gap the rate would take
// the stop for a slow crystal; the run starts over after it.
int64_t stallNs(uint32_t bufferFrames, uint32_t rateHz) {
    return 250'000'000 + 2 * int64_t{bufferFrames} * NsPerSecond / rateHz;
}

// The run of whole callbacks that the one at index belongs to, and the device's rate over it.
struct Run {
    size_t first, last;
    uint64_t rate32;
};
Run runAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz, uint32_t bufferFrames) {
    const int64_t stall = stallNs(bufferFrames, rateHz);
    auto joined = [&](size_t a) {  // callbacks a and a + 1 belong to one run
        return notes[a].missing == 0 && notes[a + 1].hostNs - notes[a].hostNs <= stall;
    };
    size_t first = index, last = index;
    while (first > 0 && joined(first - 1)) --first;
    while (last + 1 < notes.size() && joined(last)) ++last;
    return {first, last,
            measuredRate32(notes[last].hostNs - notes[first].hostNs, notes[last].firstFrame - notes[first].firstFrame,
                           rateHz)};
}

// The earliest phase among the neighbours within the run: past a short callback the stream
// sits elsewhere against the device.
int64_t phaseIn(const std::vector<CallbackNote>& notes, size_t index, const Run& run) {
    constexpr size_t Reach = 16;
    auto phase = [&](size_t i) {
        return notes[i].hostNs - framesToNs32(static_cast<int64_t>(notes[i].firstFrame), run.rate32);
    };
    int64_t best = phase(index);
    for (size_t i = index; i > run.first && index - i < Reach; --i) best = std::min(best, phase(i - 1));
    for (size_t i = index; i < run.last && i + 1 - index <= Reach; ++i) best = std::min(best, phase(i + 1));
    return best;
}

}  // namespace

void PlayoutClock::callback(int64_t hostNs, uint64_t firstFrame, bool ranShort) {
    if (ranShort) {
        // The frames after the gap play later than the ones before it would suggest.
        count_ = next_ = 0;
        valid_.store(false, std::memory_order_release);
        return;
    }
    if (count_ > 0 && hostNs - lastNs_ > stallNs(bufferFrames_, rateHz_)) count_ = next_ = 0;
    lastNs_ = hostNs;
    if (count_ == 0) {
        runStartNs_ = hostNs;
        runStartFrame_ = firstFrame;
    }
    times_[next_] = hostNs;
    frames_[next_] = firstFrame;
    next_ = (next_ + 1) % Window;
    count_ = std::min(count_ + 1, Window);
    const uint64_t rate = measuredRate32(hostNs - runStartNs_, firstFrame - runStartFrame_, rateHz_);
    int64_t phase = INT64_MAX;
    for (size_t i = 0; i < count_; ++i)
        phase = std::min(phase, times_[i] - framesToNs32(static_cast<int64_t>(frames_[i]), rate));
    phaseNs_.store(phase, std::memory_order_relaxed);
    framesPerNs32_.store(rate, std::memory_order_relaxed);
    valid_.store(true, std::memory_order_release);
}

bool PlayoutClock::leaveTime(int64_t frame, int64_t* hostNs) const {
    if (!valid_.load(std::memory_order_acquire)) return false;
    const uint64_t rate = framesPerNs32_.load(std::memory_order_relaxed);
    *hostNs = phaseNs_.load(std::memory_order_relaxed) + framesToNs32(frame + bufferFrames_, rate);
    return true;
}

int64_t leaveTimeAround(const std::vector<CallbackNote>& notes, size_t index, uint32_t rateHz, int64_t frame,
                        uint32_t bufferFrames) {
    const Run run = runAround(notes, index, rateHz, bufferFrames);
    return phaseIn(notes, index, run) + framesToNs32(frame + bufferFrames, run.rate32);
}

namespace {

// A sound card's driver plays from a ring of a few such buffers, and 1,024 frames (23 ms)
// keeps the sound close to the picture. A sound server (PulseAudio, PipeWire) instead makes
// the one buffer asked of SDL its stream's whole buffer, and at 23 ms the stream runs dry
// whenever the server or SDL's thread is held up that long (a busy machine, a scene that
// builds its tables): the server then plays silence and drops the late sound it was given.
// There the device buffer is about the lead, which the queue holds on top of it anyway.
constexpr uint16_t AudioDeviceFrames = 1024;
constexpr uint16_t SoundServerFrames = 4096;

bool isSoundServer(const char* driver) {
    return driver && (std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "pipewire") == 0);
}

// Sound queued ahead of the device beyond its own buffer: the gap between two music ticks
// (20 ms at 125 bpm) and room for the interrupt thread to wake late, grown by how late it
// has woken lately.
constexpr int64_t LeadBaseNs = 60'000'000;
constexpr int64_t LeadMostNs = 500'000'000;
constexpr int64_t ClockStepMostNs = 500'000;     // per sound-card update: 2.5% of pace at most
constexpr int64_t CatchUpMostNs = 5'000'000;     // the same when the queue is near empty
constexpr int64_t DeviceWaitMostNs = 50'000'000; // and when it is far too full

}  // namespace

struct LiveSound::Device {
    Device() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw HostError(SDL_GetError());
    }
    ~Device() {
        if (id) SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    SDL_AudioDeviceID id = 0;
};

LiveSound::LiveSound(bool noteCallbacks, size_t callbacks) : noteCallbacks_(noteCallbacks) {
    if (noteCallbacks_) callbacks_.reserve(callbacks);
}

LiveSound::~LiveSound() { close(false); }

bool LiveSound::open(std::string* error) {
    try {
        device_ = std::make_unique<Device>();
    } catch (const HostError& e) {
        if (error) *error = e.what();
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(AudioRateHz);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = isSoundServer(SDL_GetCurrentAudioDriver()) ? SoundServerFrames : AudioDeviceFrames;
    want.callback = [](void* sound, Uint8* stream, int bytes) {
        static_cast<LiveSound*>(sound)->fillDevice(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
    };
    want.userdata = this;
    // The device's own buffer size is what it is; SDL converts anything else.
    device_->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_->id == 0) {
        if (error) *error = SDL_GetError();
        device_.reset();
        return false;
    }
    playout_ = std::make_unique<PlayoutClock>(AudioRateHz, have.samples ? have.samples : want.samples);
    ending_.store(false);
    deviceId_.store(device_->id);
    SDL_PauseAudioDevice(device_->id, 0);
    return true;
}

void LiveSound::close(bool playOut) {
    if (!device_) return;
    ending_.store(true, std::memory_order_release);  // no more sound comes: a short buffer is the end
    if (streaming() && playOut) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(LeadMostNs / 1'000'000 + 200);
        while (queue_.queued() > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    deviceId_.store(0);
    device_.reset();
}

void LiveSound::pause(bool paused) {
    const SDL_AudioDeviceID id = deviceId_.load();
    // The queued sound waits in the device, so it goes on sample for sample; the device's
    // phase is found anew after it.
    if (!paused) playoutRestart_.store(true);
    if (id) SDL_PauseAudioDevice(id, paused ? 1 : 0);
}

// The device's thread: takes what the queue has; before the music starts and after it
// ends the device plays silence, and only a gap in between counts as an underrun.
void LiveSound::fillDevice(int16_t* out, size_t frames) {
    thread_local bool asked = false;  // SDL's own thread, which only SDL's nice level had
    if (!asked) {
        asked = true;
        askRealTime(TimeKeeper::Sound);
    }
    const int64_t now = steadyNs();
    if (playoutRestart_.exchange(false)) playout_->callback(now, 0, true);
    const uint64_t first = queue_.consumed();
    const size_t missing = queue_.pull(out, frames);
    if (missing && streaming() && !ending_.load(std::memory_order_acquire)) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        silentFrames_.fetch_add(missing, std::memory_order_relaxed);
    }
    playout_->callback(now, first, missing > 0);
    if (noteCallbacks_ && callbacks_.size() < callbacks_.capacity())
        callbacks_.push_back({now, first, static_cast<uint32_t>(frames - missing), static_cast<uint32_t>(missing)});
}

int64_t LiveSound::leadFramesFor(int64_t wakeLateNs) const {
    const int64_t leadNs = std::min(LeadMostNs, LeadBaseNs + wakeLateNs * 3 / 2);
    return leadNs * AudioRateHz / NsPerSecond + (playout_ ? playout_->bufferFrames() : AudioDeviceFrames);
}

bool LiveSound::underranSinceLastLook() {
    const uint32_t underruns = underruns_.load(std::memory_order_relaxed);
    if (underruns == underrunsSeen_) return false;
    underrunsSeen_ = underruns;
    return true;
}

// The machine's clock follows the device's: a queue above its lead slows the machine a
// little, one below it speeds it up; one near empty catches up at once, and one far too
// full (a device that stopped taking sound for a while) holds the machine until it is
// back, so that the queue never overflows.
int64_t LiveSound::write(const int16_t* frames, size_t frameCount, uint64_t cycle, int64_t wakeLateNs) {
    if (!device_) return 0;
    const bool first = !streaming_.load(std::memory_order_relaxed);
    const int64_t target = leadFramesFor(wakeLateNs);
    if (first) {
        queue_.pushSilence(static_cast<size_t>(target));
        soundStartFrame_ = static_cast<int64_t>(queue_.written());
    }
    queue_.push(frames, frameCount);
    {
        // The frames written so far are the sound up to the cycle this update runs at.
        std::lock_guard lock(anchorMutex_);
        anchorCycle_ = cycle;
        anchorFrame_ = static_cast<int64_t>(queue_.written());
    }
    leadTargetFrames_.store(target, std::memory_order_relaxed);
    if (first) {
        streaming_.store(true, std::memory_order_release);
        return 0;
    }
    const auto level = static_cast<int64_t>(queue_.queued());
    const int64_t errorNs = framesToNs(level - target);
    if (level < target / 2) return std::max(errorNs / 4, -CatchUpMostNs);
    if (level > 2 * target) return std::min(errorNs / 4, DeviceWaitMostNs);  // the device stalled: the machine waits too
    return std::clamp(errorNs / 64, -ClockStepMostNs, ClockStepMostNs);
}

int64_t LiveSound::frameOf(uint64_t cycle) const {
    const auto sinceAnchor = static_cast<int64_t>(cycle - anchorCycle_);  // earlier: negative
    return anchorFrame_ + cyclesToFrames(sinceAnchor);
}

bool LiveSound::leaveTime(uint64_t cycle, int64_t* hostNs) const {
    if (!streaming() || !playout_) return false;
    int64_t frame = 0;
    {
        std::lock_guard lock(anchorMutex_);
        frame = frameOf(cycle);
    }
    return playout_->leaveTime(frame, hostNs);
}

// How far each picture was from its sound: the sound's moment from the device's phase over
// the whole run, steadier than any one callback.
bool LiveSound::leftDevice(uint64_t cycle, int64_t* hostNs) const {
    if (!playout_ || callbacks_.empty()) return false;
    const int64_t frame = frameOf(cycle);
    if (frame < soundStartFrame_) return false;  // before the music started
    const auto after = std::upper_bound(callbacks_.begin(), callbacks_.end(), frame, [](int64_t fr, const CallbackNote& n) {
        return fr < static_cast<int64_t>(n.firstFrame);
    });
    if (after == callbacks_.begin()) return false;
    const size_t index = static_cast<size_t>(after - callbacks_.begin()) - 1;
    const CallbackNote& n = callbacks_[index];
    if (frame >= static_cast<int64_t>(n.firstFrame + n.taken)) return false;  // never played
    *hostNs = leaveTimeAround(callbacks_, index, AudioRateHz, frame, playout_->bufferFrames());
    return true;
}

}  // namespace machine
