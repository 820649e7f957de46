// The capture host's run: the outputs the options ask for, fed by the host in virtual time.
#include <cstdio>
#include <string>

#include "platform/capture/host.h"
#include "platform/capture/outputs.h"
#include "platform/core/run.h"

namespace capture {

int runCapture(const machine::HostOptions& o, const std::string& tail, const machine::Show& show,
               const machine::StopSignal& stop) {
    // With --from the outputs begin at that scene's first refresh: the show runs up to it
    // all the same, so that its pictures, refresh numbers and music are the whole show's.
    CaptureOutputs outputs({.frameLog = o.frameLog,
                            .pngDir = o.pngDir,
                            .wav = o.wav,
                            .firstPng = o.firstFrame,
                            .lastPng = o.lastFrame,
                            .record = {o.record, o.videoWidth, o.videoHeight, o.fps, &stop},
                            .fromScene = o.fromScene,
                            .showRefreshes = show.refreshes});
    CaptureHost::RefreshSink onRefresh;
    if (outputs.wantsRefreshes()) onRefresh = [&](const Refresh& r) { return outputs.refresh(r); };
    CaptureHost::AudioSink onAudio;
    if (outputs.wantsAudio()) onAudio = [&](std::span<const int16_t> samples, uint64_t cycle) { outputs.audio(samples, cycle); };
    CaptureHost host(tail, &stop, onRefresh, onAudio, true);
    int status;
    {
        machine::AttachedHost attach(&host);
        status = show.main();
    }
    const std::string line = outputs.finish(status, stop);
    if (!line.empty()) std::fprintf(stderr, "ktorv: %s\n", line.c_str());
    return outputs.failed() ? 1 : status;
}

}  // namespace capture
