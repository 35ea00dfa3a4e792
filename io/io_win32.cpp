// The I/O unit on Win32: the device layer's operations, the start-up check
// with its message boxes, the idle code, and the modal I/O settings window.
// The decisions live in io_settings.cpp; this file moves values between them,
// the controls and the settings file.
#include "io/io_win32.h"

#include <windows.h>

#include "app/change_sink.h"
#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/text_win32.h"
#include "io/io_link.h"
#include "io/io_settings.h"
#include "io/io_signal.h"
#include "io/usb_layer_win32.h"

namespace {

// The last byte written to port 1, to write it again with bit 3 changed.
struct LastOutput {
    // False until something is written to port 1, and again after usbClose; setIoWarning then has
    // no byte to repeat.
    bool valid = false;
    std::int32_t index = 0;
    std::uint8_t value = 0;
    std::uint8_t xorFlag = 0;  // UsbXor when it was written
};
LastOutput lastOutput;
// Either 0 or kWarningBit. It is kept even while no unit is in use, so that idle codes and the
// frame callback's inputs carry the warning once one is.
std::uint8_t warningBits = 0;

}  // namespace

int usbOpen() { return usbLayer().open(); }
void usbClose() {
    // A byte written before the close must not be repeated on a unit opened later, so it is
    // forgotten here.
    lastOutput.valid = false;
    usbLayer().close();
}
std::int32_t usbCount() { return usbLayer().count(); }

int usbGetIds(std::int32_t index, std::uint32_t& vendorId, std::uint32_t& productId) {
    return usbLayer().getIds(index, vendorId, productId);
}

int usbReadPort(std::int32_t index, std::int32_t port, std::uint8_t& value) {
    return usbLayer().readPort(index, port, value);
}

bool usbWritePort(std::int32_t index, std::int32_t port, std::int32_t value) {
    // Noted before the write and whatever its outcome. The inversion setting is kept with the byte
    // because it may change later, and the byte can only be read back into a code with the setting
    // it was written under.
    if (port == 1) lastOutput = LastOutput{true, index, std::uint8_t(value), ioSettings.usbXor};
    return usbLayer().writePort(index, port, value);
}

namespace {

MainWindowPort* mainPort = nullptr;

}  // namespace

void attachIoToMainWindow(MainWindowPort& port) { mainPort = &port; }

namespace {

const SettingReader settingReader = [](const std::string& key, std::int32_t def) { return readSetting(key, def); };
const SettingWriter settingWriter = [](const std::string& key, const std::string& value) { writeSetting(key, value); };

// Blocks until the user answers. The box runs its own message loop meanwhile, so timers on this
// thread go on being served.
void showIoMessage(IoMessage message, UINT icon) {
    MessageBoxW(GetForegroundWindow(), wideFromUtf8(ioMessageText(message)).c_str(),
                wideFromUtf8(IoMessageCaption).c_str(), MB_OK | icon);
}

}  // namespace

void usbStartupCheck() {
    const IoMessage message = ioStartupCheck(ioSettings, usbLayer(), settingReader);
    if (message != IoMessage::None) showIoMessage(message, MB_ICONERROR);
}

// UsbNo counts from 1 and the device layer from 0, so unit 1 is index 0. The idle code keeps a
// latched warning: 0x08 goes out, or 0xF7 with inverted outputs. Nothing is sent when I/O is not
// in use.
void usbSendIdle() {
    if (ioActive(ioSettings))
        usbWritePort(ioSettings.usbNo - 1, 1, ioOutputValue(IoSignal::Idle, ioSettings, warningBits));
}

// Latches or clears the warning and shows it on the port at once, without waiting for the next
// code. The rest of the last byte stays as it was, so an Ok of 0x02 becomes 0x0A and a verdict
// still on the port is not disturbed.
void setIoWarning(bool on) {
    const std::uint8_t bits = on ? kWarningBit : 0;
    if (bits == warningBits) return;
    // Stored before the tests below, so that later codes carry the new state even when nothing can
    // be rewritten now.
    warningBits = bits;
    // Only a code this unit holds under the same inversion is written again.
    if (!ioActive(ioSettings) || !lastOutput.valid || lastOutput.index != ioSettings.usbNo - 1 ||
        lastOutput.xorFlag != ioSettings.usbXor)
        return;
    const std::uint8_t again = withStatusBit(lastOutput.value, lastOutput.xorFlag, kWarningBit, on);
    // A byte that already has the bit in the wanted state needs no second write.
    if (again != lastOutput.value) usbWritePort(lastOutput.index, 1, again);
}

