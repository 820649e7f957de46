#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/host.h"

namespace machine {

namespace fs = std::filesystem;

PartialFile::PartialFile(std::string target, const std::string& failure) : target_(std::move(target)) {
    const fs::path t(target_);
    std::error_code ec;
    // A directory would only be found out at the end, when the file cannot take its name.
    if (fs::is_directory(t, ec)) throw HostError(failure + ": " + std::strerror(EISDIR));
    const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
    // Appended, not prepended: GCC 12 at -O3 warns falsely on "." + std::string (-Wrestrict).
    std::string hidden(".");
    hidden += t.filename().string();
    hidden += ".partial";
    const std::string path = (dir / hidden).string();
    // Made afresh, never opened through what is there: a hidden file left by a run that was
    // killed goes, and a link in its place cannot send the writes elsewhere.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw HostError(failure + ": " + std::strerror(errno));
    ::close(fd);
    path_ = path;
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, {})) {}

PartialFile::~PartialFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

void PartialFile::commit() {
    if (std::rename(path_.c_str(), target_.c_str()) != 0)
        throw HostError("cannot write " + target_ + ": " + std::strerror(errno));
    path_.clear();
}

}  // namespace machine
