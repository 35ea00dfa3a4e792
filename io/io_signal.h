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

// Status bit 3 of port 1: a drift warning is latched (opt-in).
constexpr std::uint8_t kWarningBit = 0x08;

// The byte written to port 1: the code with the status bits (3 to 7: the
// drift warning and product changeover's), or its 8-bit complement when
// inverted.
std::uint8_t ioOutputValue(IoSignal signal, const IoSettings& io, std::uint8_t statusBits = 0);

// A byte written to port 1 with `xorFlag` (UsbXor as it was then) again, with
// status bit `bit` on or off in the code's sense: inverted outputs carry it
// as a 0.
std::uint8_t withStatusBit(std::uint8_t written, std::uint8_t xorFlag, std::uint8_t bit, bool on);

// A successful read whose bit 0 is 0 is a trigger; inversion never applies to the input.
bool ioInputTriggers(std::uint8_t inputValue);
