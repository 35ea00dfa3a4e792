/*
 * Gathers the settings, model and product type in force when a frame arrives, hands them with the
 * frame to onCaptureFrame, and carries out what the cycle asks for. The cycle's effects come back
 * through one Win32Effects object, which reaches the labels through the main window port, the
 * ports through the usb functions, and the optional sink and switcher when they are attached.
 * Arming and shade changes use the same cycleState and the same object. The port must be attached
 * first, since it is used without a null test, and the brushes must exist before the result label
 * is coloured.
 */
#include "inspect/inspection_win32.h"

#include "app/event_layer_win32.h"
#include "app/main_controls.h"
#include "app/main_window_port_win32.h"
#include "capture/video_format.h"
#include "inspect/inspection_cycle.h"
#include "io/io_win32.h"

namespace {

MainWindowPort* mainPort = nullptr;
VerdictSink* verdictSink = nullptr;
TypeSwitcher* typeSwitcher = nullptr;
HBRUSH shadeBrushes[4] = {};

// Whole seconds and the remainder are scaled apart, because counter * 1000000 would overflow 64
// bits after about eleven days at 10 MHz. With frequency 10000000 and counter 25000003 the first
// part gives 2000000 and the second 5000003 * 1000000 / 10000000 = 500000, so 2500000 in all.
// Returns 0 when the counter cannot be read.
std::int64_t performanceMicros() {
    static LARGE_INTEGER frequency{};
    // The frequency is fixed while the system runs, so it is asked for once and kept in the
    // static.
    if (frequency.QuadPart == 0 && !QueryPerformanceFrequency(&frequency)) return 0;
    LARGE_INTEGER now;
    if (frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now)) return 0;
    return std::int64_t(now.QuadPart / frequency.QuadPart * 1000000 +
                        now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

struct Win32Effects : InspectionEffects {
    void focusStartButton() override { mainPort->focusControl(StartButtonId); }
    void drawOutline(const InspectionRegion& region) override {
        drawRegionOutline(mainPort->window(), mainPort->previewOrigin(), region);
    }
    // The shade argument is not needed here: the repaint makes the label ask for its colours, and
    // onResultLabelColour then reads cycleState.resultShade. The state must therefore hold the new
    // shade before this is called.
    void showResultShade(int) override { mainPort->repaintControl(ResultLabelId); }
    void setResultText(const std::string& text) override { mainPort->setControlText(ResultLabelId, text); }
    void setPercentText(const std::string& text) override { mainPort->setControlText(PercentLabelId, text); }
    void setCountText(const std::string& text) override { mainPort->setControlText(CountLabelId, text); }
    void beep() override { mainPort->beep(); }
    int pumpMessages() override {
        // The mark is taken before the pump, so that the triggers taken below are counted from
        // this point on.
        const std::uint64_t mark = eventMark();
        ::pumpMessages();
        bool byKey = false;
        const int taken = takeInspectionTriggers(mainPort->window(), mark, &byKey);
        // Changed only when a trigger was taken. After a pump that returned 0, pumpedTriggerSource
        // still gives the source from an earlier one.
        if (taken > 0) pumped = byKey ? TriggerSource::Key : TriggerSource::StartButton;
        return taken;
    }
    TriggerSource pumpedTriggerSource() override { return pumped; }
    std::int64_t clockMicros() override { return performanceMicros(); }
    void verdictShown(const VerdictFacts& facts, const FrameBuffer& frame) override {
        if (verdictSink != nullptr) verdictSink->verdictShown(facts, frame);
    }
    TriggerSource pumped = TriggerSource::StartButton;
    void sleepMs(int milliseconds) override { Sleep(DWORD(milliseconds)); }
    bool readInput(std::int32_t unit, std::uint8_t& value) override { return usbReadPort(unit, 0, value) == 0; }
    // Goes through usbWritePort rather than straight to the device layer, so that the byte is
    // remembered for setIoWarning to write again with bit 3 changed.
    void writeOutput(std::int32_t unit, std::uint8_t value) override { usbWritePort(unit, 1, value); }
    bool switchType(int number) override { return typeSwitcher != nullptr && typeSwitcher->switchType(number); }
    void changeoverRefused(int number) override {
        if (typeSwitcher != nullptr) typeSwitcher->changeoverRefused(number);
    }
};

Win32Effects effects;

}  // namespace

void attachInspectionToMainWindow(MainWindowPort& port) { mainPort = &port; }

void attachVerdictSink(VerdictSink* sink) { verdictSink = sink; }

void attachTypeSwitcher(TypeSwitcher* switcher) { typeSwitcher = switcher; }

void createResultBrushes() {
    shadeBrushes[ShadeGrey] = CreateSolidBrush(RGB(192, 192, 192));
    shadeBrushes[ShadeWhite] = CreateSolidBrush(RGB(255, 255, 255));
    shadeBrushes[ShadeRed] = CreateSolidBrush(RGB(255, 0, 0));
    shadeBrushes[ShadeGreen] = CreateSolidBrush(RGB(0, 255, 0));
}

void deleteResultBrushes() {
    // Each handle is cleared after deletion, so a second call finds nothing to delete.
    for (HBRUSH& b : shadeBrushes) {
        if (b != nullptr) DeleteObject(b);
        b = nullptr;
    }
}

// The returned brush paints the label's background and stays owned by this file; the system does
// not delete it. Transparent text mode lets that shade show behind the letters.
LRESULT onResultLabelColour(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_CTLCOLORSTATIC || !mainPort->isControl(reinterpret_cast<HWND>(lParam), ResultLabelId))
        return HookNotHandled;
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const int shade = cycleState.resultShade;
    // A shade outside 0 to 3 falls back to index 0, grey, instead of reading past the array.
    return reinterpret_cast<LRESULT>(shadeBrushes[shade >= 0 && shade < 4 ? shade : 0]);
}

LRESULT CALLBACK captureFrameCallback(HWND window, LPVIDEOHDR header) {
    if (header == nullptr) return 0;
    DeliveredFrame frame;
    frame.windowPresent = window != nullptr;
    frame.pixels = header->lpData;
    frame.bytesUsed = header->dwBytesUsed;
    frame.bufferLength = header->dwBufferLength;
    // The I/O settings are copied for this pass, so a later change to ioSettings does not alter
    // the inputs it works with.
    CycleInputs in;
    in.ready = captureState.inspectionReady == 1;
    in.frameWidth = captureState.captureWidth;
    in.frameHeight = captureState.captureHeight;
    in.model = captureState.model;
    in.io = ioSettings;
    in.warningBits = ioWarningBits();
    // Without a switcher the defaults stand: no changeover, type 0 and an empty name.
    if (typeSwitcher != nullptr) {
        in.changeover = typeSwitcher->plcChooses();
        in.activeType = typeSwitcher->activeType();
        in.activeTypeName = typeSwitcher->activeTypeName();
    }
    return onCaptureFrame(cycleState, in, frame, effects);
}

void armInspectionNow(TriggerSource source) {
    armInspection(cycleState, captureState.model.region, effects, source);
}

void setResultShadeNow(int shade) { setResultShade(cycleState, shade, effects); }
