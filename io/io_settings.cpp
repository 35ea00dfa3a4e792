/*
 * Turns the stored I/O settings into the IoSettings the program works with, and back.
 * ioStartupCheck fills them at launch, ioWindowOpening reads the two flags afresh for the window,
 * and ioSaveSettings changes the same object in place before writing each value. Unit numbers
 * count from 1 here, while the layer's indexes count from 0.
 */
#include "io/io_settings.h"

#include <algorithm>

#include "app/settings.h"

const char* const IoMessageCaption = "ソルベナ";

const char* ioMessageText(IoMessage message) {
    switch (message) {
    case IoMessage::NoUnitAtStartup: return "USB I/Oが見つからない為、外部入出力が使用できません。";
    case IoMessage::StoredUnitMissing:
        return "前回使用したUSB I/Oが見つからないか設定されていません。I/Oのを設定してください。";
    case IoMessage::LibrariesMissing: return "実行に必要なファイル「hid.dll」か「setupapi.dll」が見つかりません。";
    case IoMessage::NoUnitInWindow: return "USB I/0機器 が見つかりません。";
    case IoMessage::None: break;
    }
    return "";
}

std::string hexText(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The body runs once even for zero, which gives "0". Digits come lowest first, so each goes to
    // the front: 0x4D8 grows as 8, D8, 4D8.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::int32_t unitNumberFromText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The cap at 2^31 keeps a long run of digits from overflowing, yet lets -2147483648
        // through; the positive side is cut to 2147483647 below.
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), std::int64_t(1) << 31);
    }
    const std::int64_t value = negative ? -magnitude : std::min<std::int64_t>(magnitude, INT32_MAX);
    return std::int32_t(value);
}

std::vector<std::string> unitListItems(std::int32_t count) {
    std::vector<std::string> items;
    for (std::int32_t n = 1; n <= count; ++n) items.push_back(decimalText(n));
    return items;
}

int unitListSelection(const std::vector<std::string>& items, std::int32_t usbNo) {
    const std::string wanted = usbNo == 0 ? std::string("1") : decimalText(usbNo);
    const auto it = std::find(items.begin(), items.end(), wanted);
    return it == items.end() ? -1 : int(it - items.begin());
}

IoMessage ioStartupCheck(IoSettings& io, UsbLayer& layer, const SettingReader& read) {
    // Cleared first, so that every early return leaves no unit chosen and ioActive false.
    io.usbNo = 0;
    io.usbUse = std::uint8_t(read("UsbUse", 0));
    if (io.usbUse != 1) return IoMessage::None;
    const int opened = layer.open();
    if (opened == 2) return IoMessage::NoUnitAtStartup;
    // Missing libraries give no message at start-up; ioWindowOpening reports them when the window
    // is opened.
    if (opened == 1) return IoMessage::None;
    const std::int32_t stored = read("UsbNo", 0);
    if (stored < 1 || stored > layer.count()) return IoMessage::StoredUnitMissing;
    io.usbNo = stored;
    io.usbXor = std::uint8_t(read("UsbXor", 0));
    return IoMessage::None;
}

IoWindowContents ioWindowOpening(IoSettings& io, UsbLayer& layer, const SettingReader& read) {
    IoWindowContents w;
    io.usbUse = std::uint8_t(read("UsbUse", 0));
    io.usbXor = std::uint8_t(read("UsbXor", 0));
    w.useTicked = io.usbUse != 0;
    w.xorTicked = io.usbXor != 0;
    // With no unit chosen the layer may never have been opened, since the start-up check skips
    // that when UsbUse is not 1.
    if (io.usbNo == 0) {
        const int opened = layer.open();
        if (opened == 1) w.message = IoMessage::LibrariesMissing;
        if (opened == 2) w.message = IoMessage::NoUnitInWindow;
    }
    w.enabled = w.message == IoMessage::None;
    if (w.enabled) {
        w.items = unitListItems(layer.count());
        w.selected = unitListSelection(w.items, io.usbNo);
    }
    return w;
}

void ioSaveSettings(IoSettings& io, bool useTicked, const std::string& selectedItemText, bool xorTicked,
                    const SettingWriter& write) {
    io.usbUse = useTicked ? 1 : 0;
    write("UsbUse", decimalText(io.usbUse));
    // An empty text gives 0, which turns I/O off even with the use box ticked.
    io.usbNo = unitNumberFromText(selectedItemText);
    write("UsbNo", decimalText(io.usbNo));
    io.usbXor = xorTicked ? 1 : 0;
    write("UsbXor", decimalText(io.usbXor));
}

IoIdTexts ioUnitIdTexts(const UsbLayer& layer, std::int32_t usbNo) {
    std::uint32_t vendorId = 0, productId = 0;
    // Without a unit the index is -1, which getIds refuses, setting both IDs to 0.
    layer.getIds(usbNo > 0 ? usbNo - 1 : -1, vendorId, productId);
    return IoIdTexts{hexText(vendorId), hexText(productId)};
}

IoPoint centredOrigin(const IoRect* active, std::int32_t width, std::int32_t height) {
    if (active == nullptr) return IoPoint{0, 0};
    // Worked in 64 bits so that extreme coordinates cannot overflow. An active window from 100 to
    // 900 and a width of 402 give 100 + (800 - 402) / 2 = 299.
    const std::int64_t left = std::int64_t(active->left) + (std::int64_t(active->right) - active->left - width) / 2;
    const std::int64_t top = std::int64_t(active->top) + (std::int64_t(active->bottom) - active->top - height) / 2;
    return IoPoint{std::int32_t(std::clamp<std::int64_t>(left, 0, INT32_MAX)),
                   std::int32_t(std::clamp<std::int64_t>(top, 0, INT32_MAX))};
}
