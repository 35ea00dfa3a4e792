// The application shell on Win32: start-up in its fixed order, the main
// window and its controls, the main loop, and shutdown.
#include "app/main_window_win32.h"

#include <commctrl.h>
#include <mmsystem.h>
#include <shellapi.h>

#include "app/change_sink.h"
#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_controls.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/settings_text.h"
#include "app/text_win32.h"
#include "app/web_address.h"
#include "app/window_position.h"
#include "capture/capture_win32.h"
#include "capture/video_format.h"
#include "drift/drift_win32.h"
#include "inspect/inspection_cycle.h"
#include "inspect/inspection_win32.h"
#include "io/io_win32.h"
#include "lock/admin_lock_win32.h"
#include "model/model_window.h"
#include "product/types_win32.h"
#include "record/recording_win32.h"

// Null before the window is created and again once shutDown has destroyed it, so code that may run
// at either end tests it first.
HWND mainWindow = nullptr;
// Holds a starting value until start-up works it out from the border metrics and the control
// strip; with one-pixel borders that gives the same 2 and 72.
POINT previewOrigin{2, 72};

namespace {

const wchar_t* const mainTitle = L"ソルベナ Ver1.01";
const wchar_t* const mainClass = L"QuorlinMainWindow";
const wchar_t* const linkClass = L"QuorlinLinkLabel";
const UINT_PTR readyTimerId = 1;
const int controlStripHeight = 70;
const wchar_t* const windowFailedText = L"ウィンドウを作成できない為、実行できません。";

HINSTANCE instance = nullptr;
// Indexed by control id, so the size is the highest id, 16, plus one. Ids without a control, such
// as 6, stay null.
HWND controls[17] = {};
HFONT resultFont = nullptr;
HFONT linkFont = nullptr;
HWND tooltip = nullptr;
HACCEL shortcuts = nullptr;
HCURSOR editCursors[6] = {};
// True only when the 1 ms tick was granted, because timeEndPeriod must answer a successful
// timeBeginPeriod and no other.
bool fineTimerTick = false;

// Creation order is the tab order.
const ControlSpec controlSpecs[] = {
    {PercentLabelId, L"STATIC", SS_CENTER, 0, 64, 5, 55, 12, L"", nullptr},
    {StartButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 10, 20, 55, 39, L"検査開始", nullptr},
    {IoButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 128, 20, 50, 19, L"I/O", nullptr},
    {ModelButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 128, 41, 50, 19, L"モデル", nullptr},
    {CountLabelId, L"STATIC", SS_LEFT, 0, 10, 5, 55, 15, L"", nullptr},
    {ResultLabelId, L"STATIC", SS_CENTER | SS_CENTERIMAGE, WS_EX_CLIENTEDGE, 64, 20, 55, 39, L"", nullptr},
    {FormatButtonId, L"BUTTON", BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, 0, 190, 20, 23, 39, L"形式",
     L"ビデオフォーマットの設定"},
    {SourceButtonId, L"BUTTON", BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, 0, 214, 20, 23, 39, L"入力",
     L"ビデオ入力ソースの設定"},
    {CompressionButtonId, L"BUTTON", BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, 0, 238, 20, 23, 39, L"圧縮",
     L"ビデオ圧縮方法の設定"},
    {VideoGroupId, L"BUTTON", BS_GROUPBOX, 0, 183, 6, 86, 62, L"ビデオ設定", nullptr},
    {CloseButtonId, L"BUTTON", BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, 0, 277, 20, 39, 39, L"閉じる", L"閉じる"},
    {MakerLinkId, linkClass, 0, 0, 272, 2, 49, 15, L"Marrowby", nullptr},
};

// --- The hyperlink label --------------------------------------------------

bool linkHot = false;

// Draws the label as a link and reports its click like a button's. linkHot carries the hover state
// between messages: the first move sets it and repaints in grey, and the leave message clears it
// and repaints in black.
LRESULT CALLBACK linkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT r;
        GetClientRect(window, &r);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, linkHot ? RGB(128, 128, 128) : RGB(0, 0, 0));
        HGDIOBJ old = SelectObject(dc, linkFont);
        wchar_t text[64];
        GetWindowTextW(window, text, 64);
        DrawTextW(dc, text, -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!linkHot) {
            linkHot = true;
            // Windows reports a leave once per request, so tracking is asked for again on each
            // entry; without it the label would stay grey.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            TrackMouseEvent(&track);
            InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    case WM_MOUSELEAVE:
        linkHot = false;
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_SETCURSOR: {
        HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
        SetCursor(hand != nullptr ? hand : LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
    }
    case WM_LBUTTONUP:
        // The parent gets the same WM_COMMAND a button click sends, with a non-null lParam, so the
        // event layer records a control command and the main loop opens the page.
        if (linkHot)
            SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(MakerLinkId, BN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// --- Main window ---------------------------------------------------------

void lockMainControls(int locked);

// Clicks and close requests have become events in the event layer before the switch is reached.
// The added system-menu items are only recorded here, so their windows open from the main loop and
// not inside this procedure.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (handleTopLevelMessage(window, message, wParam, lParam, result)) return result;
    switch (message) {
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a system command internally, so they are masked off:
        // 0x0112 still matches 0x0110.
        if ((wParam & 0xFFF0) == RecordMenuCommand) {
            recordWindowCommand(window, RecordMenuId);
            return 0;
        }
        if ((wParam & 0xFFF0) == TypesMenuCommand) {
            recordWindowCommand(window, TypesMenuId);
            return 0;
        }
        if ((wParam & 0xFFF0) == LockMenuCommand) {
            recordWindowCommand(window, LockMenuId);
            return 0;
        }
        if ((wParam & 0xFFF0) == DriftMenuCommand) {
            recordWindowCommand(window, DriftMenuId);
            return 0;
        }
        break;
    case WM_QUERYENDSESSION:
        // Logoff and shutdown are never held up.
        return TRUE;
    case WM_ENDSESSION:
        // The system may end the process as soon as this returns, so the
        // normal shutdown (idle code, I/O closed, position saved) runs now.
        // FALSE: the logoff was cancelled and the program carries on.
        if (wParam != FALSE) {
            stopFrameDelivery();
            shutDown();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Unlocks the controls once the check reports ready; true when it did.
bool unlockWhenReady() {
    if (captureState.inspectionReady != 1) return false;
    lockMainControls(0);
    pumpMessages();
    return true;
}

void CALLBACK onReadyTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (unlockWhenReady()) KillTimer(mainWindow, readyTimerId);
}

void startReadyTimer() {
    // The fixed id means a second call replaces a running timer and starts the second afresh
    // rather than adding another timer.
    if (SetTimer(mainWindow, readyTimerId, 1000, onReadyTimer) != 0) return;
    // No timer to be had (the system is out of timers or window resources):
    // unlock now rather than leave the controls locked for good. Only the
    // second's delay is lost; a retry would meet the same shortage.
    unlockWhenReady();
}

// Forwards the port's calls to the shell's own handles and functions. It is handed out before the
// window and controls exist, so handles may still be null. The leading :: matters where names
// coincide: without it startReadyTimer would call itself.
struct Win32MainWindowPort final : MainWindowPort {
    HWND window() override { return mainWindow; }
    POINT previewOrigin() override { return ::previewOrigin; }
    void enableControl(int id, bool enabled) override { EnableWindow(control(id), enabled ? TRUE : FALSE); }
    void setControlText(int id, const std::string& utf8) override { setWindowTextUtf8(control(id), utf8); }
    void focusControl(int id) override { SetFocus(control(id)); }
    void repaintControl(int id) override { InvalidateRect(control(id), nullptr, TRUE); }
    bool isControl(HWND window, int id) override { return window == control(id); }
    void lockControls(bool locked) override { lockMainControls(locked ? 1 : 0); }
    void startReadyTimer() override { ::startReadyTimer(); }
    void showErrorBox(const std::wstring& text) override { ::showErrorBox(text); }
    void beep() override { beepSimple(); }
    // A shape outside 0 to 5 gives the arrow.
    HCURSOR pointerShape(int shape) override { return editCursors[shape >= 0 && shape < 6 ? shape : 0]; }
    [[noreturn]] void fatalExit(const wchar_t* text) override { ::fatalExit(text); }
    void setTitleMark(TitleMarkSlot slot, const std::string& utf8) override {
        // Stored before the window test, so a mark set before creation is kept and appears at the
        // next call made once the window exists.
        titleMarks[int(slot)] = utf8;
        if (mainWindow == nullptr) return;
        std::wstring title = mainTitle;
        std::string marks;
        // The title is rebuilt from the four slots each time, in slot order. With slots A, empty,
        // B and empty it gains a space and then "A B"; with all of them empty it is the plain
        // title again.
        for (const std::string& mark : titleMarks) {
            if (mark.empty()) continue;
            if (!marks.empty()) marks += " ";
            marks += mark;
        }
        if (!marks.empty()) title += L" " + wideFromUtf8(marks);
        SetWindowTextW(mainWindow, title.c_str());
    }

    // One entry per TitleMarkSlot value, 0 to 3; a new slot needs this array enlarged with it.
    std::string titleMarks[4];

    static HWND control(int id) { return id >= 0 && id < 17 ? controls[id] : nullptr; }
};

Win32MainWindowPort mainPort;

bool registerClasses() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = mainWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = mainClass;
    if (RegisterClassExW(&wc) == 0) return false;
    WNDCLASSEXW lc{};
    lc.cbSize = sizeof lc;
    lc.lpfnWndProc = linkProc;
    lc.hInstance = instance;
    lc.hCursor = nullptr;  // set per move, so the hand shows
    lc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    lc.lpszClassName = linkClass;
    return RegisterClassExW(&lc) != 0;
}

void createResultFont() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // 24 points become pixels: at 96 dpi, 24 * 96 / 72 = 32. The minus sign asks for that as
    // character height, without the internal leading.
    resultFont = CreateFontW(-MulDiv(24, dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             L"ＭＳ Ｐゴシック");
}

void createLinkFont() {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfUnderline = TRUE;
    linkFont = CreateFontIndirectW(&lf);
}

void addTooltip(HWND control, const wchar_t* text) {
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    // The tool is named by its control's handle, and the tooltip subclasses that control to watch
    // the mouse itself, so no mouse messages need relaying from here.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = mainWindow;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

// Needs mainWindow and resultFont to exist. Each handle is stored under its id, which is how the
// port and the command handlers reach it later. Without a tooltip window the controls are still
// made, just without tips.
void createControls() {
    const HFONT guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, mainWindow, nullptr,
                              instance, nullptr);
    for (const ControlSpec& c : controlSpecs) {
        const HWND h = createControl(mainWindow, c, c.id == ResultLabelId ? resultFont : guiFont);
        controls[c.id] = h;
        if (c.tip != nullptr && tooltip != nullptr) addTooltip(h, c.tip);
    }
}

// The running program's own path, whatever the working folder.
std::wstring programPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A return equal to the buffer size means the path was cut, so the buffer doubles and the
        // call repeats: 260, 520, 1040 and so on to 33280, where a path that still doesn't fit
        // gives an empty result.
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) return path.substr(0, n);
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
}

void openMakerPage() {
    const MakerLinkTarget target = makerLinkTarget(readSettingText("MakerUrl", ""));
    if (!target.guide) {
        ShellExecuteW(mainWindow, L"open", wideFromUtf8(target.address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    const std::wstring exe = programPath();
    const std::wstring guide = exe.empty() ? std::wstring() : guideFileBeside(exe);
    // An empty path, a missing file and a folder of that name all end in the beep instead of a
    // shell call.
    const DWORD attributes = guide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(guide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        beepSimple();
        return;
    }
    ShellExecuteW(mainWindow, L"open", guide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void moveMainWindowHome() {
    // The active window may be another of the program's windows, and that one then moves to the
    // screen's top left.
    HWND active = GetActiveWindow();
    if (active == nullptr) return;
    SetWindowPos(active, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(active, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void clearResultTexts() {
    SetWindowTextW(controls[ResultLabelId], L"");
    SetWindowTextW(controls[PercentLabelId], L"");
}

// Both checks come before readiness or preview change, so a missing frame or a refused lock only
// costs the cleared texts. Once the model window has been used, onActivation turns the preview
// back on and runs the video format check.
void onModelButton() {
    clearResultTexts();
    if (cycleState.currentFrame == nullptr) {
        beepSimple();
        return;
    }
    if (!unlockFor("モデル")) return;
    captureState.inspectionReady = 0;
    setPreview(0);
    openModelWindow();
}

// The lock is asked first, so a refusal sends nothing to the I/O unit. Readiness is 0 while the
// window is open and then returns to its earlier value, so a station that wasn't ready doesn't
// become ready by opening this window.
void onIoButton() {
    if (!unlockFor("I/O")) return;
    usbSendIdle();
    // The idle code cleared the changeover status: the next read writes it anew.
    cycleState.changeover.written = -1;
    clearResultTexts();
    const int remembered = captureState.inspectionReady;
    captureState.inspectionReady = 0;
    runIoSettingsWindow();
    captureState.inspectionReady = remembered;
}

// No inspection while the window is open; a switch loads the new model
// with the start-up check, so readiness follows it at once.
void onTypesMenu() {
    usbSendIdle();
    cycleState.changeover.written = -1;
    clearResultTexts();
    const int remembered = captureState.inspectionReady;
    captureState.inspectionReady = 0;
    if (runTypesWindow(captureState)) {
        checkVideoFormatNow();
    } else {
        captureState.inspectionReady = remembered;
    }
    refreshTypeTitle();
    refreshDriftWatch();
}

// The restoring part runs once after the model window, guarded by modelWindowUsed, and gives the
// one hook slot back to the result label's colouring. An ordinary activation only turns the label
// white.
void onActivation() {
    if (modelWindowUsed == 1) {
        installMessageHook(onResultLabelColour);
        setPreview(1);
        setResultShadeNow(ShadeWhite);
        captureState.inspectionReady = 0;
        checkVideoFormatNow();
        modelWindowUsed = 0;
        refreshTypeTitle();
        refreshDriftWatch();
    }
    setResultShadeNow(ShadeWhite);
}

// Buttons, the link and the system-menu items all arrive here as control commands with their ids.
// A handled command ends by focusing the start button, so Tab goes on from there; an unknown id
// leaves the focus alone.
void onControlCommand(int id, bool byKey) {
    switch (id) {
    // Space on the focused button clicks it: the operator pressed a key.
    case StartButtonId: armInspectionNow(byKey ? TriggerSource::Key : TriggerSource::StartButton); break;
    case RecordMenuId:
        if (unlockFor("検査記録")) runRecordDialog();
        break;
    case LockMenuId: runLockWindow(); break;
    case TypesMenuId: onTypesMenu(); break;
    // Looking is free and the line keeps inspecting; its changes ask for the lock.
    case DriftMenuId: runDriftWindow(); break;
    case FormatButtonId:
    case SourceButtonId:
    case CompressionButtonId: runDriverDialog(id); break;
    case IoButtonId: onIoButton(); break;
    // shutDown ends in ExitProcess, so control does not run on into the model case.
    case CloseButtonId: shutDown();
    case ModelButtonId: onModelButton(); break;
    case MakerLinkId: openMakerPage(); break;
    default: return;
    }
    SetFocus(controls[StartButtonId]);
}

// Takes one event at a time, so a command's work, including the loop of a secondary window it
// runs, finishes before the next event is looked at. The loop is left through shutDown, which ends
// the process.
[[noreturn]] void runMainLoop() {
    for (;;) {
        const Event e = waitEvent();
        switch (e.kind) {
        case EventKind::CloseRequest:
            stopFrameDelivery();
            shutDown();
        case EventKind::ShortcutCommand:
            if (e.id == ShortcutInspect) armInspectionNow(TriggerSource::Key);
            break;
        case EventKind::Activation: onActivation(); break;
        case EventKind::ControlCommand: onControlCommand(e.id, e.byKey); break;
        case EventKind::Message:
            // The event carries no key code, so the Home key's state is read from the keyboard.
            // Another key pressed while Home is held therefore moves the window too.
            if (e.message == WM_KEYDOWN && (GetAsyncKeyState(VK_HOME) & 0x8000) != 0) moveMainWindowHome();
            break;
        }
    }
}

// The I/O, start and model buttons change together with the label's shade; the video and close
// buttons are not touched here. Pumping messages at the end lets the changes be painted before the
// caller goes on.
void lockMainControls(int locked) {
    EnableWindow(controls[IoButtonId], locked ? FALSE : TRUE);
    if (locked) {
        setResultShadeNow(ShadeGrey);
        clearResultTexts();
    } else {
        setResultShadeNow(ShadeWhite);
    }
    EnableWindow(controls[StartButtonId], locked ? FALSE : TRUE);
    EnableWindow(controls[ModelButtonId], locked ? FALSE : TRUE);
    pumpMessages();
}

}  // namespace

void showErrorBox(const std::wstring& text) {
    MessageBoxW(GetForegroundWindow(), text.c_str(), L"エラー", MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
}

void beepSimple() {
    Beep(800, 1);
    MessageBeep(0xFFFFFFFF);
}

// Can be called before the window exists, since shutDown tests the window, shortcut table and
// fonts before releasing them. The box comes first because shutDown does not return.
void fatalExit(const wchar_t* text) {
    MessageBoxW(GetForegroundWindow(), text, L"プログラムを終了します。", MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
    shutDown();
}

// The order matters: the idle code goes out before the I/O unit is closed, the position is read
// while the window still exists, the fonts are deleted after the window whose controls use them,
// and recording stops before ExitProcess ends the remaining threads.
void shutDown() {
    usbSendIdle();
    usbClose();
    if (mainWindow != nullptr) {
        RECT r;
        // With no window, as after a fatal error early in start-up, the stored position stays as
        // it was.
        if (GetWindowRect(mainWindow, &r)) {
            writeSetting("Left", decimalText(r.left));
            writeSetting("Top", decimalText(r.top));
        }
    }
    deleteResultBrushes();
    if (mainWindow != nullptr) {
        unregisterProgramWindow(mainWindow);
        DestroyWindow(mainWindow);
        mainWindow = nullptr;
    }
    releaseCaptureLibrary();
    if (shortcuts != nullptr) DestroyAcceleratorTable(shortcuts);
    if (resultFont != nullptr) DeleteObject(resultFont);
    if (linkFont != nullptr) DeleteObject(linkFont);
    // Records still queued get a moment to reach the disk.
    stopRecording();
    if (fineTimerTick) timeEndPeriod(1);
    ExitProcess(0);
}

// The subsystems get the port and their sinks first, settings are set up before the position is
// read from them, and the window exists before its controls. Capture starts once the controls are
// built and locked. Failing to register the classes or create the window ends in fatalExit.
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int) {
    instance = hInstance;
    // The frame callback's pauses (50 and 100 ms) and the I/O unit's 30 ms
    // poll are meant in milliseconds; the default 15.6 ms tick would
    // stretch each of them (100 ms to about 109, a silent unit's poll from
    // about 3.6 s to 4.7 s). Asked for while the program runs.
    fineTimerTick = timeBeginPeriod(1) == TIMERR_NOERROR;
    // The subsystems receive the port while mainWindow is still null, so window() has to be asked
    // when the handle is needed; an answer kept from here would stay null.
    attachCaptureToMainWindow(mainPort);
    attachInspectionToMainWindow(mainPort);
    attachModelWindowToMainWindow(mainPort);
    attachIoToMainWindow(mainPort);
    attachRecordingToMainWindow(mainPort);
    attachTypesToMainWindow(mainPort, captureState);
    attachLockToMainWindow(mainPort);
    attachTypeSwitcher(&typeSwitcher());
    setLockChangedHook([](const std::string& what) {
        ChangeNote note{"管理者ロック", "", what};
        note.keep = true;
        noteChange(note);
    });
    // The drift watch sees each verdict first and hands it on to the records.
    attachDriftToMainWindow(mainPort, captureState, typeSwitcher(), recordingVerdictSink());
    attachVerdictSink(&driftVerdictSink());
    // 1. Window and control layer, with the trackbar and tooltip classes.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    if (!registerClasses()) fatalExit(windowFailedText);
    // 2-3. State starts at its initial values (static initialisation); brushes and font.
    createResultBrushes();
    cycleState.resultShade = ShadeGrey;
    createResultFont();
    createLinkFont();
    // The order is the shape number pointerShape takes: 1 gives the cross, 5 the west-east arrows.
    const LPCWSTR editCursorIds[6] = {IDC_ARROW, IDC_CROSS, IDC_SIZENWSE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZEWE};
    for (int i = 0; i < 6; ++i) editCursors[i] = LoadCursorW(nullptr, editCursorIds[i]);
    // 4-6.
    initSettings();
    requireCaptureLibrary();
    const int left = windowPositionFor(readSetting("Left", 100));
    const int top = windowPositionFor(readSetting("Top", 100));
    // 7-8.
    captureState.inspectionReady = 0;
    usbStartupCheck();
    usbSendIdle();
    // 9-10. Outer top-left at the stored position, not clamped to the screen
    // (only held where the window's rectangle stays within 32 bits).
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    // The client area is 324 by 70. The adjustment moves left and top below zero to make room for
    // the frame, so the window's size is the difference of the edges.
    RECT r{0, 0, 324, controlStripHeight};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    mainWindow = CreateWindowExW(0, mainClass, mainTitle, style, left, top, r.right - r.left, r.bottom - r.top,
                                 nullptr, nullptr, instance, nullptr);
    if (mainWindow == nullptr) fatalExit(windowFailedText);
    registerProgramWindow(mainWindow);
    // Recording is set up from the system menu: the client area keeps its layout.
    if (HMENU system = GetSystemMenu(mainWindow, FALSE)) {
        // Each added id has its low four bits clear, so it survives the masking in mainWindowProc
        // unchanged.
        AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(system, MF_STRING, TypesMenuCommand, L"品種…");
        AppendMenuW(system, MF_STRING, DriftMenuCommand, L"診断…");
        AppendMenuW(system, MF_STRING, RecordMenuCommand, L"検査記録…");
        AppendMenuW(system, MF_STRING, LockMenuCommand, L"管理者ロック…");
    }
    SetWindowPos(mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(mainWindow, SW_SHOW);
    // 11-14.
    createControls();
    setWindowTextUtf8(controls[CountLabelId], countLabelText(cycleState.inspectionCount));
    // The controls start locked; the ready timer started further down unlocks them.
    lockMainControls(1);
    pumpMessages();
    // 15.
    previewOrigin.x = 2 * GetSystemMetrics(SM_CXBORDER);
    previewOrigin.y = 2 * GetSystemMetrics(SM_CYBORDER) + controlStripHeight;
    startRecording();
    startIoLinkWatch();
    // 16.
    startCapture(captureFrameCallback);
    // When readiness isn't 1 at this point, no timer is started here and the controls stay locked.
    if (captureState.inspectionReady == 1) startReadyTimer();
    refreshTypeTitle();
    startDriftWatch();
    // 17-19.
    installMessageHook(onResultLabelColour);
    // Static because the event layer keeps the pointer, not a copy, and may match keys against it
    // for the whole run.
    static const KeyShortcut keys[2] = {{VK_SPACE, ShortcutInspect}, {VK_RETURN, ShortcutInspect}};
    ACCEL table[2];
    // FVIRTKEY alone, with no Shift, Ctrl or Alt flag, makes an entry match the plain key, the
    // same rule the event layer's own matching follows.
    for (int i = 0; i < 2; ++i) table[i] = ACCEL{FVIRTKEY, WORD(keys[i].virtualKey), WORD(keys[i].id)};
    // Null when the system is short of resources: the event layer then
    // matches the same keys itself.
    shortcuts = CreateAcceleratorTableW(table, 2);
    setShortcuts(mainWindow, shortcuts, keys, 2);
    SetFocus(controls[StartButtonId]);
    // 20.
    runMainLoop();
}
