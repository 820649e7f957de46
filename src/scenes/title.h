// The title scene's steps, open to the tests; the show calls only titleScene().
#pragma once

#include <cstdint>

#include "gfx/toolkit.h"

// Adds 180 to every non-zero byte at offsets 0..64,000 of a burnt layer; zeros stay 0.
void titleShift(FrameBuffer& buffer);

// The stretch divisor s of a bounce step, a = 38..100.
double titleStretch(int16_t a);

// Which source row distance f from the centre row shows at target distance d under divisor s:
// 10 * d / s rounded to the nearest integer, ties to the even one.
int16_t titleSourceDistance(int16_t d, double s);

// Pastes the non-zero bytes of the band of source (centre row 50) stretched by s into target
// (centre row 85). Rows whose f is 50 or more are left as they are.
void titlePasteBand(const FrameBuffer& source, FrameBuffer& target, double s);

// Unfolds one burnt layer over the spinning figure in 70 steps, one per system tick.
void titleSweep(const FrameBuffer& source, FrameBuffer& target);
