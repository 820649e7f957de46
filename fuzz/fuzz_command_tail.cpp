// The command line, two ways:
//  - the input as a DOS command tail: commandArgument for the first words and past the
//    last, and upperCase of each, checked against a plain split of the tail;
//  - the input as the words of a command line (split at zero bytes): machine::run with the
//    host options among them, up to the moment the show would start. The show here is a
//    stand-in that only reads its tail, so no scene runs and no window opens.
//
// machine::run is kept on the capture host and away from the machine's files: "--capture"
// always ends the command line (a live host would open a window), the value after an
// option that writes a file becomes one file in a directory of the fuzzer's own (and no
// recording starts: ffmpeg is only run for a name ending in .mkv or .mp4), and a slash in
// any other word becomes '_', so that an option this harness does not know of can at most
// write into the working directory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"
#include "control/scene_list.h"
#include "control/show.h"
#include "gfx/toolkit.h"
#include "platform/machine.h"
#include "scratch_file.h"

namespace {

constexpr int CheckedArguments = 8;
constexpr size_t MaxWords = 16;
constexpr size_t ShortStringLength = 255;

[[noreturn]] void fault(const char* what, int n) {
    std::fprintf(stderr, "command line: %s (argument %d)\n", what, n);
    std::abort();
}

// The tail as the DOS run time splits it: runs of codes above 32.
std::vector<std::string_view> splitTail(std::string_view tail) {
    std::vector<std::string_view> words;
    size_t p = 0;
    while (p < tail.size()) {
        while (p < tail.size() && static_cast<unsigned char>(tail[p]) <= 32) ++p;
        const size_t start = p;
        while (p < tail.size() && static_cast<unsigned char>(tail[p]) > 32) ++p;
        if (p > start) words.push_back(tail.substr(start, p - start));
    }
    return words;
}

void checkUpperCase(const std::string& word, int n) {
    const std::string upper = upperCase(word);
    if (upper.size() != std::min(word.size(), ShortStringLength)) fault("upperCase length", n);
    for (size_t i = 0; i < upper.size(); ++i) {
        const char c = word[i];
        const char want = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper[i] != want) fault("upperCase character", n);
    }
}

void checkTail(std::string_view tail) {
    const std::vector<std::string_view> words = splitTail(tail);
    for (int n = -1; n <= CheckedArguments; ++n) {
        const std::string argument = commandArgument(tail, n);
        const bool exists = n >= 1 && static_cast<size_t>(n) <= words.size();
        if (argument != (exists ? words[n - 1] : std::string_view{})) fault("commandArgument", n);
        checkUpperCase(argument, n);
    }
}

std::string expectedTail;
int showRuns = 0;

int showStandIn() {
    ++showRuns;
    const std::string tail = machine::commandTail();
    if (tail != expectedTail) fault("the show's tail is not the command line", 0);
    checkUpperCase(commandArgument(tail, 1), 1);
    return 0;
}

void checkRun(const uint8_t* data, size_t size) {
    static ScratchFile out("tail", "out");
    std::vector<std::string> words{"ktorv"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < MaxWords; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += data[i] == '/' ? '_' : static_cast<char>(data[i]);
        }
    }
    if (words.size() < MaxWords) words.push_back(word);
    words.push_back("--capture");
    for (size_t i = 2; i + 1 < words.size(); ++i)
        if (words[i] == "--frame-log" || words[i] == "--png-dir" || words[i] == "--wav" || words[i] == "--record")
            words[i + 1] = out.path();

    std::vector<char*> argv;
    expectedTail.clear();
    for (size_t i = 0; i < words.size(); ++i) {
        argv.push_back(words[i].data());
        if (i > 1) expectedTail += ' ';
        if (i > 0) expectedTail += words[i];
    }
    argv.push_back(nullptr);

    showRuns = 0;
    const int status = machine::run(static_cast<int>(words.size()), argv.data(),
                                     {showStandIn, argumentStartsShow, ShowScenes, ShowRefreshes});
    // Status 1 is a host option the host cannot follow, said in one line; the show then
    // never starts. Otherwise the show ran once and its status is the program's.
    if (!((status == 0 && showRuns == 1) || (status == 1 && showRuns <= 1))) fault("machine::run status", status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkTail(std::string_view(reinterpret_cast<const char*>(data), size));
    checkRun(data, size);
    return 0;
}
