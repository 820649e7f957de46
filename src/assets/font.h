// The built-in bitmap font and its two text renderers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "gfx/toolkit.h"

inline constexpr std::string_view FontCharset = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-@:";
inline constexpr int FontRows = 13;
inline constexpr int FontColumns = 390;
extern const std::array<uint8_t, FontRows * FontColumns> FontBitmap;  // 0 or 1 per entry

void drawBigText(std::string_view text, int16_t x, int16_t y, uint8_t colour, FrameBuffer& buffer);
void drawHalfText(std::string_view text, int16_t x, int16_t y, uint8_t colour, FrameBuffer& buffer);
