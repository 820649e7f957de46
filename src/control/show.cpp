#include "control/show.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "assets/image.h"
#include "control/command_line.h"
#include "control/finale.h"
#include "control/gus_driver.h"
#include "control/music.h"
#include "control/scene_list.h"
#include "gfx/toolkit.h"
#include "platform/machine.h"
#include "scenes/scenes.h"
#include "timer/timer.h"

// The co-processor check of the DOS run time: this program needs IEEE floating point,
// which every host it builds on has.
static_assert(std::numeric_limits<double>::is_iec559, "IEEE 754 double required");

namespace {

constexpr uint8_t WorkBufferCount = 5;
constexpr const char* ModuleName = "demo.uni";
// The show did not run: the music could not start. The usage lines are no failure.
constexpr int ExitFailure = 1;

void usage() {
    machine::consoleWrite("K-TORV NOSND for no sound\n");
    machine::consoleWrite("K-TORV GUS   for GUS\n");
    machine::consoleWrite("\n");
}

}  // namespace

void runShow() {
    machine::setScene(showScene::Control);
    runScene(showScene::Title, titleScene);

    // The still picture, decoded in place over its own file data in work[4].
    loadImage("indval.kwi", *work[4], 0, 31'941, 0, 127);
    runScene(showScene::Sparks, sparksPlasmaLensScene);

    // The wall texture in work[2], every texel doubled; the top bit is lost.
    loadImage("mur.kwi", *work[2], 0, 64'000, 0, 127);
    for (uint32_t p = 0; p < PictureBytes; ++p) (*work[2])[p] = static_cast<uint8_t>((*work[2])[p] << 1);
    runScene(showScene::Tunnel, tunnelScene);

    runScene(showScene::Backdrop, backdropScene);
    runFinale();
}

bool argumentStartsShow(const std::string& tail) {
    const std::string argument = upperCase(commandArgument(tail, 1));
    return argument == "NOSND" || argument == "GUS";
}

int ktorvMain() {
    machine::setScene(showScene::Control);
    const std::string argument = upperCase(commandArgument(machine::commandTail(), 1));
    bool soundCard = false;
    if (argument == "NOSND")
        soundCard = false;
    else if (argument == "GUS")
        soundCard = true;
    else {
        usage();
        return 0;
    }

    std::string text;
    if (!musicOpen(soundCard, musicTick, &text)) {
        machine::consoleWrite("2,3\n");
        machine::consoleWrite("MikMod error: " + text + "\n");
        // The library's text names only the kind of failure; the host knows which device
        // and why.
        const std::string device = gusDriverError();
        machine::errorLine(!device.empty() ? "no audio output: " + device
                                           : "the music library did not start: " + (text.empty() ? "no reason given" : text));
        return ExitFailure;
    }

    std::string reason;
    if (!musicLoad(ModuleName, &reason)) {
        machine::consoleWrite("3\n");
        // Started from another directory, the show finds none of its files: say where it looks.
        if (reason == std::strerror(ENOENT)) reason += " (the show reads its files from the current directory)";
        machine::errorLine(std::string(ModuleName) + ": " + reason);
        timerUninstall();
        return ExitFailure;
    }

    // The user may end the show early; everything below is given back all the same.
    try {
        setVideoMode(machine::ModeGraphics);
        initToolkit(WorkBufferCount);
        musicStart();
        runShow();
    } catch (const machine::Stop&) {
        machine::setScene(showScene::Control);
    }

    doneToolkit(WorkBufferCount);
    setVideoMode(machine::ModeText);
    musicShutDown();
    return 0;
}
