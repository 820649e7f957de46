#include "platform/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/capture_outputs.h"
#include "platform/display_timing.h"
#include "platform/host.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

constexpr size_t PictureRgbBytes = 320 * 200 * 3;
constexpr size_t MaxQueuedBytes = 16u << 20;
// Longer than any interval between two sound-card updates (a tempo of 32 gives 93,217).
constexpr uint64_t SilenceLagCycles = 4 * 65'536;
// Scan-out starts 37 lines into a frame: the exact-rate video is that much later than its
// frame numbers say, and ffmpeg is told so, so that picture and sound stay in step.
constexpr double ScanOutOffsetSeconds = double(ScanOutDelayLines * DotsPerLine) / DotClockHz;

std::string extensionOf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::vector<uint8_t> blackPicture() { return std::vector<uint8_t>(PictureRgbBytes, 0); }

}  // namespace

Recorder::Feed::Feed(int fd) : fd_(fd), thread_([this] { run(); }) {}

Recorder::Feed::~Feed() {
    close();
    if (thread_.joinable()) thread_.join();
}

void Recorder::Feed::push(std::vector<uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    // A bounded queue: the show waits for ffmpeg rather than filling memory. Both inputs
    // are produced in time order, so ffmpeg always has what it needs to go on.
    cv_.wait(lock, [&] { return queuedBytes_ < MaxQueuedBytes || failed_; });
    if (failed_ || closing_) return;
    queuedBytes_ += bytes.size();
    queue_.push_back(std::move(bytes));
    cv_.notify_all();
}

void Recorder::Feed::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool Recorder::Feed::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

void Recorder::Feed::run() {
    for (;;) {
        std::vector<uint8_t> bytes;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) break;
            bytes = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= bytes.size();
        }
        cv_.notify_all();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::lock_guard lock(mutex_);
                failed_ = true;  // ffmpeg has gone: drop the rest
                queue_.clear();
                queuedBytes_ = 0;
                cv_.notify_all();
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd_);
}

