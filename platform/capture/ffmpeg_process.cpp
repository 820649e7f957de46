#include "platform/capture/ffmpeg_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/host.h"

namespace capture {
namespace {

// How long a wait sleeps before it looks again at ffmpeg and at a stop.
constexpr int PollMs = 20;
// How long a failed ffmpeg may take to end by itself before it is stopped.
constexpr int FailedGraceMs = 5'000;
// The descriptor ffmpeg reads the stream from ("pipe:3").
constexpr int StreamFd = 3;

}  // namespace

bool ffmpegInstalled() {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/ffmpeg").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

FfmpegProcess::FfmpegProcess(const std::vector<std::string>& arguments, const std::atomic<bool>* stopSignal)
    : stopSignal_(stopSignal) {
    int stream[2];
    if (pipe2(stream, O_CLOEXEC) != 0) throw machine::HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    // A deeper pipe lets the show run further ahead of ffmpeg; the default also works.
    fcntl(stream[1], F_SETPIPE_SZ, 1 << 20);
    std::vector<std::string> args = {"ffmpeg"};
    args.insert(args.end(), arguments.begin(), arguments.end());

    log_.reset(std::tmpfile());
    pid_ = fork();
    if (pid_ == 0) {
        if (log_) dup2(fileno(log_.get()), STDERR_FILENO);
        // The child: the stream's end as descriptor 3, and nothing else of ours. A pipe made
        // when 3 was free is 3 already, where dup2 does nothing and close-on-exec would stay.
        if (stream[0] == StreamFd ? fcntl(StreamFd, F_SETFD, 0) < 0 : dup2(stream[0], StreamFd) < 0) _exit(126);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    ::close(stream[0]);
    if (pid_ < 0) {
        ::close(stream[1]);
        throw machine::HostError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    }
    pipe_ = stream[1];
    fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) | O_NONBLOCK);
    // A write to an ffmpeg that has ended must fail, not end this program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipeAction_);
    pipeActionSaved_ = true;
}

FfmpegProcess::~FfmpegProcess() {
    closePipe();
    kill();
    if (pipeActionSaved_) sigaction(SIGPIPE, &oldPipeAction_, nullptr);
}

bool FfmpegProcess::stopRequested() {
    if (!stopped_ && stopSignal_ && *stopSignal_) {
        stopped_ = true;
        closePipe();
    }
    return stopped_;
}

bool FfmpegProcess::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    if (r == pid_) status_ = status;
    pid_ = -1;
    return true;
}

void FfmpegProcess::write(const void* data, size_t bytes) {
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
        if (ended()) fail();
    }
}

bool FfmpegProcess::finish() {
    if (failure_.empty() && !stopped_) {
        closePipe();  // the end of the stream: ffmpeg finishes the file
        while (!ended() && !stopRequested()) ::poll(nullptr, 0, PollMs / 4);
    }
    if (stopped_ || !failure_.empty()) return false;
    if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return true;
    failure_ = reason();
    return false;
}

void FfmpegProcess::closePipe() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
}

void FfmpegProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// With its input closed ffmpeg ends by itself; one that does not is stopped.
void FfmpegProcess::waitWithGrace() {
    for (int waited = 0; !ended(); waited += PollMs) {
        if (waited >= FailedGraceMs || stopRequested()) {
            kill();
            return;
        }
        ::poll(nullptr, 0, PollMs);
    }
}

void FfmpegProcess::fail() {
    if (!failure_.empty() || stopped_) return;
    closePipe();      // the first failure ends the stream
    waitWithGrace();  // so that its log holds its last words
    if (stopped_) return;
    failure_ = reason();
}

std::string FfmpegProcess::reason() const {
    // The first line ffmpeg wrote, from its last ": " on, is its reason ("No space left on
    // device").
    std::string line;
    if (log_) {
        std::rewind(log_.get());
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, log_.get())) line = buffer;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t colon = line.rfind(": ");
    if (colon != std::string::npos) line = line.substr(colon + 2);
    return line.empty() ? "ffmpeg stopped taking the show" : "ffmpeg: " + line;
}

}  // namespace capture
