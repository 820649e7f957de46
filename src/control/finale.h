// The closing chain of the show: wave grid, logo zoom and flash, credits.
#pragma once

void runFinale();
