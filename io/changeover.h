// Product changeover from the PLC, as the I/O unit carries it. Input bits 1
// to 7 of port 0 hold the wanted product type number, active-low like the
// trigger on bit 0 (a PLC output that is on pulls its input low and reads 0),
// so open inputs read 0: no change. A number counts once two reads in a row
// give it. Output bit 4 of port 1 says the station holds the wanted type
// (or none is asked for), bit 5 that the wanted type could not be taken; a
// change of the two is written with the idle code, since a verdict of the
// type before means nothing for the next one.
#pragma once

#include <cstdint>

constexpr std::uint8_t kTypeReadyBit = 0x10;
constexpr std::uint8_t kTypeErrorBit = 0x20;

struct ChangeoverState {
    int lastWanted = 0;  // the number of the last answered read
    int sameReads = 0;   // answered reads in a row that gave it
    int failed = 0;      // a number whose switch failed: not tried again until another number comes
    int written = -1;    // the bits last written; -1 after an idle code from elsewhere
};

// The number bits 1 to 7 carry, 0 to 127.
int wantedTypeNumber(std::uint8_t input);

struct ChangeoverStep {
    int switchTo = 0;  // a type to switch to now
    bool hold = false; // another type is wanted: inspect nothing until the station has it
};

// One answered read of port 0, with the type in use.
ChangeoverStep changeoverAfterRead(ChangeoverState& state, int wanted, int active);
void changeoverSwitched(ChangeoverState& state, int number, bool ok);
// Whether the last number seen asks for another type than the active one.
bool changeoverHolds(const ChangeoverState& state, int active);
// Bits 4 and 5 for the active type.
std::uint8_t changeoverBits(const ChangeoverState& state, int active);
