// Placeholder until the sound-card driver lands: the silent driver stands in.
#pragma once
#include <mikmod.h>
#define GusDriver drv_nos
