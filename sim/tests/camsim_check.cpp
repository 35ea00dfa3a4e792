// Self-check of the camera simulator: loads avicap32.dll from the system
// folder, as the program does, and runs a table of checks against real
// capture windows in the working folder given on the command line.
// Prints one line per check and "N passed, M failed"; exit code 0 when all
// pass.
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drift/drift_watch.h"
#include "inspect/hue.h"
#include "sim/avicap32/camsim_barrier.h"
#include "sim/avicap32/camsim_ids.h"
#include "sim/avicap32/camsim_parts.h"
#include "sim/avicap32/camsim_scene.h"
#include "tools/probe/bmp.h"

namespace {

using CreateA = HWND(VFWAPI*)(LPCSTR, DWORD, int, int, int, int, HWND, int);
using CreateW = HWND(VFWAPI*)(LPCWSTR, DWORD, int, int, int, int, HWND, int);
using DescribeA = BOOL(VFWAPI*)(UINT, LPSTR, int, LPSTR, int);
using DescribeW = BOOL(VFWAPI*)(UINT, LPWSTR, int, LPWSTR, int);

// One set of entry points, filled once in wmain by name lookup. An export that is missing leaves
// its pointer null, and the first check reports that before the other simulator checks run. Every
// Cap creates its window through createA, so nothing may build a Cap before wmain has filled this.
struct Api {
    HMODULE dll = nullptr;
    CreateA createA = nullptr;
    CreateW createW = nullptr;
    DescribeA describeA = nullptr;
    DescribeW describeW = nullptr;
} api;

// An absolute path without a trailing separator, except for a bare root such as "C:\". wmain also
// makes it the current directory, so names used relative to the process and names built by inWork
// lead to the same files.
std::wstring workDir;
// The folder of this program. A decoy avicap32.dll must lie in it, while its parent folder is
// where this build's real avicap32.dll is looked for.
std::wstring exeDir;
// The parent of every capture window here. Its window procedure also receives the timer that
// operates the modal dialogs, so it must exist, and its messages must be pumped, for as long as
// checks run.
HWND top = nullptr;
DWORD guiThread = 0;
// Relative name, looked up in the working folder. wmain deletes the file before it loads the
// library, so finding it later means that the decoy was loaded during this run and not during an
// earlier one.
const wchar_t kMarker[] = L"planted-avicap32-loaded.txt";

// ---------------------------------------------------------------- reporting

std::vector<std::string> failures;  // of the running check
// Measurements for the reader. Unlike failures, they are kept from check to check, printed once
// after the last one, and have no influence on the exit code.
std::vector<std::string> infos;

// Cuts the text at 1023 characters. The arguments must match the conversions as for printf, so a
// std::string has to be handed over through c_str().
std::string format(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Records a failure and lets the check go on. The result is returned so that a check can leave
// with "if (!expect(...)) return;" where later steps would read frames that never came. The text
// is built even when ok holds, so its arguments must be valid in both cases.
bool expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
    return ok;
}

// Compares in the operands' own types but prints both as long long, so it suits integers, BOOL and
// bool only. Callers pass (tag + "...").c_str(); that temporary string lives until the call has
// returned, which is long enough because the text is copied into failures.
template <typename A, typename B>
bool expectEq(const A& actual, const B& wanted, const char* what) {
    if (actual == wanted) return true;
    failures.push_back(format("%s: got %lld, want %lld", what, (long long)actual, (long long)wanted));
    return false;
}

// The first conversion call only measures and the second one fills the string. The length is
// passed explicitly, so no terminating null is counted in the result. An empty string leaves early
// because WideCharToMultiByte treats a length of 0 as an error.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// ---------------------------------------------------------------- files

std::wstring folderOf(const std::wstring& path) {
    // Cuts before the last separator of either kind: "C:\a\b.exe" gives "C:\a". Applied to a
    // folder it gives the parent, which is how the build folder is found from exeDir. A bare name
    // gives ".".
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring inWork(const wchar_t* name) { return workDir + L"\\" + name; }

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
// logLines depends on this right after clearLog, and the comparison with the built library uses it
// to skip a file that is not there.
std::string readFile(const std::wstring& path) {
    // All three share modes are granted, so this read does not stop another handle from writing,
    // deleting or replacing the file meanwhile, as happens with the log and with camsim.ini.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string s;
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
    CloseHandle(h);
    return s;
}

// Replaced in one step, as tests should, so the simulator never reads half.
void writeFile(const std::wstring& path, const std::string& bytes) {
    // The temporary file lies beside the target, so the final move is a rename inside one folder
    // and not a copy.
    const std::wstring tmp = path + L".check-tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    // The handle was opened without sharing, so it has to be closed before the move; renaming a
    // file that is still held this way would fail.
    CloseHandle(h);
    MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// body: "Key=value" lines separated by '\n'.
void writeIni(const std::string& body) {
    // Builds the whole file anew, so no key of an earlier check survives, and an empty body leaves
    // only the section header and with it the defaults. "Width=8\nHeight=8" becomes
    // "[Camera]\r\nWidth=8\r\nHeight=8\r\n". A '\n' at the end of the body adds no empty line,
    // because pos then already equals or exceeds the size.
    std::string text = "[Camera]\r\n";
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        if (nl == std::string::npos) nl = body.size();
        text += body.substr(pos, nl - pos) + "\r\n";
        pos = nl + 1;
    }
    writeFile(inWork(L"camsim.ini"), text);
}

std::string iniText() { return readFile(inWork(L"camsim.ini")); }
void removeIni() { DeleteFileW(inWork(L"camsim.ini").c_str()); }
// logHas searches everything logged since the last call of this, lines of earlier checks included.
// A check that must tie a log line to its own row therefore clears the log first.
void clearLog() { DeleteFileW(inWork(L"camsim.log").c_str()); }

// Splits at '\n' only, so a '\r' in front of it stays at the end of the line. That does no harm to
// the users of the result, which look for a substring, a prefix or a leading number. A last line
// without '\n' is returned as well.
std::vector<std::string> logLines() {
    std::vector<std::string> out;
    const std::string s = readFile(inWork(L"camsim.log"));
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

bool logHas(const std::string& text) {
    for (const std::string& l : logLines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Bottom-up BMP whose pixel (x, y from the bottom) is colour(x, y).
void writeBmp(const wchar_t* name, int w, int h, const std::function<COLORREF(int, int)>& colour) {
    // The pixels are packed three bytes each, in the order blue, green, red, with row 0 at the
    // bottom as in the frames. In a picture 64 wide, pixel (2, 1) starts at byte (1 * 64 + 2) * 3
    // = 198.
    FrameImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF c = colour(x, y);
            std::uint8_t* p = img.pixels.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
        }
    writeFile(inWork(name), encodeBmp24(img));
}

// ---------------------------------------------------------------- messages

int dispatching = 0;    // inside DispatchMessage of one of our loops
// Together with dispatching, this lets recordFrame decide whether a frame came out of the WM_TIMER
// of its own window.
MSG dispatched{};       // the message being dispatched there
// A modal dialog runs its own message loop, which does not go through dispatchOne. While this
// counter is above zero, recordFrame accepts frames on that ground instead of asking for a
// dispatched timer message.
int modalSends = 0;     // inside a dialog message sent to the capture window

// Dispatching can nest: a frame callback may pump messages and come back in here. The outer
// message is therefore saved and put back, otherwise a frame recorded after an inner dispatch
// would be judged by the wrong message.
void dispatchOne(MSG& m) {
    const MSG saved = dispatched;
    dispatched = m;
    ++dispatching;
    TranslateMessage(&m);
    DispatchMessageW(&m);
    --dispatching;
    dispatched = saved;
}

// Tests the condition after each single message, so it returns as soon as the condition holds and
// leaves later messages in the queue. It is tested once more with the queue empty, for conditions
// that do not depend on a message. The time limit is looked at only when the queue is empty.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            dispatchOne(m);
            if (done()) return true;
        }
        if (done()) return true;
        // The unsigned difference stays right when GetTickCount wraps around to 0 between the two
        // readings.
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return false;
        // Sleeps until input arrives, but 20 ms at most, so that conditions which change without a
        // message are looked at again. The subtraction cannot go below zero, since spent >=
        // timeoutMs has already returned.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(timeoutMs - spent, 20), QS_ALLINPUT);
    }
}

// The condition never holds, so messages are dispatched for the whole time. Checks use it to show
// that something does not happen.
void pumpFor(DWORD ms) {
    pumpUntil([] { return false; }, ms);
}

// The program's pumpMessages: 15 passes of at most one message, never waiting.
void pumpPasses(int passes) {
    for (int i = 0; i < passes; ++i) {
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) dispatchOne(m);
    }
}

// ---------------------------------------------------------------- frames

struct FrameRecord {
    HWND hwnd;
    // The address the callback was given, not a copy. Once the format changes or the window is
    // gone the memory may be inaccessible, so later code compares the address or asks
    // inaccessible() first; the bytes of the newest frame are in Recorder::last.
    const BYTE* data;
    DWORD bufferLength, bytesUsed, flags, timeCaptured;
    bool inDispatch, onGuiThread;
    // 1 for a frame delivered from a plain dispatch, 2 for one that arrived while an earlier
    // callback was still running, and so on.
    int depth;
};

// One recorder serves all windows that use recordFrame, so with two capture windows their frames
// are mixed in arrival order and have to be told apart by hwnd. sleepMs, pumpPassesAfter and
// action make the callback behave like a slow or awkward client.
struct Recorder {
    std::vector<FrameRecord> frames;
    std::vector<BYTE> last;  // bytes of the latest frame
    int depth = 0, maxDepth = 0;
    DWORD sleepMs = 0;
    int pumpPassesAfter = 0;
    // The index counts from 1 since the last reset, since it is the size of frames after the new
    // record was added.
    std::function<void(HWND, LPVIDEOHDR, std::size_t)> action;  // index of the frame
    // Assigning a fresh object also drops action, sleepMs and pumpPassesAfter, so a check has to
    // reset first and set these afterwards.
    void reset() { *this = Recorder(); }
} rec;

// Keeps a fixed order: the record and the bytes are stored first, then action, the pause and the
// pumping follow. Pumping can call this function again for the next frame before the outer call
// returns; depth is raised on entry and lowered last, so maxDepth shows how deep the calls went.
LRESULT CALLBACK recordFrame(HWND hwnd, LPVIDEOHDR v) {
    FrameRecord r{};
    r.hwnd = hwnd;
    r.data = v->lpData;
    r.bufferLength = v->dwBufferLength;
    r.bytesUsed = v->dwBytesUsed;
    r.flags = v->dwFlags;
    r.timeCaptured = v->dwTimeCaptured;
    // A frame counts as properly delivered if one of the loops here is dispatching a WM_TIMER of
    // this very window, or if a dialog message to the capture window has not returned yet.
    r.inDispatch = (dispatching > 0 && dispatched.message == WM_TIMER && dispatched.hwnd == hwnd) ||
                   modalSends > 0;
    r.onGuiThread = GetCurrentThreadId() == guiThread;
    r.depth = ++rec.depth;
    rec.maxDepth = std::max(rec.maxDepth, rec.depth);
    rec.frames.push_back(r);
    // Copied before action runs, because action may destroy the window or change the format, after
    // which the frame's own memory may no longer be readable.
    rec.last.assign(v->lpData, v->lpData + v->dwBytesUsed);
    const std::size_t index = rec.frames.size();
    if (rec.action) rec.action(hwnd, v, index);
    if (rec.sleepMs) Sleep(rec.sleepMs);
    if (rec.pumpPassesAfter) pumpPasses(rec.pumpPassesAfter);
    --rec.depth;
    return 0;
}

// total counts from the last rec.reset(), not from the call. To wait for two more frames a check
// passes n + 2, where n is the count it has already seen.
bool waitFrames(std::size_t total, DWORD timeoutMs = 5000) {
    return pumpUntil([total] { return rec.frames.size() >= total; }, timeoutMs);
}

// Bytes of one pixel in a frame layout.
std::vector<BYTE> pixelBytes(int bits, int r, int g, int b) {
    // Five bits per colour with red on top. For 255,128,8 the parts are 31, 16 and 1, so v = 31 <<
    // 10 | 16 << 5 | 1 = 0x7E01, stored low byte first as 01 7E.
    if (bits == 16) {
        const unsigned v = unsigned(r >> 3) << 10 | unsigned(g >> 3) << 5 | unsigned(b >> 3);
        return {BYTE(v & 0xFF), BYTE(v >> 8)};
    }
    // The fourth byte has to be 0 as well, since solidFrame compares all the bytes given here.
    if (bits == 32) return {BYTE(b), BYTE(g), BYTE(r), 0};
    return {BYTE(b), BYTE(g), BYTE(r)};
}

std::size_t strideOf(int w, int bits, bool padded) {
    // With padding the row is rounded up to a multiple of 4: 322 pixels at 24 bits take 966 bytes,
    // and (966 + 3) / 4 * 4 gives 968. Without padding the rows follow each other at 966 bytes,
    // which a standard Windows bitmap would not allow.
    const std::size_t row = std::size_t(w) * std::size_t(bits / 8);
    return padded ? (row + 3) / 4 * 4 : row;
}

// Every pixel of every whole row in data has the colour.
bool solidFrame(const std::vector<BYTE>& data, int w, int h, int bits, bool padded, int r, int g,
                int b, std::string& why) {
    const std::vector<BYTE> px = pixelBytes(bits, r, g, b);
    const std::size_t stride = strideOf(w, bits, padded);
    // Data shorter than one row must fail here; otherwise the loop below would stop at once and an
    // empty frame would pass.
    if (data.size() < std::size_t(w) * px.size()) {
        why = format("frame of %u bytes", unsigned(data.size()));
        return false;
    }
    for (int y = 0; y < h; ++y) {
        // Rows that are not completely present are left out, so a frame that ends early is judged
        // by the rows it has. The length itself has to be checked by the caller.
        if (std::size_t(y) * stride + std::size_t(w) * px.size() > data.size()) break;
        for (int x = 0; x < w; ++x) {
            const BYTE* p = data.data() + std::size_t(y) * stride + std::size_t(x) * px.size();
            if (std::memcmp(p, px.data(), px.size()) != 0) {
                // A 16-bit pixel has only two bytes in px, so the third one is printed as 0 and
                // never read.
                const bool three = px.size() > 2;
                why = format("pixel (%d,%d) is %02x %02x %02x, want %02x %02x %02x", x, y, p[0], p[1],
                             three ? p[2] : 0, px[0], px[1], three ? px[2] : 0);
                return false;
            }
        }
    }
    return true;
}

