/*
 * Turns the command words into HostOptions. Words not starting with "--" are skipped, and so is
 * word 0. An option that takes a value consumes the following word through the value lambda, which
 * advances the loop index. Naming any output file or giving --capture makes the run a capture.
 * Every error is a UsageError whose single line says what the option needs. With
 * OptionSet::FromOnly, only --from is accepted.
 */
#include "platform/core/host_options.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace machine {
namespace {

// The options that name an output file or folder; any of them makes the run a capture.
constexpr std::pair<std::string_view, std::string HostOptions::*> CaptureFileOptions[] = {
    {"--frame-log", &HostOptions::frameLog},
    {"--png-dir", &HostOptions::pngDir},
    {"--wav", &HostOptions::wav},
    {"--record", &HostOptions::record},
};

// Accepts only decimal digits, with no sign; at most 12 digits keeps the value under 10^12, far
// from overflowing 64 bits. Leading zeros pass: "017" gives 17. On failure, value may already hold
// a partial number.
bool parseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

// The first scene with this word wins; a scene whose from is null can never be chosen.
const SceneName* sceneFrom(std::span<const SceneName> scenes, std::string_view word) {
    const auto found = std::find_if(scenes.begin(), scenes.end(),
                                    [&](const SceneName& s) { return s.from != nullptr && word == s.from; });
    return found == scenes.end() ? nullptr : &*found;
}

// Each word is held back in last until the next one is seen, so that the final word is joined with
// "or". For intro, city and end this gives "intro, city or end"; a single scene gives its word
// alone, and none gives an empty string.
std::string sceneWords(std::span<const SceneName> scenes) {
    std::string words, last;
    for (const SceneName& s : scenes) {
        if (s.from == nullptr) continue;
        if (!last.empty()) words += (words.empty() ? "" : ", ") + last;
        last = s.from;
    }
    return words.empty() ? last : words + " or " + last;
}

HostOptions parseOptions(std::span<const std::string> words, std::span<const SceneName> scenes, OptionSet taken) {
    HostOptions o;
    // Moves i onto the value, so the loop does not read the value as an option.
    auto value = [&](size_t& i, const std::string& name) -> std::string {
        if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
        return words[++i];
    };
    // The range is 1 to most, so "--scale 0" and "--scale 17" are both rejected.
    auto number = [&](size_t& i, const std::string& name, int most, const char* what) -> int {
        uint64_t n = 0;
        if (!parseNumber(value(i, name), n) || n < 1 || n > static_cast<uint64_t>(most))
            throw UsageError(name + " needs " + what);
        return static_cast<int>(n);
    };
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // rfind from position 0 tests for the "--" prefix.
        if (word.rfind("--", 0) != 0) continue;
        if (taken == OptionSet::FromOnly && word != "--from")
            throw UsageError("unknown option " + word + " (the page knows only --from SCENE)");
        if (word == "--fullscreen") {
            o.window.fullscreen = true;
        } else if (word == "--scale") {
            o.window.scale = number(i, word, 16, "a whole number from 1 to 16");
        } else if (word == "--scaling") {
            const std::string how = value(i, word);
            if (how == "sharp") o.window.scaling = Scaling::Sharp;
            else if (how == "nearest") o.window.scaling = Scaling::Nearest;
            else if (how == "integer") o.window.scaling = Scaling::Integer;
            else throw UsageError("--scaling needs sharp, nearest or integer");
        } else if (word == "--screenshot-dir") {
            o.window.screenshotDir = value(i, word);
        } else if (word == "--from") {
            // Checking i + 1 first means a missing scene gets the list of scene words rather than
            // "needs a value".
            const SceneName* found = i + 1 < words.size() ? sceneFrom(scenes, value(i, word)) : nullptr;
            if (found == nullptr) throw UsageError("--from needs a scene: " + sceneWords(scenes));
            o.fromScene = found->routine;
        } else if (word == "--capture") {
            o.capture = true;
        } else if (const auto output = std::find_if(std::begin(CaptureFileOptions), std::end(CaptureFileOptions),
                                                    [&](const auto& option) { return word == option.first; });
                   output != std::end(CaptureFileOptions)) {
            // Writes the string field this option names; a repeated option keeps its last value.
            o.*output->second = value(i, word);
            o.capture = true;
        } else if (word == "--video-size") {
            const std::string size = value(i, word);
            const size_t x = size.find('x');
            uint64_t w = 0, h = 0;
            // The text is split at its first 'x': "640x480" passes, while "640x480x2" fails
            // because the height part contains an 'x'. Odd sizes are rejected.
            if (x == std::string::npos || !parseNumber(size.substr(0, x), w) || !parseNumber(size.substr(x + 1), h) ||
                w < 16 || h < 16 || w > 7680 || h > 4320 || w % 2 || h % 2)
                throw UsageError("--video-size needs WxH, even numbers from 16x16 to 7680x4320");
            o.videoWidth = static_cast<int>(w);
            o.videoHeight = static_cast<int>(h);
        } else if (word == "--fps") {
            o.fps = number(i, word, 240, "a whole number of frames a second from 1 to 240");
        } else if (word == "--frames") {
            const std::string range = value(i, word);
            const size_t dash = range.find('-');
            // "100-200" sets both bounds, and "7-7" is allowed; "5-3" is rejected.
            if (dash == std::string::npos || !parseNumber(range.substr(0, dash), o.firstFrame) ||
                !parseNumber(range.substr(dash + 1), o.lastFrame) || o.firstFrame > o.lastFrame)
                throw UsageError("--frames needs a range A-B of refresh numbers with A <= B");
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    return o;
}

}  // namespace machine
