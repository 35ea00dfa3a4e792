/*
 * Debounces the type number asked for and decides when to switch: each decoded read steps the
 * state, and the result of a switch comes back through changeoverSwitched to stop or allow another
 * try.
 */
#include "io/changeover.h"

// With input 0xF9 bits 1 and 2 are low, so the result is 3; the shift drops the trigger bit.
int wantedTypeNumber(std::uint8_t input) { return (~input >> 1) & 0x7F; }

ChangeoverStep changeoverAfterRead(ChangeoverState& state, int wanted, int active) {
    if (wanted == state.lastWanted) {
        if (state.sameReads < 2) ++state.sameReads;
    } else {
        state.lastWanted = wanted;
        state.sameReads = 1;
        if (wanted != state.failed) state.failed = 0;
    }
    ChangeoverStep step;
    step.hold = changeoverHolds(state, active);
    if (step.hold && state.sameReads >= 2 && state.failed != wanted) step.switchTo = wanted;
    return step;
}

void changeoverSwitched(ChangeoverState& state, int number, bool ok) { state.failed = ok ? 0 : number; }

bool changeoverHolds(const ChangeoverState& state, int active) {
    return state.lastWanted != 0 && state.lastWanted != active;
}

std::uint8_t changeoverBits(const ChangeoverState& state, int active) {
    if (!changeoverHolds(state, active)) return kTypeReadyBit;
    return state.failed != 0 && state.failed == state.lastWanted ? kTypeErrorBit : 0;
}
