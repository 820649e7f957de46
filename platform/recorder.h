// The video export: the capture host's refreshes and sound, encoded by the ffmpeg program
// into one file. The container follows the extension: .mkv lossless (FFV1, FLAC), .mp4 for
// sharing (H.264 in yuv420p, AAC).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"

namespace machine {

struct RecordOptions {
    std::string path;
    int width = 1280, height = 960;  // the picture, scaled nearest-neighbour
    int fps = 0;                     // 0: every refresh at 25,175,000 / 359,200 per second
};

class Recorder {
public:
    // Starts ffmpeg writing to a hidden file beside the target; throws HostError with the
    // one line to show when ffmpeg is missing or the target cannot be written.
    explicit Recorder(const RecordOptions& options);
    ~Recorder();  // without finish(): ffmpeg stopped, the partial file removed
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void refresh(const Refresh& r);
    void audio(const int16_t* frames, size_t count, uint64_t nowCycle);
    // Pads the sound to the picture's end, lets ffmpeg finish and moves the file into
    // place; throws HostError when anything failed.
    void finish();
    // Non-empty once a write failed (the disk is full, ffmpeg ended early).
    std::string failure() const;

private:
    // One pipe into ffmpeg, written by a thread of its own, so that ffmpeg may read its
    // two inputs in whatever order it likes.
    class Feed {
    public:
        explicit Feed(int fd);
        ~Feed();
        void push(std::vector<uint8_t> bytes);
        void close();  // waits for what was queued, then closes the pipe
        bool failed() const;
    private:
        void run();
        int fd_;
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::vector<uint8_t>> queue_;
        size_t queuedBytes_ = 0;
        bool closing_ = false, failed_ = false;
        std::thread thread_;
    };

    void emitVideoUntil(uint64_t cycle);
    void emitAudioSilenceUntil(uint64_t sample);
    void stopFfmpeg();
    std::string ffmpegReason() const;

    RecordOptions options_;
    std::string partialPath_;
    pid_t ffmpeg_ = -1;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> ffmpegLog_;
    std::unique_ptr<Feed> video_, audio_;
    std::vector<uint8_t> picture_;   // the latest refresh as RGB, 320 x 200
    uint64_t outputFrames_ = 0;      // video frames handed to ffmpeg
    uint64_t audioFrames_ = 0;       // sound frames handed to ffmpeg, from cycle 0
    uint64_t lastRefreshCycle_ = 0;
    bool finished_ = false;
    struct sigaction oldPipeAction_ {};
    bool pipeActionSaved_ = false;
};

}  // namespace machine
