// The show stands on the machine alone: nothing under src/ includes a platform header other
// than platform/machine.h, nor SDL, thread or clock headers. The include path keeps the
// other platform headers out of reach; system headers are always in reach, so they are
// checked here. Below the show, the machine's core (platform/core/) includes no host's
// folder, and each host (capture/, live/, web/) only machine.h, the core and its own.
// Their namespaces follow the folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::regex& includeLine() {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    return include;
}

// Calls seen(name, "file:line") for every #include of every file under folder.
template <typename Seen>
int forEachInclude(const fs::path& folder, Seen seen) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, includeLine()))
                seen(std::string(m[2]), entry.path().string() + ":" + std::to_string(number));
        }
    }
    return files;
}

const fs::path& sourceRoot() {
    static const fs::path root = fs::path(__FILE__).parent_path().parent_path();
    return root;
}

TEST(ShowLayer, IncludesOnlyTheMachineBelowIt) {
    const fs::path src = sourceRoot() / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    const std::set<std::string> hostOnly = {
        "thread", "mutex", "shared_mutex", "condition_variable", "future", "stop_token",
        "semaphore", "latch", "barrier", "chrono", "ctime", "time.h", "sys/time.h",
        "pthread.h", "unistd.h", "png.h", "zlib.h"};
    const int files = forEachInclude(src, [&](const std::string& name, const std::string& where) {
        if (name.starts_with("platform/")) {
            EXPECT_EQ(name, "platform/machine.h") << where;
        }
        EXPECT_FALSE(name.starts_with("SDL") || name.find("/SDL") != std::string::npos) << where;
        EXPECT_FALSE(hostOnly.contains(name)) << where << ": " << name;
    });
    EXPECT_GT(files, 30);
}

// The folder of platform/ a header belongs to ("core", "live", ...), or "" for machine.h and
// for what is not a platform header.
std::string platformFolder(const std::string& name) {
    if (!name.starts_with("platform/")) return "";
    const size_t slash = name.find('/', 9);
    return slash == std::string::npos ? "" : name.substr(9, slash - 9);
}

TEST(PlatformLayers, EachPartIncludesOnlyTheCoreAndItsOwnFolder) {
    // installed/ is the package's definition of the data directory, on the core alone.
    const struct {
        const char* folder;
        std::set<std::string> reaches;
        bool windowAndSound;  // may include SDL
    } parts[] = {
        {"core", {"core"}, false},
        {"installed", {"core"}, false},
        {"capture", {"core", "capture"}, false},
        {"live", {"core", "live"}, true},
        {"web", {"core", "web"}, false},
    };
    for (const auto& part : parts) {
        const fs::path folder = sourceRoot() / "platform" / part.folder;
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        const int files = forEachInclude(folder, [&](const std::string& name, const std::string& where) {
            const std::string reached = platformFolder(name);
            if (name.starts_with("platform/") && name != "platform/machine.h") {
                EXPECT_TRUE(part.reaches.contains(reached)) << where << ": " << name;
            }
            if (!part.windowAndSound) {
                EXPECT_FALSE(name.starts_with("SDL") || name.find("/SDL") != std::string::npos) << where;
            }
            if (std::string(part.folder) != "web") {
                EXPECT_FALSE(name.starts_with("emscripten")) << where;
            }
        });
        EXPECT_GT(files, 0) << part.folder;
    }
    // No source file but machine.h sits in platform/ itself, outside every part.
    for (const auto& entry : fs::directory_iterator(sourceRoot() / "platform")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().filename(), "machine.h");
        }
    }
}

// Each part's names say whose they are: machine.h and the core are the machine's, a host's
// folder names its own things in a namespace of its own and the machine's as machine::X.
// A file copied from the core into a host's folder would still compile with the core's
// namespace in it; this is where that shows.
TEST(PlatformLayers, EachPartOpensOnlyItsOwnNamespaces) {
    static const std::regex opening(R"(^\s*namespace\s+([A-Za-z_][\w:]*)\s*\{)");
    const struct {
        const char* path;
        std::set<std::string> opens;
    } parts[] = {
        {"machine.h", {"machine"}},
        {"core", {"machine"}},
        {"capture", {"capture"}},
        {"live", {"live"}},
        {"web", {"web", "web::page"}},
    };
    // The run declares a host's entry in that host's namespace, so that the core names none
    // of the host's files.
    const std::set<std::pair<std::string, std::string>> entries = {{"core/run.h", "capture"}, {"core/run.h", "live"}};
    const fs::path platform = sourceRoot() / "platform";
    for (const auto& part : parts) {
        const fs::path path = platform / part.path;
        std::vector<fs::path> files;
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(path);
        }
        int opened = 0;
        for (const fs::path& file : files) {
            const std::string name = fs::relative(file, platform).generic_string();
            std::ifstream in(file);
            ASSERT_TRUE(in) << file;
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, opening)) continue;
                ++opened;
                EXPECT_TRUE(part.opens.contains(m[1]) || entries.contains({name, m[1]}))
                    << name << ":" << number << ": namespace " << m[1];
            }
        }
        EXPECT_GT(opened, 0) << part.path;
    }
}

}  // namespace
