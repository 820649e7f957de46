/*
 * Writes the capture host's per-refresh files: a tab-separated frame log with CRC-32 sums of each
 * refresh's screen and palette, indexed PNG dumps of a chosen range of refreshes, and a WAV file
 * of the sound. Each writer throws HostError naming its path and the current errno text. The frame
 * log and the WAV file report failed writes only in finish, so finish must be called before a run
 * counts as written.
 */
#include "platform/capture_outputs.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "formats/png_writer.h"
#include "platform/host.h"

namespace machine {
namespace {

// Reads errno when called, so it must be called right after the failing call, before anything else
// can change errno.
std::string reason() { return std::strerror(errno); }

uint32_t crc(const uint8_t* data, size_t size) {
    // Seeded with zlib's start value, so the sums match any standard CRC-32 of the same bytes.
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

}  // namespace

FrameLog::FrameLog(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw HostError("cannot write the frame log " + path + ": " + reason());
    std::fputs("refresh\tcycles\tscreen_crc32\tpalette_crc32\tscene\n", file_.get());
}

void FrameLog::write(const Refresh& r) {
    // The result is not checked here: a failed write sets the stream's error flag, which finish
    // reads.
    std::fprintf(file_.get(), "%llu\t%llu\t%08x\t%08x\t%s\n", static_cast<unsigned long long>(r.number),
                 static_cast<unsigned long long>(r.cycles), crc(r.screen.data(), r.screen.size()),
                 crc(r.palette.data(), r.palette.size()), r.scene);
}

void FrameLog::finish() {
    // Released first so the FileCloser does not close the stream a second time; ferror is read
    // before fclose, because the stream cannot be queried once it is closed.
    std::FILE* f = file_.release();
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) throw HostError("cannot write the frame log " + path_ + ": " + reason());
}

PngDumper::PngDumper(std::string dir, uint64_t first, uint64_t last)
    : dir_(std::move(dir)), first_(first), last_(last) {}

void PngDumper::write(const Refresh& r) {
    // Both bounds are inclusive: first 10 and last 12 write 00010.png, 00011.png and 00012.png.
    if (r.number < first_ || r.number > last_) return;
    char name[32];
    // The leading slash joins the name to a directory given without a trailing one; numbers past
    // 99999 just print wider.
    std::snprintf(name, sizeof name, "/%05llu.png", static_cast<unsigned long long>(r.number));
    const std::string path = dir_ + name;
    // Dumps are many and read back at once: speed before size.
    if (!formats::writeIndexedPng(path, r.screen, 320, 200, r.palette, {.compressionLevel = 1}))
        throw HostError("cannot write " + path + ": " + reason());
}

WavWriter::WavWriter(const std::string& path) : path_(path), wav_(path, AudioRateHz) {
    if (!wav_.isOpen()) throw HostError("cannot write the sound file " + path + ": " + reason());
}

void WavWriter::finish() {
    if (!wav_.finish()) throw HostError("cannot write the sound file " + path_ + ": " + reason());
}

}  // namespace machine
