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
// main() hands the show to machine::run, defined here, which keeps it; the page then starts
// it, as often as it likes, through ktorv_start, and ends it early through ktorv_stop.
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
#include "platform/web/page_calls.h"

namespace web {
namespace {

// While the show runs up to a later scene in virtual time, the page gets its event loop
// back this often, so that it stays responsive (Esc works) during the run-up.
constexpr double RunUpSliceMs = 30;

class WebHost final : public machine::VirtualTimeHost {
public:
    WebHost(std::string tail, const char* fromRoutine) : VirtualTimeHost(std::move(tail)), gate_(fromRoutine) {}

    bool audioOpen(std::string* error) override;
    void audioWrite(std::span<const int16_t> samples, uint64_t cycle) override;
    void audioClose() override;

private:
    void refresh(uint64_t number) override;
    void pace() override;

    machine::StartGate gate_;
    double sliceStartMs_ = 0;
    std::array<uint8_t, machine::VisibleBytes> screen_{};
};

WebHost* theWebHost = nullptr;
machine::ShowMain theShow = nullptr;
std::span<const machine::SceneName> theScenes;

void WebHost::pace() {
    if (!gate_.open()) {
        // The run-up to a later scene: as fast as it computes, in slices.
        if (page::nowMs() - sliceStartMs_ >= RunUpSliceMs) {
            page::wait(0);
            sliceStartMs_ = page::nowMs();
        }
        return;
    }
    // Ahead of the listener by more than the lead: wait until the sound has caught up. A
    // stop asked for meanwhile wakes the wait and is thrown at the next idle.
    for (double ms; !stopRequested() && (ms = page::paceMs(now())) > 0;) page::wait(ms);
}

void WebHost::refresh(uint64_t number) {
    if (!gate_.passRefresh(scene(), now())) return;
    // A copy, so that the checksum and the page see the picture as it was at its scan-out.
    std::memcpy(screen_.data(), machine::videoMemory().data(), screen_.size());
    page::picture(number, now(), screen_, machine::devices().dac, scene());
}

bool WebHost::audioOpen(std::string* error) {
    if (!page::audioOpen()) {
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
    page::audio(heard, cycle);
}

void WebHost::audioClose() {
    if (audioIsOpen_) page::audioClose();
    audioIsOpen_ = false;
}

// Host options the page may pass after argument 1: only --from SCENE.
bool parseFrom(const std::vector<std::string>& words, const char** routine) {
    try {
        *routine = machine::parseOptions(words, theScenes, machine::OptionSet::FromOnly).fromScene;
        return true;
    } catch (const machine::UsageError& e) {
        machine::errorLine(e.what());
        return false;
    }
}

// The show's command tail: its arguments joined by spaces, as DOS passed them.
std::string joinTail(const std::vector<std::string>& words) {
    std::string tail;
    for (const std::string& word : words) tail += (tail.empty() ? "" : " ") + word;
    return tail;
}

}  // namespace
}  // namespace web

int machine::run(int, char**, const Show& show) {
    // The page starts the show when the user asks: keep it until then.
    web::theShow = show.main;
    web::theScenes = show.scenes;
    return 0;
}

// Runs the show with these arguments ("GUS"; "NOSND", "--from", "credits"), count strings
// each ending in NUL one after another, through to its end or its stop, and returns its
// exit status. One show at a time.
extern "C" EMSCRIPTEN_KEEPALIVE int ktorv_start(const char* args, int count) {
    if (!web::theShow || web::theWebHost) return 1;
    // Copied before the show first waits: the page's copy lives only as long as the call.
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        words.emplace_back(args);
        args += words.back().size() + 1;
    }
    const char* from = nullptr;
    if (!web::parseFrom(words, &from)) return 1;
    web::WebHost host(web::joinTail(words), from);
    web::theWebHost = &host;
    machine::attachHost(&host);
    int status = 1;
    try {
        status = web::theShow();
    } catch (...) {
        machine::errorLine("the show ended on an unexpected error");
    }
    machine::attachHost(nullptr);
    web::theWebHost = nullptr;
    return status;
}

// Ends the running show early through its normal shut-down, at its next wait.
extern "C" EMSCRIPTEN_KEEPALIVE void ktorv_stop() {
    if (web::theWebHost) web::theWebHost->requestStop();
}
