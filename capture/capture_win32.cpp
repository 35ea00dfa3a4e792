// Win32 half of the capture subsystem. Record sizes come from the platform's
// structures; results other than those the program acts on are ignored.
#include "capture/capture_win32.h"

#include <vfw.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/main_window_port_win32.h"
#include "app/system_library_win32.h"
#include "app/text_win32.h"
#include "capture/video_format.h"
#include "capture/window_layout.h"
#include "inspect/inspection_cycle.h"

#if defined(__i386__)
static_assert(sizeof(CAPSTATUS) == 76, "32-bit CAPSTATUS is 76 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
#endif

namespace {

MainWindowPort* mainPort = nullptr;
HWND captureWindow = nullptr;

using CreateCaptureWindowA = HWND(VFWAPI*)(LPCSTR, DWORD, int, int, int, int, HWND, int);

HMODULE captureLibrary = nullptr;
CreateCaptureWindowA createCaptureWindow = nullptr;

const wchar_t* const libraryMissingText = L"avicap32.dll が見つからない為、実行できません。";
const wchar_t* const entryMissingText =
    L"avicap32.dll に capCreateCaptureWindowA が見つからない為、実行できません。";
const wchar_t* const noDeviceText =
    L"USBカメラ等の画像入力が見つかりませんでした。\nカメラ等を接続後、再度実行してください";

LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(captureWindow, message, wParam, lParam);
}

struct Win32CaptureUi : CaptureUi {
    void enableButton(int controlId, bool enabled) override {
        mainPort->enableControl(controlId, enabled);
    }
    void showError(const std::string& text) override { mainPort->showErrorBox(wideFromUtf8(text)); }
    ModelRecord loadModel() override { return loadModelRecord(); }
};

}  // namespace

void attachCaptureToMainWindow(MainWindowPort& port) { mainPort = &port; }

void requireCaptureLibrary() {
    // Only the system folder: a DLL planted beside the program or in the
    // working folder must never run.
    captureLibrary = loadPlatformLibrary("avicap32.dll");
    if (captureLibrary == nullptr) mainPort->fatalExit(libraryMissingText);
    createCaptureWindow = reinterpret_cast<CreateCaptureWindowA>(
        reinterpret_cast<void*>(GetProcAddress(captureLibrary, "capCreateCaptureWindowA")));
    if (createCaptureWindow == nullptr) mainPort->fatalExit(entryMissingText);
}

void releaseCaptureLibrary() {
    if (captureLibrary != nullptr) FreeLibrary(captureLibrary);
    captureLibrary = nullptr;
    createCaptureWindow = nullptr;
}

void startCapture(CAPVIDEOCALLBACK onFrame) {
    const POINT origin = mainPort->previewOrigin();
    if (createCaptureWindow != nullptr)
        captureWindow =
            createCaptureWindow("cam", WS_CHILD | WS_VISIBLE, origin.x, origin.y, 30, 20, mainPort->window(), 1);
    if (captureWindow == nullptr || send(WM_CAP_DRIVER_CONNECT, 0, 0) == 0) mainPort->fatalExit(noDeviceText);
    send(WM_CAP_SET_SCALE, 1, 0);
    send(WM_CAP_SET_OVERLAY, 1, 0);
    send(WM_CAP_SET_PREVIEW, 1, 0);
    send(WM_CAP_SET_PREVIEWRATE, 24, 0);
    send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(onFrame));
    SetActiveWindow(mainPort->window());
    fitCaptureWindow();
    layoutMainWindow();
    checkVideoFormatNow();
}

void setPreview(int on) { send(WM_CAP_SET_PREVIEW, on ? 1 : 0, 0); }

void stopFrameDelivery() { send(WM_CAP_SET_CALLBACK_FRAME, 0, 0); }

void fitCaptureWindow() {
    CAPSTATUS status{};
    send(WM_CAP_GET_STATUS, sizeof(CAPSTATUS), reinterpret_cast<LPARAM>(&status));
    // A size no window can have is the driver's error: the windows and the
    // capture size stay as they were, and the format check that follows
    // decides on the format's own size.
    WindowSize size;
    if (!captureWindowSizeFor(status.uiImageWidth, status.uiImageHeight, size)) return;
    SetWindowPos(captureWindow, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    captureState.captureWidth = size.width;
    captureState.captureHeight = size.height;
}

void layoutMainWindow() {
    const HWND mainWindow = mainPort->window();
    const POINT origin = mainPort->previewOrigin();
    const DisplaySize display = displaySizeFor(captureState.captureWidth, captureState.captureHeight);
    WindowSize client;
    if (!mainClientSizeFor(display, origin.x, origin.y, GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER),
                           client))
        return;
    RECT r{0, 0, client.width, client.height};
    AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(mainWindow, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(mainWindow, GWL_EXSTYLE)));
    SetWindowPos(mainWindow, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int checkVideoFormatNow() {
    const LRESULT size = send(WM_CAP_GET_VIDEOFORMAT, 0, 0);
    // Only the header is looked at; a driver's absurd size must not cost memory.
    const std::size_t wanted = size > 0 ? std::min<std::size_t>(std::size_t(size), 65536) : 0;
    std::vector<unsigned char> buffer(std::max<std::size_t>(sizeof(BITMAPINFOHEADER), wanted), 0);
    send(WM_CAP_GET_VIDEOFORMAT, WPARAM(buffer.size()), reinterpret_cast<LPARAM>(buffer.data()));
    BITMAPINFOHEADER header;
    memcpy(&header, buffer.data(), sizeof header);
    VideoFormatInfo format;
    format.width = header.biWidth;
    format.height = header.biHeight;
    format.bitCount = header.biBitCount;
    format.sizeImage = header.biSizeImage;
    Win32CaptureUi ui;
    return checkVideoFormat(captureState, format, ui);
}

void runDriverDialog(int buttonId) {
    captureState.inspectionReady = 0;
    mainPort->lockControls(true);
    // A dialog may change the format and with it the driver's buffer: the last
    // frame is then no longer one to build a model from.
    auto showDialog = [](UINT message) {
        send(message, 0, 0);
        cycleState.currentFrame = nullptr;
    };
    switch (buttonId) {
    case 1:
        showDialog(WM_CAP_DLG_VIDEOFORMAT);
        fitCaptureWindow();
        layoutMainWindow();
        checkVideoFormatNow();
        break;
    case 2:
        showDialog(WM_CAP_DLG_VIDEOSOURCE);
        checkVideoFormatNow();
        break;
    default:
        showDialog(WM_CAP_DLG_VIDEOCOMPRESSION);
        checkVideoFormatNow();
        break;
    }
    if (captureState.inspectionReady == 1) mainPort->startReadyTimer();
}
