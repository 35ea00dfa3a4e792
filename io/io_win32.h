// The USB HID I/O unit as the rest of the program uses it: the device layer's
// operations on the program-wide layer, the start-up check, the idle code and
// the I/O settings window. All on the GUI thread.
#pragma once

#include <cstdint>

struct MainWindowPort;

// The main window the I/O settings window opens over; given once at start-up.
void attachIoToMainWindow(MainWindowPort& port);

// 0: units found; 1: hid.dll, setupapi.dll or a required entry point missing;
// 2: no supported unit. The first search is reused until usbClose.
int usbOpen();
void usbClose();
std::int32_t usbCount();
// 0 and the IDs for 0 <= index < usbCount(); otherwise 1 and both IDs 0.
int usbGetIds(std::int32_t index, std::uint32_t& vendorId, std::uint32_t& productId);
// 0: the unit answered; 1: no answer. value: byte 2 of the last answer.
int usbReadPort(std::int32_t index, std::int32_t port, std::uint8_t& value);
bool usbWritePort(std::int32_t index, std::int32_t port, std::int32_t value);

// Start-up, before any window: checks the stored settings against the units.
void usbStartupCheck();
// Writes the idle code when I/O is active.
void usbSendIdle();

// Status bit 3 (a latched drift warning) on every code written to port 1
// from now on. A change writes the last code again with the bit changed, so
// the PLC keeps seeing the verdict it read. Off unless the drift watch sets it.
void setIoWarning(bool on);
// The status bits every code to port 1 carries now: kWarningBit or 0.
std::uint8_t ioWarningBits();
// From the main window's creation on: a timer that marks the title while the
// unit in use is lost and opens it again when it is back.
void startIoLinkWatch();
// The modal I/O settings window; returns when it has closed.
void runIoSettingsWindow();
