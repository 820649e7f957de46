// The host options of the command line: the words after the show's own first argument
// that start with "--". The native program takes them all; the web page only --from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/host.h"
#include "platform/machine.h"

namespace machine {

// How the live window fits the picture to its size (live/window_scaler.h draws each way).
enum class Scaling : uint8_t { Sharp, Nearest, Integer };

// The live window as the command line asks for it (--fullscreen, --scale, --scaling,
// --screenshot-dir), with the defaults of a command line that asks nothing.
struct VideoOptions {
    bool fullscreen = false;
    int scale = 2;  // window of 320*scale x 240*scale, 640 x 480 by default
    Scaling scaling = Scaling::Sharp;
    std::string screenshotDir = ".";  // where F12 saves the picture on screen
};

struct HostOptions {
    bool capture = false;
    VideoOptions window;  // the live host's
    const char* fromScene = nullptr;  // the routine of the scene to start at
    std::string frameLog, pngDir, wav, record;
    int videoWidth = 0, videoHeight = 0, fps = 0;  // 0 x 0: the container's own size
    uint64_t firstFrame = 0, lastFrame = UINT64_MAX;
};

// A command line the host cannot run: the line says what it needs.
struct UsageError : HostError {
    using HostError::HostError;
};

// Which options a host takes: the native program all, the web page only --from.
enum class OptionSet : uint8_t { All, FromOnly };

// The scene a show starts at, by the word the user gives; nullptr when none has it.
const SceneName* sceneFrom(std::span<const SceneName> scenes, std::string_view word);
// The words a show can start at, for the line that says what --from takes: "title, ... or credits".
std::string sceneWords(std::span<const SceneName> scenes);

// words: the command's arguments from argument 1 on (the show's, then the host options);
// words without "--" are the show's and are ignored here. Throws UsageError.
HostOptions parseOptions(std::span<const std::string> words, std::span<const SceneName> scenes,
                         OptionSet taken = OptionSet::All);

}  // namespace machine