Recorder::Recorder(const RecordOptions& options) : options_(options), picture_(blackPicture()) {
    const std::string ext = extensionOf(options.path);
    std::vector<std::string> codec;
    if (ext == ".mkv")
        codec = {"-c:v", "ffv1", "-level", "3", "-slices", "4", "-threads", "2", "-c:a", "flac", "-f", "matroska"};
    else if (ext == ".mp4")
        codec = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "16", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"};
    else
        throw HostError("cannot record to " + options.path + ": the name must end in .mkv or .mp4");
    if (!onPath("ffmpeg"))
        throw HostError("cannot record: the ffmpeg program is not installed (apt-get install ffmpeg)");

    // Written under a hidden name beside the target and moved into place at the end, so
    // that a failed recording leaves nothing behind and an old file stays until then.
    const fs::path target(options.path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    partialPath_ = (dir / ("." + target.filename().string() + ".partial")).string();
    {
        const int probe = ::open(partialPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (probe < 0) throw HostError("cannot record to " + options.path + ": " + std::strerror(errno));
        ::close(probe);
    }

    int videoPipe[2], audioPipe[2];
    if (pipe2(videoPipe, O_CLOEXEC) != 0) throw HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    if (pipe2(audioPipe, O_CLOEXEC) != 0) {
        ::close(videoPipe[0]);
        ::close(videoPipe[1]);
        throw HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    }
    char rate[48], offset[48], size[96];
    if (options.fps > 0)
        std::snprintf(rate, sizeof rate, "%d", options.fps);
    else
        std::snprintf(rate, sizeof rate, "%llu/%llu", static_cast<unsigned long long>(DotClockHz),
                      static_cast<unsigned long long>(DotsPerFrame));
    std::snprintf(offset, sizeof offset, "%.6f", options.fps > 0 ? 0.0 : ScanOutOffsetSeconds);
    std::snprintf(size, sizeof size, "scale=%d:%d:flags=neighbor,setsar=1", options.width, options.height);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-thread_queue_size", "1024", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                     "-s", "320x200", "-framerate", rate, "-itsoffset", offset, "-i", "pipe:3",
                                     "-thread_queue_size", "1024", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                     "-i", "pipe:4", "-map", "0:v", "-map", "1:a", "-vf", size};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(partialPath_);

    // ffmpeg's own messages are kept, so that a failure can be told in one line of ours.
    ffmpegLog_.reset(std::tmpfile());
    ffmpeg_ = fork();
    if (ffmpeg_ == 0) {
        if (ffmpegLog_) dup2(fileno(ffmpegLog_.get()), STDERR_FILENO);
        // The child: the two pipes as descriptors 3 and 4, and nothing else of ours. They go
        // up out of the way first, so that neither lands on the other.
        const int video = fcntl(videoPipe[0], F_DUPFD_CLOEXEC, 10);
        const int audio = fcntl(audioPipe[0], F_DUPFD_CLOEXEC, 10);
        if (video < 0 || audio < 0 || dup2(video, 3) < 0 || dup2(audio, 4) < 0) _exit(126);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    ::close(videoPipe[0]);
    ::close(audioPipe[0]);
    if (ffmpeg_ < 0) {
        ::close(videoPipe[1]);
        ::close(audioPipe[1]);
        ::unlink(partialPath_.c_str());
        throw HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    }
    // A write to an ffmpeg that has ended must fail, not end this program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipeAction_);
    pipeActionSaved_ = true;
    video_ = std::make_unique<Feed>(videoPipe[1]);
    audio_ = std::make_unique<Feed>(audioPipe[1]);
}

Recorder::~Recorder() {
    if (!finished_) {
        stopFfmpeg();
        ::unlink(partialPath_.c_str());
    }
    if (pipeActionSaved_) sigaction(SIGPIPE, &oldPipeAction_, nullptr);
}

void Recorder::stopFfmpeg() {
    if (video_) video_->close();
    if (audio_) audio_->close();
    if (ffmpeg_ > 0) {
        int status = 0;
        // With its inputs closed ffmpeg ends by itself; if it is stuck, it is stopped.
        for (int i = 0; i < 100 && waitpid(ffmpeg_, &status, WNOHANG) == 0; ++i) usleep(50'000);
        if (waitpid(ffmpeg_, &status, WNOHANG) == 0) {
            kill(ffmpeg_, SIGKILL);
            waitpid(ffmpeg_, &status, 0);
        }
        ffmpeg_ = -1;
    }
}

std::string Recorder::ffmpegReason() const {
    // The first line ffmpeg wrote, from its last ": " on, is its reason ("No space left on
    // device").
    std::string line;
    if (ffmpegLog_) {
        std::rewind(ffmpegLog_.get());
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, ffmpegLog_.get())) line = buffer;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t colon = line.rfind(": ");
    if (colon != std::string::npos) line = line.substr(colon + 2);
    return line.empty() ? "ffmpeg stopped taking the show" : "ffmpeg: " + line;
}

std::string Recorder::failure() const {
    if ((video_ && video_->failed()) || (audio_ && audio_->failed()))
        return "recording to " + options_.path + " failed: " + ffmpegReason();
    return {};
}

void Recorder::emitVideoUntil(uint64_t cycle) {
    // Output frame k is shown at its time; it holds the latest refresh scanned out by then.
    for (;;) {
        const uint64_t at = options_.fps > 0 ? outputFrames_ * TimerHz / static_cast<uint64_t>(options_.fps)
                                             : scanOutCycle(outputFrames_);
        if (at >= cycle) break;
        video_->push(picture_);
        ++outputFrames_;
    }
}

void Recorder::emitAudioSilenceUntil(uint64_t sample) {
    if (sample <= audioFrames_) return;
    audio_->push(std::vector<uint8_t>((sample - audioFrames_) * 4, 0));
    audioFrames_ = sample;
}

void Recorder::refresh(const Refresh& r) {
    emitVideoUntil(r.cycles);  // the frames before this scan-out hold the picture before it
    // ffmpeg takes its two inputs in time order: when no sound card plays, the sound goes
    // on as silence, a little behind the picture so that a playing card is never overtaken.
    if (r.cycles > SilenceLagCycles) emitAudioSilenceUntil((r.cycles - SilenceLagCycles) * AudioRateHz / TimerHz);
    for (size_t i = 0; i < 64'000; ++i) {
        const uint8_t* c = &r.palette[r.screen[i] * 3u];
        picture_[i * 3] = widenDac(c[0]);
        picture_[i * 3 + 1] = widenDac(c[1]);
        picture_[i * 3 + 2] = widenDac(c[2]);
    }
    lastRefreshCycle_ = r.cycles;
}

void Recorder::audio(const int16_t* frames, size_t count, uint64_t nowCycle) {
    // The sound card mixed the frames up to now; before them lies silence nobody played,
    // and whatever silence was already sent for the same time is not sent twice.
    const uint64_t end = nowCycle * AudioRateHz / TimerHz;
    const uint64_t start = end >= count ? end - count : 0;
    emitAudioSilenceUntil(start);
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(count, audioFrames_ - std::min(audioFrames_, start)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(frames + 2 * skip);
    audio_->push(std::vector<uint8_t>(bytes, bytes + (count - skip) * 4));
    audioFrames_ += count - skip;
}

void Recorder::finish() {
    // The last picture stays up for one more refresh; the sound runs to the same end.
    const uint64_t end = lastRefreshCycle_ + DotsPerFrame * TimerHz / DotClockHz;
    emitVideoUntil(end);
    emitAudioSilenceUntil(end * AudioRateHz / TimerHz);
    video_->close();
    audio_->close();
    std::string failed = failure();
    int status = 0;
    if (ffmpeg_ > 0 && waitpid(ffmpeg_, &status, 0) == ffmpeg_) ffmpeg_ = -1;
    if (failed.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        failed = "recording to " + options_.path + " failed: " + ffmpegReason();
    if (failed.empty()) {
        std::error_code ec;
        fs::rename(partialPath_, options_.path, ec);
        if (ec) failed = "recording to " + options_.path + " failed: " + ec.message();
    }
    finished_ = true;
    if (!failed.empty()) {
        ::unlink(partialPath_.c_str());
        throw HostError(failed);
    }
}

}  // namespace machine
