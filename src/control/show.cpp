#include "control/show.h"

#include <mikmod.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "assets/image.h"
#include "control/command_line.h"
#include "control/finale.h"
#include "control/gus_driver.h"
#include "control/module_check.h"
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
constexpr int MaxModuleChannels = 255;
constexpr const char* ModuleName = "demo.uni";
// The show did not run: the music could not start. The usage lines are no failure.
constexpr int ExitFailure = 1;

void usage() {
    machine::consoleWrite("K-TORV NOSND for no sound\n");
    machine::consoleWrite("K-TORV GUS   for GUS\n");
    machine::consoleWrite("\n");
}

void scene(const char* name, void (*routine)()) {
    machine::setScene(name);
    routine();
    machine::setScene(showScene::Control);
}

}  // namespace

void runShow() {
    machine::setScene(showScene::Control);
    scene(showScene::Title, titleScene);

    // The still picture, decoded in place over its own file data in work[4].
    loadImage("indval.kwi", *work[4], 0, 31'941, 0, 127);
    scene(showScene::Sparks, sparksPlasmaLensScene);

    // The wall texture in work[2], every texel doubled; the top bit is lost.
    loadImage("mur.kwi", *work[2], 0, 64'000, 0, 127);
    for (uint32_t p = 0; p < PictureBytes; ++p) (*work[2])[p] = static_cast<uint8_t>((*work[2])[p] << 1);
    scene(showScene::Tunnel, tunnelScene);

    scene(showScene::Backdrop, backdropScene);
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

    musicRegister(soundCard);
    timerInstall();
    musicSlot = timerAllocSlot();
    timerSetRoutine(musicSlot, musicTick);

    MikMod_errno = 0;  // only a text that the initialisation sets is shown
    if (MikMod_Init("")) {
        const std::string text = MikMod_errno != 0 ? MikMod_strerror(MikMod_errno) : "";
        machine::consoleWrite("2,3\n");
        machine::consoleWrite("MikMod error: " + text + "\n");
        // The library's text names only the kind of failure; the host knows which device
        // and why.
        const std::string device = gusDriverError();
        machine::errorLine(!device.empty() ? "no audio output: " + device
                                           : "the music library did not start: " + (text.empty() ? "no reason given" : text));
        timerUninstall();
        return ExitFailure;
    }

    // The load also prepares the player, and the library sizes the player's voices while
    // it prepares: a channel limit above any module's makes it set the output channel count
    // to the module's own.
    // The library takes a module's counts on trust; a file that would lead it outside its
    // own tables is turned down here and takes the path of one it cannot read.
    std::string reason;
    if (checkModule(ModuleName, &reason)) {
        MikMod_errno = 0;
        musicModule = Player_Load(const_cast<CHAR*>(ModuleName), MaxModuleChannels, 0);
        if (!musicModule) reason = MikMod_errno != 0 ? MikMod_strerror(MikMod_errno) : "the music library cannot load it";
    }
    if (!musicModule) {
        machine::consoleWrite("3\n");
        // Started from another directory, the show finds none of its files: say where it looks.
        if (reason == std::strerror(ENOENT)) reason += " (the show reads its files from the current directory)";
        machine::errorLine(std::string(ModuleName) + ": " + reason);
        timerUninstall();
        return ExitFailure;
    }
    musicModule->wrap = 1;  // the song starts over at its end, for as long as the show runs

    // The user may end the show early; everything below is given back all the same.
    try {
        setVideoMode(machine::ModeGraphics);
        initToolkit(WorkBufferCount);
        Player_Start(musicModule);
        timerSetBpm(musicSlot, MusicStartTempoBpm);
        timerEnable(musicSlot);
        runShow();
    } catch (const machine::Stop&) {
        machine::setScene(showScene::Control);
    }

    doneToolkit(WorkBufferCount);
    setVideoMode(machine::ModeText);
    musicShutDown();
    return 0;
}