std::uint8_t ioWarningBits() { return warningBits; }

// --- The unit in use going away and coming back ----------------------------------

namespace {

const UINT_PTR ioLinkTimerId = 0x494F;
IoLink ioLink;

// Runs on the thread that dispatches the main window's messages. GetTickCount64 does not wrap in
// practice, so the times kept in ioLink can be compared directly.
void CALLBACK onIoLinkTimer(HWND, UINT, UINT_PTR, DWORD) {
    switch (ioLinkTick(ioLink, usbLayer(), ioSettings, std::int64_t(GetTickCount64()))) {
    case IoLinkChange::None: break;
    case IoLinkChange::Lost: mainPort->setTitleMark(MainWindowPort::TitleMarkSlot::Io, IoLostMark); break;
    case IoLinkChange::Back:
        // A unit that was away may no longer hold the last code, so idle is written before the
        // mark goes. This also makes idle the byte that setIoWarning would repeat.
        usbSendIdle();
        mainPort->setTitleMark(MainWindowPort::TitleMarkSlot::Io, "");
        break;
    case IoLinkChange::Dropped: mainPort->setTitleMark(MainWindowPort::TitleMarkSlot::Io, ""); break;
    }
}

}  // namespace

void startIoLinkWatch() {
    // Without a timer the unit is still used as before; only a lost one is
    // neither shown nor found again.
    SetTimer(mainPort->window(), ioLinkTimerId, IoLinkTickMs, onIoLinkTimer);
}

// --- The I/O settings window -------------------------------------------------

namespace {

const wchar_t* const ioWindowClass = L"QuorlinIoSettingsWindow";
const wchar_t* const ioWindowTitle = L"I/O設定";
// The size inside the frame; createIoWindow adds the borders and caption for the current system.
// The control positions below are laid out for this area.
const int clientWidth = 402;
const int clientHeight = 158;

const ControlSpec ioControlSpecs[] = {
    {IoUseCheckId, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 20, 20, 130, 20, L"USB I/O を使用する"},
    {IoUnitLabelId, L"STATIC", SS_RIGHT, 0, 30, 60, 100, 20, L"使用するUSB No."},
    // The height includes the dropped-down list.
    {IoUnitListId, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 140, 56, 50, 250, L""},
    {IoShowIdsButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 204, 56, 63, 20, L"ID取得"},
    {IoVendorFieldId, L"STATIC", SS_LEFT | SS_SUNKEN, 0, 330, 46, 50, 20, L""},
    {IoProductFieldId, L"STATIC", SS_LEFT | SS_SUNKEN, 0, 330, 66, 50, 20, L""},
    {IoVendorLabelId, L"STATIC", SS_RIGHT, 0, 257, 50, 70, 20, L"Vendor ID"},
    {IoProductLabelId, L"STATIC", SS_RIGHT, 0, 257, 71, 70, 20, L"Product ID"},
    {IoXorCheckId, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 45, 91, 130, 20, L"反転出力"},
    {IoCancelButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 314, 110, 70, 30, L"キャンセル"},
    {IoOkButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 240, 111, 70, 30, L"OK"},
};

// Returns null when the class cannot be registered or the window cannot be created. On success the
// caller has to unregister and destroy the window. The controls are made before it is shown, so it
// does not appear empty.
HWND createIoWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registerSettingsWindowClass(ioWindowClass)) return nullptr;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT outer{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    IoRect active{};
    RECT r;
    // Asked before our own window exists, so that the new one is centred over the window the user
    // was working in.
    const HWND activeWindow = GetActiveWindow();
    const bool haveActive = activeWindow != nullptr && GetWindowRect(activeWindow, &r);
    if (haveActive) active = IoRect{r.left, r.top, r.right, r.bottom};
    const IoPoint at = centredOrigin(haveActive ? &active : nullptr, width, height);
    HWND window = CreateWindowExW(0, ioWindowClass, ioWindowTitle, style, at.x, at.y, width, height, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr) return nullptr;
    registerProgramWindow(window);
    // The window has no owner that would keep it in front, so it is made topmost to stay above the
    // disabled main window.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    createControls(window, ioControlSpecs);
    ShowWindow(window, SW_SHOW);
    return window;
}

