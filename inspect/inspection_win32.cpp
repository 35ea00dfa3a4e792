#include "inspect/inspection_win32.h"

#include "app/event_layer_win32.h"
#include "app/main_window_win32.h"
#include "app/text_win32.h"
#include "capture/video_format.h"
#include "inspect/inspection_cycle.h"
#include "io/io_win32.h"

namespace {

HBRUSH shadeBrushes[4] = {};

struct Win32Effects : InspectionEffects {
    void focusStartButton() override { SetFocus(mainControl(StartButtonId)); }
    void drawOutline(const InspectionRegion& region) override {
        drawRegionOutline(mainWindow, previewOrigin, region);
    }
    void showResultShade(int) override { InvalidateRect(mainControl(ResultLabelId), nullptr, TRUE); }
    void setResultText(const std::string& text) override { setWindowTextUtf8(mainControl(ResultLabelId), text); }
    void setPercentText(const std::string& text) override { setWindowTextUtf8(mainControl(PercentLabelId), text); }
    void setCountText(const std::string& text) override { setWindowTextUtf8(mainControl(CountLabelId), text); }
    void beep() override { beepSimple(); }
    int pumpMessages() override {
        const std::uint64_t mark = eventMark();
        ::pumpMessages();
        return takeInspectionTriggers(mainWindow, mark);
    }
    void sleepMs(int milliseconds) override { Sleep(DWORD(milliseconds)); }
    bool readInput(std::int32_t unit, std::uint8_t& value) override { return usbReadPort(unit, 0, value) == 0; }
    void writeOutput(std::int32_t unit, std::uint8_t value) override { usbWritePort(unit, 1, value); }
};

Win32Effects effects;

}  // namespace

void createResultBrushes() {
    shadeBrushes[ShadeGrey] = CreateSolidBrush(RGB(192, 192, 192));
    shadeBrushes[ShadeWhite] = CreateSolidBrush(RGB(255, 255, 255));
    shadeBrushes[ShadeRed] = CreateSolidBrush(RGB(255, 0, 0));
    shadeBrushes[ShadeGreen] = CreateSolidBrush(RGB(0, 255, 0));
}

void deleteResultBrushes() {
    for (HBRUSH& b : shadeBrushes) {
        if (b != nullptr) DeleteObject(b);
        b = nullptr;
    }
}

LRESULT onResultLabelColour(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_CTLCOLORSTATIC || reinterpret_cast<HWND>(lParam) != mainControl(ResultLabelId))
        return HookNotHandled;
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const int shade = cycleState.resultShade;
    return reinterpret_cast<LRESULT>(shadeBrushes[shade >= 0 && shade < 4 ? shade : 0]);
}

LRESULT CALLBACK captureFrameCallback(HWND window, LPVIDEOHDR header) {
    if (header == nullptr) return 0;
    DeliveredFrame frame;
    frame.windowPresent = window != nullptr;
    frame.pixels = header->lpData;
    frame.bytesUsed = header->dwBytesUsed;
    frame.bufferLength = header->dwBufferLength;
    CycleInputs in;
    in.ready = captureState.inspectionReady == 1;
    in.frameWidth = captureState.captureWidth;
    in.frameHeight = captureState.captureHeight;
    in.model = captureState.model;
    in.io = ioSettings;
    return onCaptureFrame(cycleState, in, frame, effects);
}

void armInspectionNow() { armInspection(cycleState, captureState.model.region, effects); }

void setResultShadeNow(int shade) { setResultShade(cycleState, shade, effects); }
