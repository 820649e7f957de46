// The credits text of the closing scroller: fifty lines of exactly 31 characters, drawn
// eight to a page in half-size letters.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr size_t CreditsLineCount = 50;
inline constexpr size_t CreditsLineLength = 31;

// Upper-case letters, digits, '-' and blanks only: every character is a glyph of the
// font or a blank.
extern const std::array<std::string_view, CreditsLineCount> CreditsText;
