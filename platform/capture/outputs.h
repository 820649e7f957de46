// The capture host's outputs: the frame log, the PNG dumps, the WAV recording, the video
// recording and its progress line, each writer owning its file, and CaptureOutputs, the one
// place every refresh and every block of sound goes through to reach them, and the one
// place that decides at the end whether their files are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/wav_writer.h"
#include "platform/capture/session.h"
#include "platform/capture/output_file.h"
#include "platform/capture/record_progress.h"
#include "platform/capture/recorder.h"
#include "platform/core/start_gate.h"

namespace capture {

// One tab-separated line per refresh.
class FrameLog {
public:
    explicit FrameLog(const std::string& path);  // throws HostError when it cannot be created
    void write(const Refresh& r);
    void finish();                                // throws HostError on a failed write
    void commit() { file_.commit(); }             // after finish: the log takes its name
private:
    PartialFile file_;  // closed before it is removed
    File out_;
};

// Each refresh A..B as DIR/NNNNN.png, 8-bit indexed with the colour table widened to 8 bits.
class PngDumper {
public:
    PngDumper(std::string dir, uint64_t first, uint64_t last);
    void write(const Refresh& r);  // throws HostError on a failed write
    void commit();                 // every picture written takes its name
private:
    std::string dir_;
    uint64_t first_, last_;
    std::vector<PartialFile> written_;
};

struct CaptureRequest {
    std::string frameLog, pngDir, wav;  // none when empty
    uint64_t firstPng = 0, lastPng = UINT64_MAX;
    RecordOptions record;  // no recording when its path is empty
    // The scene the outputs begin at (StartGate); nullptr: the start of the show.
    const char* fromScene = nullptr;
    uint64_t showRefreshes = 0;  // for the recording's progress line
};

// Every output behind one start gate: all begin at the same refresh, their sound at the
// same cycle. The first failure of any output is kept; no refresh is taken after it.
class CaptureOutputs {
public:
    // Opens every output asked for; throws HostError when one cannot be.
    explicit CaptureOutputs(const CaptureRequest& request);
    CaptureOutputs(const CaptureOutputs&) = delete;
    CaptureOutputs& operator=(const CaptureOutputs&) = delete;

    // Whether the host has to deliver refreshes and sound at all.
    bool wantsRefreshes() const { return log_ || pngs_ || recorder_ || !gate_.open(); }
    bool wantsAudio() const { return wav_ || recorder_; }

    // False once an output has failed: the show should stop.
    bool refresh(const Refresh& r);
    // A whole update of the sound card (stereo samples) mixed up to `cycle`: the recording
    // places it to end at its cycle, and the gate keeps what of it was mixed after the start.
    void audio(std::span<const int16_t> samples, uint64_t cycle);

    // Ends every output once the show has ended with showStatus, its exit status; `stopped`:
    // a stop signal ended it early. The files are put in place only when the status is
    // success and no output failed; else every file the run started is removed. A recording
    // is kept only when the show ran to its end, and only then is its progress 100%.
    // Returns the line to show, if any: what failed, or that the recording was stopped
    // (which failed() does not count).
    std::string finish(int showStatus, bool stopped);
    bool failed() const { return !failure_.empty(); }

private:
    machine::StartGate gate_;
    std::string recordPath_;
    // The recording starts first, so that when it cannot (no ffmpeg, a bad name) no other
    // output has made its file.
    std::optional<RecordProgress> progress_;
    std::optional<Recorder> recorder_;
    std::optional<FrameLog> log_;
    std::optional<PngDumper> pngs_;
    // The sound card's output at its own rate, 16-bit stereo PCM; closed before its file goes.
    std::optional<PartialFile> wavFile_;
    std::optional<formats::WavWriter> wav_;
    std::string failure_;
};

}  // namespace capture
