// A show started at a scene: the capture host runs up to the scene's first refresh unseen,
// then its outputs are the whole show's from there on, line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::TempDir;

TEST(FromScene, FrameLogIsTheWholeShowsFromTheScenesFirstRefresh) {
    TempDir dir;
    testing_support::copyDataFiles(dir.path());
    const auto whole = testing_support::runKtorv(dir.path().string(), {"NOSND", "--frame-log", dir / "whole.tsv"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto wholeLog = testing_support::readFrameLog(dir / "whole.tsv");
    struct Case { const char* name; const char* scene; };
    // The first scene, one that writes the screen itself, a tick-paced one and the last.
    for (const Case c : {Case{"title", "titleScene"}, Case{"tunnel", "tunnelScene"}, Case{"logo", "logoZoom"},
                         Case{"credits", "creditsScene"}}) {
        const auto from = testing_support::runKtorv(dir.path().string(),
                                                    {"NOSND", "--from", c.name, "--frame-log", dir / "from.tsv"});
        ASSERT_EQ(from.status, 0) << c.name << ": " << from.err;
        const auto fromLog = testing_support::readFrameLog(dir / "from.tsv");
        const auto first = std::find_if(wholeLog.begin(), wholeLog.end(),
                                        [&](const auto& row) { return row.size() == 5 && row[4] == c.scene; });
        ASSERT_NE(first, wholeLog.end()) << c.name;
        ASSERT_GE(fromLog.size(), 2u) << c.name;
        EXPECT_EQ(fromLog.front(), wholeLog.front()) << "the header";
        EXPECT_TRUE(std::equal(fromLog.begin() + 1, fromLog.end(), first, wholeLog.end())) << c.name;
        EXPECT_EQ(fromLog.size() - 1, static_cast<size_t>(wholeLog.end() - first)) << c.name;
    }
}

TEST(FromScene, UnknownSceneIsOneLineAndStatusOne) {
    TempDir dir;
    const auto o = testing_support::runKtorv(dir.path().string(), {"NOSND", "--from", "intro", "--capture"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--from needs a scene"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

}  // namespace
