// Writes the show's music, demo.uni, into the directory given as argument 1.
//
//   ktorv-gen-music DIR [--wav FILE] [--tail SECONDS]
//   ktorv-gen-music --measure SHOW.wav FRAME_LOG.tsv
//
// With --wav the written file is also played as the show plays it, measured, and its
// sound written to FILE. --measure reads a capture of the whole show (ktorv GUS --wav
// --frame-log) and prints how its sound meets the scene cuts and how it ends.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "music/measure.h"
#include "music/render.h"
#include "music/score.h"
#include "music/uni_module.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: ktorv-gen-music DIR [--wav FILE] [--tail SECONDS]\n"
                         "       ktorv-gen-music --measure SHOW.wav FRAME_LOG.tsv\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure") return music::measureShow(argv[2], argv[3]) ? 0 : 1;
    std::string dir;
    std::string wav;
    music::RenderOptions render;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--wav" && i + 1 < argc) {
            wav = argv[++i];
        } else if (arg == "--tail" && i + 1 < argc) {
            render.tailSeconds = std::atof(argv[++i]);
        } else if (arg.rfind("--", 0) != 0 && dir.empty()) {
            dir = arg;
        } else {
            return usage();
        }
    }
    if (dir.empty()) return usage();

    const std::string path = dir + "/demo.uni";
    try {
        std::vector<uint8_t> bytes = uni::writeModule(music::composeDemo());
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "ktorv-gen-music: cannot write %s\n", path.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ktorv-gen-music: %s\n", e.what());
        return 1;
    }

    if (!wav.empty()) {
        render.wavPath = wav;
        if (!music::renderModule(path, render)) return 1;
    }
    return 0;
}