// Asks the system about the page instead of touching it, so a guard page can be tested without
// causing an access violation. Memory that is free, only reserved, or marked no-access or guard
// counts as inaccessible, and so does an address the query rejects.
bool inaccessible(const void* p) {
    MEMORY_BASIC_INFORMATION mi;
    if (!VirtualQuery(p, &mi, sizeof mi)) return true;
    return mi.State != MEM_COMMIT || (mi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0;
}

// ---------------------------------------------------------------- capture window

struct Cap {
    // A capture window that lives as long as the object. Leaving the scope destroys it, so its
    // timer cannot send frames into the recorder of a later check. Construction alone connects no
    // driver; start() or an explicit connect message does that.
    HWND h = nullptr;
    explicit Cap(int w = 30, int hgt = 20) {
        h = api.createA("cam", WS_CHILD | WS_VISIBLE, 2, 2, w, hgt, top, 1);
    }
    ~Cap() {
        // The window may already be gone: one row of the nested delivery check destroys it from
        // inside a frame callback.
        if (h && IsWindow(h)) DestroyWindow(h);
    }
    LRESULT send(UINT m, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessageW(h, m, wp, lp); }
    // Returns only when the dialog is over. The counter around the send marks the frames that the
    // dialog's own message loop delivers in between as legitimate.
    LRESULT sendModal(UINT m) const {
        ++modalSends;
        const LRESULT r = SendMessageW(h, m, 0, 0);
        --modalSends;
        return r;
    }
    // The result stays all zero if the message is refused, so a caller sees a width of 0 rather
    // than leftover memory.
    BITMAPINFOHEADER videoFormat() const {
        BITMAPINFOHEADER b{};
        send(WM_CAP_GET_VIDEOFORMAT, sizeof b, reinterpret_cast<LPARAM>(&b));
        return b;
    }
    // The program's start-up order.
    bool start(CAPVIDEOCALLBACK cb = recordFrame) const {
        if (!send(WM_CAP_DRIVER_CONNECT, 0, 0)) return false;
        send(WM_CAP_SET_SCALE, 1);
        // The simulator refuses overlay and the result is ignored on purpose; the log order check
        // expects exactly this refusal between the scale and preview messages.
        send(WM_CAP_SET_OVERLAY, 1);
        send(WM_CAP_SET_PREVIEW, 1);
        send(WM_CAP_SET_PREVIEWRATE, 24);
        // The callback is set last, when preview is already on, so the first frame can reach cb as
        // soon as messages are dispatched again. A null cb would leave the window without a frame
        // callback.
        send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(cb));
        return true;
    }
};

// Windows of the dialog class created on this thread since the last reset.
int dialogsCreated = 0;

LRESULT CALLBACK cbtHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
        // The class of a new window may be given as an atom instead of a string, and an atom must
        // not be read as a pointer to text. 0x8002 is 32770, the number in the class name
        // "#32770", so both branches look for the same dialog class.
        const LPCWSTR cls = reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs->lpszClass;
        if (IS_INTRESOURCE(cls) ? reinterpret_cast<ULONG_PTR>(cls) == 0x8002
                                : std::wcscmp(cls, L"#32770") == 0)
            ++dialogsCreated;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Operates an open driver dialog from the top window's timer, which runs in
// the dialog's own message loop.
const UINT_PTR kDialogTimer = 7;
// State of one operated dialog, replaced as a whole by runDialog. dialog, owner, topDisabled and
// openedAt are noted when the dialog is first seen; framesWhileOpen and acted are set just before
// act runs. If no dialog ever appears, acted stays false and the check can tell.
struct DialogDriver {
    std::function<void(HWND)> act;
    HWND dialog = nullptr;
    HWND owner = nullptr;
    bool topDisabled = false;
    bool acted = false;
    DWORD openedAt = 0;
    std::size_t framesAtOpen = 0, framesWhileOpen = 0;
} driver;

// Stops the enumeration by returning FALSE at the first match. Only a visible dialog counts, so a
// dialog that is still being created is picked up by a later timer tick.
BOOL CALLBACK findDialog(HWND w, LPARAM out) {
    wchar_t cls[32];
    if (GetClassNameW(w, cls, 32) && std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
    }
    return TRUE;
}

// Runs on each tick of the dialog timer and goes through three stages: no dialog yet, dialog seen
// and its state noted, then act once enough frames came or 3 seconds have passed. The time limit
// keeps a dialog that blocks frames from staying open for ever; the check then sees too few frames
// and reports it.
void driveDialog() {
    if (driver.acted) return;
    HWND dlg = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), findDialog, reinterpret_cast<LPARAM>(&dlg));
    if (!dlg) return;
    if (!driver.dialog) {
        driver.dialog = dlg;
        driver.owner = GetWindow(dlg, GW_OWNER);
        driver.topDisabled = !IsWindowEnabled(top);
        driver.openedAt = GetTickCount();
        driver.framesAtOpen = rec.frames.size();
    }
    // Let a few frames arrive while the dialog is open.
    if (rec.frames.size() < driver.framesAtOpen + 3 && GetTickCount() - driver.openedAt < 3000) return;
    driver.framesWhileOpen = rec.frames.size() - driver.framesAtOpen;
    // Set, and the timer stopped, before act runs, because clicking a button sends messages and
    // another tick must not operate the dialog a second time.
    driver.acted = true;
    KillTimer(top, kDialogTimer);
    driver.act(dlg);
}

// Timer messages of this window are handed out by whichever loop the thread is running, so
// driveDialog is called even while the dialog's modal loop is in control and the dialog message
// has not returned.
LRESULT CALLBACK topProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER && wp == kDialogTimer) {
        driveDialog();
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Picks the entry by its attached data and not by text or position, so captions and order may
// change freely. A missing entry is recorded as a failure and the selection stays as it was.
void selectByData(HWND dlg, int id, LPARAM data) {
    HWND combo = GetDlgItem(dlg, id);
    const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == data) {
            SendMessageW(combo, CB_SETCURSEL, WPARAM(i), 0);
            return;
        }
    expect(false, format("dialog item %d has no entry with data 0x%lx", id, long(data)));
}

// Sent, not posted, so the dialog has handled the click when this returns.
void click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

// Sends a dialog message while the driver operates the dialog.
LRESULT runDialog(const Cap& cap, UINT message, std::function<void(HWND)> act) {
    driver = DialogDriver();
    // The state is fresh before the timer starts, and the timer must start before the message is
    // sent, because the send does not return until the dialog has been closed by act.
    driver.act = std::move(act);
    SetTimer(top, kDialogTimer, 30, nullptr);
    const LRESULT r = cap.sendModal(message);
    // Stops the timer also when no dialog ever showed and driveDialog had no occasion to do so.
    // Killing it a second time is harmless.
    KillTimer(top, kDialogTimer);
    return r;
}

// ================================================================ the checks

void checkLibraryFromSystemFolder() {
    wchar_t sys[MAX_PATH], mod[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    GetModuleFileNameW(api.dll, mod, MAX_PATH);
    const std::wstring want = std::wstring(sys) + L"\\avicap32.dll";
    expect(lstrcmpiW(mod, want.c_str()) == 0,
           "loaded from " + narrow(mod) + ", want " + narrow(want));
    expect(api.createA && api.createW && api.describeA && api.describeW,
           "an export is missing (capCreateCaptureWindowA/W, capGetDriverDescriptionA/W)");
    // A camsim.ini left behind with Connect=0 would make the description call fail and look like
    // the wrong library.
    removeIni();
    wchar_t name[128] = L"", version[32] = L"";
    expect(api.describeW && api.describeW(0, name, sizeof name, version, sizeof version),
           "capGetDriverDescriptionW(0) failed: the builtin avicap32 was loaded?");
    expect(std::wcscmp(name, CAMSIM_DRIVER_NAME) == 0, "driver name is '" + narrow(name) + "'");
    // Run from its build folder, the installed copy must be this build's:
    // other build folders install their own into the same prefix.
    const std::wstring built = folderOf(exeDir) + L"\\avicap32.dll";
    // An empty result means that there is no such file next to the build, and the comparison is
    // then left out. When it is there, the two files have to match byte for byte.
    const std::string builtBytes = readFile(built);
    if (!builtBytes.empty())
        expect(readFile(mod) == builtBytes,
               "the installed " + narrow(mod) + " is not " + narrow(built) + " (installed from another build?)");
}

// The decoy has to exist for the check to prove anything, so that is tested first. Then two
// independent signs are used: the marker file must be absent and the path of the loaded module
// must not be the decoy's. This check also runs when the loaded library turned out not to be the
// simulator.
void checkDecoyIgnored() {
    const std::wstring decoy = exeDir + L"\\avicap32.dll";
    expect(GetFileAttributesW(decoy.c_str()) != INVALID_FILE_ATTRIBUTES,
           "no decoy avicap32.dll next to the program (" + narrow(decoy) + ")");
    expect(GetFileAttributesW(inWork(kMarker).c_str()) == INVALID_FILE_ATTRIBUTES,
           "the decoy avicap32.dll next to the program was loaded");
    wchar_t mod[MAX_PATH];
    GetModuleFileNameW(api.dll, mod, MAX_PATH);
    expect(lstrcmpiW(mod, decoy.c_str()) != 0, "the module is the decoy");
}

void checkCaptureWindowIsChild() {
    Cap cap;
    if (!expect(cap.h != nullptr, "capCreateCaptureWindowA failed")) return;
    expectEq(GetParent(cap.h) == top, true, "parent is the given window");
    expectEq(GetDlgCtrlID(cap.h), 1, "control id");
    expect(IsWindowVisible(cap.h) != 0, "not visible");
    RECT r;
    GetWindowRect(cap.h, &r);
    // GetWindowRect gives screen coordinates, while the window was placed relative to its parent.
    // Mapping both corners into the client area of top makes the expected position the (2, 2) that
    // Cap passes.
    MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
    expectEq(r.left, 2, "x");
    expectEq(r.top, 2, "y");
    expectEq(r.right - r.left, 30, "width");
    expectEq(r.bottom - r.top, 20, "height");
    // A name outside ASCII shows that the W export keeps the text as it is and does not send it
    // through the ANSI code page.
    HWND w = api.createW(L"カメラ", WS_CHILD, 0, 0, 10, 10, top, 2);
    expect(w != nullptr, "capCreateCaptureWindowW failed");
    wchar_t text[16] = L"";
    GetWindowTextW(w, text, 16);
    expect(std::wcscmp(text, L"カメラ") == 0, "window name of the W version is '" + narrow(text) + "'");
    expectEq(SendMessageW(w, WM_CAP_DRIVER_CONNECT, 0, 0) != 0, true, "W window connects");
    DestroyWindow(w);
}

// Connect=0 hides the driver at index 0, and any other index has none. A missing file behaves like
// Connect=1. The W sizes are passed in bytes, not in characters, as the small-buffer part shows.
void checkDriverDescription() {
    struct Row {
        const char* ini;  // nullptr: no camsim.ini
        UINT index;
        BOOL want;
    };
    const Row rows[] = {{"Connect=1", 0, TRUE}, {"Connect=1", 1, FALSE}, {"Connect=0", 0, FALSE},
                        {nullptr, 0, TRUE},     {nullptr, 9, FALSE}};
    for (const Row& row : rows) {
        if (row.ini)
            writeIni(row.ini);
        else
            removeIni();
        // Filled with "-" so that a call that returns TRUE without writing the name cannot pass.
        wchar_t name[64] = L"-", ver[16] = L"-";
        const BOOL got = api.describeW(row.index, name, sizeof name, ver, sizeof ver);
        expect(got == row.want, format("describeW(%u) with %s: got %d", row.index,
                                       row.ini ? row.ini : "no file", got));
        if (got) {
            expect(std::wcscmp(name, CAMSIM_DRIVER_NAME) == 0, "W name '" + narrow(name) + "'");
            expect(std::wcscmp(ver, CAMSIM_DRIVER_VERSION) == 0, "W version '" + narrow(ver) + "'");
            char nameA[64] = "-", verA[16] = "-";
            expect(api.describeA(row.index, nameA, sizeof nameA, verA, sizeof verA) == TRUE, "describeA");
            // The expected A text is the W name converted to the current ANSI code page, so the
            // comparison holds on systems with different code pages.
            char wantA[64] = "";
            WideCharToMultiByte(CP_ACP, 0, CAMSIM_DRIVER_NAME, -1, wantA, sizeof wantA, nullptr, nullptr);
            expect(std::strcmp(nameA, wantA) == 0, std::string("A name '") + nameA + "'");
        }
    }
    // Small buffers: truncated, terminated, nothing written past them.
    removeIni();
    wchar_t small[8];
    std::fill(std::begin(small), std::end(small), L'#');
    // Room for five characters, given as bytes: four characters of the name and the null at index
    // 4 are expected, and index 5 must still hold its '#'.
    api.describeW(0, small, 5 * sizeof(wchar_t), nullptr, 0);
    expect(small[4] == 0 && small[5] == L'#' && std::wcsncmp(small, CAMSIM_DRIVER_NAME, 4) == 0,
           "W name in a 5-character buffer");
    char smallA[8];
    std::memset(smallA, '#', sizeof smallA);
    api.describeA(0, smallA, 5, nullptr, 0);
    // At most four bytes and the terminator fit into five. Fewer than four are accepted, and index
    // 5 is the first byte past the buffer that was announced.
    expect(std::strlen(smallA) <= 4 && smallA[5] == '#', "A name in a 5-byte buffer");
}

// Index 1 is refused whatever Connect says. "Connect=yes" is no valid value: the default applies,
// so the connect succeeds, and the value is reported in the log. The two log lines are looked for
// after all rows have run.
void checkConnect() {
    struct Row {
        const char* ini;
        WPARAM driverIndex;
        bool want;
    };
    const Row rows[] = {{"Connect=1", 0, true},  {"Connect=1", 1, false}, {"Connect=0", 0, false},
                        {nullptr, 0, true},      {"Connect=yes", 0, true}, {"Connect=0", 1, false}};
    for (const Row& row : rows) {
        if (row.ini)
            writeIni(row.ini);
        else
            removeIni();
        Cap cap;
        const LRESULT r = cap.send(WM_CAP_DRIVER_CONNECT, row.driverIndex, 0);
        expect((r != 0) == row.want, format("connect driver %u with %s: result %lld",
                                            unsigned(row.driverIndex), row.ini ? row.ini : "no file",
                                            (long long)r));
    }
    expect(logHas("config problem: Connect=yes"), "an ill-formed Connect value is not logged");
    expect(logHas("refused WM_CAP_DRIVER_CONNECT: no camera (Connect=0)"), "Connect=0 refusal not logged");
}

void checkRefusedBeforeConnect() {
    // Scripted=1 with Next keys is set as a trap: if a dialog message were carried out without a
    // driver, it would consume these keys and camsim.ini would differ from the copy taken here.
    writeIni("Connect=0\nScripted=1\nNextWidth=640\nNextHeight=480");
    const std::string before = iniText();
    Cap cap;
    rec.reset();
    CAPSTATUS status{};
    BITMAPINFOHEADER bih{};
    struct Row {
        UINT message;
        WPARAM wp;
        LPARAM lp;
        const char* name;
    };
    const Row rows[] = {
        {WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<LPARAM>(&status), "GET_STATUS"},
        {WM_CAP_GET_VIDEOFORMAT, 0, 0, "GET_VIDEOFORMAT size"},
        {WM_CAP_GET_VIDEOFORMAT, sizeof bih, reinterpret_cast<LPARAM>(&bih), "GET_VIDEOFORMAT"},
        {WM_CAP_SET_PREVIEW, 1, 0, "SET_PREVIEW"},
        {WM_CAP_SET_PREVIEWRATE, 24, 0, "SET_PREVIEWRATE"},
        {WM_CAP_SET_SCALE, 1, 0, "SET_SCALE"},
        {WM_CAP_SET_OVERLAY, 1, 0, "SET_OVERLAY"},
        {WM_CAP_DLG_VIDEOFORMAT, 0, 0, "DLG_VIDEOFORMAT"},
        {WM_CAP_DLG_VIDEOSOURCE, 0, 0, "DLG_VIDEOSOURCE"},
        {WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0, "DLG_VIDEOCOMPRESSION"},
    };
    for (int attempt = 0; attempt < 2; ++attempt) {  // before and after a failed connect
        for (const Row& row : rows)
            expect(cap.send(row.message, row.wp, row.lp) == 0,
                   format("%s answered without a driver (attempt %d)", row.name, attempt));
        expect(cap.send(WM_CAP_DRIVER_CONNECT, 0, 0) == 0, "connect with Connect=0 succeeded");
    }
    // Callbacks may be set without a driver, as documented for AVICap.
    expect(cap.send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(recordFrame)) == TRUE,
           "SET_CALLBACK_FRAME refused without a driver");
    // By now the callback is registered but no driver is connected, so 250 ms of dispatching must
    // not bring a single frame.
    pumpFor(250);
    expectEq(rec.frames.size(), 0u, "frames without a driver");
    expect(status.uiImageWidth == 0 && bih.biSize == 0, "a refused query wrote its buffer");
    expect(iniText() == before, "a refused dialog changed camsim.ini");
    expect(logHas("refused WM_CAP_SET_PREVIEW: no driver connected"), "refusal not logged");
}

