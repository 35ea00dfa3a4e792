// The USB HID I/O unit as the rest of the program uses it.
#pragma once

#include <cstdint>

// 0: the unit answered; 1: no answer. value: byte 2 of the last answer.
int usbReadPort(std::int32_t index, std::int32_t port, std::uint8_t& value);
bool usbWritePort(std::int32_t index, std::int32_t port, std::int32_t value);
void usbClose();

void usbStartupCheck();
void usbSendIdle();
void runIoSettingsWindow();
