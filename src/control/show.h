// The program's main line: start-up, the show in its fixed order, shut-down.
#pragma once

#include <cstdint>
#include <string>

// Runs the whole program on the current machine; returns the exit code.
int ktorvMain();

// True when argument 1 of the command tail chooses a sound role, so that the show runs.
bool argumentStartsShow(const std::string& tail);

// The show between start-up and shut-down (the scenes and the work between them).
void runShow();