void checkStatusRefusals() {
    removeIni();
    Cap cap;
    cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
    const std::size_t size = sizeof(CAPSTATUS);
    struct Row {
        std::size_t wParam;
        bool nullBuffer;
        BOOL want;
        const char* logged;  // expected refusal text, or nullptr
    };
    // Kept in a named string because the first row holds a pointer into it. The sizes are
    // computed, since CAPSTATUS has different sizes in 32-bit and 64-bit builds.
    const std::string shortText = format("refused WM_CAP_GET_STATUS: wParam %u < %u", unsigned(size - 4), unsigned(size));
    const Row rows[] = {
        {size - 4, false, FALSE, shortText.c_str()},
        {0, false, FALSE, "refused WM_CAP_GET_STATUS: wParam 0 < "},
        {1, false, FALSE, "refused WM_CAP_GET_STATUS: wParam 1 < "},
        {size, true, FALSE, "refused WM_CAP_GET_STATUS: lParam is null"},
        {size, false, TRUE, nullptr},
        {size + 16, false, TRUE, nullptr},
    };
    for (const Row& row : rows) {
        clearLog();
        // 32 spare bytes behind the structure show any write past it. A refused request must leave
        // all bytes at 0xCD; a granted one writes exactly sizeof(CAPSTATUS) bytes, also when
        // wParam announces 16 more.
        std::vector<BYTE> buf(size + 32, 0xCD);
        const LRESULT r = cap.send(WM_CAP_GET_STATUS, row.wParam,
                                   row.nullBuffer ? 0 : reinterpret_cast<LPARAM>(buf.data()));
        expect(r == row.want, format("wParam %u%s: result %lld", unsigned(row.wParam),
                                     row.nullBuffer ? " null" : "", (long long)r));
        const std::size_t written = row.want ? size : 0;
        expect(std::all_of(buf.begin() + std::ptrdiff_t(written), buf.end(), [](BYTE b) { return b == 0xCD; }),
               format("wParam %u: bytes past %u were written", unsigned(row.wParam), unsigned(written)));
        if (row.want) {
            CAPSTATUS s;
            std::memcpy(&s, buf.data(), size);
            expectEq(s.uiImageWidth, 320u, "uiImageWidth");
            expectEq(s.uiImageHeight, 240u, "uiImageHeight");
            expectEq(s.fOverlayWindow, FALSE, "fOverlayWindow");
            expectEq(s.fCapturingNow, FALSE, "fCapturingNow");
        }
        if (row.logged) expect(logHas(row.logged), std::string("log lacks '") + row.logged + "'");
    }
}

