// The files the capture host writes. Each is written under a hidden name beside the one
// asked for and moved into place only once the show has ended well, so that a run that
// fails leaves nothing behind and a file already there stays as it was until then.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace capture {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class PartialFile {
public:
    // Creates ".NAME.partial" in the target's directory, empty; throws HostError
    // "<failure>: <reason>" when it cannot (failure: "cannot write the frame log x.tsv").
    // A target that is a device or a pipe is written directly, and kept.
    PartialFile(std::string target, const std::string& failure);
    ~PartialFile();  // removes the hidden file unless it was moved into place
    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&&) = delete;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& path() const { return path_; }  // where to write
    const std::string& target() const { return target_; }
    // Moves the file into place, over whatever had its name; throws HostError.
    void commit();

private:
    std::string target_;  // as it was asked for
    std::string place_;   // the file it replaces; empty once there, or when written in place
    std::string path_;
};

}  // namespace capture
