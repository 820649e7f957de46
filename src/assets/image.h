// The image file format of the show's pictures and its loader.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/toolkit.h"

// Reads the named file whole into work[4] (from offset 1), writes its colours unless
// colourBase equals lastSlot, and decodes pixelCount pixels to dest from startOffset.
void loadImage(const std::string& name, FrameBuffer& dest, uint16_t startOffset,
               uint16_t pixelCount, uint8_t colourBase, uint8_t lastSlot);
