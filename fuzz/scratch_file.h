// A file of a target's own, alone in a fresh directory under the system's temporary one:
// where an input goes for the code that reads files by name. Both are removed at the end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchFile {
public:
    // The directory is named after `target`, the file is `name` in it.
    ScratchFile(const char* target, const char* name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("ktorv-fuzz-" + std::string(target) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        path_ = dir_ + "/" + name;
    }
    ~ScratchFile() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};
