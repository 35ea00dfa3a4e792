// The decisions of the I/O start-up check, the I/O settings window and its
// two buttons, apart from the window itself: which message to show, what the
// controls hold, what is stored. io_win32.cpp moves these values between the
// controls and the settings; the settings file is reached through the reader
// and writer passed in (readSetting and writeSetting in the program).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/io_signal.h"
#include "io/usb_layer.h"

using SettingReader = std::function<std::int32_t(const std::string& key, std::int32_t defaultValue)>;
using SettingWriter = std::function<void(const std::string& key, const std::string& value)>;

enum class IoMessage {
    None,
    NoUnitAtStartup,    // start-up, error icon
    StoredUnitMissing,  // start-up, error icon
    LibrariesMissing,   // I/O settings window, no icon
    NoUnitInWindow,     // I/O settings window, no icon
};

// UTF-8 text of the message box; empty for None.
const char* ioMessageText(IoMessage message);
extern const char* const IoMessageCaption;

// Control ids of the I/O settings window.
enum IoControlId : int {
    IoUseCheckId = 34,
    IoXorCheckId = 35,
    IoUnitLabelId = 36,
    IoUnitListId = 37,
    IoShowIdsButtonId = 38,
    IoCancelButtonId = 39,
    IoOkButtonId = 40,
    IoVendorFieldId = 41,
    IoProductFieldId = 42,
    IoVendorLabelId = 43,
    IoProductLabelId = 44,
};

// Upper-case hexadecimal without prefix or leading zeros; "0" for zero.
std::string hexText(std::uint32_t value);

// The number a unit list item's text stands for: spaces and tabs skipped, an
// optional sign, decimal digits up to the first other character; 0 without
// digits (and for no item at all). Saturates at the 32-bit limits.
std::int32_t unitNumberFromText(const std::string& text);

// "1" .. count, each the decimalText of its number.
std::vector<std::string> unitListItems(std::int32_t count);

// The item to select: the one whose text is the decimal usbNo, or "1" when
// usbNo is 0; -1 when no item has that text.
int unitListSelection(const std::vector<std::string>& items, std::int32_t usbNo);

// The start-up check: sets io and opens the layer only when UsbUse is 1.
IoMessage ioStartupCheck(IoSettings& io, UsbLayer& layer, const SettingReader& read);

// The window's contents when it opens; UsbUse and UsbXor are read again into io.
struct IoWindowContents {
    bool useTicked = false;
    bool xorTicked = false;
    IoMessage message = IoMessage::None;
    bool enabled = true;  // unit list, "ID取得", both check boxes and "OK"
    std::vector<std::string> items;
    int selected = -1;
};
IoWindowContents ioWindowOpening(IoSettings& io, UsbLayer& layer, const SettingReader& read);

// "OK": UsbUse, UsbNo (from the selected item's text, empty when none is
// selected) and UsbXor, in memory at once and stored in that order.
void ioSaveSettings(IoSettings& io, bool useTicked, const std::string& selectedItemText, bool xorTicked,
                    const SettingWriter& write);

// "ID取得": the IDs of unit usbNo (the unit in effect, not the list's
// selection), both "0" when there is none.
struct IoIdTexts {
    std::string vendorId;
    std::string productId;
};
IoIdTexts ioUnitIdTexts(const UsbLayer& layer, std::int32_t usbNo);

// Outer top-left of a window of the given outer size centred over the active
// window's rectangle (or placed at 0, 0 when there is none), never negative.
struct IoRect {
    std::int32_t left, top, right, bottom;
};
struct IoPoint {
    std::int32_t x, y;
};
IoPoint centredOrigin(const IoRect* active, std::int32_t width, std::int32_t height);
