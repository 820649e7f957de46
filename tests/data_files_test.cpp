// Where the show's files are read from: the current directory, and for the installed
// program its data directory behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Runs in dir as its current directory, and goes back.
class InDirectory {
public:
    // previous_ is filled before the change of directory, so the destructor can return to where
    // the test started; copying is deleted so that return happens only once.
    explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(previous_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path previous_;
};

// The contents do not matter, because only the file's existence is looked at.
void writeFile(const fs::path& path) { std::ofstream(path) << "UN04"; }

TEST(FindDataFile, TheCurrentDirectoryFirstThenTheDataDirectory) {
    enum class Here { Nothing, File, Unreadable, DanglingLink, Directory };
    struct Case { const char* what; Here here; bool installed; bool fromData; };
    // fromData is true only when the file is installed and nothing named demo.uni is in the
    // current directory; an unreadable file, a dangling link or a directory of that name still
    // wins and yields the bare name.
    constexpr Case cases[] = {
        {"only in the data directory", Here::Nothing, true, true},
        {"in neither: the name, as before", Here::Nothing, false, false},
        {"the user's own file", Here::File, true, false},
        {"the user's own file, unreadable", Here::Unreadable, true, false},
        {"a link of the user's to nowhere", Here::DanglingLink, true, false},
        {"a directory of the user's", Here::Directory, true, false},
    };
    for (const auto& c : cases) {
        // Fresh directories for each case, so no file left by one case can change the next.
        TempDir here, data;
        if (c.installed) writeFile(data.path() / "demo.uni");
        switch (c.here) {
            case Here::Nothing: break;
            case Here::File: writeFile(here.path() / "demo.uni"); break;
            case Here::Unreadable:
                writeFile(here.path() / "demo.uni");
                fs::permissions(here.path() / "demo.uni", fs::perms::none);
                break;
            // gone.uni is never created, so the link points nowhere.
            case Here::DanglingLink: fs::create_symlink(here.path() / "gone.uni", here.path() / "demo.uni"); break;
            case Here::Directory: fs::create_directory(here.path() / "demo.uni"); break;
        }
        // Declared after here and data, so it is destroyed first and the old directory is back
        // before here is removed.
        InDirectory in(here.path());
        const std::string expected = c.fromData ? (data.path() / "demo.uni").string() : "demo.uni";
        EXPECT_EQ(machine::findDataFile("demo.uni", data.path().c_str()), expected) << c.what;
    }
}

// With an empty data directory, or a name that has a directory part such as sub/ or ./, the name
// comes back unchanged even though the data directory holds that file.
TEST(FindDataFile, NoDataDirectoryOrAPathTakenAsItIs) {
    TempDir here, data;
    fs::create_directory(data.path() / "sub");
    writeFile(data.path() / "demo.uni");
    writeFile(data.path() / "sub" / "demo.uni");
    InDirectory in(here.path());
    EXPECT_EQ(machine::findDataFile("demo.uni", ""), "demo.uni");
    EXPECT_EQ(machine::findDataFile("sub/demo.uni", data.path().c_str()), "sub/demo.uni");
    EXPECT_EQ(machine::findDataFile("./demo.uni", data.path().c_str()), "./demo.uni");
}

// The program run from its build, which every test runs, reads only the current directory.
TEST(FindDataFile, ProgramsOfTheBuildHaveNone) {
    // With the build's empty data directory, filePath gives the bare name.
    EXPECT_STREQ(machine::installedDataDirectory(), "");
    TempDir here;
    InDirectory in(here.path());
    EXPECT_EQ(machine::filePath("demo.uni"), "demo.uni");
}

}  // namespace
