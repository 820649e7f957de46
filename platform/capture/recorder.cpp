#include "platform/capture/recorder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "formats/palette.h"
#include "platform/core/cycle_time.h"
#include "platform/core/display_timing.h"
#include "platform/core/host.h"

namespace capture {

using machine::AudioRateHz;
using machine::countToNs;
using machine::CyclesPerRefresh;
using machine::cyclesToFrames;
using machine::DotClockHz;
using machine::DotsPerFrame;
using machine::HostError;
using machine::ScreenHeight;
using machine::ScreenWidth;
using machine::TimerHz;
using machine::VisibleBytes;

namespace {

namespace fs = std::filesystem;

constexpr size_t PicturePixels = VisibleBytes;  // a byte each in display memory
constexpr size_t PictureBytes = PicturePixels * 4;  // bgr0
// Longer than any interval between two sound-card updates (a tempo of 32 gives 93,217).
constexpr uint64_t SilenceLagCycles = 4 * 65'536;

std::string extensionOf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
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
    if (!ffmpegInstalled())
        throw HostError("cannot record: the ffmpeg program is not installed (apt-get install ffmpeg)");
    // Written under a hidden name and moved into place at the end, so that a failed
    // recording leaves nothing behind and an old file stays until then.
    partial_.emplace(options.path, "cannot record to " + options.path);
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-f", "matroska", "-i", "pipe:3", "-map", "0:v", "-map", "0:a"};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back(partial_->path());
    ffmpeg_.emplace(args, options.stopSignal);

    // A picture without a successor lasts this long: the last one stays up for one more
    // refresh, or one frame at a fixed rate.
    const std::vector<uint8_t> header = formats::matroskaHeader(
        {.pictureWidth = ScreenWidth,
         .pictureHeight = ScreenHeight,
         .pictureDurationNs = options_.fps > 0 ? countToNs(1, static_cast<uint64_t>(options_.fps))
                                               : countToNs(DotsPerFrame, DotClockHz),
         .sampleRateHz = AudioRateHz,
         .channels = 2});
    ffmpeg_->write(header.data(), header.size());
    // Before the first refresh the display is still in text mode: black from cycle 0.
    if (options_.fps == 0) sendPicture(0);
}

std::string Recorder::failure() const {
    const std::string& f = ffmpeg_->failure();
    return f.empty() ? f : "recording to " + options_.path + " failed: " + f;
}

void Recorder::sendBlock(formats::MatroskaTrack track, uint64_t startNs, const void* payload, size_t bytes) {
    formats::matroskaBlockHeader(scratch_, track, startNs, bytes);
    ffmpeg_->write(scratch_.data(), scratch_.size());
    ffmpeg_->write(payload, bytes);
}

void Recorder::takePicture(const Refresh& r) {
    static_assert(std::endian::native == std::endian::little, "bgr0 is blue, green, red, 0 in memory");
    const std::array<uint32_t, 256> colour = formats::dacToPixels(r.palette, 0);
    for (size_t i = 0; i < PicturePixels; ++i) picture_[i] = colour[r.screen[i]];
    std::memcpy(lastScreen_.data(), r.screen.data(), lastScreen_.size());
    std::memcpy(lastPalette_.data(), r.palette.data(), lastPalette_.size());
}

void Recorder::sendPicture(uint64_t cycle) {
    sendBlock(formats::MatroskaTrack::Video, countToNs(cycle, TimerHz), picture_.data(), PictureBytes);
    lastSentCycle_ = cycle;
}

void Recorder::sendFixedRateFramesUntil(uint64_t cycle) {
    // Output frame k is shown at k / fps seconds; it holds the latest refresh scanned out
    // by then.
    const auto fps = static_cast<uint64_t>(options_.fps);
    while (ffmpeg_->streaming() && outputFrames_ * TimerHz / fps < cycle) {
        sendBlock(formats::MatroskaTrack::Video, countToNs(outputFrames_, fps), picture_.data(), PictureBytes);
        ++outputFrames_;
    }
}

void Recorder::sendSilenceUntil(uint64_t sample) {
    if (sample <= audioFrames_ || !ffmpeg_->streaming()) return;
    const size_t bytes = static_cast<size_t>(sample - audioFrames_) * 4;
    if (silence_.size() < bytes) silence_.resize(bytes, 0);
    sendBlock(formats::MatroskaTrack::Audio, countToNs(audioFrames_, AudioRateHz), silence_.data(), bytes);
    audioFrames_ = sample;
    cardPlaying_ = false;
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
    if (r.cycles > SilenceLagCycles) sendSilenceUntil(cyclesToFrames(r.cycles - SilenceLagCycles));
    lastRefreshCycle_ = r.cycles;
}

void Recorder::audio(const int16_t* frames, size_t count, uint64_t nowCycle) {
    // The sound card mixed the frames up to now; before them lies silence nobody played,
    // and whatever silence was already sent for the same time is not sent twice.
    const uint64_t end = cyclesToFrames(nowCycle);
    uint64_t start = end >= count ? end - count : 0;
    // While the card plays, each update follows the one before without a gap: its end
    // and the card's own count are whole frames rounded apart, and may differ by one,
    // which must neither put a frame of silence in nor leave one out.
    if (cardPlaying_ && start <= audioFrames_ + 1) start = audioFrames_;
    sendSilenceUntil(start);
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(count, audioFrames_ - std::min(audioFrames_, start)));
    if (skip == count || !ffmpeg_->streaming()) return;
    sendBlock(formats::MatroskaTrack::Audio, countToNs(audioFrames_, AudioRateHz), frames + 2 * skip, (count - skip) * 4);
    audioFrames_ += count - skip;
    cardPlaying_ = true;
}

bool Recorder::finish() {
    // The last picture stays up for one more refresh; the sound runs to the same end.
    const uint64_t end = lastRefreshCycle_ + CyclesPerRefresh;
    if (options_.fps > 0)
        sendFixedRateFramesUntil(end);
    else if (lastSentCycle_ != lastRefreshCycle_)
        sendPicture(lastRefreshCycle_);  // the still picture runs to the end, not one refresh past its start
    sendSilenceUntil(cyclesToFrames(end));
    if (ffmpeg_->finish()) return true;
    if (ffmpeg_->stopped()) return false;
    throw HostError(failure());
}

}  // namespace capture
