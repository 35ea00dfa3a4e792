// The simulated AVICap capture window: the capture messages a program sends,
// preview frames from the window's own timer (so the frame callback runs on
// the GUI thread inside message dispatch, as with the platform's library),
// and painting of the last frame.
#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <cstring>

#include "sim/avicap32/camsim_barrier.h"
#include "sim/avicap32/camsim_capture.h"
#include "sim/avicap32/camsim_ids.h"
#include "sim/avicap32/camsim_log.h"
#include "sim/avicap32/camsim_parts.h"

namespace camsim {

// DllMain fills this in at process attach. registerClass and CreateWindowExW use it, so the window
// class belongs to this module and not to the program that loads it.
HINSTANCE g_module = nullptr;

namespace {

const wchar_t kClassName[] = L"QuorlinCameraSimulator";

// The conveyor of the frame delivered last, for the light barrier (read
// from the I/O unit simulator's threads).
struct BarrierView {
    bool parts = false;
    // Delivered frames are numbered from 1, so 0 means that none has been handed out yet;
    // partAtBarrier then answers -1.
    std::uint64_t frame = 0;
    int width = 0, height = 0, speed = 0;
    bool offColour = true;  // the scene makes off-colour parts
};
// Held just for copying the whole struct in or out, so a reader gets a frame number together with
// the geometry that belongs to it.
std::mutex barrierLock;
BarrierView barrierView;
const UINT_PTR kFrameTimer = 1;

struct MessageName {
    UINT message;
    const char* name;
};
// The # operator takes its argument unexpanded, so the table holds the constant's name next to its
// number. Passing the constant through a second macro would turn the text into the number.
#define CAMSIM_NAME(m) {m, #m}
const MessageName kMessageNames[] = {
    CAMSIM_NAME(WM_CAP_GET_CAPSTREAMPTR),      CAMSIM_NAME(WM_CAP_SET_CALLBACK_ERRORA),
    CAMSIM_NAME(WM_CAP_SET_CALLBACK_STATUSA),  CAMSIM_NAME(WM_CAP_SET_CALLBACK_ERRORW),
    CAMSIM_NAME(WM_CAP_SET_CALLBACK_STATUSW),  CAMSIM_NAME(WM_CAP_SET_CALLBACK_YIELD),
    CAMSIM_NAME(WM_CAP_SET_CALLBACK_FRAME),    CAMSIM_NAME(WM_CAP_SET_CALLBACK_VIDEOSTREAM),
    CAMSIM_NAME(WM_CAP_SET_CALLBACK_WAVESTREAM), CAMSIM_NAME(WM_CAP_GET_USER_DATA),
    CAMSIM_NAME(WM_CAP_SET_USER_DATA),         CAMSIM_NAME(WM_CAP_DRIVER_CONNECT),
    CAMSIM_NAME(WM_CAP_DRIVER_DISCONNECT),     CAMSIM_NAME(WM_CAP_DRIVER_GET_NAMEA),
    CAMSIM_NAME(WM_CAP_DRIVER_GET_VERSIONA),   CAMSIM_NAME(WM_CAP_DRIVER_GET_NAMEW),
    CAMSIM_NAME(WM_CAP_DRIVER_GET_VERSIONW),   CAMSIM_NAME(WM_CAP_DRIVER_GET_CAPS),
    CAMSIM_NAME(WM_CAP_FILE_SET_CAPTURE_FILEA), CAMSIM_NAME(WM_CAP_FILE_GET_CAPTURE_FILEA),
    CAMSIM_NAME(WM_CAP_FILE_SAVEASA),          CAMSIM_NAME(WM_CAP_FILE_SAVEDIBA),
    CAMSIM_NAME(WM_CAP_FILE_SET_CAPTURE_FILEW), CAMSIM_NAME(WM_CAP_FILE_GET_CAPTURE_FILEW),
    CAMSIM_NAME(WM_CAP_FILE_SAVEASW),          CAMSIM_NAME(WM_CAP_FILE_SAVEDIBW),
    CAMSIM_NAME(WM_CAP_FILE_ALLOCATE),         CAMSIM_NAME(WM_CAP_FILE_SET_INFOCHUNK),
    CAMSIM_NAME(WM_CAP_EDIT_COPY),             CAMSIM_NAME(WM_CAP_SET_AUDIOFORMAT),
    CAMSIM_NAME(WM_CAP_GET_AUDIOFORMAT),       CAMSIM_NAME(WM_CAP_DLG_VIDEOFORMAT),
    CAMSIM_NAME(WM_CAP_DLG_VIDEOSOURCE),       CAMSIM_NAME(WM_CAP_DLG_VIDEODISPLAY),
    CAMSIM_NAME(WM_CAP_GET_VIDEOFORMAT),       CAMSIM_NAME(WM_CAP_SET_VIDEOFORMAT),
    CAMSIM_NAME(WM_CAP_DLG_VIDEOCOMPRESSION),  CAMSIM_NAME(WM_CAP_SET_PREVIEW),
    CAMSIM_NAME(WM_CAP_SET_OVERLAY),           CAMSIM_NAME(WM_CAP_SET_PREVIEWRATE),
    CAMSIM_NAME(WM_CAP_SET_SCALE),             CAMSIM_NAME(WM_CAP_GET_STATUS),
    CAMSIM_NAME(WM_CAP_SET_SCROLL),            CAMSIM_NAME(WM_CAP_GRAB_FRAME),
    CAMSIM_NAME(WM_CAP_GRAB_FRAME_NOSTOP),     CAMSIM_NAME(WM_CAP_SEQUENCE),
    CAMSIM_NAME(WM_CAP_SEQUENCE_NOFILE),       CAMSIM_NAME(WM_CAP_SET_SEQUENCE_SETUP),
    CAMSIM_NAME(WM_CAP_GET_SEQUENCE_SETUP),    CAMSIM_NAME(WM_CAP_SET_MCI_DEVICEA),
    CAMSIM_NAME(WM_CAP_GET_MCI_DEVICEA),       CAMSIM_NAME(WM_CAP_SET_MCI_DEVICEW),
    CAMSIM_NAME(WM_CAP_GET_MCI_DEVICEW),       CAMSIM_NAME(WM_CAP_STOP),
    CAMSIM_NAME(WM_CAP_ABORT),                 CAMSIM_NAME(WM_CAP_SINGLE_FRAME_OPEN),
    CAMSIM_NAME(WM_CAP_SINGLE_FRAME_CLOSE),    CAMSIM_NAME(WM_CAP_SINGLE_FRAME),
    CAMSIM_NAME(WM_CAP_PAL_OPENA),             CAMSIM_NAME(WM_CAP_PAL_SAVEA),
    CAMSIM_NAME(WM_CAP_PAL_OPENW),             CAMSIM_NAME(WM_CAP_PAL_SAVEW),
    CAMSIM_NAME(WM_CAP_PAL_PASTE),             CAMSIM_NAME(WM_CAP_PAL_AUTOCREATE),
    CAMSIM_NAME(WM_CAP_PAL_MANUALCREATE),      CAMSIM_NAME(WM_CAP_SET_CALLBACK_CAPCONTROL),
};
#undef CAMSIM_NAME

std::string messageName(UINT m) {
    for (const MessageName& n : kMessageNames)
        if (n.message == m) return n.name;
    // Needs m at or above WM_CAP_START, since the unsigned subtraction would wrap below it;
    // captureProc's range test sees to that.
    return "WM_CAP_START+" + std::to_string(m - WM_CAP_START);
}

std::string hexText(std::uintptr_t v) {
    if (v == 0) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Milliseconds of a fine clock: GetTickCount moves in 16 ms steps under Wine.
DWORD milliseconds() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // With a counter of 10,000,000 ticks a second this divides by 10,000. The cast keeps the low
    // 32 bits, which wrap after about 49.7 days; unsigned differences against startTick stay right
    // across one wrap.
    return DWORD(now.QuadPart / (frequency.QuadPart / 1000));
}

// Only logs. The program sees the refusal as the 0 that capMessage's result still holds at that
// point.
void refuse(Capture* c, UINT m, const std::string& why) {
    log(c, "refused " + messageName(m) + ": " + why);
}

// Ends a section that may have re-entered message dispatch. False when the
// window was destroyed meanwhile; the state is then gone or still in use
// further out.
bool leave(Capture* c) {
    // Pairs with a ++c->busy made before the section. While busy is above zero, WM_NCDESTROY
    // leaves the state allocated for the callers still using it.
    --c->busy;
    if (!c->destroyed) return true;
    // The outermost section frees the state. If a frame callback destroys its window, busy is 2:
    // deliverFrame's leave takes it to 1 and returns false, then captureProc's leave takes it to 0
    // and deletes.
    if (c->busy == 0) delete c;
    return false;
}

void updateTimer(Capture* c) {
    // The frame callback plays no part here: the timer also runs without one, and its ticks keep
    // the configuration up to date.
    const bool want = c->connected && c->preview && !c->destroyed;
    UINT period = c->cfg.frameMs > 0 ? UINT(c->cfg.frameMs) : c->previewRate;
    // A timerPeriod of 0 stands for "no timer", so a running timer must never have that period.
    if (period < 1) period = 1;
    if (!want) {
        if (c->timerPeriod) KillTimer(c->hwnd, kFrameTimer);
        c->timerPeriod = 0;
        return;
    }
    // SetTimer with the same identifier restarts the interval, and this function runs on each
    // tick, so the timer is only touched when the period really changes.
    if (period != c->timerPeriod) {
        SetTimer(c->hwnd, kFrameTimer, period, nullptr);
        c->timerPeriod = period;
    }
}

// Moves ownership to c->retired and leaves b null. The buffer's addresses stay reserved there, so
// a program still using a frame pointer from before a format change hits an access violation
// instead of somebody else's memory.
void retire(Capture* c, std::unique_ptr<GuardedBuffer>& b) {
    if (!b) return;
    b->retire();
    c->retired.push_back(std::move(b));
}

std::size_t shortFrameBytes(const Format& f) {
    // Half of the rows, each complete: 240 rows of 960 bytes give 120 * 960 = 115200. A frame one
    // row high would come to 0, so it gets half a row instead, and at least one byte.
    std::size_t bytes = std::size_t(f.height / 2) * f.stride();
    if (bytes == 0) bytes = std::max<std::size_t>(1, f.stride() / 2);
    return bytes;
}

void updatePaint(Capture* c) {
    if (!c->haveFrame || !c->lastData) return;
    unpackForPaint(c->lastData, c->lastBytes, c->frameFormat, c->paint);
    // The layout is kept with the converted pixels, because frameFormat can change before the next
    // WM_PAINT and paintWindow must not read the old pixels with new dimensions.
    c->paintFormat = c->frameFormat;
}

// One preview frame: fill the window's frame buffer, hand it to the frame
// callback, then show what the callback left in it.
void deliverFrame(Capture* c) {
    // callbackDepth is 0 for an ordinary frame. With MaxNested=1 a tick inside the callback (depth
    // 1) still delivers, and a tick inside that nested callback (depth 2) is counted as skipped;
    // the next delivered frame logs the count.
    if (c->callbackDepth > c->cfg.maxNested) {
        ++c->skipped;
        return;
    }
    const Format f = formatOf(c->cfg);
    if (!c->frame || f != c->frameFormat) {
        retire(c, c->frame);
        retire(c, c->shortFrame);
        c->haveFrame = false;
        // Cleared along with the buffers: if the allocation below fails in a nested call, the
        // outer call's updatePaint still runs afterwards and must not read a decommitted buffer.
        c->lastData = nullptr;
        c->frame.reset(new GuardedBuffer);
        if (!c->frame->allocate(f.imageSize())) {
            log(c, "refused frame: cannot allocate " + std::to_string(f.imageSize()) + " bytes");
            c->frame.reset();
            return;
        }
        c->frameFormat = f;
    }
    // Stored in c->delivered only once every allocation has succeeded, so a frame that fails does
    // not use up a number and the scene shows no jump.
    const std::uint64_t index = c->delivered + 1;
    std::string problem;
    c->scene.render(c->cfg, index, c->bgr, problem);
    // A lasting problem is logged once and not on every frame. A good frame empties sceneProblem,
    // so the same problem is logged again if it comes back.
    if (problem != c->sceneProblem && !problem.empty()) log(c, "scene problem: " + problem);
    c->sceneProblem = problem;
    packFrame(c->bgr, f, c->frame->data());

    std::uint8_t* data = c->frame->data();
    std::size_t used = f.imageSize(), length = c->frame->size();
    // The short frame gets an allocation of its own. In the full buffer, a program that trusts the
    // format's size would still read valid memory; here it runs past the end into the page without
    // access.
    if (c->cfg.shortFrame) {
        const std::size_t bytes = shortFrameBytes(f);
        if (!c->shortFrame || c->shortFrame->size() != bytes) {
            retire(c, c->shortFrame);
            c->shortFrame.reset(new GuardedBuffer);
            if (!c->shortFrame->allocate(bytes)) {
                c->shortFrame.reset();
                log(c, "refused frame: cannot allocate " + std::to_string(bytes) + " bytes");
                return;
            }
        }
        std::memcpy(c->shortFrame->data(), data, bytes);
        data = c->shortFrame->data();
        used = length = bytes;
    }
    c->delivered = index;
    {
        // Published before the callback runs, so a barrier query made from the callback already
        // sees this frame. The block ends the lock before the callback, because std::mutex may not
        // be locked twice by one thread. All capture windows share the one view, and the latest
        // delivery wins.
        std::lock_guard<std::mutex> guard(barrierLock);
        barrierView = BarrierView{c->cfg.scene == Scene::Parts, index, f.width, f.height, c->cfg.speed,
                                  c->cfg.offColour};
    }
    c->lastData = data;
    c->lastBytes = used;
    c->haveFrame = true;
    VIDEOHDR& h = c->header;
    // Reset for each frame, so nothing the callback wrote into the header carries over. Nested
    // frames use the same header: after one, the outer callback finds the newer frame's values in
    // it.
    h = VIDEOHDR{};
    h.lpData = data;
    h.dwBufferLength = DWORD(length);
    h.dwBytesUsed = DWORD(used);
    h.dwTimeCaptured = milliseconds() - c->startTick;
    h.dwFlags = VHDR_DONE | VHDR_KEYFRAME;

    std::string line = "frame " + std::to_string(index) + " " + std::to_string(f.width) + "x" +
                       std::to_string(f.height) + " bytes=" + std::to_string(used);
    if (c->cfg.shortFrame) line += " short";
    if (c->callbackDepth > 0) line += " nested=" + std::to_string(c->callbackDepth);
    if (c->skipped) line += " skipped=" + std::to_string(c->skipped);
    c->skipped = 0;
    log(c, line);

    // Must not be null; frameTick tests it before calling deliverFrame.
    const CAPVIDEOCALLBACK callback = c->frameCallback;
    const HWND hwnd = c->hwnd;
    // The callback may pump messages and destroy the window. The raised count keeps the state
    // allocated until leave has looked at it; once leave returns false, c must not be touched
    // again.
    ++c->busy;
    ++c->callbackDepth;
    callback(hwnd, &c->header);
    --c->callbackDepth;
    if (!leave(c)) return;
    updatePaint(c);
    InvalidateRect(hwnd, nullptr, FALSE);
}

void frameTick(Capture* c) {
    refreshConfig(c, false);
    updateTimer(c);
    // Tested again although updateTimer has just stopped the timer: KillTimer does not remove a
    // WM_TIMER already in the queue, so a late tick can still arrive.
    if (!c->connected || !c->preview) return;
    // The timer keeps running while delivery is paused, since it is the tick that re-reads the
    // file and notices Deliver=1. pausedLogged limits the log to one line for each change.
    if (!c->cfg.deliver) {
        if (!c->pausedLogged) log(c, "delivery paused (Deliver=0)");
        c->pausedLogged = true;
        return;
    }
    if (c->pausedLogged) log(c, "delivery resumed");
    c->pausedLogged = false;
    if (c->frameCallback) deliverFrame(c);
}

void paintWindow(Capture* c) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(c->hwnd, &ps);
    RECT rc;
    GetClientRect(c->hwnd, &rc);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // Empty until the first callback has returned and updatePaint has converted a frame.
    if (c->paint.empty()) {
        FillRect(dc, &rc, black);
        EndPaint(c->hwnd, &ps);
        return;
    }
    const Format& f = c->paintFormat;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = f.width;
    // A positive height declares the rows bottom-up, the order in which the scene is rendered and
    // unpacked. A negative one would show the picture upside down.
    bi.bmiHeader.biHeight = f.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // Scaling fills the client area in both directions without keeping the aspect ratio.
    // COLORONCOLOR drops or repeats pixels and does not blend them.
    if (c->scale) {
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, rc.right, rc.bottom, 0, 0, f.width, f.height, c->paint.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        SetDIBitsToDevice(dc, 0, 0, DWORD(f.width), DWORD(f.height), 0, 0, 0, UINT(f.height),
                          c->paint.data(), &bi, DIB_RGB_COLORS);
        // WM_ERASEBKGND erases nothing, so the area outside the picture is blackened here. For 320
        // x 240 in a 400 x 300 client area, right covers x 320 to 400 over the full height and
        // below covers x 0 to 320, y 240 to 300. A window smaller than the picture gives empty
        // strips, which are left out.
        RECT right{f.width, 0, rc.right, rc.bottom}, below{0, f.height, f.width, rc.bottom};
        if (right.left < right.right) FillRect(dc, &right, black);
        if (below.top < below.bottom) FillRect(dc, &below, black);
    }
    EndPaint(c->hwnd, &ps);
}

LRESULT capMessage(Capture* c, UINT m, WPARAM wp, LPARAM lp) {
    // Copied first: a dialog may outlive the window.
    const std::wstring folder = c->folder;
    LRESULT r = 0;
    bool known = true;
    bool alive = true;
    // A program may install its frame callback before it connects. The other handled messages, a
    // second disconnect among them, are refused without a driver.
    const bool needsDriver = m != WM_CAP_DRIVER_CONNECT && m != WM_CAP_SET_CALLBACK_FRAME;
    // Must agree with the cases of the switch below. A message with a case but no entry here never
    // reaches its case; one listed without a case would return 0 without being logged as
    // unhandled.
    bool handled = m == WM_CAP_DRIVER_CONNECT || m == WM_CAP_DRIVER_DISCONNECT ||
                   m == WM_CAP_SET_CALLBACK_FRAME || m == WM_CAP_GET_STATUS ||
                   m == WM_CAP_GET_VIDEOFORMAT || m == WM_CAP_SET_PREVIEW ||
                   m == WM_CAP_SET_OVERLAY || m == WM_CAP_SET_PREVIEWRATE ||
                   m == WM_CAP_SET_SCALE || m == WM_CAP_DLG_VIDEOFORMAT ||
                   m == WM_CAP_DLG_VIDEOSOURCE || m == WM_CAP_DLG_VIDEOCOMPRESSION;
    if (!handled) {
        known = false;
    } else if (needsDriver && !c->connected) {
        refuse(c, m, "no driver connected");
    } else {
        switch (m) {
            case WM_CAP_DRIVER_CONNECT:
                refreshConfig(c, true);
                if (wp != 0) {
                    refuse(c, m, "no driver " + std::to_string(wp) + " (only driver 0)");
                } else if (!c->cfg.connect) {
                    refuse(c, m, "no camera (Connect=0)");
                } else {
                    // Connecting again while connected keeps the time base of the frame and status
                    // times; only a connect after a disconnect restarts it. The frame count is not
                    // reset by either.
                    if (!c->connected) c->startTick = milliseconds();
                    c->connected = true;
                    r = TRUE;
                }
                break;
            case WM_CAP_DRIVER_DISCONNECT:
                c->connected = false;
                // Preview ends with the connection, so reconnecting alone brings no frames until
                // WM_CAP_SET_PREVIEW is sent again.
                c->preview = false;
                updateTimer(c);
                r = TRUE;
                break;
            case WM_CAP_SET_CALLBACK_FRAME:
                c->frameCallback = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
                r = TRUE;
                break;
            case WM_CAP_GET_STATUS:
                refreshConfig(c, false);
                // The structure is written whole or not at all, unlike the video format below,
                // which may be cut short.
                if (wp < sizeof(CAPSTATUS)) {
                    refuse(c, m, "wParam " + std::to_string(wp) + " < " + std::to_string(sizeof(CAPSTATUS)));
                } else if (lp == 0) {
                    refuse(c, m, "lParam is null");
                } else {
                    CAPSTATUS s{};
                    s.uiImageWidth = UINT(c->cfg.width);
                    s.uiImageHeight = UINT(c->cfg.height);
                    s.fLiveWindow = c->preview;
                    s.fOverlayWindow = FALSE;
                    s.fScale = c->scale;
                    s.dwCurrentVideoFrame = DWORD(c->delivered);
                    s.dwCurrentTimeElapsedMS = milliseconds() - c->startTick;
                    s.wNumVideoAllocated = 1;
                    std::memcpy(reinterpret_cast<void*>(lp), &s, sizeof s);
                    r = TRUE;
                }
                break;
            case WM_CAP_GET_VIDEOFORMAT: {
                refreshConfig(c, false);
                // Taken from the current settings and not from the last frame, so after a change
                // the program can learn the new format before a frame arrives in it.
                const Format f = formatOf(c->cfg);
                BITMAPINFOHEADER b{};
                b.biSize = sizeof b;
                b.biWidth = f.width;
                b.biHeight = f.height;
                b.biPlanes = 1;
                b.biBitCount = WORD(f.bitCount);
                b.biCompression = BI_RGB;
                b.biSizeImage = f.imageSize();
                // Without a buffer the answer is the size needed, 40 bytes. Otherwise as much of
                // the header as fits is copied and its length returned: wParam 16 gives the fields
                // up to and including biBitCount.
                if (lp == 0 || wp == 0) {
                    r = sizeof b;
                } else {
                    const std::size_t n = std::min<std::size_t>(wp, sizeof b);
                    std::memcpy(reinterpret_cast<void*>(lp), &b, n);
                    r = LRESULT(n);
                }
                break;
            }
            case WM_CAP_SET_PREVIEW:
                c->preview = wp != 0;
                updateTimer(c);
                r = TRUE;
                break;
            case WM_CAP_SET_OVERLAY:
                refuse(c, m, "no overlay hardware");
                break;
            case WM_CAP_SET_PREVIEWRATE:
                // In milliseconds. updateTimer raises 0 to 1 and ignores this value while FrameMs
                // is set.
                c->previewRate = UINT(wp);
                updateTimer(c);
                r = TRUE;
                break;
            case WM_CAP_SET_SCALE:
                c->scale = wp != 0;
                InvalidateRect(c->hwnd, nullptr, FALSE);
                r = TRUE;
                break;
            case WM_CAP_DLG_VIDEOFORMAT:
            case WM_CAP_DLG_VIDEOSOURCE:
            case WM_CAP_DLG_VIDEOCOMPRESSION: {
                const DialogKind kind = m == WM_CAP_DLG_VIDEOFORMAT   ? DialogKind::Format
                                        : m == WM_CAP_DLG_VIDEOSOURCE ? DialogKind::Source
                                                                      : DialogKind::Compression;
                if (c->inDialog) {
                    refuse(c, m, "a driver dialog is already open");
                    break;
                }
                ++c->busy;
                r = runDriverDialog(c, kind);
                // False when the window was destroyed during the dialog. The state may be freed by
                // then, so the log line below uses the copied folder.
                alive = leave(c);
                break;
            }
        }
    }
    // Written after the message has been handled, so frames and refusals that occur during it come
    // before it in the log.
    std::string line = "msg " + messageName(m) + " wParam=" + std::to_string(wp) +
                       " lParam=" + hexText(std::uintptr_t(lp)) + " result=" + std::to_string(r);
    if (!known) line += " unhandled";
    if (alive)
        log(c, line);
    else
        logLine(folder, line);
    return r;
}

LRESULT CALLBACK captureProc(HWND hwnd, UINT m, WPARAM wp, LPARAM lp) {
    Capture* c = reinterpret_cast<Capture*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (m == WM_NCCREATE) {
        // createCaptureWindow passes the state as the creation parameter. Messages that arrive
        // before WM_NCCREATE find no state and get the default handling.
        c = static_cast<Capture*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        c->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    }
    if (!c) return DefWindowProcW(hwnd, m, wp, lp);
    if (m >= WM_CAP_START && m <= WM_CAP_END) return capMessage(c, m, wp, lp);
    switch (m) {
        case WM_TIMER:
            if (wp != kFrameTimer) break;
            ++c->busy;
            frameTick(c);
            // The result can be ignored because nothing uses c after this.
            leave(c);
            return 0;
        case WM_PAINT:
            paintWindow(c);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCDESTROY: {
            KillTimer(hwnd, kFrameTimer);
            c->timerPeriod = 0;
            c->destroyed = true;
            // Detached before the default handling, so a message arriving later no longer reaches
            // state that may be freed.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            log(c, "destroy hwnd=" + hexText(std::uintptr_t(hwnd)) +
                       " frames=" + std::to_string(c->delivered));
            const LRESULT r = DefWindowProcW(hwnd, m, wp, lp);
            // With busy above zero the deletion is left to the outermost leave, or to
            // createCaptureWindow if creation is still under way.
            if (c->busy == 0) delete c;
            return r;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, m, wp, lp);
}

bool registerClass() {
    static bool done = false;
    if (done) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = captureProc;
    wc.hInstance = g_module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    // GetLastError is only asked when registering fails; a class that exists already counts as
    // success. A failure is not remembered, so the next window tries again.
    done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return done;
}

HWND createCaptureWindow(const std::wstring& name, DWORD style, int x, int y, int w, int h,
                         HWND parent, int id) {
    const std::wstring folder = currentFolder();
    char head[200];
    std::snprintf(head, sizeof head, "create style=0x%lx x=%d y=%d w=%d h=%d parent=%s id=%d name=",
                  static_cast<unsigned long>(style), x, y, w, h,
                  hexText(std::uintptr_t(parent)).c_str(), id);
    if (!registerClass()) {
        logLine(folder, std::string(head) + toUtf8(name) + " result=0 (class not registered)");
        return nullptr;
    }
    Capture* c = new Capture;
    c->folder = folder;
    c->source.setPath(folder + L"\\camsim.ini");
    c->busy = 1;  // a failed creation destroys the window before CreateWindowEx returns
    // For a child window this parameter carries the control identifier; for any other window the
    // system would take the number as a menu handle, so none is passed.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)) : nullptr;
    HWND hwnd = CreateWindowExW(0, kClassName, name.c_str(), style, x, y, w, h, parent, menu,
                                g_module, c);
    --c->busy;
    // The count held during creation kept WM_NCDESTROY from freeing the state, so this is its one
    // deletion on the failure path.
    if (!hwnd || c->destroyed) {
        logLine(folder, std::string(head) + toUtf8(name) + " result=0 (error " +
                            std::to_string(GetLastError()) + ")");
        delete c;
        return nullptr;
    }
    refreshConfig(c, true);
    logLine(folder, std::string(head) + toUtf8(name) + " result=" + hexText(std::uintptr_t(hwnd)));
    return hwnd;
}

bool driverPresent(UINT index) {
    // A source of its own, read afresh on each call, so the driver can be asked about before any
    // capture window exists and a changed Connect shows at once.
    ConfigSource s;
    s.setPath(currentFolder() + L"\\camsim.ini");
    s.poll(true);
    const bool ok = index == 0 && s.config().connect;
    logLine(currentFolder(), "driver description index=" + std::to_string(index) +
                                 " result=" + std::to_string(ok ? 1 : 0));
    return ok;
}

void copyWide(const wchar_t* text, LPWSTR out, int bytes) {
    if (!out || bytes < int(sizeof(wchar_t))) return;
    // The size is given in bytes and not characters: 64 bytes hold 31 characters and the
    // terminator. Longer text is cut, and the result is always terminated.
    const std::size_t room = std::size_t(bytes) / sizeof(wchar_t);
    const std::size_t n = std::min(std::wcslen(text), room - 1);
    std::memcpy(out, text, n * sizeof(wchar_t));
    out[n] = 0;
}

void copyAnsi(const wchar_t* text, LPSTR out, int bytes) {
    if (!out || bytes < 1) return;
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    s.resize(std::strlen(s.c_str()));
    std::size_t keep = 0;  // whole characters only
    // On a double-byte code page a cut in the middle of a character would leave a lone lead byte.
    // With 4 bytes of room and two 2-byte characters, the first fits in the 3 usable bytes, the
    // second would need 4, so 2 bytes are kept.
    while (keep < s.size()) {
        const std::size_t step = IsDBCSLeadByte(BYTE(s[keep])) ? 2 : 1;
        if (keep + step > std::size_t(bytes) - 1) break;
        keep += step;
    }
    std::memcpy(out, s.data(), keep);
    out[keep] = 0;
}

}  // namespace

