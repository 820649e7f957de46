#include "platform/capture/outputs.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "formats/png_writer.h"
#include "platform/core/host.h"
#include "platform/machine.h"

namespace capture {

using machine::AudioRateHz;
using machine::HostError;
using machine::ScreenHeight;
using machine::ScreenWidth;

namespace {

std::string reason() { return std::strerror(errno); }

uint32_t crc(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

}  // namespace

FrameLog::FrameLog(const std::string& path)
    : file_(path, "cannot write the frame log " + path), out_(std::fopen(file_.path().c_str(), "wb")) {
    if (!out_) throw HostError("cannot write the frame log " + path + ": " + reason());
    std::fputs("refresh\tcycles\tscreen_crc32\tpalette_crc32\tscene\n", out_.get());
}

void FrameLog::write(const Refresh& r) {
    std::fprintf(out_.get(), "%llu\t%llu\t%08x\t%08x\t%s\n", static_cast<unsigned long long>(r.number),
                 static_cast<unsigned long long>(r.cycles), crc(r.screen.data(), r.screen.size()),
                 crc(r.palette.data(), r.palette.size()), r.scene);
}

void FrameLog::finish() {
    std::FILE* f = out_.release();
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok)
        throw HostError("cannot write the frame log " + file_.target() + ": " + reason());
}

PngDumper::PngDumper(std::string dir, uint64_t first, uint64_t last)
    : dir_(std::move(dir)), first_(first), last_(last) {}

void PngDumper::write(const Refresh& r) {
    if (r.number < first_ || r.number > last_) return;
    char name[32];
    std::snprintf(name, sizeof name, "/%05llu.png", static_cast<unsigned long long>(r.number));
    const std::string path = dir_ + name;
    const std::string failure = "cannot write " + path;
    PartialFile& file = written_.emplace_back(path, failure);
    // Dumps are many and read back at once: speed before size.
    if (!formats::writeIndexedPng(file.path(), r.screen, ScreenWidth, ScreenHeight, r.palette,
                                  {.compressionLevel = 1}))
        throw HostError(failure + ": " + reason());
}

void PngDumper::commit() {
    for (PartialFile& file : written_) file.commit();
    written_.clear();
}

CaptureOutputs::CaptureOutputs(const CaptureRequest& request)
    : gate_(request.fromScene), recordPath_(request.record.path) {
    if (!request.record.path.empty()) {
        progress_.emplace(request.showRefreshes);
        recorder_.emplace(request.record);
    }
    if (!request.frameLog.empty()) log_.emplace(request.frameLog);
    if (!request.pngDir.empty()) pngs_.emplace(request.pngDir, request.firstPng, request.lastPng);
    if (!request.wav.empty()) {
        const std::string failure = "cannot write the sound file " + request.wav;
        wavFile_.emplace(request.wav, failure);
        wav_.emplace(wavFile_->path(), AudioRateHz);
        if (!wav_->isOpen()) throw HostError(failure + ": " + reason());
    }
}

bool CaptureOutputs::refresh(const Refresh& r) {
    if (failed()) return false;
    if (!gate_.passRefresh(r.scene, r.cycles)) return true;
    try {
        if (log_) log_->write(r);
        if (pngs_) pngs_->write(r);
        if (recorder_) {
            // A recording's time 0 is the scan-out of the refresh the gate opened at.
            Refresh fromStart = r;
            fromStart.cycles -= gate_.startCycle();
            recorder_->refresh(fromStart);
            if (std::string f = recorder_->failure(); !f.empty()) throw HostError(f);
        }
        if (progress_) progress_->update(r);
    } catch (const HostError& e) {
        failure_ = e.what();
        return false;
    }
    return true;
}

void CaptureOutputs::audio(std::span<const int16_t> samples, uint64_t cycle) {
    const std::span<const int16_t> heard = gate_.heard(samples, cycle);
    if (heard.empty()) return;
    const size_t frames = heard.size() / 2;
    if (wav_) wav_->write(heard.data(), frames);
    if (recorder_) recorder_->audio(heard.data(), frames, cycle - gate_.startCycle());
}

std::string CaptureOutputs::finish(int showStatus, bool stopped) {
    // A stop ends the show through its shut-down with success status: what the outputs hold
    // is true as far as it goes, but a recording cut short is not the show.
    bool recording = recorder_ && !stopped;
    bool keep = showStatus == 0 && !failed();
    if (keep) {
        try {
            if (log_) log_->finish();
            if (wav_ && !wav_->finish())
                throw HostError("cannot write the sound file " + wavFile_->target() + ": " + reason());
            // A stop that comes while ffmpeg finishes gives the recording up all the same.
            if (recording && !recorder_->finish()) {
                recording = false;
                stopped = true;
            }
            if (log_) log_->commit();
            if (pngs_) pngs_->commit();
            if (wavFile_) wavFile_->commit();
            if (recording) recorder_->commit();
        } catch (const HostError& e) {
            failure_ = e.what();
            keep = false;
        }
    }
    if (progress_) progress_->done(keep && recording);
    std::string line = failure_;
    // Ended early by the user: the show shut down normally, but the recording is not whole.
    if (stopped && recorder_ && !failed())
        line = "recording stopped before the show ended; nothing was written to " + recordPath_;
    // Whatever was not put in place is removed here, before the line is shown: a recording
    // first, whose ffmpeg is stopped before its file goes.
    recorder_.reset();
    log_.reset();
    pngs_.reset();
    wav_.reset();
    wavFile_.reset();
    return line;
}

}  // namespace capture
