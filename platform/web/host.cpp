// The web host: the machine in a browser page, compiled to WebAssembly with no threads.
//
// It is the capture host's machine: time moves only when the main line waits, and every
// timer interrupt that falls due on the way is delivered, in order, on the main line. What
// makes it run in real time is the one place the show waits, machine::idle: there the main
// line suspends (Asyncify unwinds the stack back to the page's event loop) whenever it is
// further ahead of what the listener hears than the sound's lead. The page owns the clocks
// (the AudioContext's output time, or the performance clock when silent), the pictures'
// display and the sound's AudioWorklet; it provides them as Module.ktorvHost, and a
// harness under node can provide the same object with a clock that never holds the machine.
//
// main() hands the show to run() here, which keeps it; the page then starts it, as often as
// it likes, through ktorv_start, and ends it early through ktorv_stop.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/host.h"
#include "platform/core/host_options.h"
#include "platform/core/start_gate.h"
#include "platform/core/virtual_time.h"

namespace machine {
namespace {

// The page's side of the host. Cycles cross as doubles: exact up to 2^53, 240 years.
// How long the main line should wait before it goes on from this cycle, in ms; 0: go on.
EM_JS(double, jsPaceMs, (double cycle), { return Module.ktorvHost.paceMs(cycle); });
// Suspends the main line for up to ms (Infinity: until the page wakes it).
EM_JS(void, jsWait, (double ms), {
    return Asyncify.handleSleep(function(wakeUp) { Module.ktorvHost.wait(ms, wakeUp); });
});
EM_JS(void, jsPicture,
      (double number, double cycle, const uint8_t* screen, uint32_t screenBytes, const uint8_t* palette,
       uint32_t paletteBytes, uint32_t screenCrc, uint32_t paletteCrc, const char* scene),
      {
          Module.ktorvHost.picture(number, cycle, HEAPU8.subarray(screen, screen + screenBytes),
                                   HEAPU8.subarray(palette, palette + paletteBytes), screenCrc >>> 0,
                                   paletteCrc >>> 0, UTF8ToString(scene));
      });
EM_JS(int, jsAudioOpen, (), { return Module.ktorvHost.audioOpen() ? 1 : 0; });
EM_JS(void, jsAudio, (const int16_t* frames, double frameCount, double cycle), {
    Module.ktorvHost.audio(HEAP16.subarray(frames >> 1, (frames >> 1) + frameCount * 2), cycle);
});
EM_JS(void, jsAudioClose, (), { Module.ktorvHost.audioClose(); });
EM_JS(double, jsNowMs, (), { return performance.now(); });

// While the show runs up to a later scene in virtual time, the page gets its event loop
// back this often, so that it stays responsive (Esc works) during the run-up.
constexpr double RunUpSliceMs = 30;

// CRC-32 as zlib computes it (reflected, polynomial EDB88320h), for the record of what the
// page showed: the same numbers as the frame log's.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> CrcTable = makeCrcTable();

uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = CrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
static_assert(CrcTable[1] == 0x77073096u);

class WebHost final : public VirtualTimeHost {
public:
    WebHost(std::string tail, const char* fromRoutine) : VirtualTimeHost(std::move(tail)), gate_(fromRoutine) {}

    bool audioOpen(std::string* error) override;
    void audioWrite(std::span<const int16_t> samples, uint64_t cycle) override;
    void audioClose() override;

private:
    void refresh(uint64_t number) override;
    void pace() override;

    StartGate gate_;
    double sliceStartMs_ = 0;
    std::array<uint8_t, VisibleBytes> screen_{};
};

WebHost* theWebHost = nullptr;
ShowMain theShow = nullptr;
std::span<const SceneName> theScenes;

void WebHost::pace() {
    if (!gate_.open()) {
        // The run-up to a later scene: as fast as it computes, in slices.
        const double nowMs = jsNowMs();
        if (nowMs - sliceStartMs_ >= RunUpSliceMs) {
            jsWait(0);
            sliceStartMs_ = jsNowMs();
        }
        return;
    }
    // Ahead of the listener by more than the lead: wait until the sound has caught up. A
    // stop asked for meanwhile wakes the wait and is thrown at the next idle.
    for (double ms; !stopRequested() && (ms = jsPaceMs(static_cast<double>(now()))) > 0;) jsWait(ms);
}

void WebHost::refresh(uint64_t number) {
    if (!gate_.passRefresh(scene(), now())) return;
    // A copy, so that the checksum and the page see the picture as it was at its scan-out.
    std::memcpy(screen_.data(), videoMemory().data(), screen_.size());
    const auto& dac = devices().dac;
    jsPicture(static_cast<double>(number), static_cast<double>(now()), screen_.data(), VisibleBytes, dac.data(),
              PaletteBytes, crc32(screen_), crc32(dac), scene());
}

bool WebHost::audioOpen(std::string* error) {
    if (!jsAudioOpen()) {
        if (error) *error = "the page has no sound (started silent, or the browser gave it no audio output)";
        return false;
    }
    audioIsOpen_ = true;
    return true;
}

void WebHost::audioWrite(std::span<const int16_t> samples, uint64_t cycle) {
    if (!audioIsOpen_) return;
    const std::span<const int16_t> heard = gate_.heard(samples, cycle);
    if (heard.empty()) return;
    // The sound written so far reaches up to the cycle this update runs at.
    jsAudio(heard.data(), static_cast<double>(heard.size() / 2), static_cast<double>(cycle));
}

void WebHost::audioClose() {
    if (audioIsOpen_) jsAudioClose();
    audioIsOpen_ = false;
}

// Host options the page may pass after argument 1: only --from SCENE.
bool parseFrom(const std::string& tail, const char** routine) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < tail.size()) {
        const size_t stop = std::min(tail.find(' ', at), tail.size());
        if (stop > at) words.push_back(tail.substr(at, stop - at));
        at = stop + 1;
    }
    try {
        *routine = parseOptions(words, theScenes, OptionSet::FromOnly).fromScene;
        return true;
    } catch (const UsageError& e) {
        errorLine(e.what());
        return false;
    }
}

}  // namespace

int run(int, char**, const Show& show) {
    // The page starts the show when the user asks: keep it until then.
    theShow = show.main;
    theScenes = show.scenes;
    return 0;
}

}  // namespace machine

// Runs the show with this command tail ("GUS", "NOSND --from credits") through to its end
// or its stop, and returns its exit status. One show at a time.
extern "C" EMSCRIPTEN_KEEPALIVE int ktorv_start(const char* tail) {
    using namespace machine;
    if (!theShow || theWebHost) return 1;
    const char* from = nullptr;
    if (!parseFrom(tail, &from)) return 1;
    WebHost host(tail, from);
    theWebHost = &host;
    attachHost(&host);
    int status = 1;
    try {
        status = theShow();
    } catch (...) {
        errorLine("the show ended on an unexpected error");
    }
    attachHost(nullptr);
    theWebHost = nullptr;
    return status;
}

// Ends the running show early through its normal shut-down, at its next wait.
extern "C" EMSCRIPTEN_KEEPALIVE void ktorv_stop() {
    if (machine::theWebHost) machine::theWebHost->requestStop();
}
