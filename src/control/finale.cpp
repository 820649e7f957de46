#include "control/finale.h"

#include <cstdint>

#include "control/scene_list.h"
#include "gfx/toolkit.h"
#include "platform/machine.h"
#include "scenes/scenes.h"

namespace {

constexpr int FinalePauseTicks = 51;  // about 2.8 s on the flashed logo before the credits

// Entries 1..63 and 128..191 a dark blue ramp (the rings), 64..127 a warm one (the figure).
// Entry 0 and 192..255 are left as they are.
void setFinaleRamps() {
    for (uint8_t i = 1; i <= 63; ++i)
        setPaletteEntry(i, 0, static_cast<uint8_t>(i / 4), static_cast<uint8_t>(i / 2));
    for (uint8_t i = 0; i <= 63; ++i)
        setPaletteEntry(static_cast<uint8_t>(64 + i), static_cast<uint8_t>((i + 40) / 2),
                        static_cast<uint8_t>((i + 22) / 2), static_cast<uint8_t>(i / 2));
    for (uint8_t i = 0; i <= 63; ++i)
        setPaletteEntry(static_cast<uint8_t>(128 + i), 0, static_cast<uint8_t>(i / 4),
                        static_cast<uint8_t>(i / 2));
}

}  // namespace

void runFinale() {
    setFinaleRamps();
    runScene(showScene::WaveGrid, waveGridScene);  // draws over the backdrop's picture in work[1]

    for (int i = 0; i < 256; ++i) setPaletteEntry(static_cast<uint8_t>(i), 0, 0, 0);
    setFinaleRamps();
    fillBuffer(Screen, 0);
    runScene(showScene::LogoZoom, logoZoom);
    runScene(showScene::LogoFlash, logoFlash);

    for (int i = 0; i < FinalePauseTicks; ++i) waitTick();
    copyBuffer(*work[1], Screen);  // the credits scroll the flashed logo away
    runScene(showScene::Credits, creditsScene);
}