int partAtBarrier(int x, unsigned long long after, unsigned long long* frame, long long* part, int* offColour,
                  long long* skipped) {
    BarrierView v;
    {
        std::lock_guard<std::mutex> guard(barrierLock);
        v = barrierView;
    }
    // Returns -1 when there is no parts scene or no frame yet, 0 when no part reached column x in
    // the span, and 1 when one did. The out pointers may be null; frame is also filled in when the
    // result is 0.
    if (!v.parts || v.frame == 0) return -1;
    if (frame) *frame = v.frame;
    const Conveyor belt(v.width, v.height, v.speed);
    std::int64_t k = 0, before = 0;
    // An after of 0 looks only at the newest frame's step; passing back the last *frame covers
    // everything since. For 320 x 240 at default speed (speed 4, side 100, pitch 250) and x 160,
    // after 15 and frame 16 give lo -1 and hi 3, so part 0 is reported with none skipped.
    if (!belt.reaches(after == 0 ? v.frame - 1 : after, v.frame, x, k, before)) return 0;
    if (part) *part = k;
    // Combined with the scene's own setting, so the barrier never calls a part off-colour that the
    // camera draws in its good colour.
    if (offColour) *offColour = v.offColour && Conveyor::offColour(k) ? 1 : 0;
    if (skipped) *skipped = before;
    return 1;
}

