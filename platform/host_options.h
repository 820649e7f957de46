// The host options of the command line: the words after the show's own first argument
// that start with "--". The native program takes them all; the web page only --from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/host.h"
#include "platform/live_video.h"
#include "platform/machine.h"

namespace machine {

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

// words: the command's arguments from argument 1 on (the show's, then the host options);
// words without "--" are the show's and are ignored here. Throws UsageError.
HostOptions parseOptions(std::span<const std::string> words, std::span<const SceneName> scenes,
                         OptionSet taken = OptionSet::All);

}  // namespace machine
