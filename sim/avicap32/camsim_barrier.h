// What a light barrier across the simulated conveyor sees, for the I/O unit
// simulator in the same process: avicap32.dll exports this function, and the
// unit simulator finds it by name (GetModuleHandle, GetProcAddress), so that
// the barrier follows exactly the parts the camera shows.
#pragma once

// Whether a part's leading edge reached column x on a frame after `after`
// up to the frame the capture window delivered last (after 0: on that frame
// alone). frame receives the last delivered frame's number. Returns 1 and
// fills part (the conveyor's part number, rising part by part), offColour,
// and skipped (parts that reached x earlier in the same span) for the last
// part that did; 0 when none did; -1 when no parts scene frame was delivered.
extern "C" typedef int (*CamsimPartAtBarrier)(int x, unsigned long long after, unsigned long long* frame,
                                              long long* part, int* offColour, long long* skipped);

#define CAMSIM_PART_AT_BARRIER "camsimPartAtBarrier"