// Fills the controls from the values worked out on opening. The check boxes are set before any
// message, so they show their state behind the box. When the contents are not enabled the list
// stays empty, and Cancel, which is not among the disabled controls, still closes the window.
void showContents(HWND window, const IoWindowContents& w) {
    CheckDlgButton(window, IoUseCheckId, w.useTicked ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, IoXorCheckId, w.xorTicked ? BST_CHECKED : BST_UNCHECKED);
    if (w.message != IoMessage::None) showIoMessage(w.message, 0);
    for (int id : {IoShowIdsButtonId, IoUnitListId, IoUseCheckId, IoXorCheckId, IoOkButtonId})
        EnableWindow(GetDlgItem(window, id), w.enabled ? TRUE : FALSE);
    if (!w.enabled) return;
    const HWND list = GetDlgItem(window, IoUnitListId);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : w.items)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wideFromUtf8(item).c_str()));
    // A selection of -1 leaves the list with nothing chosen, and selectedItemText then returns an
    // empty string.
    SendMessageW(list, CB_SETCURSEL, WPARAM(w.selected), 0);
}

// A number picked in the list takes effect only with OK, so until then the IDs shown belong to the
// unit chosen earlier.
void usbShowIds(HWND window) {
    const IoIdTexts ids = ioUnitIdTexts(usbLayer(), ioSettings.usbNo);
    setWindowTextUtf8(GetDlgItem(window, IoVendorFieldId), ids.vendorId);
    setWindowTextUtf8(GetDlgItem(window, IoProductFieldId), ids.productId);
}

std::string selectedItemText(HWND list) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return std::string();
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (length == CB_ERR) return std::string();
    // The length leaves out the terminating null that CB_GETLBTEXT also writes, so one more
    // character is reserved and cut off afterwards: "12" needs three.
    std::wstring text(std::size_t(length) + 1, L'\0');
    SendMessageW(list, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(std::size_t(length));
    return utf8FromWide(text);
}

// Serves both as the text of the change record and as the test for a change, so a setting left out
// here would change without being recorded.
std::string ioSummaryText(const IoSettings& io) {
    return std::string(io.usbUse == 1 ? "使用する" : "使用しない") + "、ユニット " + decimalText(io.usbNo) + "、出力反転 " +
           (io.usbXor == 1 ? "あり" : "なし");
}

void usbSaveSettings(HWND window) {
    // Copied first, because ioSaveSettings alters ioSettings in place and the old values are
    // needed for the comparison.
    const IoSettings before = ioSettings;
    ioSaveSettings(ioSettings, IsDlgButtonChecked(window, IoUseCheckId) == BST_CHECKED,
                   selectedItemText(GetDlgItem(window, IoUnitListId)),
                   IsDlgButtonChecked(window, IoXorCheckId) == BST_CHECKED, settingWriter);
    const std::string was = ioSummaryText(before), now = ioSummaryText(ioSettings);
    if (was != now) noteChange({"I/O設定", was, now});
}

// Only OK saves. Showing the IDs keeps the window open, and closing it counts as Cancel.
void runIoEventLoop(HWND window) {
    for (;;) {
        switch (waitWindowCommand(window)) {
        case WindowCloseRequest:
        case IoCancelButtonId: return;
        case IoOkButtonId: usbSaveSettings(window); return;
        case IoShowIdsButtonId: usbShowIds(window); break;
        default: break;
        }
    }
}

}  // namespace

// Makes the window modal by disabling the main window for as long as it is open. Each way out must
// enable it again, including the one where no window could be created, or the program would stop
// taking input.
void runIoSettingsWindow() {
    EnableWindow(mainPort->window(), FALSE);
    HWND window = createIoWindow();
    if (window == nullptr) {
        EnableWindow(mainPort->window(), TRUE);
        return;
    }
    // Opening reads UsbUse and UsbXor into ioSettings again, and Cancel does not undo that.
    showContents(window, ioWindowOpening(ioSettings, usbLayer(), settingReader));
    runIoEventLoop(window);
    // The main window is enabled before ours goes, so that activation passes
    // straight back to it rather than to another program's window.
    EnableWindow(mainPort->window(), TRUE);
    // Taken off the program's windows while the handle is still valid.
    unregisterProgramWindow(window);
    DestroyWindow(window);
    SetActiveWindow(mainPort->window());
}