// The sizes follow from the row length. For 322 pixels at 24 bits a row is 966 bytes, or 968 with
// RowPadding=1; for 321 pixels at 16 bits, 642 becomes 644. Leaving RowPadding out gives the same
// as RowPadding=0.
void checkVideoFormat() {
    struct Row {
        const char* ini;
        int w, h, bits;
        DWORD sizeImage;
    };
    const Row rows[] = {
        {"", 320, 240, 24, 230400},
        {"Width=322\nHeight=240\nRowPadding=1", 322, 240, 24, 968 * 240},
        {"Width=322\nHeight=240", 322, 240, 24, 966 * 240},
        {"Width=322\nHeight=240\nRowPadding=0", 322, 240, 24, 966 * 240},
        {"BitCount=16", 320, 240, 16, 153600},
        {"BitCount=16\nWidth=321\nHeight=10\nRowPadding=1", 321, 10, 16, 644 * 10},
        {"BitCount=32", 320, 240, 32, 307200},
        {"Width=800\nHeight=600", 800, 600, 24, 1440000},
        {"Width=160\nHeight=120", 160, 120, 24, 57600},
        {"Width=640\nHeight=200", 640, 200, 24, 384000},
        {"BitCount=8", 320, 240, 24, 230400},  // unsupported: stays RGB24
    };
    for (const Row& row : rows) {
        writeIni(row.ini);
        Cap cap;
        cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
        const std::string tag = std::string("[") + row.ini + "] ";
        // A wParam of 0 asks for the size alone, with or without a buffer. The row after it fills
        // the buffer with a known byte to prove that the query writes nothing.
        expectEq(cap.send(WM_CAP_GET_VIDEOFORMAT, 0, 0), LRESULT(sizeof(BITMAPINFOHEADER)),
                 (tag + "size query").c_str());
        std::vector<BYTE> buf(sizeof(BITMAPINFOHEADER) + 16, 0xCD);
        expectEq(cap.send(WM_CAP_GET_VIDEOFORMAT, 0, reinterpret_cast<LPARAM>(buf.data())),
                 LRESULT(sizeof(BITMAPINFOHEADER)), (tag + "size query with a buffer").c_str());
        expect(buf[0] == 0xCD, tag + "size query wrote the buffer");
        const LRESULT n = cap.send(WM_CAP_GET_VIDEOFORMAT, sizeof(BITMAPINFOHEADER),
                                   reinterpret_cast<LPARAM>(buf.data()));
        expectEq(n, LRESULT(sizeof(BITMAPINFOHEADER)), (tag + "bytes copied").c_str());
        expect(buf[sizeof(BITMAPINFOHEADER)] == 0xCD, tag + "wrote past the format");
        BITMAPINFOHEADER b;
        std::memcpy(&b, buf.data(), sizeof b);
        expectEq(b.biSize, DWORD(sizeof b), (tag + "biSize").c_str());
        expectEq(b.biWidth, row.w, (tag + "biWidth").c_str());
        expectEq(b.biHeight, row.h, (tag + "biHeight").c_str());
        expectEq(b.biPlanes, 1, (tag + "biPlanes").c_str());
        expectEq(b.biBitCount, row.bits, (tag + "biBitCount").c_str());
        expectEq(b.biCompression, DWORD(BI_RGB), (tag + "biCompression").c_str());
        expectEq(b.biSizeImage, row.sizeImage, (tag + "biSizeImage").c_str());
        CAPSTATUS s{};
        cap.send(WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
        expect(s.uiImageWidth == UINT(row.w) && s.uiImageHeight == UINT(row.h), tag + "status size differs");
    }
    // A short buffer gets the start of the format.
    removeIni();
    Cap cap;
    cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
    std::vector<BYTE> buf(64, 0xCD);
    // 20 bytes reach up to and including biCompression, and the message answers with the number it
    // copied. biWidth is read at offset 4, behind the 4 bytes of biSize.
    expectEq(cap.send(WM_CAP_GET_VIDEOFORMAT, 20, reinterpret_cast<LPARAM>(buf.data())), 20, "partial copy");
    LONG width = 0;
    std::memcpy(&width, buf.data() + 4, 4);
    expectEq(width, 320, "partial copy biWidth");
    expect(std::all_of(buf.begin() + 20, buf.end(), [](BYTE b) { return b == 0xCD; }), "partial copy overran");
}

// Runs through the four combinations of preview and scale on one window, so each flag is switched
// both on and off and has to show up in the status without disturbing the other. Overlay was
// refused before, so its flag stays FALSE throughout.
void checkPreviewSettings() {
    removeIni();
    Cap cap;
    cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
    clearLog();
    expectEq(cap.send(WM_CAP_SET_OVERLAY, 1), FALSE, "overlay without overlay hardware");
    expect(logHas("refused WM_CAP_SET_OVERLAY: no overlay hardware"), "overlay refusal not logged");
    struct Row {
        bool preview, scale;
    };
    for (const Row row : {Row{true, true}, Row{false, true}, Row{true, false}, Row{false, false}}) {
        expectEq(cap.send(WM_CAP_SET_PREVIEW, row.preview), TRUE, "SET_PREVIEW");
        expectEq(cap.send(WM_CAP_SET_SCALE, row.scale), TRUE, "SET_SCALE");
        expectEq(cap.send(WM_CAP_SET_PREVIEWRATE, 24), TRUE, "SET_PREVIEWRATE");
        CAPSTATUS s{};
        cap.send(WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
        expectEq(s.fLiveWindow, BOOL(row.preview), "fLiveWindow");
        expectEq(s.fScale, BOOL(row.scale), "fScale");
        expectEq(s.fOverlayWindow, FALSE, "fOverlayWindow");
    }
}

// Covers the three pixel depths, padded and unpadded rows and the default grey. All recorded
// frames are checked for window, thread, size, flags and time, but only the newest one for its
// pixels, because the recorder keeps the bytes of no other.
void checkFramesInDispatch() {
    struct Row {
        const char* ini;
        int w, h, bits;
        bool padded;
        int r, g, b;
    };
    const Row rows[] = {
        {"Color=10,20,30", 320, 240, 24, false, 10, 20, 30},
        {"Color=200,100,50\nWidth=322\nHeight=6\nRowPadding=1", 322, 6, 24, true, 200, 100, 50},
        {"Color=1,2,3\nWidth=323\nHeight=5", 323, 5, 24, false, 1, 2, 3},
        {"Color=255,128,8\nBitCount=16", 320, 240, 16, false, 255, 128, 8},
        {"Color=7,77,177\nBitCount=32\nWidth=160\nHeight=120", 160, 120, 32, false, 7, 77, 177},
        {"", 320, 240, 24, false, 128, 128, 128},
    };
    for (const Row& row : rows) {
        writeIni(row.ini);
        Cap cap;
        rec.reset();
        const std::string tag = std::string("[") + row.ini + "] ";
        if (!expect(cap.start(), tag + "connect failed")) continue;
        if (!expect(waitFrames(4), tag + format("only %u frames in 5 s", unsigned(rec.frames.size())))) continue;
        const DWORD size = DWORD(strideOf(row.w, row.bits, row.padded) * std::size_t(row.h));
        DWORD lastTime = 0;
        for (const FrameRecord& f : rec.frames) {
            expect(f.hwnd == cap.h, tag + "callback got another window");
            expect(f.inDispatch, tag + "frame outside the dispatch of the window's WM_TIMER");
            expect(f.onGuiThread, tag + "frame on another thread");
            expectEq(f.bytesUsed, size, (tag + "dwBytesUsed").c_str());
            expectEq(f.bufferLength, size, (tag + "dwBufferLength").c_str());
            expect((f.flags & (VHDR_DONE | VHDR_KEYFRAME)) == (VHDR_DONE | VHDR_KEYFRAME),
                   tag + format("dwFlags 0x%lx", f.flags));
            // As long as the format stays the same, each frame has to be written into the same
            // buffer.
            expect(f.data == rec.frames[0].data, tag + "frame buffer moved between frames");
            expect(f.timeCaptured >= lastTime, tag + "dwTimeCaptured went back");
            lastTime = f.timeCaptured;
        }
        std::string why;
        expect(solidFrame(rec.last, row.w, row.h, row.bits, row.padded, row.r, row.g, row.b, why), tag + why);
    }
}

// Windows creates WM_TIMER only when the thread asks for messages. The sleep of 300 ms covers 15
// periods of 20 ms, yet the count may not move until messages are pumped again.
void checkNoFramesWithoutDispatch() {
    writeIni("FrameMs=20");
    Cap cap;
    rec.reset();
    cap.start();
    expect(waitFrames(2), "no frames");
    const std::size_t n = rec.frames.size();
    Sleep(300);
    expectEq(rec.frames.size(), n, "frames while the thread slept without dispatching");
    expect(waitFrames(n + 1), "frames did not resume when dispatching resumed");
}

void checkPreviewOffKeepsFrame() {
    writeIni("Color=11,22,33");
    Cap cap;
    rec.reset();
    cap.start();
    if (!expect(waitFrames(2), "no frames")) return;
    cap.send(WM_CAP_SET_PREVIEW, 0);
    const std::size_t n = rec.frames.size();
    // p is the simulator's own buffer and copy is what it held when preview went off. Comparing
    // the two later shows whether anything wrote into the buffer in the meantime.
    const BYTE* p = rec.frames.back().data;
    const std::vector<BYTE> copy(p, p + rec.frames.back().bytesUsed);
    // A different colour is set while preview is off, so a frame drawn by mistake would become
    // visible in the old buffer.
    writeIni("Color=99,88,77");
    pumpFor(400);
    cap.videoFormat();  // re-reads camsim.ini
    CAPSTATUS s{};
    cap.send(WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
    pumpFor(100);
    expectEq(rec.frames.size(), n, "frames with preview off");
    expect(!inaccessible(p) && std::memcmp(p, copy.data(), copy.size()) == 0,
           "the last frame changed while preview was off");
    std::string why;
    expect(solidFrame(copy, 320, 240, 24, false, 11, 22, 33, why), why);
    cap.send(WM_CAP_SET_PREVIEW, 1);
    if (!expect(waitFrames(n + 2), "frames did not resume with preview on")) return;
    expect(rec.frames.back().data == p, "the buffer moved although the format did not change");
    expect(solidFrame(rec.last, 320, 240, 24, false, 99, 88, 77, why), "after preview on: " + why);
}

// Each row stops the frames in its own way, proves that the count and the last frame stand still,
// and then starts them again. The count n is taken only after the first 150 ms, so a frame
// delivered before the stop took effect is not held against it.
void checkDeliveryStops() {
    struct Row {
        const char* how;
        std::function<void(Cap&)> stop, resume;
    };
    const Row rows[] = {
        {"callback removed", [](Cap& c) { c.send(WM_CAP_SET_CALLBACK_FRAME, 0, 0); },
         [](Cap& c) { c.send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(recordFrame)); }},
        {"Deliver=0", [](Cap&) { writeIni("Color=5,6,7\nDeliver=0"); },
         [](Cap&) { writeIni("Color=5,6,7\nDeliver=1"); }},
    };
    for (const Row& row : rows) {
        writeIni("Color=5,6,7");
        Cap cap;
        rec.reset();
        cap.start();
        if (!expect(waitFrames(2), std::string(row.how) + ": no frames")) continue;
        row.stop(cap);
        pumpFor(150);  // a change of camsim.ini is seen on the next tick
        const std::size_t n = rec.frames.size();
        const BYTE* p = rec.frames.back().data;
        const std::vector<BYTE> copy(p, p + rec.frames.back().bytesUsed);
        pumpFor(400);
        expectEq(rec.frames.size(), n, (std::string(row.how) + ": frames after stopping").c_str());
        expect(std::memcmp(p, copy.data(), copy.size()) == 0, std::string(row.how) + ": the last frame changed");
        row.resume(cap);
        expect(waitFrames(n + 2), std::string(row.how) + ": frames did not resume");
    }
    expect(logHas("delivery paused (Deliver=0)") && logHas("delivery resumed"), "pause/resume not logged");
}

// The first row swaps digits, so the file keeps its length; a simulator that looked only at the
// file size, or at a time stamp in whole seconds, would miss it. The other rows change the frame
// size, and the format query has to agree with the frames.
void checkIniChangeMidRun() {
    struct Row {
        const char* from;
        const char* to;
        int w, h, bits;
        int r, g, b;
    };
    const Row rows[] = {
        {"Color=10,20,30", "Color=30,20,10", 320, 240, 24, 30, 20, 10},  // same size, same second
        {"Color=1,1,1", "Color=1,1,1\nWidth=160\nHeight=120", 160, 120, 24, 1, 1, 1},
        {"Color=2,2,2", "Color=2,2,2\nBitCount=16", 320, 240, 16, 2, 2, 2},
        {"Color=3,3,3", "Color=3,3,3\nWidth=322\nRowPadding=1", 322, 240, 24, 3, 3, 3},
    };
    for (const Row& row : rows) {
        writeIni(row.from);
        Cap cap;
        rec.reset();
        cap.start();
        const std::string tag = std::string("[") + row.to + "] ";
        if (!expect(waitFrames(2), tag + "no frames")) continue;
        writeIni(row.to);
        const bool padded = std::strstr(row.to, "RowPadding=1") != nullptr;
        const DWORD size = DWORD(strideOf(row.w, row.bits, padded) * std::size_t(row.h));
        std::string why;
        // Waits for a frame that has both the new size and the new colour, because a few frames in
        // the old state may still arrive after the file was replaced. When time runs out, why
        // holds the last mismatch in colour.
        const bool seen = pumpUntil([&] {
            return !rec.frames.empty() && rec.frames.back().bytesUsed == size &&
                   solidFrame(rec.last, row.w, row.h, row.bits, padded, row.r, row.g, row.b, why);
        }, 3000);
        expect(seen, tag + "frames did not follow the change: " + why);
        const BITMAPINFOHEADER b = cap.videoFormat();
        expect(b.biWidth == row.w && b.biHeight == row.h && b.biBitCount == row.bits && b.biSizeImage == size,
               tag + "format did not follow the change");
    }
}

// The rows show which setting decides: without FrameMs the rate sent by message counts, and with
// it FrameMs wins, whether it is slower (250 against 24) or faster (100 against 500).
void checkFramePeriod() {
    struct Row {
        const char* ini;
        WPARAM rate;
        DWORD periodMs;
    };
    const Row rows[] = {{"", 200, 200}, {"FrameMs=250", 24, 250}, {"FrameMs=100", 500, 100}};
    for (const Row& row : rows) {
        writeIni(row.ini);
        Cap cap;
        rec.reset();
        cap.start();
        cap.send(WM_CAP_SET_PREVIEWRATE, row.rate);
        // Throws away the frames that start() already brought at its own rate of 24 ms, so that
        // only the new period is counted.
        rec.reset();
        const DWORD window = 1000;
        pumpFor(window);
        // A timer never fires faster than its period; a slow machine only gives fewer.
        const std::size_t most = window / row.periodMs + 2;
        // With a period of 200 ms at most 1000 / 200 + 2 = 7 frames are accepted. There is no
        // lower bound but one frame, so a busy machine does not fail the check.
        expect(rec.frames.size() <= most, format("[%s rate %u] %u frames in %u ms, at most %u expected",
                                                 row.ini, unsigned(row.rate), unsigned(rec.frames.size()),
                                                 unsigned(window), unsigned(most)));
        expect(!rec.frames.empty(), format("[%s rate %u] no frames", row.ini, unsigned(row.rate)));
    }
    // Information for the program's authors: the interval at the program's rate.
    removeIni();
    Cap cap;
    rec.reset();
    cap.start();
    pumpFor(1000);
    if (rec.frames.size() > 2) {
        const DWORD span = rec.frames.back().timeCaptured - rec.frames.front().timeCaptured;
        infos.push_back(format("rate 24 ms: %u frames in 1 s, mean interval %.1f ms",
                               unsigned(rec.frames.size()), double(span) / double(rec.frames.size() - 1)));
    }
}

// A scripted dialog must answer at once: no window of the dialog class, no frames in the meantime.
// It moves the Next values into effect and removes them from camsim.ini. gone names a key that has
// to vanish and kept a line that has to stay; the compression row has no Next key, hence its null.
void checkScriptedDialogs() {
    struct Row {
        UINT message;
        const char* ini;
        int w, h, bits;
        DWORD sizeImage;
        int r, g, b;  // -1: colour not checked
        const char* gone;   // key that must be consumed
        const char* kept;   // line that must remain
    };
    const Row rows[] = {
        {WM_CAP_DLG_VIDEOFORMAT, "Scripted=1\nNextWidth=160\nNextHeight=120\nColor=1,2,3", 160, 120, 24,
         57600, 1, 2, 3, "NextWidth", "Color=1,2,3"},
        {WM_CAP_DLG_VIDEOFORMAT, "Scripted=1\nNextBitCount=16", 320, 240, 16, 153600, -1, 0, 0,
         "NextBitCount", "Scripted=1"},
        {WM_CAP_DLG_VIDEOFORMAT, "Scripted=1\nWidth=322\nNextRowPadding=1", 322, 240, 24, 968 * 240, -1,
         0, 0, "NextRowPadding", "Width=322"},
        {WM_CAP_DLG_VIDEOSOURCE, "Scripted=1\nNextScene=solid\nNextColor=9,8,7\nScene=parts", 320, 240,
         24, 230400, 9, 8, 7, "NextColor", "Scripted=1"},
        {WM_CAP_DLG_VIDEOSOURCE, "Scripted=1\nNextWidth=640\nNextHeight=480", 640, 480, 24, 921600, -1,
         0, 0, "NextHeight", "Scripted=1"},
        {WM_CAP_DLG_VIDEOCOMPRESSION, "Scripted=1\nColor=4,5,6", 320, 240, 24, 230400, 4, 5, 6, nullptr,
         "Color=4,5,6"},
    };
    for (const Row& row : rows) {
        writeIni(row.ini);
        Cap cap;
        rec.reset();
        cap.start();
        const std::string tag = std::string("[") + row.ini + "] ";
        waitFrames(1);
        // Nothing dispatches messages between this line and the end of the dialog message, unless
        // the dialog itself does, so the count has to be unchanged afterwards.
        const std::size_t framesBefore = rec.frames.size();
        dialogsCreated = 0;
        const LRESULT r = cap.sendModal(row.message);
        expectEq(r, TRUE, (tag + "dialog result").c_str());
        expectEq(dialogsCreated, 0, (tag + "scripted dialog created a window").c_str());
        expectEq(rec.frames.size(), framesBefore, (tag + "frames while a scripted dialog ran").c_str());
        const std::string text = iniText();
        if (row.gone) expect(text.find(row.gone) == std::string::npos, tag + row.gone + " was not consumed");
        expect(text.find(row.kept) != std::string::npos, tag + "lost " + row.kept);
        const BITMAPINFOHEADER b = cap.videoFormat();
        expect(b.biWidth == row.w && b.biHeight == row.h && b.biBitCount == row.bits &&
                   b.biSizeImage == row.sizeImage,
               tag + format("format %ldx%ld/%u size %lu", b.biWidth, b.biHeight, b.biBitCount, b.biSizeImage));
        CAPSTATUS s{};
        cap.send(WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
        expect(s.uiImageWidth == UINT(row.w) && s.uiImageHeight == UINT(row.h), tag + "status size");
        const std::size_t n = rec.frames.size();
        if (!expect(waitFrames(n + 2), tag + "no frames after the dialog")) continue;
        expectEq(rec.frames.back().bytesUsed, row.sizeImage, (tag + "frame size after the dialog").c_str());
        std::string why;
        // solidFrame is called here without padding, so a row that expects padded frames must keep
        // r at -1, as the RowPadding row does.
        if (row.r >= 0)
            expect(solidFrame(rec.last, row.w, row.h, row.bits, false, row.r, row.g, row.b, why), tag + why);
    }
    expect(logHas("dialog VIDEOFORMAT scripted ok: Width=160 Height=120"), "scripted dialog not logged");
}

// The Next keys are present but must be neither applied nor removed: the result is FALSE, the file
// stays byte for byte the same and the width remains the default 320.
void checkScriptedCancel() {
    for (UINT m : {WM_CAP_DLG_VIDEOFORMAT, WM_CAP_DLG_VIDEOSOURCE, WM_CAP_DLG_VIDEOCOMPRESSION}) {
        writeIni("Scripted=1\nScriptedCancel=1\nNextWidth=640\nNextHeight=480\nNextColor=1,2,3");
        const std::string before = iniText();
        Cap cap;
        cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
        dialogsCreated = 0;
        const LRESULT r = cap.sendModal(m);
        const std::string tag = format("message %u: ", m - WM_CAP_START);
        expectEq(r, FALSE, (tag + "result").c_str());
        expectEq(dialogsCreated, 0, (tag + "window created").c_str());
        expect(iniText() == before, tag + "camsim.ini changed");
        expectEq(cap.videoFormat().biWidth, 320, (tag + "width").c_str());
    }
    expect(logHas("dialog VIDEOSOURCE scripted cancel"), "scripted cancel not logged");
}

void checkInteractiveDialogs() {
    // after lists complete lines that must be in camsim.ini once the dialog is closed; an empty
    // list demands an unchanged file, which is why the cancel rows leave it empty. Rows that do
    // not give absent and ini take the defaults written at the members.
    struct Row {
        const char* name;
        UINT message;
        std::function<void(HWND)> act;
        LRESULT want;
        std::vector<std::string> after;  // camsim.ini lines after OK; empty: unchanged
        int w, h, bits;
        const char* absent = nullptr;  // a key that must not be written
        const char* ini = "Color=40,50,60\nFrameMs=20";
    };
    const Row rows[] = {
        {"format OK 640x480 16-bit", WM_CAP_DLG_VIDEOFORMAT,
         [](HWND d) {
             // The item data packs width into the low word and height into the high word. In the
             // pixel list the low word is the bit count and the high word the padding, so
             // MAKELONG(16, 0) leads to BitCount=16 and RowPadding=0.
             selectByData(d, CAMSIM_IDC_SIZE, MAKELONG(640, 480));
             selectByData(d, CAMSIM_IDC_PIXEL, MAKELONG(16, 0));
             click(d, IDOK);
         },
         TRUE, {"Width=640", "Height=480", "BitCount=16", "RowPadding=0"}, 640, 480, 16},
        {"format OK padded RGB24", WM_CAP_DLG_VIDEOFORMAT,
         [](HWND d) {
             selectByData(d, CAMSIM_IDC_PIXEL, MAKELONG(24, 1));
             click(d, IDOK);
         },
         TRUE, {"Width=320", "Height=240", "BitCount=24", "RowPadding=1"}, 320, 240, 24},
        {"format cancel", WM_CAP_DLG_VIDEOFORMAT,
         [](HWND d) {
             // A choice is made before cancelling, so the row shows that Cancel discards it and
             // not merely that nothing was chosen.
             selectByData(d, CAMSIM_IDC_SIZE, MAKELONG(800, 600));
             click(d, IDCANCEL);
         },
         FALSE, {}, 320, 240, 24},
        {"source OK solid 1,2,3", WM_CAP_DLG_VIDEOSOURCE,
         [](HWND d) {
             selectByData(d, CAMSIM_IDC_SCENE, 0);
             SetDlgItemTextW(d, CAMSIM_IDC_RED, L"1");
             SetDlgItemTextW(d, CAMSIM_IDC_GREEN, L"2");
             SetDlgItemTextW(d, CAMSIM_IDC_BLUE, L"3");
             click(d, IDOK);
         },
         TRUE, {"Scene=solid", "Color=1,2,3", "FrameMs=20"}, 320, 240, 24},
        {"source cancel", WM_CAP_DLG_VIDEOSOURCE,
         [](HWND d) {
             SetDlgItemTextW(d, CAMSIM_IDC_RED, L"200");
             click(d, IDCANCEL);
         },
         FALSE, {}, 320, 240, 24},
        {"source OK leaves the parts colour unpinned", WM_CAP_DLG_VIDEOSOURCE, [](HWND d) { click(d, IDOK); },
         TRUE, {"Scene=parts", "FrameMs=20"}, 320, 240, 24, "Color=", "Scene=parts\nFrameMs=20"},
        {"compression OK", WM_CAP_DLG_VIDEOCOMPRESSION, [](HWND d) { click(d, IDOK); }, TRUE,
         {"Compression=none", "Color=40,50,60"}, 320, 240, 24},
    };
    for (const Row& row : rows) {
        writeIni(row.ini);
        const std::string before = iniText();
        Cap cap;
        rec.reset();
        cap.start();
        waitFrames(1);
        const std::string tag = std::string(row.name) + ": ";
        // Blocks until act has closed the dialog. Everything learned while it was open, such as
        // the owner, the disabled parent and the frame count, is read from driver afterwards.
        const LRESULT r = runDialog(cap, row.message, row.act);
        expectEq(r, row.want, (tag + "result").c_str());
        expect(driver.acted, tag + "the dialog returned before it was closed (or never showed)");
        expect(driver.owner == top, tag + "dialog not owned by the capture window's parent");
        expect(driver.topDisabled, tag + "the parent stayed enabled: the dialog is not modal");
        expect(IsWindowEnabled(top) != 0, tag + "the parent is still disabled after the dialog");
        expect(driver.framesWhileOpen >= 3, tag + format("%u frames while the dialog was open",
                                                         unsigned(driver.framesWhileOpen)));
        for (const FrameRecord& f : rec.frames) expect(f.inDispatch, tag + "a frame outside message dispatch");
        const std::string text = iniText();
        // Each line is searched with its line ends, so that "Color=1,2,3" can be satisfied neither
        // by "NextColor=1,2,3" nor by "Color=1,2,30".
        for (const std::string& line : row.after)
            expect(text.find("\r\n" + line + "\r\n") != std::string::npos, tag + "camsim.ini lacks " + line);
        if (row.after.empty()) expect(text == before, tag + "camsim.ini changed");
        if (row.absent) expect(text.find(row.absent) == std::string::npos, tag + "camsim.ini got " + row.absent);
        const BITMAPINFOHEADER b = cap.videoFormat();
        expect(b.biWidth == row.w && b.biHeight == row.h && b.biBitCount == row.bits, tag + "format");
    }
    expect(logHas("dialog VIDEOFORMAT open") && logHas("dialog VIDEOFORMAT cancel"), "dialogs not logged");
    // After the source dialog's OK the frames carry the chosen colour.
    writeIni("Scene=solid\nColor=1,2,3");
    Cap cap;
    rec.reset();
    cap.start();
    std::string why;
    expect(waitFrames(1) && solidFrame(rec.last, 320, 240, 24, false, 1, 2, 3, why), why);
}

// A short frame carries half of the rows, rounded down: 240 rows give 120 * 960 = 115200 bytes,
// and 7 padded rows of 968 bytes give 3 * 968. The format keeps announcing the full size, while
// both dwBytesUsed and dwBufferLength show the smaller one.
void checkShortFrameAndGuards() {
    struct Row {
        const char* ini;
        DWORD formatSize, used;
    };
    const Row rows[] = {
        {"ShortFrame=0\nColor=9,9,9", 230400, 230400},
        {"ShortFrame=1\nColor=9,9,9", 230400, 115200},
        {"ShortFrame=1\nColor=9,9,9\nWidth=322\nHeight=7\nRowPadding=1", 968 * 7, 968 * 3},
        {"ShortFrame=0\nColor=9,9,9\nWidth=161\nHeight=121", 161 * 121 * 3, 161 * 121 * 3},
    };
    for (const Row& row : rows) {
        writeIni(row.ini);
        Cap cap;
        rec.reset();
        cap.start();
        const std::string tag = std::string("[") + row.ini + "] ";
        if (!expect(waitFrames(2), tag + "no frames")) continue;
        const FrameRecord& f = rec.frames.back();
        expectEq(cap.videoFormat().biSizeImage, row.formatSize, (tag + "biSizeImage").c_str());
        expectEq(f.bytesUsed, row.used, (tag + "dwBytesUsed").c_str());
        expectEq(f.bufferLength, row.used, (tag + "dwBufferLength").c_str());
        // Only the first and the last byte are asked about. The row of 161 x 121 has 58443 bytes,
        // which is no multiple of 16; the guard is then expected at 58448, so up to 15 bytes
        // behind a frame can still be readable.
        expect(!inaccessible(f.data) && !inaccessible(f.data + f.bytesUsed - 1), tag + "frame data not readable");
        // Past the data (rounded to the 16-byte alignment of its start) lies an inaccessible page.
        expect(inaccessible(f.data + (f.bytesUsed + 15) / 16 * 16), tag + "memory past the frame is readable");
    }
    // Switching ShortFrame on mid-run moves delivery to the smaller buffer and back.
    writeIni("ShortFrame=0");
    Cap cap;
    rec.reset();
    cap.start();
    waitFrames(1);
    const BYTE* full = rec.frames.back().data;
    writeIni("ShortFrame=1");
    expect(pumpUntil([] { return !rec.frames.empty() && rec.frames.back().bytesUsed == 115200; }, 3000),
           "ShortFrame=1 not picked up");
    // Short frames need a buffer of their own, since the guard has to follow directly after the
    // shorter data.
    expect(rec.frames.back().data != full, "the short frame uses the full-size buffer");
    writeIni("ShortFrame=0");
    expect(pumpUntil([&] { return rec.frames.back().bytesUsed == 230400; }, 3000), "ShortFrame=0 not picked up");
    // Going back to full frames has to reuse the first address, so the full-size buffer is kept
    // while short frames are delivered.
    expect(rec.frames.back().data == full, "the full-size buffer changed");
    expect(logHas("bytes=115200 short"), "short frame not logged");
}

void checkFormatChangeRetiresBuffer() {
    writeIni("Width=320\nHeight=240");
    Cap cap;
    rec.reset();
    cap.start();
    if (!expect(waitFrames(1), "no frames")) return;
    // After the change this pointer is only compared and passed to inaccessible(), never read. A
    // client that kept it would fault at once instead of quietly reading an old picture.
    const BYTE* old = rec.frames.back().data;
    writeIni("Width=160\nHeight=120");
    expect(pumpUntil([] { return rec.frames.back().bytesUsed == 57600; }, 3000), "size change not picked up");
    expect(rec.frames.back().data != old, "the new format reuses the old buffer");
    expect(inaccessible(old), "the buffer of the old format is still readable");
}

// The callback sleeps longer than a frame period and then pumps, so the next tick is due inside
// it. The deepest nesting is MaxNested + 1: without the key it is 2, with 0 it is 1, with 3 it is
// 4. The remaining rows pull the window, the format, the callback or a dialog out from under a
// running delivery in frame 3.
void checkNestedDelivery() {
    struct Row {
        const char* name;
        const char* ini;  // added to camsim.ini
        std::function<void(HWND, LPVIDEOHDR, std::size_t)> action;
        bool survives;  // the window stays
        int depth;      // deepest nesting expected; 0: not checked
    };
    const Row rows[] = {
        {"sleep and pump, one nested frame allowed", "", nullptr, true, 2},
        {"sleep and pump, MaxNested=0", "MaxNested=0", nullptr, true, 1},
        {"sleep and pump, MaxNested=3", "MaxNested=3", nullptr, true, 4},
        {"destroy window in frame 3", "",
         [](HWND h, LPVIDEOHDR, std::size_t i) {
             // recordFrame goes on to sleep and pump after this, so the simulator gets control
             // back from a callback whose window no longer exists.
             if (i == 3) DestroyWindow(h);
         },
         false, 0},
        {"change format in frame 3", "",
         [](HWND, LPVIDEOHDR, std::size_t i) {
             if (i == 3) writeIni("FrameMs=20\nWidth=160\nHeight=120\nColor=8,8,8");
         },
         true, 0},
        {"remove callback in frame 3", "",
         [](HWND h, LPVIDEOHDR, std::size_t i) {
             if (i == 3) SendMessageW(h, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
         },
         true, 0},
        {"open scripted dialog in frame 3", "",
         [](HWND h, LPVIDEOHDR, std::size_t i) {
             if (i == 3) SendMessageW(h, WM_CAP_DLG_VIDEOFORMAT, 0, 0);
         },
         true, 0},
    };
    for (const Row& row : rows) {
        // Every row gets the scripted Next keys, but only the row that opens a dialog makes use of
        // them. row.ini comes last and may be empty.
        writeIni(std::string("FrameMs=20\nColor=8,8,8\nScripted=1\nNextWidth=160\nNextHeight=120\n") + row.ini);
        clearLog();
        Cap cap;
        rec.reset();
        rec.sleepMs = 60;  // longer than the frame period, like the program's pause
        rec.pumpPassesAfter = 15;
        rec.action = row.action;
        cap.start();
        pumpFor(1500);
        const std::string tag = std::string(row.name) + ": ";
        expect((IsWindow(cap.h) != 0) == row.survives, tag + "window state");
        expect(rec.frames.size() >= 3, tag + format("%u frames", unsigned(rec.frames.size())));
        if (row.depth) {
            expectEq(rec.maxDepth, row.depth, (tag + "deepest nesting").c_str());
            expect(logHas("skipped="), tag + "skipped ticks not logged");
        }
        infos.push_back(format("%s: %u frames, deepest nesting %d", row.name, unsigned(rec.frames.size()),
                               rec.maxDepth));
        // Frame numbers in the log run 1, 2, 3... without gaps.
        unsigned next = 1;
        for (const std::string& l : logLines()) {
            unsigned n = 0;
            if (std::sscanf(l.c_str(), "frame %u ", &n) == 1) {
                expect(n == next, tag + format("log frame %u, want %u", n, next));
                next = n + 1;
            }
        }
        // next is one past the last number seen, so next - 1 is the number of logged frames. It
        // has to equal the number of callbacks, nested ones included.
        expectEq(next - 1, rec.frames.size(), (tag + "logged frames vs callbacks").c_str());
        for (const FrameRecord& f : rec.frames) expect(f.inDispatch, tag + "frame outside dispatch");
        // The log counts only the extra levels, so a depth of 2 appears as " nested=1" and a depth
        // of 4 as " nested=3".
        if (row.depth > 1) expect(logHas(format(" nested=%d", row.depth - 1)), tag + "nested frames not marked");
        if (row.survives) {
            cap.send(WM_CAP_SET_PREVIEW, 0);
            pumpFor(50);
        }
    }
}

void checkPaint() {
    // Left half red, right half blue.
    writeBmp(L"halves.bmp", 320, 240, [](int x, int) { return x < 160 ? RGB(255, 0, 0) : RGB(0, 0, 255); });
    writeIni("Scene=file\nImage=" + narrow(inWork(L"halves.bmp")));
    // The window is 32 x 24 for a picture of 320 x 240. Scaled, column 28 shows picture column 280
    // or so, in the blue half; unscaled it shows column 28 itself, still in the red half. Column 3
    // is red both ways and serves as the control.
    struct Row {
        bool scale;
        int x, y;
        COLORREF want;
    };
    const Row rows[] = {
        {true, 3, 12, RGB(255, 0, 0)},  {true, 28, 12, RGB(0, 0, 255)},
        {false, 3, 12, RGB(255, 0, 0)}, {false, 28, 12, RGB(255, 0, 0)},
    };
    Cap cap(32, 24);
    rec.reset();
    cap.start();
    if (!expect(waitFrames(2), "no frames")) return;
    // With preview off no new frame can be drawn between the repaint and the reading of the pixel.
    cap.send(WM_CAP_SET_PREVIEW, 0);
    for (const Row& row : rows) {
        cap.send(WM_CAP_SET_SCALE, row.scale);
        // RDW_UPDATENOW has WM_PAINT handled before the call returns, so GetPixel sees the picture
        // in the scale just set.
        RedrawWindow(cap.h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC dc = GetDC(cap.h);
        const COLORREF got = GetPixel(dc, row.x, row.y);
        ReleaseDC(cap.h, dc);
        expect(got == row.want, format("scale %d pixel (%d,%d) = %06lx, want %06lx", row.scale, row.x, row.y,
                                       (unsigned long)got, (unsigned long)row.want));
    }
}

void checkFileScene() {
    // All three channels stay within a byte (63 * 4 = 252, 47 * 5 = 235, 255 - 63 = 192) and no
    // two pixels are equal, so a shifted, flipped or mirrored copy is noticed.
    writeBmp(L"gradient.bmp", 64, 48, [](int x, int y) { return RGB(x * 4, y * 5, 255 - x); });
    writeBmp(L"quarters.bmp", 32, 24, [](int x, int y) {
        return x < 16 ? (y < 12 ? RGB(255, 0, 0) : RGB(0, 255, 0)) : (y < 12 ? RGB(0, 0, 255) : RGB(255, 255, 0));
    });
    struct Row {
        const char* name;
        const char* ini;
        // verify computes byte positions from the fixed size written in its own ini text, so the
        // two have to be changed together.
        std::function<bool(const std::vector<BYTE>&, std::string&)> verify;
    };
    const Row rows[] = {
        {"same size: pixel for pixel", "Width=64\nHeight=48\nImage=gradient.bmp",
         [](const std::vector<BYTE>& d, std::string& why) {
             for (int y = 0; y < 48; ++y)
                 for (int x = 0; x < 64; ++x) {
                     const BYTE* p = d.data() + (y * 64 + x) * 3;
                     if (p[2] != x * 4 || p[1] != y * 5 || p[0] != 255 - x) {
                         why = format("pixel (%d,%d)", x, y);
                         return false;
                     }
                 }
             return true;
         }},
        {"smaller picture is scaled up", "Width=320\nHeight=240\nImage=quarters.bmp",
         [](const std::vector<BYTE>& d, std::string& why) {
             // Each probe lies 10 pixels from a corner, well inside one quarter, so the way the
             // scaling treats the borders between the colours does not matter. y counts from the
             // bottom, as in the bitmap.
             const int probes[][5] = {{10, 10, 255, 0, 0}, {10, 230, 0, 255, 0}, {310, 10, 0, 0, 255},
                                      {310, 230, 255, 255, 0}};
             for (const auto& pr : probes) {
                 const BYTE* p = d.data() + (pr[1] * 320 + pr[0]) * 3;
                 if (p[2] != pr[2] || p[1] != pr[3] || p[0] != pr[4]) {
                     why = format("pixel (%d,%d)", pr[0], pr[1]);
                     return false;
                 }
             }
             return true;
         }},
        {"missing file shows magenta", "Width=8\nHeight=8\nImage=missing.bmp",
         [](const std::vector<BYTE>& d, std::string& why) {
             // A picture that cannot be loaded must be visible in two places: every pixel is
             // 255,0,255 and the log names the problem.
             return solidFrame(d, 8, 8, 24, false, 255, 0, 255, why) && logHas("scene problem: Image=");
         }},
    };
    for (const Row& row : rows) {
        // Relative image paths are relative to the working folder here.
        writeIni(std::string("Scene=file\n") + row.ini);
        Cap cap;
        rec.reset();
        cap.start();
        std::string why;
        if (!expect(waitFrames(1), std::string(row.name) + ": no frames")) continue;
        expect(row.verify(rec.last, why), std::string(row.name) + ": " + why);
    }
}

void checkPartsScene() {
    // Two windows, one after the other, record the same scene. Equal frames at equal positions
    // show that the picture depends on the frame number and the settings, not on time or on the
    // run before.
    std::vector<std::vector<BYTE>> runs[2];
    for (auto& run : runs) {
        writeIni("Scene=parts\nWidth=96\nHeight=72\nFrameMs=20");
        Cap cap;
        rec.reset();
        rec.action = [&run](HWND, LPVIDEOHDR v, std::size_t) { run.emplace_back(v->lpData, v->lpData + v->dwBytesUsed); };
        cap.start();
        waitFrames(6);
        cap.send(WM_CAP_SET_PREVIEW, 0);
    }
    if (!expect(runs[0].size() >= 6 && runs[1].size() >= 6, "too few frames")) return;
    for (int i = 0; i < 6; ++i) expect(runs[0][std::size_t(i)] == runs[1][std::size_t(i)], format("frame %d differs between runs", i + 1));
    expect(runs[0][0] != runs[0][1], "the conveyor does not move");
    // Some pixels near the default good colour (220, 120, 30) in the first frames.
    std::size_t goodPixels = 0;
    for (int i = 0; i < 6; ++i)
        for (std::size_t p = 0; p + 2 < runs[0][std::size_t(i)].size(); p += 3) {
            const BYTE* px = runs[0][std::size_t(i)].data() + p;
            // Adds 1 for each pixel within 12 of the good colour in all three channels. The margin
            // leaves room for the variation that the scene gives its parts.
            goodPixels += std::abs(px[2] - 220) <= 12 && std::abs(px[1] - 120) <= 12 && std::abs(px[0] - 30) <= 12;
        }
    expect(goodPixels > 100, format("only %u pixels of the good colour", unsigned(goodPixels)));
}

// Frames 1 .. count of a capture window on camsim.ini [Camera] body ini;
// each frame's bytes go to keep(index, bytes). False when too few came.
bool recordFrames(const std::string& ini, std::size_t count,
                  const std::function<void(std::size_t, const std::vector<BYTE>&)>& keep) {
    // Writes camsim.ini, opens a window of its own and uses the shared recorder, so whatever a
    // caller had set in either is lost.
    writeIni(ini);
    Cap cap;
    rec.reset();
    rec.action = [&](HWND, LPVIDEOHDR v, std::size_t index) {
        // Frames beyond count are ignored, so keep sees 1 to count at most and a digest over them
        // cannot depend on how quickly the waiting ended.
        if (index <= count) keep(index, std::vector<BYTE>(v->lpData, v->lpData + v->dwBytesUsed));
    };
    cap.start();
    const bool enough = waitFrames(count, DWORD(2000 + 100 * count));
    cap.send(WM_CAP_SET_PREVIEW, 0);
    // The action refers to count and keep of this call. Dropping it before the return keeps the
    // recorder from calling into variables that no longer exist.
    rec.reset();
    return enough;
}

// An ini body on one line, for messages.
std::string oneLine(std::string ini) {
    std::replace(ini.begin(), ini.end(), '\n', ' ');
    return ini;
}

// Takes the running value and returns the next one, so several frames are chained by passing the
// result on. The outcome therefore depends on the order of the frames as well as on their bytes.
std::uint64_t fnv1a(std::uint64_t h, const std::vector<BYTE>& bytes) {
    for (BYTE b : bytes) h = (h ^ b) * 0x100000001B3ULL;
    return h;
}

// The parts scene's pictures are fixed: these digests were taken from the
// scene before the drift keys existed, so the keys it had then still give
// the same frames byte for byte.
void checkPartsFramesFixed() {
    struct Row {
        const char* ini;
        std::size_t frames;
        std::uint64_t digest;  // FNV-1a over frames 1 .. frames
    };
    const Row rows[] = {
        {"Scene=parts\nWidth=320\nHeight=240\nFrameMs=10\nSpeed=10", 12, 0xb03aa3c295032c5bULL},
        {"Scene=parts\nWidth=96\nHeight=72\nFrameMs=10", 12, 0xbe274fa32ab10251ULL},
        {"Scene=parts\nWidth=4096\nHeight=24\nFrameMs=10\nSpeed=40", 100, 0x9e9f189c2a1bd18eULL},
        {"Scene=parts\nWidth=4096\nHeight=24\nFrameMs=10\nSpeed=40\nBatch=3", 100, 0x3ca27ecd6eb805c0ULL},
        {"Scene=parts\nWidth=640\nHeight=48\nFrameMs=10\nSpeed=33\nColor=60,160,90\nBitCount=16", 30, 0xbaca4706bb00cc01ULL},
    };
    for (const Row& row : rows) {
        std::uint64_t h = 0xCBF29CE484222325ULL;
        std::size_t next = 1;
        bool inOrder = true;
        const bool enough = recordFrames(row.ini, row.frames, [&](std::size_t index, const std::vector<BYTE>& bytes) {
            // next++ runs only while the order has held; after the first mismatch inOrder stays
            // false. A digest of frames out of order would mean nothing, so it is then not
            // compared.
            inOrder = inOrder && index == next++;
            h = fnv1a(h, bytes);
        });
        if (!expect(enough && inOrder, "[" + oneLine(row.ini) + "]: frames missing or out of order")) continue;
        // Any changed byte in any of the frames gives another value, without telling where. The
        // message prints the value found, which is the one to enter if the scene is changed on
        // purpose.
        expect(h == row.digest, format("[%s]: frames 1..%u have digest 0x%016llx, want 0x%016llx", oneLine(row.ini).c_str(),
                                       unsigned(row.frames), (unsigned long long)h, (unsigned long long)row.digest));
    }
}

// ---------------------------------------------------------------- drift

// A strip of small parts side by side: frame 100 shows parts -3 to 160, so
// one frame holds the line's first hundred and more parts.
const char kStrip[] = "Scene=parts\nWidth=4096\nHeight=24\nFrameMs=10\nSpeed=40";
const int kStripW = 4096, kStripH = 24, kStripSpeed = 40;
const std::size_t kStripFrame = 100;

// Everything one run over the strip yields. The picture is kept of the last frame only, while the
// barrier is asked on each frame along the way.
struct StripShot {
    std::vector<BYTE> frame;  // frame kStripFrame
    int barrierParts = 0, barrierOff = 0;  // parts the barrier saw over the run, and those off-colour
};

bool shootStrip(const std::string& keys, StripShot& shot) {
    // If the export is missing, look is null and the barrier counts stay 0. The pictures can still
    // be compared.
    const auto look = reinterpret_cast<CamsimPartAtBarrier>(
        reinterpret_cast<void*>(GetProcAddress(api.dll, CAMSIM_PART_AT_BARRIER)));
    shot = StripShot();
    const bool enough = recordFrames(std::string(kStrip) + "\n" + keys, kStripFrame,
                                     [&](std::size_t index, const std::vector<BYTE>& bytes) {
        if (index == kStripFrame) shot.frame = bytes;
        unsigned long long frame = 0;
        long long part = 0, skipped = 0;
        int off = 0;
        // A last read of 0 asks about the current frame alone, so each arriving part is counted
        // once. The barrier stands in the middle of the strip here.
        if (look && look(kStripW / 2, 0, &frame, &part, &off, &skipped) == 1) {
            ++shot.barrierParts;
            shot.barrierOff += off;
        }
    });
    // The size has to be exactly 4096 * 24 * 3 bytes, because stripPixel computes addresses
    // without checking them.
    return expect(enough && shot.frame.size() == std::size_t(kStripW) * kStripH * 3,
                  "[" + oneLine(keys) + "]: no frame " + std::to_string(kStripFrame));
}

// The strip without drift keys, with or without off-colour parts, shot once.
const StripShot& stableStrip(bool offColour = true) {
    // Shot on first use and kept for the rest of the run, since each shot takes 100 frames.
    // Shooting replaces camsim.ini, so a check that needs its own settings must write them after
    // this call. Callers test frame.empty() before they use the result.
    static StripShot shots[2];
    StripShot& shot = shots[offColour ? 1 : 0];
    if (shot.frame.empty()) shootStrip(offColour ? "" : "OffColour=0", shot);
    return shot;
}

// The simulator's own conveyor geometry, so the places computed here for parts and belt are the
// ones the scene draws.
const camsim::Conveyor kStripBelt(kStripW, kStripH, kStripSpeed);

// y counts from the top, as Conveyor does, whereas frames are stored bottom row first: y = 0 is
// found in stored row 23. Neither coordinate is checked.
const BYTE* stripPixel(const std::vector<BYTE>& f, long long x, long long y) {
    return f.data() + (std::size_t(kStripH - 1 - y) * kStripW + std::size_t(x)) * 3;
}

// Mean colour, hue (the program's) and luma of a part's face (its edge left
// out), when the whole part is in the strip's frame.
struct PartLook {
    // False if any column of the part lies outside the strip. The figures are then all 0 and must
    // not be used, as a division by the luma would show.
    bool whole = false;
    double rgb[3] = {0, 0, 0};
    double hue = 0, luma = 0;
};

PartLook partLook(const std::vector<BYTE>& f, long long part) {
    PartLook p;
    const long long left = kStripBelt.left(part, kStripFrame), side = kStripBelt.side, top = kStripBelt.top;
    if (left < 0 || left + side > kStripW) return p;
    p.whole = true;
    int n = 0;
    // Leaves out one pixel on each side, so the mean is taken over (side - 2) * (side - 2) pixels
    // and the darker or blended outline does not enter it.
    for (long long y = top + 1; y < top + side - 1; ++y)
        for (long long x = left + 1; x < left + side - 1; ++x) {
            const BYTE* px = stripPixel(f, x, y);
            p.rgb[0] += px[2];
            p.rgb[1] += px[1];
            p.rgb[2] += px[0];
            p.hue += pixelHue(px[2], px[1], px[0]);
            p.luma += 0.3 * px[2] + 0.59 * px[1] + 0.11 * px[0];
            ++n;
        }
    for (double& c : p.rgb) c /= n;
    p.hue /= n;
    p.luma /= n;
    return p;
}

// Both ranges include the first value and exclude the last. Nothing is clipped, so the whole
// rectangle has to lie inside the strip.
bool sameRect(const std::vector<BYTE>& a, const std::vector<BYTE>& b, long long x0, long long x1, long long y0,
              long long y1) {
    for (long long y = y0; y < y1; ++y)
        if (std::memcmp(stripPixel(a, x0, y), stripPixel(b, x0, y), std::size_t(x1 - x0) * 3) != 0) return false;
    return true;
}

// DriftFrom, HueDrift and Fade against the stable scene, part by part: the
// parts up to DriftFrom and everything else that does not drift look the
// same; after it a part's mean hue has turned by HueDrift / 100 hue steps
// for each part past DriftFrom, its light and the belt's are down by Fade /
// 100 percent a part.
// Off-colour parts are left out where rates are measured: they are half
// their tint, so only half their colour turns.
void checkDriftingParts() {
    struct Row {
        int from, hueDrift, fade;
        bool steady;  // rates slow enough to measure, without off-colour parts; else only the start is looked at
    };
    const Row rows[] = {
        {40, 20, 0, true},   {40, -20, 0, true}, {40, 0, 20, true},
        {25, 12, 30, true},  {40, 1000, 0, false}, {40, 0, 1000, false},
    };
    for (const Row& row : rows) {
        // The reference must have the same off-colour setting as the shot. Steady rows switch
        // off-colour parts off and are held against the strip shot with OffColour=0, the others
        // against the plain one.
        const StripShot& stable = stableStrip(!row.steady);
        if (stable.frame.empty()) return;
        const std::string keys = format("DriftFrom=%d\nHueDrift=%d\nFade=%d%s", row.from, row.hueDrift, row.fade,
                                        row.steady ? "\nOffColour=0" : "");
        const std::string tag = "[" + oneLine(keys) + "] ";
        StripShot shot;
        if (!shootStrip(keys, shot)) continue;
        // What may change: the parts after DriftFrom, and with Fade the belt
        // where those parts are (the conveyor's place in parts under column x).
        std::vector<char> moves(std::size_t(kStripW) * kStripH, 0);
        auto mayMove = [&](long long x, long long y) -> char& { return moves[std::size_t(y * kStripW + x)]; };
        // Later parts lie further to the left, so the belt's place in parts, (offset - x) / pitch,
        // falls as x grows. The columns that may fade are therefore those to the left of part
        // DriftFrom.
        const std::int64_t offset = kStripBelt.offset(kStripFrame);
        for (int x = 0; x < kStripW; ++x)
            if (row.fade > 0 && double(offset - x) / double(kStripBelt.pitch) > row.from)
                for (int y = 0; y < kStripH; ++y) mayMove(x, y) = 1;
        for (long long k = row.from + 1; k <= 170; ++k) {
            const long long left = kStripBelt.left(k, kStripFrame);
            for (long long y = kStripBelt.top; y < kStripBelt.top + kStripBelt.side; ++y)
                for (long long x = std::max(0LL, left); x < std::min<long long>(kStripW, left + kStripBelt.side); ++x)
                    mayMove(x, y) = 1;
        }
        // The first pixel that differs ends both loops, so one fault gives one message and not
        // thousands.
        bool same = true;
        for (int y = 0; y < kStripH && same; ++y)
            for (int x = 0; x < kStripW && same; ++x)
                if (!mayMove(x, y) && std::memcmp(stripPixel(shot.frame, x, y), stripPixel(stable.frame, x, y), 3) != 0)
                    same = expect(false, tag + format("pixel (%d,%d) differs from the stable scene", x, y));
        // At 10 hue steps or 10 percent of the light for each part, the drift soon leaves the
        // range in which it could be measured. For these rows it is enough that nothing changes up
        // to DriftFrom and that the very next part already does.
        if (!row.steady) {
            const long long left = kStripBelt.left(row.from + 1, kStripFrame), top = kStripBelt.top;
            expect(!sameRect(shot.frame, stable.frame, left, left + kStripBelt.side, top, top + kStripBelt.side),
                   tag + format("part %d, the first after DriftFrom, looks as without drift", row.from + 1));
            continue;
        }
        // Windows of 21 parts around 25, 50 and 100 parts past DriftFrom:
        // the mean hue turned and the light lost, each part against itself
        // in the stable scene.
        std::string measured;
        for (int past : {25, 50, 100}) {
            double turn = 0, light = 0;
            int n = 0;
            for (long long k = row.from + past - 10; k <= row.from + past + 10; ++k) {
                // Every part is compared with itself in the stable strip, so the spread between
                // parts cancels out. With 21 parts placed evenly around the centre, the mean of a
                // linear drift is the drift at the centre.
                const PartLook a = partLook(stable.frame, k), b = partLook(shot.frame, k);
                if (!a.whole || !b.whole) continue;
                turn += b.hue - a.hue;
                light += b.luma / a.luma;
                ++n;
            }
            if (!expect(n == 21, tag + format("%d parts of 21 around part %d in the frame", n, row.from + past))) continue;
            turn /= n;
            light /= n;
            // The keys count hundredths per part: HueDrift=20 gives 20 * 50 / 100 = 10 steps after
            // 50 parts, and Fade=20 leaves 1 - 20 * 50 / 10000 = 0.9 of the light. The hue may
            // then be off by 0.3 + 0.05 * 10 = 0.8 steps, the light by 0.01.
            const double wantTurn = row.hueDrift * past / 100.0, wantLight = 1 - row.fade * past / 10000.0;
            measured += format(" %d: %+.2f %.3f;", past, turn, light);
            expect(std::abs(turn - wantTurn) <= 0.3 + 0.05 * std::abs(wantTurn),
                   tag + format("%d parts past DriftFrom the hue turned by %.2f, want %.2f", past, turn, wantTurn));
            expect(std::abs(light - wantLight) <= 0.01,
                   tag + format("%d parts past DriftFrom the parts have %.3f of their light, want %.3f", past, light,
                                wantLight));
        }
        infos.push_back(oneLine(keys) + ": parts past DriftFrom, hue turned and light left:" + measured);
        // The belt's rails under the parts 90 to 110 past DriftFrom.
        double faded = 0, was = 0;
        for (int x = 0; x < kStripW; ++x) {
            // The place on the belt counted from DriftFrom. The range from 90 to 110 is centred on
            // 100, where a Fade of 20 has taken 20 percent, hence 1 - fade / 100 below.
            const double at = double(offset - x) / double(kStripBelt.pitch) - row.from;
            if (at < 90 || at > 110) continue;
            // The two top and two bottom rows only, where no part covers the belt. The green
            // channel is enough to compare the light.
            for (int y : {0, 1, kStripH - 2, kStripH - 1}) {
                faded += stripPixel(shot.frame, x, y)[1];
                was += stripPixel(stable.frame, x, y)[1];
            }
        }
        expect(std::abs(faded / was - (1 - row.fade / 100.0)) <= 0.01,
               tag + format("the belt 100 parts past DriftFrom has %.3f of its light, want %.3f", faded / was,
                            1 - row.fade / 100.0));
    }
}

// OffColour=0: every part has the good colour, and the barrier calls none
// off-colour; the parts that were good look as before.
void checkOffColourOff() {
    const StripShot& stable = stableStrip(true);
    const StripShot& shot = stableStrip(false);
    if (stable.frame.empty() || shot.frame.empty()) return;
    auto offColour = [](const PartLook& p) {
        const int good[3] = {220, 120, 30};
        for (int i = 0; i < 3; ++i)
            if (std::abs(p.rgb[i] - good[i]) > 12) return true;
        return false;
    };
    int parts = 0, offBefore = 0, offNow = 0;
    // The range is wider than what the frame shows; parts that are cut off or outside are skipped
    // through was.whole.
    for (long long k = -10; k <= 170; ++k) {
        const PartLook was = partLook(stable.frame, k), now = partLook(shot.frame, k);
        if (!was.whole) continue;
        ++parts;
        offBefore += offColour(was);
        if (offColour(now)) {
            ++offNow;
            expect(false, format("part %lld is off-colour: %.0f,%.0f,%.0f", k, now.rgb[0], now.rgb[1], now.rgb[2]));
        }
        const long long left = kStripBelt.left(k, kStripFrame), top = kStripBelt.top;
        // Parts that were good have to be identical byte for byte. Switching the off-colour parts
        // off must not shift the variation that the other parts get.
        if (!offColour(was))
            expect(sameRect(shot.frame, stable.frame, left, left + kStripBelt.side, top, top + kStripBelt.side),
                   format("part %lld, good before, looks different", k));
    }
    expect(parts >= 150, format("only %d whole parts in the frame", parts));
    expect(offBefore >= 10, format("the stable scene shows only %d off-colour parts of %d", offBefore, parts));
    expect(offNow == 0, format("%d off-colour parts of %d with OffColour=0", offNow, parts));
    // The counts of the stable strip are tested as well, because a barrier that never reports an
    // off-colour part would otherwise pass the next test without proving anything.
    expect(stable.barrierOff > 0, format("the barrier called none of %d parts off-colour in the stable scene",
                                         stable.barrierParts));
    expect(shot.barrierParts >= 50 && shot.barrierOff == 0,
           format("with OffColour=0 the barrier called %d of %d parts off-colour", shot.barrierOff, shot.barrierParts));
}

// Ill-formed drift keys are reported and leave the scene as it is; good
// ones are named in the log's config line.
void checkDriftKeysReported() {
    const StripShot& stable = stableStrip();
    if (stable.frame.empty()) return;
    struct Row {
        const char* keys;
        const char* logged;
    };
    // Each bad value is replaced by the default named in its message, so the strip must come out
    // equal to the stable one. In the row with two keys only the message for DriftFrom is looked
    // for, while the picture covers both.
    const Row rows[] = {
        {"HueDrift=fast", "config problem: HueDrift=fast is not a number in -3600..3600, using 0"},
        {"HueDrift=3601", "config problem: HueDrift=3601 is not a number in -3600..3600, using 0"},
        {"Fade=-5", "config problem: Fade=-5 is not a number in 0..1000, using 0"},
        {"Fade=10%\nDriftFrom=-1", "config problem: DriftFrom=-1 is not a number in 0..1000000000, using 0"},
        {"OffColour=no", "config problem: OffColour=no is not a number in 0..1, using 1"},
    };
    for (const Row& row : rows) {
        clearLog();
        StripShot shot;
        if (!shootStrip(row.keys, shot)) continue;
        expect(logHas(row.logged), std::string("log lacks '") + row.logged + "'");
        expect(shot.frame == stable.frame, "[" + oneLine(row.keys) + "] changed the scene");
    }
    clearLog();
    // Connecting is enough to have the configuration logged, so no frames are recorded for this
    // part.
    writeIni(std::string(kStrip) + "\nOffColour=0\nDriftFrom=40\nHueDrift=-20\nFade=15");
    {
        Cap cap;
        cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
    }
    expect(logHas(" OffColour=0 DriftFrom=40 HueDrift=-20 Fade=15"), "the config line lacks the drift keys");
}

// The drift watch on the stable scene of the line the drift-line scenarios
// run (320 x 240, Speed=20, the barrier at 190, region 150,110,20,20): each
// part's region measured on the frame after the one its leading edge
// reaches the barrier, as the program inspects it, and fed to the watch's
// core. A fresh learning every 1,000 parts, each warning acknowledged at
// once. The scene's part-to-part spread is uniform, not normal, and its
// pseudo-random colours are what the line shows: the warnings a point must
// stay within the bound the core's own test allows for learned limits.
void checkDriftWatchQuietOnStableScene() {
    camsim::CameraConfig c;
    c.scene = camsim::Scene::Parts;
    c.width = 320;
    c.height = 240;
    c.speed = 20;
    c.offColour = false;
    const camsim::Conveyor belt(c.width, c.height, c.speed);
    const InspectionRegion region{150, 110, 20, 20};
    const std::int32_t tolerance = 6;
    const int kParts = 10000, kEvery = 1000;
    camsim::SceneRenderer scene;
    std::vector<std::uint8_t> bgr;
    std::string problem;
    DriftWatchState watch;
    std::uint64_t points = 0, warnings = 0, light = 0, learnings = 0;
    double spreadSum = 0, spreadSquares = 0;
    for (int k = 1; k <= kParts; ++k) {
        // The first frame with the part's right edge at column 190, then the next.
        const std::int64_t reach = 190 - (belt.side - 1) + std::int64_t(k) * belt.pitch;
        // Dividing after adding speed - 1 rounds up: a reach of 205 at 20 pixels a frame needs 11
        // frames, since 10 bring only 200. The 1 added at the end moves on to the frame that is
        // inspected.
        const std::uint64_t frame = std::uint64_t(camsim::floorDiv(reach + belt.speed - 1, belt.speed)) + 1;
        scene.render(c, frame, bgr, problem);
        const RegionFigures figures = measureRegion(FrameBuffer{bgr.data(), c.width, c.height}, region);
        const float mean = meanOfTally(figures.tally);
        spreadSum += mean;
        spreadSquares += double(mean) * mean;
        // True for parts 1, 1001, 2001 and so on up to 9001, which makes 10 learnings. Such a part
        // only sets the baseline and is not added as an inspection.
        if ((k - 1) % kEvery == 0) {
            // The part in the region at teaching gives the light's baseline.
            driftStartLearning(watch, DriftBaseline{true, figures.brightness, figures.chroma}, tolerance);
            ++learnings;
            continue;
        }
        // Asked before the part is added, because the addition that completes the learning also
        // ends it. That part still belongs to the learning and must not count as judged.
        const bool judged = !driftLearning(watch);
        const unsigned raised = driftAddInspection(watch, mean, figures, k);
        if (!judged) continue;
        ++points;
        if (raised == 0) continue;
        ++warnings;
        light += (raised & kDriftLight) != 0;
        driftAcknowledge(watch);
    }
    // The chance that at least one of the four rules breaks on a steady process. The measured rate
    // has to lie between a quarter of it and 1.25 times it.
    const double chance = rulesChance(kBeyondLimits | kNineOnOneSide | kSixTrending | kTwoOfThree);
    const double rate = double(warnings) / double(points);
    // Standard deviation from the two sums: the root of the mean square minus the squared mean. It
    // covers all parts, the ones used for learning included, and is only reported.
    const double spread = std::sqrt(spreadSquares / kParts - (spreadSum / kParts) * (spreadSum / kParts));
    infos.push_back(format("drift watch on the stable scene: %llu warnings in %llu points over %llu learnings, "
                           "%.4f a point (the rules' chance %.4f, bound %.4f); mean hue %.2f, spread %.2f",
                           (unsigned long long)warnings, (unsigned long long)points, (unsigned long long)learnings,
                           rate, chance, 1.25 * chance, spreadSum / kParts, spread));
    expect(problem.empty(), "scene problem: " + problem);
    // Each learning costs one part for the baseline and kDriftLearnCount parts for the limits; all
    // others must have been judged. A different number would mean that a learning ended early or
    // late.
    expect(points == std::uint64_t(kParts - learnings * (1 + kDriftLearnCount)),
           format("%llu points judged", (unsigned long long)points));
    expect(light == 0, format("%llu light warnings on a steady light", (unsigned long long)light));
    expect(rate <= 1.25 * chance, format("%.4f warnings a point, more than 1.25 x the rules' chance %.4f", rate, chance));
    // A watch that never warns would pass too: the rules do break by chance.
    expect(rate >= 0.25 * chance, format("only %.4f warnings a point", rate));
}

// The light barrier's view agrees with the pictures: it reports a part on
// exactly the frame whose column x first shows that part, numbers the parts
// one after another, and calls a part good when it has the good colour.
void checkLightBarrier() {
    const auto look = reinterpret_cast<CamsimPartAtBarrier>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"avicap32.dll"), CAMSIM_PART_AT_BARRIER)));
    if (!expect(look != nullptr, "avicap32.dll exports no " CAMSIM_PART_AT_BARRIER)) return;
    const int w = 320, h = 240, x = 190, y = 120;
    struct Seen {
        int reached;
        unsigned long long frame;
        long long part;
        int off;
        BYTE atX[3], inside[3];  // column x, and 20 pixels upstream, on row y
        int spanReached;             // over the last three frames
        long long spanPart;
    };
    std::vector<Seen> seen;
    writeIni("Scene=parts\nWidth=320\nHeight=240\nFrameMs=20\nSpeed=10");
    Cap cap;
    rec.reset();
    rec.action = [&](HWND, LPVIDEOHDR v, std::size_t) {
        Seen s{};
        long long skipped = 0;
        // With a last read of 0 the answer concerns the current frame only. The pixels of the same
        // frame are copied below, so the answer and the picture can be compared one to one.
        s.reached = look(x, 0, &s.frame, &s.part, &s.off, &skipped);
        // A read that comes three frames after the one before.
        if (s.frame > 3) {
            // The test for frame > 3 keeps the frame number passed on at 1 or more, since 0 stands
            // for no earlier read. A last read at frame - 3 covers the frames frame - 2, frame - 1
            // and frame.
            unsigned long long f = 0;
            int off = 0;
            s.spanReached = look(x, s.frame - 3, &f, &s.spanPart, &off, &skipped);
        }
        // y is counted from the top, but rows are stored from the bottom: row 120 of 240 is stored
        // as row 240 - 1 - 120 = 119.
        const BYTE* row = v->lpData + std::size_t(h - 1 - y) * std::size_t(w) * 3;
        std::memcpy(s.atX, row + 3 * x, 3);
        // At 10 pixels a frame the leading edge of an arriving part is less than 10 pixels past
        // column x, so 20 pixels upstream the colour is taken from behind the edge of the part.
        std::memcpy(s.inside, row + 3 * (x - 20), 3);
        seen.push_back(s);
    };
    cap.start();
    waitFrames(80, 10000);
    cap.send(WM_CAP_SET_PREVIEW, 0);
    if (!expect(seen.size() >= 80, format("only %u frames", unsigned(seen.size())))) return;
    auto coloured = [](const BYTE* px) {  // the belt is grey
        return std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) > 30;
    };
    int reports = 0;
    long long lastPart = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        // A part arrives where column x turns from grey to coloured between two frames. The loop
        // starts at 1 because the first frame has none before it.
        const bool arrives = coloured(s.atX) && !coloured(seen[i - 1].atX);
        expect(s.reached == (arrives ? 1 : 0),
               format("frame %u: barrier says %d, the picture %s", unsigned(i + 1), s.reached,
                      arrives ? "shows a part arriving" : "shows none arriving"));
        if (s.reached != 1) continue;
        // Entry i holds frame i + 1, since recording starts with the first frame of the window.
        expect(s.frame == i + 1, format("frame %u reported as %llu", unsigned(i + 1), s.frame));
        if (reports > 0) expect(s.part == lastPart + 1, format("part %lld after part %lld", s.part, lastPart));
        const bool goodColour = std::abs(s.inside[2] - 220) <= 12 && std::abs(s.inside[1] - 120) <= 12 &&
                                std::abs(s.inside[0] - 30) <= 12;
        expect(goodColour == (s.off == 0), format("part %lld reported %s but shows %u,%u,%u", s.part,
                                                  s.off ? "off-colour" : "good", s.inside[2], s.inside[1], s.inside[0]));
        lastPart = s.part;
        ++reports;
    }
    expect(reports >= 2, format("%d parts reached the barrier in 80 frames", reports));
    // The latch of a later read: a part that reached the barrier on any of
    // the frames since the read before.
    for (std::size_t i = 3; i < seen.size(); ++i) {
        const Seen* last = nullptr;
        // The later entry overwrites the earlier one: if two parts had arrived within the three
        // frames, the barrier would have to name the newer.
        for (std::size_t j = i - 2; j <= i; ++j)
            if (seen[j].reached == 1) last = &seen[j];
        expect(seen[i].spanReached == (last ? 1 : 0) && (!last || seen[i].spanPart == last->part),
               format("frame %u: over three frames the barrier says %d (part %lld)", unsigned(i + 1),
                      seen[i].spanReached, seen[i].spanPart));
    }
}

