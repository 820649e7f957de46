#include "platform/capture/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/core/host.h"

namespace capture {

using machine::HostError;
namespace fs = std::filesystem;

PartialFile::PartialFile(std::string target, const std::string& failure) : target_(std::move(target)) {
    std::error_code ec;
    const fs::file_status status = fs::status(target_, ec);  // of what a link names
    // A directory would only be found out at the end, when the file cannot take its name.
    if (fs::is_directory(status)) throw HostError(failure + ": " + std::strerror(EISDIR));
    // A device or a pipe (/dev/null, /dev/stdout) is written as it is: there is no file to
    // put in place, and it is not the run's to remove.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        path_ = target_;
        return;
    }
    // Through a link, the file it names is the one replaced, and the link stays.
    fs::path place = target_;
    if (fs::is_symlink(fs::symlink_status(target_, ec))) {
        const fs::path named = fs::weakly_canonical(place, ec);
        if (!ec) place = named;
    }
    const fs::path dir = place.has_parent_path() ? place.parent_path() : fs::path(".");
    // Appended, not prepended: GCC 12 at -O3 warns falsely on "." + std::string (-Wrestrict).
    std::string hidden(".");
    hidden += place.filename().string();
    hidden += ".partial";
    const std::string path = (dir / hidden).string();
    // Made afresh, never opened through what is there: a hidden file left by a run that was
    // killed goes, and a link in its place cannot send the writes elsewhere.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw HostError(failure + ": " + std::strerror(errno));
    ::close(fd);
    path_ = path;
    place_ = place.string();
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : target_(std::move(other.target_)),
      place_(std::exchange(other.place_, {})),
      path_(std::exchange(other.path_, {})) {}

PartialFile::~PartialFile() {
    if (!place_.empty()) ::unlink(path_.c_str());
}

void PartialFile::commit() {
    if (place_.empty()) return;
    if (std::rename(path_.c_str(), place_.c_str()) != 0)
        throw HostError("cannot write " + target_ + ": " + std::strerror(errno));
    place_.clear();
}

}  // namespace capture
