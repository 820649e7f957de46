// The video export: the capture host's refreshes and sound, encoded by the ffmpeg program
// into one file. The container follows the extension: .mkv is the lossless archive (the
// native 320 x 200 picture in FFV1 with its 4:3 shape recorded, FLAC sound), .mp4 is for
// sharing (1280 x 960 H.264 in yuv420p, AAC).
//
// ffmpeg reads one Matroska stream of ours through one pipe: raw pictures and raw sound
// interleaved in time order, each block with its exact time. So ffmpeg never waits on one
// input while the other fills up, and only the refreshes whose picture changed are sent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/matroska_stream.h"
#include "platform/capture/session.h"
#include "platform/capture/ffmpeg_process.h"
#include "platform/capture/output_file.h"

namespace capture {

struct RecordOptions {
    std::string path;
    // The picture's size, scaled nearest-neighbour; 0 x 0 gives the container's own: the
    // native 320 x 200 in .mkv, 1280 x 960 in .mp4.
    int width = 0, height = 0;
    int fps = 0;  // 0: each picture at the cycle its refresh was scanned out
    // Once this is set, every wait of the recorder ends and the recording is given up.
    const std::atomic<bool>* stopSignal = nullptr;
};

// ffmpeg's arguments after its input for this recording: the picture's filter, the codecs
// and the container. Throws HostError when the name ends in neither .mkv nor .mp4.
std::vector<std::string> recordOutputArguments(const RecordOptions& options);

class Recorder {
public:
    // Starts ffmpeg writing to a hidden file beside the target; throws HostError with the
    // one line to show when ffmpeg is missing or the target cannot be written.
    // Destroyed before commit, ffmpeg is stopped and the hidden file removed.
    explicit Recorder(const RecordOptions& options);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Times are cycles from the recording's start.
    void refresh(const Refresh& r);
    // One whole update of the sound card, mixed up to nowCycle.
    void audio(const int16_t* frames, size_t count, uint64_t nowCycle);
    // Pads the sound to the picture's end and lets ffmpeg finish its file; throws HostError
    // when anything failed. False after a stop: the file is not whole.
    bool finish();
    // After finish: the file takes its name.
    void commit() { partial_->commit(); }
    // Non-empty once ffmpeg failed or ended early (the disk is full, it was killed).
    std::string failure() const;

private:
    void sendBlock(formats::MatroskaTrack track, uint64_t startNs, const void* payload, size_t bytes);
    void takePicture(const Refresh& r);
    void sendPicture(uint64_t cycle);
    void sendFixedRateFramesUntil(uint64_t cycle);
    void sendSilenceUntil(uint64_t sample);

    RecordOptions options_;
    // In start-up order: ffmpeg is stopped before the file it writes is removed.
    std::optional<PartialFile> partial_;
    std::optional<FfmpegProcess> ffmpeg_;

    // The latest picture, as B, G, R, 0 per pixel (ffmpeg's bgr0, which FFV1 takes as it
    // is), and the refresh it came from, to tell a change.
    std::vector<uint32_t> picture_;
    uint64_t lastSentCycle_ = 0;
    std::array<uint8_t, machine::VisibleBytes> lastScreen_{};
    std::array<uint8_t, machine::PaletteBytes> lastPalette_{};
    uint64_t outputFrames_ = 0;  // with a fixed rate: frames sent
    uint64_t audioFrames_ = 0;   // sound frames sent, from cycle 0
    bool cardPlaying_ = false;   // the last sound sent is the card's, not silence
    uint64_t lastRefreshCycle_ = 0;
    std::vector<uint8_t> scratch_;  // a block's header
    std::vector<uint8_t> silence_;  // zeros, as many as the longest silence sent
};

}  // namespace capture
