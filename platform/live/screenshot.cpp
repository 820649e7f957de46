// The picture on screen, as an indexed PNG with its colour table, under a name not yet
// taken: ktorv-0000.png, ktorv-0001.png, ...
#include "platform/live/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/png_writer.h"

namespace live {

using machine::ScreenHeight;
using machine::ScreenWidth;

// Reserves each candidate name by creating it exclusively, then closes that empty file and writes
// the PNG over it by path, so two savers never pick the same name.
void saveScreenshot(const std::string& directory, const Picture& picture) {
    const std::string dir = directory.empty() ? "." : directory;
    for (int n = 0; n < 10'000; ++n) {
        char name[32];
        // The leading slash joins the name to the directory; n = 7 gives "/ktorv-0007.png", and 32
        // characters hold any four-digit name.
        std::snprintf(name, sizeof name, "/ktorv-%04d.png", n);
        const std::string path = dir + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);  // never over another
        // Only an existing name moves on to the next number; any other failure to create ends the
        // save.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::fprintf(stderr, "ktorv: cannot save a screenshot in %s: %s\n", dir.c_str(), std::strerror(errno));
            return;
        }
        ::close(fd);
        if (formats::writeIndexedPng(path, picture.screen, ScreenWidth, ScreenHeight, picture.dac)) {
            std::fprintf(stderr, "ktorv: screenshot saved as %s\n", path.c_str());
        } else {
            // The reserved empty file is removed so that a failed write leaves the name free.
            std::remove(path.c_str());
            std::fprintf(stderr, "ktorv: cannot write the screenshot %s\n", path.c_str());
        }
        return;
    }
    // Reached only once all 10,000 names were found taken.
    std::fprintf(stderr, "ktorv: cannot save a screenshot in %s: ktorv-0000.png to ktorv-9999.png all exist\n",
                 dir.c_str());
}

}  // namespace live
