// The program's main line: start-up, the show in its fixed order, shut-down.
#pragma once

#include <cstdint>

// Runs the whole program on the current machine; returns the exit code.
int ktorvMain();

// The show between start-up and shut-down (the scenes and the work between them).
void runShow();