// Both windows deliver into the same recorder and are told apart by the window handle. The last
// address seen for each is compared, as one shared buffer would let one window overwrite the frame
// of the other.
void checkTwoWindows() {
    writeIni("FrameMs=20");
    Cap a, b;
    rec.reset();
    a.start();
    b.start();
    expect(pumpUntil([&] {
        bool sawA = false, sawB = false;
        for (const FrameRecord& f : rec.frames) (f.hwnd == a.h ? sawA : sawB) = true;
        return sawA && sawB;
    }, 3000), "both windows should deliver frames");
    const BYTE* pa = nullptr;
    const BYTE* pb = nullptr;
    for (const FrameRecord& f : rec.frames) (f.hwnd == a.h ? pa : pb) = f.data;
    expect(pa && pb && pa != pb, "two capture windows share a frame buffer");
}

// The driver is connected first, so the 0 returned comes from the message being unhandled and not
// from a missing driver. A message without a known name is logged as an offset from WM_CAP_START.
void checkUnknownMessages() {
    removeIni();
    Cap cap;
    cap.send(WM_CAP_DRIVER_CONNECT, 0, 0);
    clearLog();
    struct Row {
        UINT message;
        const char* logged;
    };
    const Row rows[] = {
        {WM_CAP_GRAB_FRAME, "msg WM_CAP_GRAB_FRAME wParam=0 lParam=0 result=0 unhandled"},
        {WM_CAP_SET_VIDEOFORMAT, "msg WM_CAP_SET_VIDEOFORMAT wParam=0 lParam=0 result=0 unhandled"},
        {WM_CAP_DLG_VIDEODISPLAY, "msg WM_CAP_DLG_VIDEODISPLAY wParam=0 lParam=0 result=0 unhandled"},
        {WM_CAP_START + 99, "msg WM_CAP_START+99 wParam=0 lParam=0 result=0 unhandled"},
    };
    for (const Row& row : rows) {
        expectEq(cap.send(row.message, 0, 0), 0, row.logged);
        expect(logHas(row.logged), std::string("log lacks '") + row.logged + "'");
    }
}

