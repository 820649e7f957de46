/*
 * Checks command-line handling: commandArgument picks the nth run of printable characters from a
 * command tail, the first argument chooses a sound role in any letter case, and bad host options
 * are refused. Whole-program cases go through runKtorv in an empty folder, so an accepted show
 * stops at once at the missing music.
 */
#include <gtest/gtest.h>

#include "control/command_line.h"
#include "test_support.h"

namespace {

using testing_support::runKtorv;
using testing_support::TempDir;

TEST(CommandArgument, RunsOfPrintableCharactersSeparatedByControlsAndBlanks) {
    struct Case { const char* tail; int n; const char* arg; };
    // As the cases show, bytes from 0x7F up count as printable, a comma stays inside its run, and
    // asking past the last run gives an empty string.
    constexpr Case cases[] = {
        {"", 1, ""},           {"GUS", 1, "GUS"},       {"  \tgus", 1, "gus"},
        {"GUS NOSND", 1, "GUS"}, {"GUS NOSND", 2, "NOSND"}, {"GUS NOSND", 3, ""},
        {"GUS,", 1, "GUS,"},   {"a\x01" "b", 2, "b"},   {"\x7f\x80 x", 1, "\x7f\x80"}};
    for (auto c : cases) EXPECT_EQ(commandArgument(c.tail, c.n), c.arg) << '"' << c.tail << "\" " << c.n;
}

// The program's answer to its argument: the usage lines and status 0, or the show (which,
// in an empty directory, stops at the missing music with "3" and status 1).
TEST(CommandLine, ArgumentOneChoosesTheSoundRoleInAnyCase) {
    const std::string usage = "K-TORV NOSND for no sound\nK-TORV GUS   for GUS\n\n";
    struct Case { std::vector<std::string> args; bool accepted; };
    const Case cases[] = {
        {{}, false},          {{""}, false},         {{"gus"}, true},       {{"Gus"}, true},
        {{"nosnd"}, true},    {{"GUS2"}, false},     {{"-GUS"}, false},     {{"GUS,"}, false},
        {{"GUS NOSND"}, true}, {{" \tNOSND"}, true},  {{"NOSND", "--capture"}, true},
        {{"--capture"}, false}, {{std::string(10'000, 'x')}, false}, {{"GU\xc3\x9f"}, false}};
    TempDir empty;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Single-argument accepted cases get --capture appended; the two-argument accepted case
        // already carries it.
        if (c.accepted && args.size() == 1) args.push_back("--capture");
        const auto o = runKtorv(empty.path().string(), args);
        // The label is capped at 20 characters so the 10,000-character case does not flood a
        // failure message.
        const std::string label = args.empty() ? "(none)" : args[0].substr(0, 20);
        EXPECT_EQ(o.status, c.accepted ? 1 : 0) << label;
        EXPECT_EQ(o.out, c.accepted ? "3\n" : usage) << label;
    }
}

TEST(CommandLine, BadHostOptionsGiveOneLineAndStatusOne) {
    TempDir empty;
    // A zero scale, a reversed frame range, an option missing its value and an unknown option.
    for (std::vector<std::string> args : {std::vector<std::string>{"NOSND", "--scale", "0"},
                                          {"NOSND", "--frames", "9-3", "--capture"},
                                          {"NOSND", "--frame-log"},
                                          {"NOSND", "--no-such-option"}}) {
        const auto o = runKtorv(empty.path().string(), args);
        EXPECT_EQ(o.status, 1) << args[1];
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.out, "") << args[1];
    }
}

}  // namespace
