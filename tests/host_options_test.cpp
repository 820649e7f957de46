// The host options as both hosts read them: what each accepts, and the one line it gives
// for what it does not.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "control/scene_list.h"
#include "platform/core/host_options.h"

namespace {

using machine::HostOptions;
using machine::OptionSet;
using machine::UsageError;

// Copies a brace list of C strings into the vector of std::string that parseOptions takes, so each
// case can write its command line inline.
std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Parses against ShowScenes with the full option set unless a case passes another;
// OptionSet::FromOnly is the narrower set in which only --from is accepted.
HostOptions parse(const std::vector<std::string>& w, OptionSet taken = OptionSet::All) {
    return machine::parseOptions(w, ShowScenes, taken);
}

TEST(HostOptions, EachOptionReachesItsField) {
    const HostOptions o =
        parse(words({"GUS", "--fullscreen", "--scale", "16", "--scaling", "integer", "--screenshot-dir", "shots",
                     "--from", "credits", "--video-size", "7680x4320", "--fps", "240", "--frames", "5-5", "--wav", "w.wav"}));
    EXPECT_TRUE(o.window.fullscreen);
    EXPECT_EQ(o.window.scale, 16);
    EXPECT_EQ(o.window.scaling, machine::Scaling::Integer);
    EXPECT_EQ(o.window.screenshotDir, "shots");
    ASSERT_NE(o.fromScene, nullptr);
    // EXPECT_STREQ compares the text, so this holds whether fromScene is the very pointer
    // sceneFrom finds for "credits" in ShowScenes or only an equal string.
    EXPECT_STREQ(o.fromScene, machine::sceneFrom(ShowScenes, "credits")->routine);
    // "7680x4320" is split at the x into width and height, and it is the top of the range the
    // --video-size error names, so the largest size is accepted.
    EXPECT_EQ(o.videoWidth, 7680);
    EXPECT_EQ(o.videoHeight, 4320);
    EXPECT_EQ(o.fps, 240);
    // "5-5" is a one-frame range: A equal to B passes the A <= B rule, and both ends land in their
    // own fields.
    EXPECT_EQ(o.firstFrame, 5u);
    EXPECT_EQ(o.lastFrame, 5u);
    EXPECT_EQ(o.wav, "w.wav");
    EXPECT_TRUE(o.capture) << "an output file makes the run a capture";
    // The show's own words, and argument 1, are not the host's.
    const HostOptions plain = parse(words({"--scale", "NOSND", "x"}));
    EXPECT_FALSE(plain.capture);
    // 2 is the scale left when no --scale value was taken, and fromScene stays null without
    // --from.
    EXPECT_EQ(plain.window.scale, 2);
    EXPECT_EQ(plain.fromScene, nullptr);
}

TEST(HostOptions, WhatAHostDoesNotTakeIsOneClearLine) {
    struct Case {
        std::vector<std::string> words;
        OptionSet taken;
        const char* line;
    };
    // Each row expects parse to throw UsageError whose message begins with line; a value out of
    // range, a malformed value and a missing value each get the same line for their option.
    const Case cases[] = {
        {words({"NOSND", "--scale", "0"}), OptionSet::All, "--scale needs a whole number from 1 to 16"},
        {words({"NOSND", "--scale", "17"}), OptionSet::All, "--scale needs a whole number from 1 to 16"},
        {words({"NOSND", "--scale"}), OptionSet::All, "--scale needs a value"},
        {words({"NOSND", "--scaling", "bilinear"}), OptionSet::All, "--scaling needs sharp, nearest or integer"},
        {words({"NOSND", "--video-size", "641x480"}), OptionSet::All,
         "--video-size needs WxH, even numbers from 16x16 to 7680x4320"},
        {words({"NOSND", "--video-size", "640x"}), OptionSet::All,
         "--video-size needs WxH, even numbers from 16x16 to 7680x4320"},
        {words({"NOSND", "--fps", "241"}), OptionSet::All, "--fps needs a whole number of frames a second from 1 to 240"},
        {words({"NOSND", "--frames", "9-3"}), OptionSet::All, "--frames needs a range A-B of refresh numbers with A <= B"},
        {words({"NOSND", "--frames", "99999999999999-1"}), OptionSet::All,
         "--frames needs a range A-B of refresh numbers with A <= B"},
        {words({"NOSND", "--from", "intro"}), OptionSet::All, "--from needs a scene: "},
        {words({"NOSND", "--from"}), OptionSet::All, "--from needs a scene: "},
        {words({"NOSND", "--no-such-option"}), OptionSet::All, "unknown option --no-such-option"},
        {words({"GUS", "--record", "x.mkv"}), OptionSet::FromOnly,
         "unknown option --record (the page knows only --from SCENE)"},
        {words({"GUS", "--from"}), OptionSet::FromOnly, "--from needs a scene: "},
    };
    for (const Case& c : cases) {
        // Builds the label from the option and, when present, its value, e.g. {"NOSND", "--scale",
        // "0"} gives "--scale 0"; every row has at least two words, so c.words[1] exists.
        const std::string label = c.words[1] + (c.words.size() > 2 ? " " + c.words[2] : "");
        try {
            parse(c.words, c.taken);
            // Reached only when parse returns instead of throwing, which no row allows.
            ADD_FAILURE() << label << ": accepted";
        } catch (const UsageError& e) {
            // rfind(c.line, 0) is 0 only when what() starts with c.line, so rows match a prefix,
            // e.g. "--from needs a scene: " passes whatever follows it.
            EXPECT_EQ(std::string(e.what()).rfind(c.line, 0), 0u) << label << ": " << e.what();
        }
    }
    // The page takes --from as the program does.
    EXPECT_NE(parse(words({"GUS", "--from", "logo"}), OptionSet::FromOnly).fromScene, nullptr);
}

}  // namespace
