/*
 * Defines the credits text line by line and checks it while compiling: each of the fifty lines
 * must be exactly 31 characters long, and every character must be an upper-case letter, a digit,
 * '-' or a blank. A line that breaks either rule fails the build.
 */
#include "assets/credits_text.h"

namespace {

// Matches the header's rule: lower-case letters and any other punctuation are rejected, because
// the font has no glyph for them.
constexpr bool isCreditsCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
}

}  // namespace

// Headings start at column 11 with their names at column 13; the other lines are centred by
// eye in the 31-character width, as they were typed.
constexpr std::array<std::string_view, CreditsLineCount> CreditsText = {
   //1       10        20        30    line
    "                               ",  //  0
    "                               ",  //  1
    "                               ",  //  2
    "         K - T O R V           ",  //  3
    "                               ",  //  4
    "                               ",  //  5
    "                               ",  //  6
    "                               ",  //  7
    "              BY               ",  //  8
    "                               ",  //  9
    "        THE STORMGLEAM         ",  // 10
    "                               ",  // 11
    "            FOR THE            ",  // 12
    "                               ",  // 13
    "      DEMO INTRO COMPO AT      ",  // 14
    "                               ",  // 15
    "        VINTERLYS PARTY        ",  // 16
    "                               ",  // 17
    "                               ",  // 18
    "           CREEDITS            ",  // 19
    "                               ",  // 20
    "                               ",  // 21
    "          CODE                 ",  // 22
    "                               ",  // 23
    "            BRUMMER            ",  // 24
    "                               ",  // 25
    "            ISBLINK            ",  // 26
    "                               ",  // 27
    "          MUSIC                ",  // 28
    "                               ",  // 29
    "            KLANGFELT          ",  // 30
    "                               ",  // 31
    "          GFX                  ",  // 32
    "                               ",  // 33
    "            SOLSORT            ",  // 34
    "                               ",  // 35
    "                               ",  // 36
    "        THE STORMGLEAM         ",  // 37
    "                               ",  // 38
    "             1995              ",  // 39
    "                               ",  // 40
    "                               ",  // 41
    "                               ",  // 42
    "             THE               ",  // 43
    "                               ",  // 44
    "             END               ",  // 45
    "                               ",  // 46
    "                               ",  // 47
    "                               ",  // 48
    "                               ",  // 49
};

// The lambda is evaluated inside static_assert, so it runs while compiling. A false result stops
// the build with the message below, and no run-time check is needed.
static_assert([] {
    for (std::string_view line : CreditsText) {
        // A line typed one column short, with 30 characters, fails here before its characters are
        // looked at.
        if (line.size() != CreditsLineLength) return false;
        // A lower-case 'e' or a '.' anywhere in a line makes the whole check false.
        for (char c : line)
            if (!isCreditsCharacter(c)) return false;
    }
    return true;
}(), "every credits line is 31 drawable characters");
