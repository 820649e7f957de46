#include "platform/recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "formats/palette.h"
#include "platform/capture_outputs.h"
#include "platform/cycle_time.h"
#include "platform/display_timing.h"
#include "platform/host.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

constexpr size_t PicturePixels = 320 * 200;
constexpr size_t PictureBytes = PicturePixels * 4;  // bgr0
// Longer than any interval between two sound-card updates (a tempo of 32 gives 93,217).
constexpr uint64_t SilenceLagCycles = 4 * 65'536;
// How long a wait of the recorder sleeps before it looks again at ffmpeg and at a stop.
constexpr int PollMs = 20;
// How long a failed ffmpeg may take to end by itself before it is stopped.
constexpr int FailedFfmpegGraceMs = 5'000;

// The Matroska elements of the stream (EBML IDs, written with their length marker bits).
enum : uint32_t {
    EbmlHeader = 0x1A45'DFA3,
    EbmlVersion = 0x4286,
    EbmlReadVersion = 0x42F7,
    EbmlMaxIdLength = 0x42F2,
    EbmlMaxSizeLength = 0x42F3,
    DocType = 0x4282,
    DocTypeVersion = 0x4287,
    DocTypeReadVersion = 0x4285,
    Segment = 0x1853'8067,
    Info = 0x1549'A966,
    TimestampScale = 0x2A'D7B1,
    MuxingApp = 0x4D80,
    WritingApp = 0x5741,
    Tracks = 0x1654'AE6B,
    TrackEntry = 0xAE,
    TrackNumber = 0xD7,
    TrackUid = 0x73C5,
    TrackType = 0x83,
    FlagLacing = 0x9C,
    CodecId = 0x86,
    Video = 0xE0,
    PixelWidth = 0xB0,
    PixelHeight = 0xBA,
    ColourSpace = 0x2E'B524,
    Audio = 0xE1,
    SamplingFrequency = 0xB5,
    Channels = 0x9F,
    BitDepth = 0x6264,
    Cluster = 0x1F43'B675,
    ClusterTimestamp = 0xE7,
    SimpleBlock = 0xA3,
    DefaultDuration = 0x23'E383,
};

void putId(Bytes& b, uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0) b.push_back(static_cast<uint8_t>(id >> shift));
}

// Every size takes 8 bytes: a marker byte 0x01, then 7 bytes big-endian.
void putSize(Bytes& b, uint64_t size) {
    b.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(size >> shift));
}

void putBigEndian(Bytes& b, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(value >> shift));
}

void putUint(Bytes& b, uint32_t id, uint64_t value) {
    putId(b, id);
    b.push_back(0x88);  // 8 bytes follow
    putBigEndian(b, value);
}

void putFloat(Bytes& b, uint32_t id, double value) {
    putId(b, id);
    b.push_back(0x88);
    putBigEndian(b, std::bit_cast<uint64_t>(value));
}

void putBytes(Bytes& b, uint32_t id, std::string_view bytes) {
    putId(b, id);
    putSize(b, bytes.size());
    b.insert(b.end(), bytes.begin(), bytes.end());
}

void putMaster(Bytes& b, uint32_t id, const Bytes& children) {
    putId(b, id);
    putSize(b, children.size());
    b.insert(b.end(), children.begin(), children.end());
}

// Exact to the nanosecond, rounded; no overflow for any count.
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

}  // namespace

std::vector<std::string> recordOutputArguments(const RecordOptions& o) {
    const std::string ext = extensionOf(o.path);
    const bool archive = ext == ".mkv";
    if (!archive && ext != ".mp4")
        throw HostError("cannot record to " + o.path + ": the name must end in .mkv or .mp4");
    int width = o.width, height = o.height;
    if (width <= 0 || height <= 0) {
        width = archive ? ScreenWidth : 1280;
        height = archive ? ScreenHeight : 960;
    }
    // Shown 4:3 at any size: the display stretched mode 13h's 320 x 200 over a 4:3 screen,
    // each pixel 1.2 times as tall as wide.
    const int divisor = std::gcd(4 * height, 3 * width);
    std::string filter = "setsar=" + std::to_string(4 * height / divisor) + "/" + std::to_string(3 * width / divisor);
    // Nearest neighbour in colour too: by default the scaler takes the colour of RGB input
    // at half width, a blend of two pixels, and a shrunk archive would hold colours the
    // show never made.
    if (width != ScreenWidth || height != ScreenHeight)
        filter = "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                 ":flags=neighbor+full_chroma_inp+full_chroma_int," + filter;
    std::vector<std::string> args = {"-vf", filter};
    if (o.fps > 0) {
        args.insert(args.end(), {"-fps_mode", "cfr", "-r", std::to_string(o.fps)});
    } else {
        // Each picture keeps the cycle of its scan-out, exactly: the timer's own clock.
        args.insert(args.end(), {"-fps_mode", "passthrough", "-enc_time_base", "1:" + std::to_string(TimerHz)});
    }
    if (archive)
        args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-slices", "4", "-threads", "2", "-c:a", "flac",
                                 "-f", "matroska"});
    else
        // The AAC encoder's fast coder: a third of the default's work for the same bit rate
        // (22.4 against 22.5 dB signal to noise on the show's music).
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "16", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k", "-movflags", "+faststart",
                                 "-f", "mp4"});
    return args;
}

