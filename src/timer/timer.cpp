#include "timer/timer.h"

#include "platform/machine.h"

std::array<TimerSlot, TimerSlotCount> timerSlots{};

namespace {

uint16_t installed = 0;
machine::InterruptHandler savedTimerVector = nullptr;
int32_t clockPeriod = ClockPeriodCycles;
int32_t clockRemaining = 0;
int32_t elapsed = 0;

// The main line keeps interrupt time out while it changes what the handler reads; on the
// live host this also waits for a handler that is running to finish.
struct InterruptsOff {
    InterruptsOff() { machine::disableInterrupts(); }
    ~InterruptsOff() { machine::enableInterrupts(); }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
};

// Mode 0, interrupt on terminal count: low byte, high byte; 0 counts 65,536.
void programOneShot(int32_t cycles) {
    const uint16_t count = static_cast<uint16_t>(cycles);
    machine::outPort(machine::PortPitControl, 0x30);
    machine::outPort(machine::PortPitChannel0, static_cast<uint8_t>(count & 0xFF));
    machine::outPort(machine::PortPitChannel0, static_cast<uint8_t>(count >> 8));
}

}  // namespace

void timerIdle() {}

void timerInstall() {
    InterruptsOff off;
    if (installed) return;
    for (TimerSlot& slot : timerSlots) {
        slot.enabled = 0;
        slot.routine = nullptr;
    }
    savedTimerVector = machine::getVector(machine::VectorTimer);
    clockPeriod = ClockPeriodCycles;
    clockRemaining = ClockPeriodCycles;
    elapsed = ClockPeriodCycles;
    machine::setVector(machine::VectorTimer, timerInterrupt);
    programOneShot(ClockPeriodCycles);
    installed = 1;
}

void timerUninstall() {
    InterruptsOff off;
    if (!installed) return;
    machine::setVector(machine::VectorTimer, savedTimerVector);
    // Mode 2 with count 0: the standard periodic rate of 65,536 cycles.
    machine::outPort(machine::PortPitControl, 0x34);
    machine::outPort(machine::PortPitChannel0, 0x00);
    machine::outPort(machine::PortPitChannel0, 0x00);
    installed = 0;
}

int16_t timerAllocSlot() {
    InterruptsOff off;
    for (int16_t s = 0; s < TimerSlotCount; ++s) {
        TimerSlot& slot = timerSlots[s];
        if (slot.routine == nullptr) {
            slot.enabled = 0;
            slot.period = ClockPeriodCycles;
            slot.routine = timerIdle;
            return s;
        }
    }
    return -1;
}

void timerSetRoutine(int16_t slot, TimerRoutine routine) {
    InterruptsOff off;
    timerSlots[slot].routine = routine;
}

void timerSetPeriod(int16_t slot, int32_t cycles) {
    InterruptsOff off;
    // A running slot keeps its countdown and takes the new period at its next reload.
    if (!timerSlots[slot].enabled) timerSlots[slot].remaining = cycles;
    timerSlots[slot].period = cycles;
}

void timerSetBpm(int16_t slot, uint8_t bpm) {
    if (bpm == 0) return;  // no period belongs to a tempo of 0; keep the one in force
    timerSetPeriod(slot, BpmCyclesConstant / (int32_t{bpm} * 50));
}

void timerEnable(int16_t slot) {
    InterruptsOff off;
    timerSlots[slot].enabled = 1;
}

void timerDisable(int16_t slot) {
    // Once this returns no routine of the slot runs, on the live host too.
    InterruptsOff off;
    timerSlots[slot].enabled = 0;
}

void timerInterrupt() {
    bool clockDue = false;
    clockRemaining -= elapsed;
    if (clockRemaining <= 0) {
        clockRemaining += clockPeriod;
        clockDue = true;
    }
    int32_t next = clockRemaining;

    bool due[TimerSlotCount] = {};
    for (int s = 0; s < TimerSlotCount; ++s) {
        TimerSlot& slot = timerSlots[s];
        if (!slot.enabled) continue;
        slot.remaining -= elapsed;
        if (slot.remaining <= 0) {
            due[s] = true;
            // An interval longer than remaining + period (the first one after an enable)
            // would leave the countdown at or below zero; reload until it is positive so
            // that the next interval is a real one and the system clock loses no tick.
            if (slot.period > 0)
                do slot.remaining += slot.period;
                while (slot.remaining <= 0);
            else
                slot.remaining = 1;
        }
        if (slot.remaining < next) next = slot.remaining;
    }

    elapsed = next;
    programOneShot(next);
    machine::enableInterrupts();
    if (clockDue)
        savedTimerVector();  // keeps the DOS clock, calls 1Ch, acknowledges the controller
    else
        machine::outPort(machine::PortPicCommand, machine::PicEndOfInterrupt);

    for (int s = 0; s < TimerSlotCount; ++s)
        if (due[s] && timerSlots[s].routine) timerSlots[s].routine();
}
