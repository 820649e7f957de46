// The 320 x 200 picture in a window of any size, through the colour table, pixels 1.2 times
// taller than wide (a 4:3 picture). Three ways:
//   sharp    every VGA row and column the same size: the largest whole multiple first, then
//            a smooth resample to the window, which blends only where two pixels meet
//   nearest  each window pixel takes the nearest picture pixel (rows of uneven height)
//   integer  the largest whole multiple that fits, centred, black around
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/host_options.h"
#include "platform/machine.h"

namespace live {

struct PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Where the picture goes in a w x h window.
PictureRect pictureRect(int w, int h, machine::Scaling scaling);

class WindowScaler {
public:
    // Draws into 32-bit pixels (pitch in bytes); the bars beside the picture are black. The
    // pixels are taken to hold the last picture drawn, so that only the window rows of
    // picture rows that changed are drawn again, until invalidate().
    void draw(uint32_t* pixels, size_t pitchBytes, int w, int h, machine::Scaling scaling, const uint8_t* screen,
              const std::array<uint32_t, 256>& argb);
    // The pixels no longer hold the last picture (a new or exposed window): all is drawn.
    void invalidate() { drawnValid_ = false; }

private:
    struct Tap {
        uint16_t a, b;  // the two source pixels
        uint16_t w;     // weight of b, 0..256
    };
    void prepare(int w, int h, machine::Scaling scaling);
    int w_ = -1, h_ = -1;
    machine::Scaling scaling_ = machine::Scaling::Sharp;
    PictureRect rect_;
    std::vector<Tap> columns_, rows_;
    size_t columnRepeat_ = 0;  // window columns to a picture column where the width is a whole multiple; else 0
    std::vector<uint32_t> lines_;  // two picture rows scaled across, each rect_.w wide
    // The picture the pixels hold.
    bool drawnValid_ = false;
    std::array<uint8_t, machine::VisibleBytes> drawnScreen_{};
    std::array<uint32_t, 256> drawnArgb_{};
};

}  // namespace live