void checkLogOrder() {
    removeIni();
    clearLog();
    {
        // The inner block ends the window's life before the log is read, because the line that
        // reports its destruction is expected as the last one.
        Cap cap;
        rec.reset();
        cap.start();
        waitFrames(3);
        CAPSTATUS s{};
        cap.send(WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
        BITMAPINFOHEADER b{};
        const LRESULT size = cap.send(WM_CAP_GET_VIDEOFORMAT, 0, 0);
        cap.send(WM_CAP_GET_VIDEOFORMAT, WPARAM(size), reinterpret_cast<LPARAM>(&b));
        cap.send(WM_CAP_SET_PREVIEW, 0);
        pumpFor(100);
    }
    const std::vector<std::string> lines = logLines();
    // The messages, in order, with frames only between the callback's
    // registration and preview off.
    const std::vector<std::string> wanted = {
        "create style=0x50000000 x=2 y=2 w=30 h=20",
        "msg WM_CAP_DRIVER_CONNECT wParam=0 lParam=0 result=1",
        "msg WM_CAP_SET_SCALE wParam=1 lParam=0 result=1",
        "refused WM_CAP_SET_OVERLAY: no overlay hardware",
        "msg WM_CAP_SET_OVERLAY wParam=1 lParam=0 result=0",
        "msg WM_CAP_SET_PREVIEW wParam=1 lParam=0 result=1",
        "msg WM_CAP_SET_PREVIEWRATE wParam=24 lParam=0 result=1",
        "msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0x",
        "frame 1 320x240 bytes=230400",
        "frame 2 320x240 bytes=230400",
        "frame 3 320x240 bytes=230400",
        format("msg WM_CAP_GET_STATUS wParam=%u lParam=0x", unsigned(sizeof(CAPSTATUS))),
        "msg WM_CAP_GET_VIDEOFORMAT wParam=0 lParam=0 result=40",
        "msg WM_CAP_GET_VIDEOFORMAT wParam=40 lParam=0x",
        "msg WM_CAP_SET_PREVIEW wParam=0 lParam=0 result=1",
        "destroy hwnd=",
    };
    // at only moves forward, so the wanted texts must appear in this order, each at the start of a
    // line. Other lines may stand between them, for example further frames after the third.
    std::size_t at = 0;
    for (const std::string& want : wanted) {
        while (at < lines.size() && lines[at].find(want) != 0) ++at;
        if (!expect(at < lines.size(), "log lacks, in order: '" + want + "'")) return;
        ++at;
    }
    // No frame line after preview off, and msg lines never interleave within a frame.
    bool off = false;
    // Goes through the whole log again, since the ordered search above skips lines it does not
    // want and would not notice a frame that came too late.
    for (const std::string& l : lines) {
        if (l.find("msg WM_CAP_SET_PREVIEW wParam=0") == 0) off = true;
        if (off) expect(l.find("frame ") != 0, "frame logged after preview off: " + l);
    }
}

struct Check {
    const char* name;
    void (*run)();
};

// The order matters for the first entry: its result decides whether the remaining checks are run
// at all. The names are what is printed after PASS or FAIL.
const Check kChecks[] = {
    {"library loads from the system folder and is the simulator", checkLibraryFromSystemFolder},
    {"a decoy avicap32.dll next to the program is not loaded", checkDecoyIgnored},
    {"capture window is a child window at the given place", checkCaptureWindowIsChild},
    {"driver description follows Connect and the index", checkDriverDescription},
    {"WM_CAP_DRIVER_CONNECT follows Connect and the index", checkConnect},
    {"driver messages fail before a connect", checkRefusedBeforeConnect},
    {"WM_CAP_GET_STATUS refuses short or missing buffers", checkStatusRefusals},
    {"WM_CAP_GET_VIDEOFORMAT: size query, then fetch", checkVideoFormat},
    {"overlay refused; preview, scale and rate in the status", checkPreviewSettings},
    {"frames arrive through the callback inside message dispatch", checkFramesInDispatch},
    {"no frames while the thread does not dispatch", checkNoFramesWithoutDispatch},
    {"preview off stops frames and keeps the last frame", checkPreviewOffKeepsFrame},
    {"removing the callback or Deliver=0 stops frames", checkDeliveryStops},
    {"camsim.ini changes are picked up mid-run", checkIniChangeMidRun},
    {"frame period follows PREVIEWRATE and FrameMs", checkFramePeriod},
    {"scripted dialogs apply the Next* keys", checkScriptedDialogs},
    {"ScriptedCancel changes nothing", checkScriptedCancel},
    {"interactive dialogs: modal, frames go on, OK stores", checkInteractiveDialogs},
    {"ShortFrame and the guard page after each frame", checkShortFrameAndGuards},
    {"a format change retires the old frame buffer", checkFormatChangeRetiresBuffer},
    {"callbacks that pump messages (nested frames) are survived", checkNestedDelivery},
    {"WM_PAINT shows the last frame scaled or unscaled", checkPaint},
    {"file scene: copied, scaled, or reported", checkFileScene},
    {"parts scene is deterministic and moving", checkPartsScene},
    {"parts scene: the frames of the stable scene are unchanged", checkPartsFramesFixed},
    {"parts scene: DriftFrom, HueDrift and Fade drift the parts after the given one", checkDriftingParts},
    {"parts scene: OffColour=0 makes no off-colour part", checkOffColourOff},
    {"parts scene: ill-formed drift keys are reported", checkDriftKeysReported},
    {"parts scene: the drift watch warns no more than chance on the stable scene", checkDriftWatchQuietOnStableScene},
    {"the light barrier sees the parts the pictures show", checkLightBarrier},
    {"two capture windows have their own buffers", checkTwoWindows},
    {"unknown capture messages return 0 and are logged", checkUnknownMessages},
    {"the log records messages and frames in order", checkLogOrder},
};

}  // namespace

