// The model window: a still of the last frame, the region edited with the
// mouse, the tolerance trackbar and the buzzer choice. Modal: the main window
// is disabled while it is open and active again when it closes.
#include "model/model_window.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/change_sink.h"
#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/text_win32.h"
#include "capture/video_format.h"
#include "drift/drift_win32.h"
#include "inspect/inspection_cycle.h"
#include "model/frame_edit.h"
#include "model/model_store.h"

int modelWindowUsed = 0;

namespace {

MainWindowPort* mainPort = nullptr;

enum ModelControlId : int {
    YLabelId = 17, XLabelId = 18, HLabelId = 19, WLabelId = 20,
    LeftValueId = 21, TopValueId = 22, WidthValueId = 23, HeightValueId = 24,
    ToleranceCaptionId = 25, ToleranceValueId = 26, StoreButtonId = 27, CancelButtonId = 28,
    ToleranceTrackbarId = 29, BuzzerGroupId = 30, BuzzerNoneId = 31, BuzzerOkId = 32, BuzzerNgId = 33,
};

const wchar_t* const modelClass = L"QuorlinModelWindow";
const wchar_t* const modelTitle = L"画像内の枠をドラッグしモデルを設定してください";

HWND modelWindow = nullptr;
HWND modelControls[34] = {};
HBITMAP still = nullptr;
std::int32_t stillWidth = 0;
std::int32_t stillHeight = 0;
bool outlineShown = false;  // the outline is on the picture (drawn at opening)

const ControlSpec controlSpecs[] = {
    {YLabelId, L"STATIC", SS_RIGHT, 0, 0, 36, 15, 14, L"Y:"},
    {XLabelId, L"STATIC", SS_RIGHT, 0, 0, 13, 15, 14, L"X:"},
    {HLabelId, L"STATIC", SS_RIGHT, 0, 47, 36, 15, 14, L"H:"},
    {WLabelId, L"STATIC", SS_RIGHT, 0, 47, 13, 15, 14, L"W:"},
    {LeftValueId, L"STATIC", SS_RIGHT | SS_SUNKEN, 0, 18, 9, 30, 18, L""},
    {TopValueId, L"STATIC", SS_RIGHT | SS_SUNKEN, 0, 18, 39, 30, 18, L""},
    {WidthValueId, L"STATIC", SS_RIGHT | SS_SUNKEN, 0, 63, 9, 30, 18, L""},
    {HeightValueId, L"STATIC", SS_RIGHT | SS_SUNKEN, 0, 63, 39, 30, 18, L""},
    {ToleranceCaptionId, L"STATIC", SS_LEFT, 0, 107, 11, 57, 16, L"判定基準"},
    {ToleranceValueId, L"STATIC", SS_RIGHT, 0, 160, 11, 20, 16, L"0"},
    {ToleranceTrackbarId, TRACKBAR_CLASSW, TBS_HORZ | WS_TABSTOP, 0, 100, 29, 90, 20, L""},
    {BuzzerGroupId, L"BUTTON", BS_GROUPBOX, 0, 188, 3, 131, 35, L"ブザー"},
    {BuzzerOkId, L"BUTTON", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 240, 15, 34, 20, L"OK"},
    {BuzzerNgId, L"BUTTON", BS_AUTORADIOBUTTON, 0, 279, 15, 36, 20, L"NG"},
    {BuzzerNoneId, L"BUTTON", BS_AUTORADIOBUTTON, 0, 195, 15, 42, 20, L"なし"},
    {StoreButtonId, L"BUTTON", BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, 0, 192, 42, 60, 26, L"登録"},
    {CancelButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 257, 42, 60, 26, L"キャンセル"},
};

// Copies the still onto the window at the picture origin, unscaled.
void paintStill(HDC dc) {
    if (still == nullptr) return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, still);
    BitBlt(dc, mainPort->previewOrigin().x, mainPort->previewOrigin().y, stillWidth, stillHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void repaintStillNow() {
    // Without the window, GetDC would give the whole screen.
    if (modelWindow == nullptr) return;
    HDC dc = GetDC(modelWindow);
    paintStill(dc);
    ReleaseDC(modelWindow, dc);
}

// An image of exactly the capture size in the display's format, from the
// frame's bottom-up BGR rows.
void buildStill(const std::uint8_t* frame, std::int32_t width, std::int32_t height) {
    if (still != nullptr) DeleteObject(still);
    still = nullptr;
    stillWidth = stillHeight = 0;
    if (frame == nullptr || width <= 0 || height <= 0) return;
    HDC screen = GetDC(nullptr);
    still = CreateCompatibleBitmap(screen, width, height);
    std::vector<std::uint32_t> rows(std::size_t(width) * std::size_t(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = frame + (std::size_t(height - 1 - y) * std::size_t(width)) * 3;
        std::uint32_t* dst = &rows[std::size_t(y) * std::size_t(width)];
        for (std::int32_t x = 0; x < width; ++x, src += 3) dst[x] = std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8 | std::uint32_t(src[2]) << 16;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBits(screen, still, 0, UINT(height), rows.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    stillWidth = width;
    stillHeight = height;
}

void showRegionCoordinates() {
    const InspectionRegion& r = captureState.model.region;
    setWindowTextUtf8(modelControls[LeftValueId], decimalText(r.left));
    setWindowTextUtf8(modelControls[TopValueId], decimalText(r.top));
    setWindowTextUtf8(modelControls[WidthValueId], decimalText(r.width));
    setWindowTextUtf8(modelControls[HeightValueId], decimalText(r.height));
}

void refreshToleranceLabel() {
    const LRESULT position = SendMessageW(modelControls[ToleranceTrackbarId], TBM_GETPOS, 0, 0);
    setWindowTextUtf8(modelControls[ToleranceValueId], decimalText(std::int32_t(position)));
}

void restoreBuzzerChoice(std::int32_t mode) {
    const int id = mode == 1 ? BuzzerNoneId : mode == 2 ? BuzzerOkId : mode == 3 ? BuzzerNgId : -1;
    for (int radio : {BuzzerNoneId, BuzzerOkId, BuzzerNgId})
        SendMessageW(modelControls[radio], BM_SETCHECK, radio == id ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool isChecked(int id) { return SendMessageW(modelControls[id], BM_GETCHECK, 0, 0) == BST_CHECKED; }

struct Win32EditEffects : FrameEditEffects {
    HWND window;
    explicit Win32EditEffects(HWND w) : window(w) {}
    bool hasMouseCapture() override { return GetCapture() == window; }
    void captureMouse() override { SetCapture(window); }
    void releaseMouse() override { ReleaseCapture(); }
    void setPointer(PointerShape shape) override { SetCursor(mainPort->pointerShape(int(shape))); }
    void repaintStill() override { repaintStillNow(); }
    void drawOutline(const InspectionRegion& region) override {
        if (modelWindow != nullptr) drawRegionOutline(modelWindow, mainPort->previewOrigin(), region);
    }
    void showCoordinates(const InspectionRegion&) override { showRegionCoordinates(); }
};

LRESULT frameEditHook(HWND window, UINT message, WPARAM, LPARAM lParam) {
    // The hook stays installed after the window closes until the main
    // window puts its own back; the main window's mouse is none of ours.
    if (modelWindow == nullptr || window != modelWindow) return HookNotHandled;
    MouseEvent event;
    switch (message) {
    case WM_LBUTTONDOWN: event = MouseEvent::LeftDown; break;
    case WM_MOUSEMOVE: event = MouseEvent::Move; break;
    case WM_LBUTTONUP: event = MouseEvent::LeftUp; break;
    case WM_CAPTURECHANGED: event = MouseEvent::CaptureLost; break;
    default: return HookNotHandled;
    }
    std::int32_t x = 0, y = 0;
    pointerFromMessage(std::uint32_t(lParam), mainPort->previewOrigin().x, mainPort->previewOrigin().y, x, y);
    Win32EditEffects fx(window);
    frameEditMouse(frameEditState, event, x, y, captureState.model.region, captureState.captureWidth,
                   captureState.captureHeight, fx);
    return HookNotHandled;
}

LRESULT CALLBACK modelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (handleTopLevelMessage(window, message, wParam, lParam, result)) return result;
    if (message == WM_PAINT) {
        // Uncovered parts get the still and their part of the outline back.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);  // clipped to the uncovered part
        paintStill(dc);
        if (outlineShown) drawRegionOutlineOn(dc, mainPort->previewOrigin(), captureState.model.region);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerModelClass() {
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = modelWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hCursor = nullptr;  // the edit hook sets the pointer shape
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = modelClass;
    registered = RegisterClassExW(&wc) != 0;
    return registered;
}

// True when the settings file took the model. Otherwise the operator is told
// why, and the window stays open to try again or cancel: closing it would
// look like a stored model while the next start inspects against the old one.
bool storeModel() {
    const std::int32_t tolerance =
        std::int32_t(SendMessageW(modelControls[ToleranceTrackbarId], TBM_GETPOS, 0, 0));
    const FrameBuffer frame{cycleState.currentFrame, captureState.captureWidth, captureState.captureHeight};
    // With the drift watch on, a region whose hue cannot hold still is said
    // first; "いいえ" leaves the window open for another region.
    TeachCheck teach;
    if (!driftTeachMayStore(modelWindow, frame, captureState.model.region, tolerance, teach)) return false;
    const std::int32_t buzzer = buzzerModeFromChoice(isChecked(BuzzerNoneId), isChecked(BuzzerOkId));
    captureState.model.buzzerMode = buzzer;
    static std::mt19937 random{std::random_device{}()};
    // The write may wait up to two seconds for a program that holds the file.
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    SettingsFileStatus written;
    const ModelRecord before = loadModelRecord();
    const bool measured = storeModelKeys(frame, captureState.model.region, tolerance, buzzer, random, &written);
    SetCursor(mainPort->pointerShape(PointerArrow));
    if (measured && written.ok()) {
        ChangeNote note;
        note.what = "モデル登録";
        note.before = modelSummaryText(before);
        note.after = modelSummaryText(loadModelRecord());
        note.picture = &frame;
        noteChange(note);
        driftModelStored(teach);
    }
    if (!measured || written.ok()) return true;  // nothing to measure closes as before
    MessageBoxW(modelWindow, wideFromUtf8(modelNotStoredText(settingsPath(), written)).c_str(), L"エラー",
                MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
    return false;
}

void leaveToMainWindow() {
    EnableWindow(mainPort->window(), TRUE);
    SetActiveWindow(mainPort->window());
    modelWindowUsed = 1;
}

}  // namespace

void attachModelWindowToMainWindow(MainWindowPort& port) { mainPort = &port; }

void openModelWindow() {
    EnableWindow(mainPort->window(), FALSE);
    const DisplaySize display = displaySizeFor(captureState.captureWidth, captureState.captureHeight);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT r{0, 0, display.width + 2 * mainPort->previewOrigin().x, display.height + mainPort->previewOrigin().y + mainPort->previewOrigin().x};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const int outerW = r.right - r.left, outerH = r.bottom - r.top;
    int x = 0, y = 0;
    RECT active;
    HWND activeWindow = GetActiveWindow();
    if (activeWindow != nullptr && GetWindowRect(activeWindow, &active)) {
        x = std::max<int>(0, active.left + ((active.right - active.left) - outerW) / 2);
        y = std::max<int>(0, active.top + ((active.bottom - active.top) - outerH) / 2);
    }
    modelWindow = registerModelClass()
                      ? CreateWindowExW(0, modelClass, modelTitle, style | WS_VISIBLE, x, y, outerW, outerH, nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr)
                      : nullptr;
    if (modelWindow == nullptr) {
        // Never leave the main window disabled.
        leaveToMainWindow();
        return;
    }
    registerProgramWindow(modelWindow);
    SetWindowPos(modelWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const HFONT guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (const ControlSpec& c : controlSpecs) modelControls[c.id] = createControl(modelWindow, c, guiFont);
    buildStill(cycleState.currentFrame, captureState.captureWidth, captureState.captureHeight);
    UpdateWindow(modelWindow);
    repaintStillNow();

    InspectionRegion& region = captureState.model.region;
    region.left = readSetting("ALeft", 10);
    region.top = readSetting("ATop", 10);
    region.width = readSetting("AWidth", 60);
    region.height = readSetting("AHeight", 60);
    if (captureState.model.storedCaptureWidth != captureState.captureWidth ||
        captureState.model.storedCaptureHeight != captureState.captureHeight)
        region = InspectionRegion{10, 10, 60, 60};
    // A hand-edited region is made editable before any drag, so no drag can
    // take it out of the frame and "登録" never measures outside it.
    region = editableRegion(region, captureState.captureWidth, captureState.captureHeight);
    captureState.model.buzzerMode = readSetting("ABuzzer", 1);
    restoreBuzzerChoice(captureState.model.buzzerMode);
    drawRegionOutline(modelWindow, mainPort->previewOrigin(), region);
    outlineShown = true;
    showRegionCoordinates();
    SendMessageW(modelControls[ToleranceTrackbarId], TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
    SendMessageW(modelControls[ToleranceTrackbarId], TBM_SETPOS, TRUE, LPARAM(readSetting("AJudge", 10)));
    refreshToleranceLabel();
    installMessageHook(frameEditHook);

    for (;;) {
        const Event e = waitEvent();
        if (e.kind == EventKind::CloseRequest && e.window == windowKey(modelWindow)) break;
        if (e.kind != EventKind::ControlCommand) continue;
        if (e.id == ToleranceTrackbarId) refreshToleranceLabel();
        else if (e.id == CancelButtonId) break;
        else if (e.id == StoreButtonId && storeModel()) break;
    }

    // A drag cut short by the close box or Alt+F4 must not carry over into
    // the next opening.
    Win32EditEffects fx(modelWindow);
    frameEditEnd(frameEditState, fx);
    outlineShown = false;
    // The main window is enabled before ours goes, so that activation passes
    // straight back to it rather than to another program's window.
    EnableWindow(mainPort->window(), TRUE);
    unregisterProgramWindow(modelWindow);
    HWND closing = modelWindow;
    modelWindow = nullptr;
    DestroyWindow(closing);
    std::fill(std::begin(modelControls), std::end(modelControls), nullptr);
    leaveToMainWindow();
}
