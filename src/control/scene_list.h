// The show's scenes by the names the hosts give them: the frame log and the progress line
// name the routine running at each refresh, and --from starts a show at a scene's word.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace showScene {
inline constexpr const char* Control = "control";  // the work between the scenes
inline constexpr const char* Title = "titleScene";
inline constexpr const char* Sparks = "sparksPlasmaLensScene";
inline constexpr const char* Tunnel = "tunnelScene";
inline constexpr const char* Backdrop = "backdropScene";
inline constexpr const char* WaveGrid = "waveGridScene";
inline constexpr const char* LogoZoom = "logoZoom";
inline constexpr const char* LogoFlash = "logoFlash";
inline constexpr const char* Credits = "creditsScene";
}  // namespace showScene

// In the order the show runs them. The flash follows the zoom without a cut, so a show
// starts at the logo's zoom, not at its flash.
inline constexpr machine::SceneName ShowScenes[] = {
    {showScene::Title, "title"},       {showScene::Sparks, "sparks"},   {showScene::Tunnel, "tunnel"},
    {showScene::Backdrop, "backdrop"}, {showScene::WaveGrid, "wavegrid"}, {showScene::LogoZoom, "logo"},
    {showScene::LogoFlash, nullptr},   {showScene::Credits, "credits"},
};

// Runs a scene under its name, which the hosts give each refresh it shows; between the
// scenes the show is at its control work.
inline void runScene(const char* name, void (*routine)()) {
    machine::setScene(name);
    routine();
    machine::setScene(showScene::Control);
}

// Every scene paces itself by a fixed count, so the whole show is always this many
// refreshes long, from the first in mode 13h to the last before text mode.
inline constexpr uint64_t ShowRefreshes = 4'459;
