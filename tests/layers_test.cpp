// The show stands on the machine alone: nothing under src/ includes a platform header other
// than platform/machine.h, nor SDL, thread or clock headers. The include path keeps the
// other platform headers out of reach; system headers are always in reach, so they are
// checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ShowLayer, IncludesOnlyTheMachineBelowIt) {
    const fs::path src = fs::path(__FILE__).parent_path().parent_path() / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    const std::set<std::string> hostOnly = {
        "thread", "mutex", "shared_mutex", "condition_variable", "future", "stop_token",
        "semaphore", "latch", "barrier", "chrono", "ctime", "time.h", "sys/time.h",
        "pthread.h", "unistd.h", "png.h", "zlib.h"};
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string name = m[2];
            const std::string where = entry.path().string() + ":" + std::to_string(number);
            if (name.starts_with("platform/")) {
                EXPECT_EQ(name, "platform/machine.h") << where;
            }
            EXPECT_FALSE(name.starts_with("SDL") || name.find("/SDL") != std::string::npos) << where;
            EXPECT_FALSE(hostOnly.contains(name)) << where << ": " << name;
        }
    }
    EXPECT_GT(files, 30);
}

}  // namespace