const char* dialogName(DialogKind k) {
    switch (k) {
        case DialogKind::Format: return "VIDEOFORMAT";
        case DialogKind::Source: return "VIDEOSOURCE";
        default: return "VIDEOCOMPRESSION";
    }
}

void log(Capture* c, const std::string& line) { logLine(c->folder, line); }

void refreshConfig(Capture* c, bool force) {
    if (!c->source.poll(force)) return;
    c->cfg = c->source.config();
    log(c, "config " + describe(c->cfg));
    for (const std::string& p : c->cfg.problems) log(c, "config problem: " + p);
    // Lets a new FrameMs take effect at once. A changed Connect does not touch c->connected here;
    // it counts at the next connect message.
    if (c->hwnd && !c->destroyed) updateTimer(c);
}

bool GuardedBuffer::allocate(std::size_t size) {
    free();
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const std::size_t page = si.dwPageSize;
    // Places the data so that its rounded end meets the end of the committed pages. With 4096-byte
    // pages, 230400 bytes need 57 pages (233472), so data_ starts 3072 bytes in. A size that is no
    // multiple of 16 leaves up to 15 spare bytes before the guard page.
    const std::size_t aligned = (std::max<std::size_t>(size, 1) + 15) / 16 * 16;
    const std::size_t pages = (aligned + page - 1) / page * page;
    // Reserves one page more than is ever committed. Any access to that last page faults, which
    // exposes a read or write beyond the frame right where it happens.
    base_ = VirtualAlloc(nullptr, pages + page, MEM_RESERVE, PAGE_NOACCESS);
    if (!base_) return false;
    if (!VirtualAlloc(base_, pages, MEM_COMMIT, PAGE_READWRITE)) {
        free();
        return false;
    }
    committed_ = pages;
    data_ = static_cast<std::uint8_t*>(base_) + (pages - aligned);
    size_ = size;
    return true;
}

