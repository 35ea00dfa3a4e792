// I/O settings in memory and the codes written to the unit's output port.
#pragma once

#include <cstdint>

struct IoSettings {
    std::uint8_t usbUse = 0;   // 1: use the unit (low 8 bits of the stored value)
    std::int32_t usbNo = 0;    // 1-based unit number; 0: none
    std::uint8_t usbXor = 0;   // 1: outputs inverted
};

enum class IoSignal : std::uint8_t { Idle = 0, Busy = 1, Ok = 2, Ng = 4 };

extern IoSettings ioSettings;

bool ioActive(const IoSettings& io);

// The byte written to port 1: the code with the status bits (4 to 7, used
// only by product changeover), or its 8-bit complement when inverted.
std::uint8_t ioOutputValue(IoSignal signal, const IoSettings& io, std::uint8_t statusBits = 0);

// A successful read whose bit 0 is 0 is a trigger; inversion never applies to the input.
bool ioInputTriggers(std::uint8_t inputValue);
