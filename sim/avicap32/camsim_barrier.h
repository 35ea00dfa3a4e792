// What a light barrier across the simulated conveyor sees, for the I/O unit
// simulator in the same process: avicap32.dll exports this function, and the
// unit simulator finds it by name (GetModuleHandle, GetProcAddress), so that
// the barrier follows exactly the parts the camera shows.
#pragma once

// For the frame the capture window delivered last (a frame callback that
// reads an input port runs on that frame): whether a part's leading edge
// reached column x on it. Returns 1 and fills frame, part (the conveyor's
// part number, rising part by part) and offColour when it did; 0 when no
// part reached x on that frame; -1 when no parts scene frame was delivered.
extern "C" typedef int (*CamsimPartAtBarrier)(int x, unsigned long long* frame, long long* part, int* offColour);

#define CAMSIM_PART_AT_BARRIER "camsimPartAtBarrier"
