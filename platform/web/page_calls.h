// The page's side of the web host: the calls the machine makes of Module.ktorvHost, which
// the page provides (web/page/machine.mjs says what each does) and the node harness too.
// Cycles cross as doubles: exact up to 2^53, 240 years.
#pragma once

#include <cstdint>
#include <span>

#include "platform/machine.h"

namespace web::page {

// How long the main line should wait before it goes on from this cycle, in ms; 0: go on.
double paceMs(uint64_t cycle);
// Suspends the main line for up to ms (Infinity: until the page wakes it).
void wait(double ms);
// A refresh seen, with the CRC-32s of its bytes as the frame log gives them.
void picture(uint64_t number, uint64_t cycle, std::span<const uint8_t, machine::VisibleBytes> screen,
             std::span<const uint8_t, machine::PaletteBytes> palette, const char* scene);
bool audioOpen();
// Sound heard, stereo samples, that reaches up to `cycle`.
void audio(std::span<const int16_t> samples, uint64_t cycle);
void audioClose();
// The page's clock, for the run-up's slices.
double nowMs();

}  // namespace web::page
