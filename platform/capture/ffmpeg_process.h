// The ffmpeg program as a child process that reads one stream of ours on descriptor 3
// ("pipe:3"). Writes never block the show for good: a full pipe is waited on in poll, where
// ffmpeg's end and a stop are seen too. ffmpeg's own messages go to a file of their own, so
// that a failure can be told in one line.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/capture/output_file.h"

namespace capture {

// True when a program named ffmpeg can be run from the PATH.
bool ffmpegInstalled();

class FfmpegProcess {
public:
    // Runs ffmpeg with these arguments (after the program's name). Once *stopSignal is set,
    // every wait ends and the stream is given up. Throws HostError when it cannot start.
    FfmpegProcess(const std::vector<std::string>& arguments, const std::atomic<bool>* stopSignal);
    ~FfmpegProcess();  // a stream not finished is cut off and ffmpeg killed
    FfmpegProcess(const FfmpegProcess&) = delete;
    FfmpegProcess& operator=(const FfmpegProcess&) = delete;

    // Sends the bytes in order; nothing more once the stream has ended (a stop, a failure).
    void write(const void* data, size_t bytes);
    // Ends the stream and waits as long as ffmpeg takes to finish its file. True when it
    // did; false after a stop or a failure.
    bool finish();

    bool streaming() const { return pipe_ >= 0; }
    bool stopped() const { return stopped_; }
    // Non-empty once ffmpeg failed or ended early: its own reason ("ffmpeg: No space left
    // on device"), else what was seen.
    const std::string& failure() const { return failure_; }

private:
    bool stopRequested();
    bool ended();
    void fail();
    void closePipe();
    void waitWithGrace();
    void kill();
    std::string reason() const;

    const std::atomic<bool>* stopSignal_;
    pid_t pid_ = -1;
    int status_ = -1;
    int pipe_ = -1;
    File log_;
    std::string failure_;
    bool stopped_ = false;
    struct sigaction oldPipeAction_ {};
    bool pipeActionSaved_ = false;
};

}  // namespace capture
