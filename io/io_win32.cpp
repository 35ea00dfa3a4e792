// I/O unit entry points. Until the HID layer is in place no unit is ever
// found, so I/O never becomes active and nothing is sent.
#include "io/io_win32.h"

#include "app/settings.h"
#include "io/io_signal.h"

int usbReadPort(std::int32_t, std::int32_t, std::uint8_t& value) {
    value = 0;
    return 1;
}

bool usbWritePort(std::int32_t, std::int32_t, std::int32_t) { return false; }

void usbClose() {}

void usbStartupCheck() {
    ioSettings.usbNo = 0;
    ioSettings.usbUse = std::uint8_t(readSetting("UsbUse", 0));
}

void usbSendIdle() {
    if (ioActive(ioSettings)) usbWritePort(ioSettings.usbNo - 1, 1, ioOutputValue(IoSignal::Idle, ioSettings));
}

void runIoSettingsWindow() {}
