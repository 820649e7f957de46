// The live host's sound: the audio device and the sound on its way there.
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

namespace live {

using machine::AudioRateHz;
using machine::cyclesToFrames;
using machine::framesToNs;
using machine::HostError;
using machine::NsPerSecond;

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
// (20 ms at 125 bpm), the sound the main line makes ahead of the clock in one go (it runs
// up to 80 ms ahead, 45 ms on the average), and room for it to wake late or for the
// watchdog to take over, grown by how late they have woken lately.
constexpr int64_t LeadBaseNs = 105'000'000;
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

}  // namespace live
