/*
 * Converts between signals, status bits and the bytes on the unit's ports, doing the bit work on
 * the plain code and inverting last.
 */
#include "io/io_signal.h"

IoSettings ioSettings;

bool ioActive(const IoSettings& io) { return io.usbNo > 0 && io.usbUse == 1; }

std::uint8_t ioOutputValue(IoSignal signal, const IoSettings& io, std::uint8_t statusBits) {
    // The mask keeps status bits out of the signal's bits 0 to 2. Ok with 0x08 gives 0x0A, or 0xF5
    // inverted.
    const std::uint8_t code = std::uint8_t(static_cast<std::uint8_t>(signal) | (statusBits & 0xF8));
    return io.usbXor == 1 ? std::uint8_t(255 - code) : code;
}

// Undoes the inversion, changes the bit, then inverts again: 0xFD is code 0x02, which becomes 0x0A
// with bit 0x08 on and is returned as 0xF5.
std::uint8_t withStatusBit(std::uint8_t written, std::uint8_t xorFlag, std::uint8_t bit, bool on) {
    const std::uint8_t code = xorFlag == 1 ? std::uint8_t(255 - written) : written;
    const std::uint8_t changed = on ? std::uint8_t(code | bit) : std::uint8_t(code & ~bit);
    return xorFlag == 1 ? std::uint8_t(255 - changed) : changed;
}

bool ioInputTriggers(std::uint8_t inputValue) { return (inputValue & 1) == 0; }