// Returns 2 if the argument is missing or the folder cannot be entered, 1 if the library cannot be
// loaded or a check failed, and 0 otherwise.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: camsim_check WORKING_FOLDER\n");
        return 2;
    }
    wchar_t full[MAX_PATH];
    GetFullPathNameW(argv[1], MAX_PATH, full, nullptr);
    // Trailing separators are taken off so that inWork does not produce doubled ones; the limit of
    // three characters keeps the one in "C:\".
    workDir = full;
    while (workDir.size() > 3 && (workDir.back() == L'\\' || workDir.back() == L'/')) workDir.pop_back();
    // Done before the library is loaded and before the marker is deleted, because both the marker
    // and the relative picture names in camsim.ini depend on the current directory.
    if (!SetCurrentDirectoryW(workDir.c_str())) {
        std::fprintf(stderr, "cannot enter %s\n", narrow(workDir).c_str());
        return 2;
    }
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    exeDir = folderOf(exe);
    guiThread = GetCurrentThreadId();
    DeleteFileW(kMarker);
    clearLog();

    // This flag limits the search to the system folder, so a library of the same name beside the
    // program or in the current directory is not considered.
    api.dll = LoadLibraryExW(L"avicap32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!api.dll) {
        std::printf("FAIL load avicap32.dll from the system folder (error %lu)\n0 passed, 1 failed\n",
                    GetLastError());
        return 1;
    }
    // A name that is not exported gives a null pointer here, which the first check reports.
    api.createA = reinterpret_cast<CreateA>(reinterpret_cast<void*>(GetProcAddress(api.dll, "capCreateCaptureWindowA")));
    api.createW = reinterpret_cast<CreateW>(reinterpret_cast<void*>(GetProcAddress(api.dll, "capCreateCaptureWindowW")));
    api.describeA = reinterpret_cast<DescribeA>(reinterpret_cast<void*>(GetProcAddress(api.dll, "capGetDriverDescriptionA")));
    api.describeW = reinterpret_cast<DescribeW>(reinterpret_cast<void*>(GetProcAddress(api.dll, "capGetDriverDescriptionW")));

    WNDCLASSW wc{};
    wc.lpfnWndProc = topProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"CamsimCheckTop";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, wc.lpszClassName, L"camsim_check", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                          400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    // Limited to this thread, on which the capture windows and their dialogs are created. It has
    // to be in place before the first dialog, otherwise dialogsCreated would stay 0 for want of a
    // hook.
    SetWindowsHookExW(WH_CBT, cbtHook, nullptr, GetCurrentThreadId());
    pumpFor(100);

    int passed = 0, failed = 0;
    bool simulator = true;  // checks against another library would only hang or mislead
    for (const Check& c : kChecks) {
        failures.clear();
        // The decoy check uses only file attributes and the module path, so it is meaningful with
        // any library loaded.
        if (simulator || c.run == checkDecoyIgnored)
            c.run();
        else
            failures.push_back("not run: the loaded avicap32.dll is not this simulator");
        if (c.run == checkLibraryFromSystemFolder) simulator = failures.empty();
        // A check may have left an action that refers to its own local variables. They are gone
        // once it has returned, so the recorder is emptied before another frame can arrive.
        rec.reset();
        if (failures.empty()) {
            ++passed;
            std::printf("PASS %s\n", c.name);
        } else {
            ++failed;
            std::printf("FAIL %s\n", c.name);
            // Prints eight failures at most and gives the rest as a number: with 11 failures,
            // eight lines and "3 more". The check still counts as one failure.
            for (std::size_t i = 0; i < failures.size() && i < 8; ++i) std::printf("     %s\n", failures[i].c_str());
            if (failures.size() > 8) std::printf("     ... %u more\n", unsigned(failures.size() - 8));
        }
        // Written out after each check, so that the results so far are not lost if the next check
        // crashes or hangs.
        std::fflush(stdout);
    }
    for (const std::string& i : infos) std::printf("info: %s\n", i.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    DestroyWindow(top);
    return failed == 0 ? 0 : 1;
}
