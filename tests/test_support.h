// Small helpers the tests share: running the real program, temporary directories, and
// reading its outputs back through ffprobe and ffmpeg.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ktorv-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program in dir with the arguments (and extra environment settings), waits.
inline Outcome runKtorv(const std::string& dir, const std::vector<std::string>& args,
                        const std::string& env = "") {
    TempDir io;
    // Appended piece by piece: GCC 12 at -O3 takes a chain of + on these strings for an
    // overlapping copy (-Wrestrict), which it is not.
    std::string cmd = "cd ";
    cmd += shellQuote(dir);
    cmd += " && ";
    cmd += env;
    cmd += ' ';
    cmd += shellQuote(KTORV_BINARY);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += shellQuote(a);
    }
    cmd += " >";
    cmd += shellQuote(io / "out");
    cmd += " 2>";
    cmd += shellQuote(io / "err");
    const int raw = std::system(cmd.c_str());
    Outcome o;
    if (raw != -1 && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
    o.out = readText(io / "out");
    o.err = readText(io / "err");
    return o;
}

// The generated data files, copied so a test can change or remove some of them.
inline void copyDataFiles(const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(KTORV_DATA_DIR))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
}

inline std::vector<std::vector<std::string>> readFrameLog(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string f;
        while (std::getline(s, f, '\t')) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// ffprobe's values for the entries ("stream=codec_name,width -select_streams v"), one
// key=value a line; empty when ffprobe fails.
inline std::string probe(const std::string& file, const std::string& entries) {
    TempDir io;
    const std::string cmd = "ffprobe -v error -show_entries " + entries + " -of default=nw=1 " + shellQuote(file) +
                            " > " + (io / "out");
    if (std::system(cmd.c_str()) != 0) return "";
    return readText(io / "out");
}

// The video packets' times, in the stream's own time base.
inline std::vector<int64_t> packetTimes(const std::string& file) {
    std::istringstream in(probe(file, "packet=pts -select_streams v"));
    std::vector<int64_t> times;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("pts=", 0) == 0) times.push_back(std::stoll(line.substr(4)));
    return times;
}

// One picture of a file as RGB bytes: the n-th frame of a video, or a picture file.
inline std::string rgbOf(const std::string& file, int64_t frame = -1) {
    TempDir io;
    std::string cmd = "ffmpeg -v error -i " + shellQuote(file);
    if (frame >= 0) cmd += " -vf " + shellQuote("select=eq(n\\," + std::to_string(frame) + ")") + " -frames:v 1";
    cmd += " -f rawvideo -pix_fmt rgb24 " + (io / "rgb");
    if (std::system(cmd.c_str()) != 0) return "";
    return readText(io / "rgb");
}

// The sound of a file, decoded by ffmpeg to 16-bit samples, left and right interleaved.
inline std::vector<int16_t> soundOf(const std::string& file) {
    TempDir io;
    const std::string cmd = "ffmpeg -v error -i " + shellQuote(file) + " -map 0:a -f s16le -ac 2 " + (io / "pcm");
    std::vector<int16_t> samples;
    if (std::system(cmd.c_str()) != 0) return samples;
    const std::string bytes = readText(io / "pcm");
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A busy loop in a process of its own, beside the show, for as long as it lives; it dies
// with the test process however that ends.
class BusyLoop {
public:
    BusyLoop() : pid_(fork()) {
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::atomic<uint64_t> spin{0};
            for (;;) spin.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~BusyLoop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyLoop(const BusyLoop&) = delete;
    BusyLoop& operator=(const BusyLoop&) = delete;

private:
    pid_t pid_;
};

}  // namespace testing_support