Recorder::Recorder(const RecordOptions& options) : options_(options), picture_(PicturePixels, 0) {
    const std::vector<std::string> output = recordOutputArguments(options);
    if (!onPath("ffmpeg"))
        throw HostError("cannot record: the ffmpeg program is not installed (apt-get install ffmpeg)");

    // Written under a hidden name beside the target and moved into place at the end, so
    // that a failed recording leaves nothing behind and an old file stays until then.
    const fs::path target(options.path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    partialPath_ = (dir / ("." + target.filename().string() + ".partial")).string();
    {
        const int probe = ::open(partialPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (probe < 0) throw HostError("cannot record to " + options.path + ": " + std::strerror(errno));
        ::close(probe);
    }

    int stream[2];
    if (pipe2(stream, O_CLOEXEC) != 0) {
        ::unlink(partialPath_.c_str());
        throw HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    }
    // A deeper pipe lets the show run further ahead of ffmpeg; the default also works.
    fcntl(stream[1], F_SETPIPE_SZ, 1 << 20);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-f", "matroska", "-i", "pipe:3", "-map", "0:v", "-map", "0:a"};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back(partialPath_);

    // ffmpeg's own messages are kept, so that a failure can be told in one line of ours.
    ffmpegLog_.reset(std::tmpfile());
    ffmpeg_ = fork();
    if (ffmpeg_ == 0) {
        if (ffmpegLog_) dup2(fileno(ffmpegLog_.get()), STDERR_FILENO);
        // The child: the stream's end as descriptor 3, and nothing else of ours. A pipe made
        // when 3 was free is 3 already, where dup2 does nothing and close-on-exec would stay.
        if (stream[0] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(stream[0], 3) < 0) _exit(126);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    ::close(stream[0]);
    if (ffmpeg_ < 0) {
        ::close(stream[1]);
        ::unlink(partialPath_.c_str());
        throw HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    }
    pipe_ = stream[1];
    // Writes never block: a full pipe is waited on in poll, where a stop and ffmpeg's end
    // are seen too.
    fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) | O_NONBLOCK);
    // A write to an ffmpeg that has ended must fail, not end this program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipeAction_);
    pipeActionSaved_ = true;
    sendHeader();
}

Recorder::~Recorder() {
    if (!finished_) {
        closePipe();
        killFfmpeg();
        ::unlink(partialPath_.c_str());
    }
    if (pipeActionSaved_) sigaction(SIGPIPE, &oldPipeAction_, nullptr);
}

void Recorder::sendHeader() {
    Bytes ebml, info, video, videoTrack, audio, audioTrack, tracks, out;
    putUint(ebml, EbmlVersion, 1);
    putUint(ebml, EbmlReadVersion, 1);
    putUint(ebml, EbmlMaxIdLength, 4);
    putUint(ebml, EbmlMaxSizeLength, 8);
    putBytes(ebml, DocType, "matroska");
    putUint(ebml, DocTypeVersion, 2);
    putUint(ebml, DocTypeReadVersion, 2);
    putMaster(out, EbmlHeader, ebml);
    // The segment runs to the end of the stream: its size is "unknown", all ones.
    putId(out, Segment);
    out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    putUint(info, TimestampScale, 1);  // nanoseconds
    putBytes(info, MuxingApp, "ktorv");
    putBytes(info, WritingApp, "ktorv");
    putMaster(out, Info, info);

    putUint(video, PixelWidth, ScreenWidth);
    putUint(video, PixelHeight, ScreenHeight);
    putBytes(video, ColourSpace, std::string_view("BGR\0", 4));  // ffmpeg's bgr0
    putUint(videoTrack, TrackNumber, VideoTrack);
    putUint(videoTrack, TrackUid, VideoTrack);
    putUint(videoTrack, TrackType, 1);
    putUint(videoTrack, FlagLacing, 0);
    // A picture without a successor lasts this long: the last one stays up for one more
    // refresh, or one frame at a fixed rate. ffmpeg also reports it as the frame rate.
    putUint(videoTrack, DefaultDuration,
            options_.fps > 0 ? countToNs(1, static_cast<uint64_t>(options_.fps)) : countToNs(DotsPerFrame, DotClockHz));
    putBytes(videoTrack, CodecId, "V_UNCOMPRESSED");
    putMaster(videoTrack, Video, video);
    putMaster(tracks, TrackEntry, videoTrack);

    putFloat(audio, SamplingFrequency, AudioRateHz);
    putUint(audio, Channels, 2);
    putUint(audio, BitDepth, 16);
    putUint(audioTrack, TrackNumber, AudioTrack);
    putUint(audioTrack, TrackUid, AudioTrack);
    putUint(audioTrack, TrackType, 2);
    putUint(audioTrack, FlagLacing, 0);
    putBytes(audioTrack, CodecId, "A_PCM/INT/LIT");
    putMaster(audioTrack, Audio, audio);
    putMaster(tracks, TrackEntry, audioTrack);
    putMaster(out, Tracks, tracks);
    send(out.data(), out.size());
    // Before the first refresh the display is still in text mode: black from cycle 0.
    if (options_.fps == 0) sendPicture(0);
}

void Recorder::sendBlock(Track track, uint64_t startNs, const void* payload, size_t bytes) {
    // Each block in a cluster of its own, so that its time is the cluster's, whole, to the
    // nanosecond.
    const uint64_t blockBytes = 4 + bytes;
    const uint64_t clusterBytes = (1 + 1 + 8) + (1 + 8 + blockBytes);
    Bytes& h = scratch_;
    h.clear();
    putId(h, Cluster);
    putSize(h, clusterBytes);
    putUint(h, ClusterTimestamp, startNs);
    putId(h, SimpleBlock);
    putSize(h, blockBytes);
    // The track number as a one-byte EBML number, the time relative to the cluster's (0)
    // and the flags: every block stands alone.
    h.insert(h.end(), {static_cast<uint8_t>(0x80 | track), 0, 0, 0x80});
    send(h.data(), h.size());
    send(payload, bytes);
}

bool Recorder::stopRequested() {
    if (!stopped_ && options_.stopSignal && *options_.stopSignal) {
        stopped_ = true;
        closePipe();
    }
    return stopped_;
}

bool Recorder::ffmpegEnded() {
    if (ffmpeg_ <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(ffmpeg_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    if (r == ffmpeg_) ffmpegStatus_ = status;
    ffmpeg_ = -1;
    return true;
}

void Recorder::send(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0 && pipe_ >= 0 && !stopRequested()) {
        const ssize_t n = ::write(pipe_, p, bytes);
        if (n > 0) {
            p += n;
            bytes -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail();  // EPIPE: ffmpeg has closed its input
            return;
        }
        // The pipe is full: wait until ffmpeg takes more, ends, or a stop comes.
        pollfd ready{pipe_, POLLOUT, 0};
        ::poll(&ready, 1, PollMs);
        if (ffmpegEnded()) fail();
    }
}

void Recorder::closePipe() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
}

void Recorder::killFfmpeg() {
    if (ffmpeg_ <= 0) return;
    kill(ffmpeg_, SIGKILL);
    int status = 0;
    while (waitpid(ffmpeg_, &status, 0) < 0 && errno == EINTR) {
    }
    ffmpeg_ = -1;
}

// With its input closed ffmpeg ends by itself; one that does not is stopped.
void Recorder::waitForFfmpeg() {
    for (int waited = 0; !ffmpegEnded(); waited += PollMs) {
        if (waited >= FailedFfmpegGraceMs || stopRequested()) {
            killFfmpeg();
            return;
        }
        ::poll(nullptr, 0, PollMs);
    }
}

void Recorder::fail() {
    if (!failure_.empty() || stopped_) return;
    closePipe();  // the first failure ends the stream
    waitForFfmpeg();  // so that its log holds its last words
    if (stopped_) return;
    failure_ = "recording to " + options_.path + " failed: " + ffmpegReason();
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

void Recorder::takePicture(const Refresh& r) {
    static_assert(std::endian::native == std::endian::little, "bgr0 is blue, green, red, 0 in memory");
    const std::array<uint32_t, 256> colour = formats::dacToPixels(r.palette, 0);
    for (size_t i = 0; i < PicturePixels; ++i) picture_[i] = colour[r.screen[i]];
    std::memcpy(lastScreen_.data(), r.screen.data(), lastScreen_.size());
    std::memcpy(lastPalette_.data(), r.palette.data(), lastPalette_.size());
}

void Recorder::sendPicture(uint64_t cycle) {
    sendBlock(VideoTrack, countToNs(cycle, TimerHz), picture_.data(), PictureBytes);
    lastSentCycle_ = cycle;
}

void Recorder::sendFixedRateFramesUntil(uint64_t cycle) {
    // Output frame k is shown at k / fps seconds; it holds the latest refresh scanned out
    // by then.
    const auto fps = static_cast<uint64_t>(options_.fps);
    while (pipe_ >= 0 && outputFrames_ * TimerHz / fps < cycle) {
        sendBlock(VideoTrack, countToNs(outputFrames_, fps), picture_.data(), PictureBytes);
        ++outputFrames_;
    }
}

void Recorder::sendSilenceUntil(uint64_t sample) {
    if (sample <= audioFrames_ || pipe_ < 0) return;
    const size_t bytes = static_cast<size_t>(sample - audioFrames_) * 4;
    if (silence_.size() < bytes) silence_.resize(bytes, 0);
    sendBlock(AudioTrack, countToNs(audioFrames_, AudioRateHz), silence_.data(), bytes);
    audioFrames_ = sample;
}

void Recorder::refresh(const Refresh& r) {
    const bool changed = std::memcmp(lastScreen_.data(), r.screen.data(), lastScreen_.size()) != 0 ||
                         std::memcmp(lastPalette_.data(), r.palette.data(), lastPalette_.size()) != 0;
    if (options_.fps > 0) {
        sendFixedRateFramesUntil(r.cycles);  // the frames before this scan-out hold the picture before it
        if (changed) takePicture(r);
    } else if (changed) {
        // A refresh that shows the same picture again is not sent at all: the picture
        // before lasts until the next one's time.
        takePicture(r);
        sendPicture(r.cycles);
    }
    // ffmpeg takes the stream in time order: when no sound card plays, the sound goes on as
    // silence, a little behind the picture so that a playing card is never overtaken.
    if (r.cycles > SilenceLagCycles) sendSilenceUntil((r.cycles - SilenceLagCycles) * AudioRateHz / TimerHz);
    lastRefreshCycle_ = r.cycles;
}

void Recorder::audio(const int16_t* frames, size_t count, uint64_t nowCycle) {
    // The sound card mixed the frames up to now; before them lies silence nobody played,
    // and whatever silence was already sent for the same time is not sent twice.
    const uint64_t end = nowCycle * AudioRateHz / TimerHz;
    const uint64_t start = end >= count ? end - count : 0;
    sendSilenceUntil(start);
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(count, audioFrames_ - std::min(audioFrames_, start)));
    if (skip == count || pipe_ < 0) return;
    sendBlock(AudioTrack, countToNs(audioFrames_, AudioRateHz), frames + 2 * skip, (count - skip) * 4);
    audioFrames_ += count - skip;
}

bool Recorder::finish() {
    // The last picture stays up for one more refresh; the sound runs to the same end.
    const uint64_t end = lastRefreshCycle_ + DotsPerFrame * TimerHz / DotClockHz;
    if (options_.fps > 0)
        sendFixedRateFramesUntil(end);
    else if (lastSentCycle_ != lastRefreshCycle_)
        sendPicture(lastRefreshCycle_);  // the still picture runs to the end, not one refresh past its start
    sendSilenceUntil(end * AudioRateHz / TimerHz);
    if (failure_.empty() && !stopped_) {
        closePipe();  // the end of the stream: ffmpeg finishes the file
        while (!ffmpegEnded() && !stopRequested()) ::poll(nullptr, 0, PollMs / 4);
    }
    if (stopped_) return false;  // the destructor stops ffmpeg and removes the partial file
    if (failure_.empty() && !(WIFEXITED(ffmpegStatus_) && WEXITSTATUS(ffmpegStatus_) == 0))
        failure_ = "recording to " + options_.path + " failed: " + ffmpegReason();
    if (failure_.empty()) {
        std::error_code ec;
        fs::rename(partialPath_, options_.path, ec);
        if (ec) failure_ = "recording to " + options_.path + " failed: " + ec.message();
    }
    if (!failure_.empty()) throw HostError(failure_);
    finished_ = true;
    return true;
}

}  // namespace machine
