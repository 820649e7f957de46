// The interval timer scheduler: owns IRQ 0 and calls up to four routines at their own
// rates, programming channel 0 as a one-shot to the nearest deadline while the system
// clock keeps its 65,536-cycle pace. All time here is in timer input cycles.
#pragma once

#include <array>
#include <cstdint>

using TimerRoutine = void (*)();

struct TimerSlot {
    uint16_t enabled;   // non-zero: counts down and can fall due
    int32_t period;     // cycles between two calls
    int32_t remaining;  // cycles until the next call
    TimerRoutine routine;  // nullptr: the slot is free
};

inline constexpr int TimerSlotCount = 4;
inline constexpr int32_t ClockPeriodCycles = 65'536;   // the standard 18.2 Hz system tick
inline constexpr int32_t BpmCyclesConstant = 149'147'625;  // 1,193,181 * 125

extern std::array<TimerSlot, TimerSlotCount> timerSlots;

void timerInstall();
void timerUninstall();
int16_t timerAllocSlot();
void timerSetRoutine(int16_t slot, TimerRoutine routine);
void timerSetPeriod(int16_t slot, int32_t cycles);
void timerSetBpm(int16_t slot, uint8_t bpm);
void timerEnable(int16_t slot);
void timerDisable(int16_t slot);
void timerIdle();
void timerInterrupt();