void GuardedBuffer::retire() {
    // Gives the memory back but keeps the address range reserved, so old pointers fault and no
    // later allocation can land there until free releases it.
    if (base_ && committed_) VirtualFree(base_, committed_, MEM_DECOMMIT);
    committed_ = 0;
}

void GuardedBuffer::free() {
    // MEM_RELEASE needs size 0 and frees the whole reservation, whether its pages are still
    // committed or not. On an empty buffer this does nothing, so allocate can call it first.
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    base_ = nullptr;
    committed_ = 0;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace camsim

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        camsim::g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HWND VFWAPI capCreateCaptureWindowW(LPCWSTR name, DWORD style, int x, int y, int w, int h,
                                    HWND parent, int id) {
    return camsim::createCaptureWindow(name ? name : L"", style, x, y, w, h, parent, id);
}

HWND VFWAPI capCreateCaptureWindowA(LPCSTR name, DWORD style, int x, int y, int w, int h,
                                    HWND parent, int id) {
    std::wstring wide;
    if (name && *name) {
        const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        // n counts the terminator, which the last resize removes again. If the conversion fails,
        // the one zero character left here becomes an empty name.
        wide.resize(std::size_t(n > 0 ? n : 1));
        MultiByteToWideChar(CP_ACP, 0, name, -1, &wide[0], n);
        wide.resize(std::wcslen(wide.c_str()));
    }
    return camsim::createCaptureWindow(wide, style, x, y, w, h, parent, id);
}

int camsimPartAtBarrier(int x, unsigned long long after, unsigned long long* frame, long long* part, int* offColour,
                        long long* skipped) {
    return camsim::partAtBarrier(x, after, frame, part, offColour, skipped);
}

BOOL VFWAPI capGetDriverDescriptionW(UINT index, LPWSTR name, int nameBytes, LPWSTR version,
                                     int versionBytes) {
    // With no such driver the caller's buffers are left untouched.
    if (!camsim::driverPresent(index)) return FALSE;
    camsim::copyWide(CAMSIM_DRIVER_NAME, name, nameBytes);
    camsim::copyWide(CAMSIM_DRIVER_VERSION, version, versionBytes);
    return TRUE;
}

BOOL VFWAPI capGetDriverDescriptionA(UINT index, LPSTR name, int nameBytes, LPSTR version,
                                     int versionBytes) {
    if (!camsim::driverPresent(index)) return FALSE;
    camsim::copyAnsi(CAMSIM_DRIVER_NAME, name, nameBytes);
    camsim::copyAnsi(CAMSIM_DRIVER_VERSION, version, versionBytes);
    return TRUE;
}

}  // extern "C"
