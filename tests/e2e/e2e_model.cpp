// Model window scenarios of the end-to-end driver: the still picture, the
// rectangle edited with real mouse input (pointer moves and button presses
// sent as an operator's hand would make them, so the mouse capture and the
// program's hook are exercised), the pointer shapes, storing the model and
// what the main window does after the window closes. Also the model window
// benchmark (bench-model).
#include "tests/e2e/e2e_support.h"

#include <commctrl.h>

#include <cstdlib>
#include <map>

namespace e2e {

namespace {

const wchar_t kModelClass[] = L"QuorlinModelWindow";
const wchar_t kModelTitle[] = L"画像内の枠をドラッグしモデルを設定してください";
const DWORD kStepWaitMs = 5000;  // bound of the waits inside one editing step

enum ModelControl : int {
    YCaption = 17,
    XCaption = 18,
    HCaption = 19,
    WCaption = 20,
    LeftValue = 21,
    TopValue = 22,
    WidthValue = 23,
    HeightValue = 24,
    ToleranceCaption = 25,
    ToleranceValue = 26,
    StoreButton = 27,
    CancelButton = 28,
    ToleranceBar = 29,
    BuzzerGroup = 30,
    BuzzerNone = 31,
    BuzzerOk = 32,
    BuzzerNg = 33,
};

std::string regionText(const Region& r) {
    return "(" + num(r.left) + ", " + num(r.top) + ") " + num(r.width) + "x" + num(r.height);
}

// --- Scenes ------------------------------------------------------------------

// What the simulated camera shows: one colour, or a 4 x 3 grid of colour
// blocks of known hues (noted beside each row), so that a picture that is
// flipped, mirrored or shifted by one pixel no longer matches.
struct Scene {
    int width = 320, height = 240;
    bool grid = false;
    COLORREF solid = kRed;
};

const COLORREF kGridColours[3][4] = {
    {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)},        // hues 113 225 353 173
    {RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 128, 0), RGB(128, 0, 255)},  // hues 293 45 146 18
    {RGB(128, 128, 128), RGB(255, 255, 255), RGB(0, 0, 0), RGB(128, 0, 0)},    // hues 90 90 0 113
};

Scene solidScene(int width, int height, COLORREF c = kRed) { return Scene{width, height, false, c}; }
Scene gridScene(int width, int height) { return Scene{width, height, true, kRed}; }

COLORREF sceneColour(const Scene& s, int x, int y) {
    if (!s.grid) return s.solid;
    return kGridColours[y * 3 / s.height][x * 4 / s.width];
}

// A 24-bit bottom-up BMP of exactly the frame size: the simulator copies it
// pixel for pixel.
std::string sceneBmp(const Scene& s) {
    const int stride = (s.width * 3 + 3) / 4 * 4;
    std::string bmp(54 + std::size_t(stride) * std::size_t(s.height), '\0');
    auto put32 = [&bmp](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, std::uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(s.width));
    put32(22, std::uint32_t(s.height));
    bmp[26] = 1;
    bmp[28] = 24;
    for (int y = 0; y < s.height; ++y) {
        char* row = &bmp[54 + std::size_t(s.height - 1 - y) * std::size_t(stride)];
        for (int x = 0; x < s.width; ++x) {
            const COLORREF c = sceneColour(s, x, y);
            row[3 * x] = char(GetBValue(c));
            row[3 * x + 1] = char(GetGValue(c));
            row[3 * x + 2] = char(GetRValue(c));
        }
    }
    return bmp;
}

// camsim.ini for the scene, at the calm frame rate (see calmCamera); a grid
// is shown from a BMP in the working folder. The run keeps the camera's
// settings, as its waits count frames.
void writeScene(Run& run, const Scene& s) {
    Camera c = calmCamera();
    c.width = s.width, c.height = s.height;
    c.red = GetRValue(s.solid), c.green = GetGValue(s.solid), c.blue = GetBValue(s.solid);
    run.writeCamera(c);
    if (!s.grid) return;
    const std::wstring image = run.path(L"scene.bmp");
    writeFile(image, sceneBmp(s));
    std::string text = c.text();
    const std::string solid = "Scene=solid\r\n";
    text.replace(text.find(solid), solid.size(), "Scene=file\r\nImage=" + utf8(image) + "\r\n");
    writeFile(run.path(L"camsim.ini"), text);
}

// The usual start, with the scene in front of the camera.
HWND startOnScene(Run& run, const Scene& s, const Settings& settings) {
    writeScene(run, s);
    run.writeSettings(settings);
    return startProgram(run);
}

SIZE displayFor(const Scene& s) {
    return s.width < 320 || s.height < 240 ? SIZE{320, 240} : SIZE{s.width, s.height};
}

// --- The settings file -------------------------------------------------------

using KeyLines = std::vector<std::pair<std::string, std::string>>;

// The key lines of the settings file in file order; false when it cannot be read
// or is not one [VideoCap] section of CRLF lines.
bool settingsLines(Run& run, KeyLines& lines, std::string& problem) {
    lines.clear();
    std::string text;
    if (!readFile(run.path(L"quorlin.ini"), text)) {
        problem = "no quorlin.ini";
        return false;
    }
    const std::string head = "[VideoCap]\r\n";
    if (text.compare(0, head.size(), head) != 0) {
        problem = "does not start with [VideoCap]: \"" + escaped(text.substr(0, 40)) + "\"";
        return false;
    }
    std::size_t at = head.size();
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            problem = "last line without CRLF: \"" + escaped(text.substr(at, 40)) + "\"";
            return false;
        }
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            problem = "line without '=': \"" + escaped(line) + "\"";
            return false;
        }
        lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        at = end + 2;
    }
    return true;
}

std::map<std::string, std::string> settingsMap(Run& run) {
    KeyLines lines;
    std::string problem;
    settingsLines(run, lines, problem);
    std::map<std::string, std::string> m;
    for (const auto& kv : lines) m.emplace(kv.first, kv.second);
    return m;
}

std::string settingsBytes(Run& run) {
    std::string bytes;
    readFile(run.path(L"quorlin.ini"), bytes);
    return bytes;
}

// Plain decimal text: an optional minus, no leading zeros, no blanks.
bool plainDecimal(const std::string& v, long long& value) {
    std::size_t i = v.size() > 1 && v[0] == '-' ? 1 : 0;
    if (i >= v.size() || v.size() > 12 || (v[i] == '0' && (v.size() - i > 1 || i == 1))) return false;
    for (std::size_t k = i; k < v.size(); ++k)
        if (v[k] < '0' || v[k] > '9') return false;
    value = std::stoll(v);
    return true;
}

// What storing must have written, besides the filler keys.
struct Stored {
    int capWidth, capHeight;
    Region region;
    int hue, judge, buzzer;
};

// Checks the stored keys and the fillers; returns the filler values.
std::vector<long long> expectStored(Run& run, const Stored& want, const std::string& when) {
    const auto m = settingsMap(run);
    auto expectKey = [&](const std::string& key, long long value) {
        const auto it = m.find(key);
        const std::string saw = it == m.end() ? "missing" : "\"" + escaped(it->second) + "\"";
        report.check(it != m.end() && it->second == num(value), when + ": " + key + "=" + num(value), "saw " + saw);
    };
    expectKey("AData129", want.hue);
    expectKey("ACapWidth", want.capWidth);
    expectKey("ACapHeight", want.capHeight);
    expectKey("ALeft", want.region.left);
    expectKey("ATop", want.region.top);
    expectKey("AWidth", want.region.width);
    expectKey("AHeight", want.region.height);
    expectKey("AJudge", want.judge);
    expectKey("ABuzzer", want.buzzer);
    std::vector<long long> fillers;
    std::string bad;
    for (int i = 1; i <= 255; ++i) {
        if (i == 129) continue;
        const std::string key = "AData" + num(i);
        const auto it = m.find(key);
        long long v = 0;
        if (it == m.end() || !plainDecimal(it->second, v) || v < want.hue || v > want.hue + 10) {
            if (bad.empty()) bad = key + (it == m.end() ? " missing" : "=\"" + escaped(it->second) + "\"");
            continue;
        }
        fillers.push_back(v);
    }
    report.check(bad.empty(), when + ": the 254 filler keys AData1..AData255 (without 129) hold " + num(want.hue) +
                                  ".." + num(want.hue + 10),
                 "first bad: " + bad);
    // 254 draws from 0..10 that all agree would mean no drawing at all.
    const bool varied = !fillers.empty() &&
                        std::any_of(fillers.begin(), fillers.end(), [&](long long v) { return v != fillers[0]; });
    report.check(varied, when + ": the filler values vary");
    return fillers;
}

// The key order a store gives a file that held only Left and Top.
void expectKeyOrder(Run& run, const std::string& when) {
    std::vector<std::string> want = {"Left", "Top"};
    for (int i = 1; i <= 255; ++i) want.push_back("AData" + num(i));
    for (const char* k : {"ACapWidth", "ACapHeight", "ALeft", "ATop", "AWidth", "AHeight", "AJudge", "ABuzzer"})
        want.push_back(k);
    KeyLines lines;
    std::string problem;
    const bool read = settingsLines(run, lines, problem);
    std::string detail = problem;
    bool same = read && lines.size() == want.size();
    for (std::size_t i = 0; read && i < std::max(lines.size(), want.size()); ++i) {
        const std::string got = i < lines.size() ? lines[i].first : "(end)";
        const std::string exp = i < want.size() ? want[i] : "(end)";
        if (got != exp) {
            same = false;
            detail = "line " + num(long(i) + 2) + " is " + got + ", expected " + exp;
            break;
        }
    }
    long long v = 0;
    std::string notPlain;
    for (const auto& kv : lines)
        if (notPlain.empty() && !plainDecimal(kv.second, v)) notPlain = kv.first + "=\"" + escaped(kv.second) + "\"";
    report.check(same, when + ": keys Left, Top, AData1..AData255, ACapWidth, ACapHeight, ALeft, ATop, AWidth, "
                              "AHeight, AJudge, ABuzzer in this order",
                 detail);
    report.check(read && notPlain.empty(), when + ": every value is plain decimal text", notPlain);
}

Settings modelSettings(int capWidth, int capHeight, Region r, int hue = 113, int judge = 10, int buzzer = 1) {
    Model m;
    m.capWidth = capWidth, m.capHeight = capHeight, m.region = r, m.hue = hue, m.judge = judge, m.buzzer = buzzer;
    return Settings::with(m);
}

// --- The model window --------------------------------------------------------

HWND findModelWindow(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == kModelClass) return w;
    return nullptr;
}

std::wstring label(HWND mw, int id) { return windowText(GetDlgItem(mw, id)); }

std::string shownRegion(HWND mw) {
    return "(" + utf8(label(mw, LeftValue)) + ", " + utf8(label(mw, TopValue)) + ") " + utf8(label(mw, WidthValue)) +
           "x" + utf8(label(mw, HeightValue));
}

bool showsRegion(HWND mw, const Region& r) {
    return label(mw, LeftValue) == std::to_wstring(r.left) && label(mw, TopValue) == std::to_wstring(r.top) &&
           label(mw, WidthValue) == std::to_wstring(r.width) && label(mw, HeightValue) == std::to_wstring(r.height);
}

void expectShownRegion(HWND mw, const Region& r, const std::string& what) {
    report.check(showsRegion(mw, r), what + ": labels 21-24 read " + regionText(r), "saw " + shownRegion(mw));
}

LRESULT ask(HWND w, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w, message, wParam, lParam, SMTO_NORMAL, 5000, &result);
    return LRESULT(result);
}

int trackbarPos(HWND mw) { return int(ask(GetDlgItem(mw, ToleranceBar), TBM_GETPOS)); }

bool checked(HWND mw, int id) { return ask(GetDlgItem(mw, id), BM_GETCHECK) == BST_CHECKED; }

HWND captureOfThread(DWORD tid) {
    GUITHREADINFO g{};
    g.cbSize = sizeof g;
    return GetGUIThreadInfo(tid, &g) ? g.hwndCapture : nullptr;
}

HWND focusOfThread(DWORD tid) {
    GUITHREADINFO g{};
    g.cbSize = sizeof g;
    return GetGUIThreadInfo(tid, &g) ? g.hwndFocus : nullptr;
}

DWORD threadOf(HWND w) { return GetWindowThreadProcessId(w, nullptr); }

// Brings the pointer to p and holds it there until it has rested a moment.
// Under Wine the X server reports each pointer move back to the program a
// little later, and the report of an older point can arrive after a newer
// move: it puts the pointer back there (GetCursorPos shows it) and the
// program sees a move to that point. The point is sent again until the
// pointer stays, so the last move the program takes is the one to p.
bool restAt(POINT p) {
    const DWORD restMs = 150;
    const DWORD start = GetTickCount();
    DWORD since = start;
    mouseAt(p, 0);
    while (GetTickCount() - start < kStepWaitMs) {
        POINT now{};
        GetCursorPos(&now);
        if (now.x != p.x || now.y != p.y) {
            mouseAt(p, 0);
            since = GetTickCount();
        } else if (GetTickCount() - since >= restMs) {
            return true;
        }
        Sleep(2);
    }
    return false;
}

// Screen point of a frame pixel on the model window's still.
POINT onStill(HWND mw, int x, int y) {
    const POINT c = clientOrigin(mw), o = previewOrigin();
    return POINT{c.x + o.x + x, c.y + o.y + y};
}

// A real click on a button: the button takes the mouse capture on the press,
// and the release follows once it holds it, with the pointer rested on the
// button before each (see restAt), so no late report of an older point can
// draw the pointer off the button in between.
bool clickButton(HWND button) {
    const DWORD tid = threadOf(button);
    RECT r{};
    if (button == nullptr || !GetWindowRect(button, &r)) return false;
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    if (!restAt(p)) return false;
    mouseAt(p, MOUSEEVENTF_LEFTDOWN);
    const bool pressed = waitUntil([&] { return captureOfThread(tid) == button; }, kStepWaitMs);
    restAt(p);
    mouseAt(p, MOUSEEVENTF_LEFTUP);
    const bool released = waitUntil([&] { return captureOfThread(tid) != button; }, kStepWaitMs);
    return pressed && released;
}

bool clickModelControl(HWND mw, int id) { return clickButton(GetDlgItem(mw, id)); }

// Presses the model button once the camera has delivered a frame (before
// that the button only beeps) and waits for the window with its region shown.
HWND openModelWindow(Run& run, const std::string& what) {
    HWND main = run.main();
    report.check(waitUntil([&] { return run.frames() >= 2 || !run.running(); }) && run.frames() >= 2,
                 what + ": the camera has delivered frames");
    HWND mw = nullptr;
    const bool open = clickConfirmed([&] { return bringToFront(main) && clickButton(control(main, ModelButton)); },
                                     [&] {
                                         mw = findModelWindow(run.pid());
                                         return (mw != nullptr && !label(mw, HeightValue).empty()) || !run.running();
                                     },
                                     what + ": モデル");
    report.check(open && mw != nullptr, what + ": モデル clicked, the model window opens", threadState(main));
    return open ? mw : nullptr;
}

// Leaves the model window by "登録", "キャンセル" or its close box, and waits
// until it is gone.
enum class Leave { Store, Cancel, CloseBox };

bool leaveModelWindow(Run& run, HWND mw, Leave how, const std::string& what) {
    bool acted = false;
    if (how == Leave::CloseBox) {
        POINT at{};
        acted = findCloseBox(mw, at) && clickAt(at);
    } else {
        acted = clickModelControl(mw, how == Leave::Store ? StoreButton : CancelButton);
    }
    const char* name = how == Leave::Store ? "登録" : how == Leave::Cancel ? "キャンセル" : "the close box";
    report.check(acted, what + ": " + name + " clicked");
    const bool gone = waitUntil([&] { return !IsWindow(mw) || !run.running(); });
    report.check(gone && run.running(), what + ": " + name + " closes the model window", threadState(run.main()));
    return gone;
}

// After the window has closed: the main window is enabled and active again
// without help.
void expectBackInMain(Run& run, const std::string& what) {
    HWND main = run.main();
    report.check(waitUntil([&] { return IsWindowEnabled(main) != 0; }), what + ": the main window is enabled again");
    report.check(waitUntil([&] { return GetForegroundWindow() == main; }), what + ": the main window is active again",
                 threadState(main));
}

// --- Pictures ----------------------------------------------------------------

bool onOutline(const Region& r, int x, int y) {
    const int right = r.left + r.width - 1, bottom = r.top + r.height - 1;
    if (x < r.left || x > right || y < r.top || y > bottom) return false;
    return x == r.left || x == right || y == r.top || y == bottom;
}

// Compares every pixel of a picture area at PreviewOrigin: the frame's colour
// inside the frame, the window background beyond it, and the inverse of
// either along the region's outline (when one is expected).
bool pictureMatches(HWND w, const Scene& s, const Region* outline, std::string& detail) {
    const SIZE area = displayFor(s);
    const POINT c = clientOrigin(w), o = previewOrigin();
    const int x0 = c.x + o.x, y0 = c.y + o.y;
    Shot shot;
    if (!shot.grab(RECT{x0, y0, x0 + area.cx, y0 + area.cy})) {
        detail = "screen grab failed";
        return false;
    }
    const COLORREF background = GetSysColor(COLOR_BTNFACE);
    long wrong = 0;
    std::string first;
    for (int y = 0; y < area.cy; ++y)
        for (int x = 0; x < area.cx; ++x) {
            COLORREF want = x < s.width && y < s.height ? sceneColour(s, x, y) : background;
            if (outline != nullptr && onOutline(*outline, x, y)) want = inverted(want);
            const COLORREF got = shot.at(x0 + x, y0 + y);
            if (got == want) continue;
            if (++wrong <= 4)
                first += " (" + num(x) + "," + num(y) + ") " + colourText(got) + " not " + colourText(want) + ";";
        }
    detail = num(wrong) + " of " + num(long(area.cx) * area.cy) + " pixels differ:" + first;
    return wrong == 0;
}

void expectPicture(HWND w, const Scene& s, const Region* outline, const std::string& what,
                   DWORD timeoutMs = kStepWaitMs) {
    std::string detail;
    const bool ok = waitUntil([&] { return pictureMatches(w, s, outline, detail); }, timeoutMs);
    const SIZE area = displayFor(s);
    report.check(ok, what + ": the " + num(area.cx) + "x" + num(area.cy) + " picture area shows the " +
                         num(s.width) + "x" + num(s.height) + " frame at its top-left" +
                         (outline ? " with the outline at " + regionText(*outline) : ""),
                 detail);
}

// --- Editing with the mouse --------------------------------------------------

// The point of a zone: the inside's centre (1) or a handle's centre (2..9,
// clockwise from the top-left corner).
POINT zonePoint(const Region& r, int zone) {
    const int l = r.left, t = r.top, rt = r.left + r.width, b = r.top + r.height;
    const int mx = r.left + r.width / 2, my = r.top + r.height / 2;
    switch (zone) {
    case 2: return {l, t};
    case 3: return {mx, t};
    case 4: return {rt, t};
    case 5: return {rt, my};
    case 6: return {rt, b};
    case 7: return {mx, b};
    case 8: return {l, b};
    case 9: return {l, my};
    default: return {mx, my};
    }
}

// A click on the window's own background above the picture: the hook takes
// and releases the capture, so every input sent before has been handled.
bool settleInput(HWND mw) {
    const DWORD tid = threadOf(mw);
    const POINT c = clientOrigin(mw);
    const POINT p{c.x + 150, c.y + 58};  // below the trackbar, left of "登録"
    if (!restAt(p)) return false;
    mouseAt(p, MOUSEEVENTF_LEFTDOWN);
    const bool pressed = waitUntil([&] { return captureOfThread(tid) == mw; }, kStepWaitMs);
    mouseAt(p, MOUSEEVENTF_LEFTUP);
    return pressed && waitUntil([&] { return captureOfThread(tid) == nullptr; }, kStepWaitMs);
}

// One drag with the left button, or the same path with no button held:
// hover at `from`, press, move to `to` in three steps, release there. The
// press and the release are sent once the program has answered the one
// before (the capture taken, the capture given back).
struct DragResult {
    bool captured = false, released = false;
};

DragResult dragOnStill(HWND mw, POINT from, POINT to, bool press) {
    DragResult r;
    const DWORD tid = threadOf(mw);
    const POINT a = onStill(mw, from.x, from.y), b = onStill(mw, to.x, to.y);
    restAt(a);
    if (press) {
        mouseAt(a, MOUSEEVENTF_LEFTDOWN);
        r.captured = waitUntil([&] { return captureOfThread(tid) == mw; }, kStepWaitMs);
    }
    for (int k = 1; k <= 2; ++k) mouseAt(POINT{a.x + (b.x - a.x) * k / 3, a.y + (b.y - a.y) * k / 3}, 0);
    restAt(b);
    if (press) {
        mouseAt(b, MOUSEEVENTF_LEFTUP);
        r.released = waitUntil([&] { return captureOfThread(tid) == nullptr; }, kStepWaitMs);
    } else {
        settleInput(mw);
    }
    return r;
}

struct Drag {
    const char* name;
    int zone;            // where the pointer takes hold (zonePoint), 0: `grab` is a frame point
    POINT grab;          // offset from the zone's point, or the frame point for zone 0
    POINT by;            // the pointer's movement
    bool press;          // false: the same movement with no button held
    Region want;
};

// Makes one row's drag on the region as it stands and checks the outcome.
void expectDrag(Run& run, HWND mw, const Scene& scene, const Region& now, const Drag& d, const std::string& prefix) {
    POINT from = d.grab;
    if (d.zone != 0) {
        const POINT z = zonePoint(now, d.zone);
        from = POINT{z.x + d.grab.x, z.y + d.grab.y};
    }
    const POINT to{from.x + d.by.x, from.y + d.by.y};
    const std::string what = prefix + d.name + " (from " + num(from.x) + "," + num(from.y) + " to " + num(to.x) +
                             "," + num(to.y) + ")";
    const DragResult r = dragOnStill(mw, from, to, d.press);
    if (d.press) {
        report.check(r.captured, what + ": the press takes the mouse capture", threadState(run.main()));
        report.check(r.released, what + ": the release gives the capture back", threadState(run.main()));
    }
    expectShownRegion(mw, d.want, what);
    expectPicture(mw, scene, &d.want, what);
}

// From the stored region (40, 30) 100x80 on a 320x240 frame; each row starts
// where the one before left the region.
const Drag kDrags[] = {
    {"move the inside by (+30, +30)", 1, {0, 0}, {30, 30}, true, {70, 60, 100, 80}},
    {"right side out by 30", 5, {0, 0}, {30, 0}, true, {70, 60, 130, 80}},
    {"left side out by 20", 9, {0, 0}, {-20, 0}, true, {50, 60, 150, 80}},
    {"top side up by 20", 3, {0, 0}, {0, -20}, true, {50, 40, 150, 100}},
    {"bottom side down by 20", 7, {0, 0}, {0, 20}, true, {50, 40, 150, 120}},
    {"bottom-right corner by (+30, +30)", 6, {0, 0}, {30, 30}, true, {50, 40, 180, 150}},
    {"top-left corner by (+10, +5)", 2, {0, 0}, {10, 5}, true, {60, 45, 170, 145}},
    {"top-right corner by (+20, -10)", 4, {0, 0}, {20, -10}, true, {60, 35, 190, 155}},
    {"bottom-left corner by (-20, +10)", 8, {0, 0}, {-20, 10}, true, {40, 35, 210, 165}},
    // The right side goes to the pointer, the left side by the pointer's movement.
    {"right handle held 3 px inside jumps to the pointer", 5, {-3, 0}, {1, 0}, true, {40, 35, 208, 165}},
    {"left handle held 3 px inside moves by the movement only", 9, {3, 0}, {1, 0}, true, {41, 35, 207, 165}},
    {"press on the border away from the handles starts no drag", 0, {41, 76}, {30, 20}, true, {41, 35, 207, 165}},
    {"hovering across the region without a button changes nothing", 1, {0, 0}, {60, 40}, false, {41, 35, 207, 165}},
    {"left side past the right side stops 10 short of it", 9, {0, 0}, {300 - 41, 0}, true, {238, 35, 10, 165}},
    // On a region 10 wide the corner's zone overlaps the top midpoint's: the corner wins.
    {"top-left corner wins over the top midpoint", 0, {241, 35}, {-20, -10}, true, {218, 25, 30, 175}},
    {"right side past the left side stops at width 10", 5, {0, 0}, {-148, 0}, true, {218, 25, 10, 175}},
    {"bottom side past the top side stops at height 10", 7, {0, 0}, {0, -200}, true, {218, 25, 10, 10}},
    {"top side of a 10-high region dragged down changes nothing", 3, {0, 0}, {0, 100}, true, {218, 25, 10, 10}},
    {"bottom-left corner to (100, 150)", 8, {0, 0}, {-118, 115}, true, {100, 25, 128, 125}},
    {"top side past the bottom side stops 10 short of it", 3, {0, 0}, {0, 200}, true, {100, 140, 128, 10}},
    {"top side back up to 30", 3, {0, 0}, {0, -110}, true, {100, 30, 128, 120}},
    // The pointer leaves the picture and the window: the capture keeps the moves coming.
    {"bottom-right corner beyond the frame stops at its edges", 6, {0, 0}, {150, 150}, true, {100, 30, 220, 210}},
    {"right side back to 250", 5, {0, 0}, {-70, 0}, true, {100, 30, 150, 210}},
    {"move against the right and bottom edges stops flush", 1, {0, 0}, {200, 100}, true, {170, 30, 150, 210}},
    {"bottom side up to 130", 7, {0, 0}, {0, -110}, true, {170, 30, 150, 100}},
    {"move against the right and bottom edges again", 1, {0, 0}, {100, 200}, true, {170, 140, 150, 100}},
    {"move out of the window to the left and top stops at 0", 1, {0, 0}, {-300, -250}, true, {0, 0, 150, 100}},
    {"after a release outside the window a hover changes nothing", 1, {0, 0}, {40, 30}, false, {0, 0, 150, 100}},
    {"move back into the middle", 1, {0, 0}, {90, 70}, true, {90, 70, 150, 100}},
};

void scenarioDrag(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(320, 240);
    const Region stored{40, 30, 100, 80};
    const Settings settings = modelSettings(320, 240, stored);
    if (startOnScene(run, scene, settings) == nullptr) return;
    expectReady(run, "ready");
    HWND mw = openModelWindow(run, "drag");
    if (mw == nullptr) return;
    expectShownRegion(mw, stored, "opened");
    expectPicture(mw, scene, &stored, "opened");
    Region now = stored;
    for (const Drag& d : kDrags) {
        expectDrag(run, mw, scene, now, d, "");
        now = d.want;
    }
    report.check(settingsBytes(run) == settings.text(), "editing alone writes nothing to the settings file");
    run.kill();
}

// A drag cut short: Alt+F4 while the button is still held closes the model
// window. The next opening starts idle: moving the pointer over the still
// with no button held leaves the region where it is, and the main window,
// where the pointer goes between, is never painted on.
void scenarioDragCutShort(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(320, 240);
    const Region stored{40, 30, 100, 80};
    const Settings settings = modelSettings(320, 240, stored);
    if (startOnScene(run, scene, settings) == nullptr) return;
    expectReady(run, "ready");
    HWND mw = openModelWindow(run, "cut short");
    if (mw == nullptr) return;
    const DWORD tid = threadOf(mw);
    const POINT from = onStill(mw, 90, 70), to = onStill(mw, 110, 80);
    restAt(from);
    mouseAt(from, MOUSEEVENTF_LEFTDOWN);
    report.check(waitUntil([&] { return captureOfThread(tid) == mw; }, kStepWaitMs),
                 "cut short: the press inside the region takes the mouse capture");
    restAt(to);
    const Region moved{60, 40, 100, 80};
    report.check(waitUntil([&] { return showsRegion(mw, moved); }, kStepWaitMs),
                 "cut short: the region follows the held button", shownRegion(mw));
    keyEvent(VK_MENU, false);
    keyEvent(VK_F4, false);
    keyEvent(VK_F4, true);
    keyEvent(VK_MENU, true);
    const bool gone = waitUntil([&] { return !IsWindow(mw) || !run.running(); });
    report.check(gone && run.running(), "cut short: Alt+F4 with the button held closes the model window");
    mouseAt(to, MOUSEEVENTF_LEFTUP);  // reaches no model window
    expectBackInMain(run, "cut short, after Alt+F4");
    report.check(captureOfThread(tid) == nullptr, "cut short: no window keeps the mouse capture");

    HWND again = openModelWindow(run, "reopened");
    if (again == nullptr) return;
    expectShownRegion(again, stored, "reopened: the stored region");
    restAt(onStill(again, 200, 150));
    restAt(onStill(again, 250, 200));
    settleInput(again);
    expectShownRegion(again, stored, "reopened: moving the pointer with no button held moves nothing");
    expectPicture(again, scene, &stored, "reopened: the still with the stored outline only");
    report.check(settingsBytes(run) == settings.text(), "cut short: nothing was written to the settings file");
    run.kill();
}

// A 400x200 camera: one side below its minimum gives the 320x240 picture
// area, the still is cut off at the window's right edge, and the region
// still moves up to the frame's right edge, out of sight.
void scenarioWideFrame(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(400, 200);
    const Region stored{200, 50, 100, 80};
    if (startOnScene(run, scene, modelSettings(400, 200, stored)) == nullptr) return;
    expectReady(run, "400x200 camera");
    HWND mw = openModelWindow(run, "400x200");
    if (mw == nullptr) return;
    const POINT o = previewOrigin();
    const SIZE client = clientSize(mw);
    report.check(client.cx == 320 + 2 * o.x && client.cy == 240 + o.y + o.x,
                 "400x200: model window client " + num(320 + 2 * o.x) + "x" + num(240 + o.y + o.x),
                 "saw " + sizeText(client));
    expectShownRegion(mw, stored, "400x200, stored");
    expectPicture(mw, scene, &stored, "400x200, stored");
    const Drag drags[] = {
        {"moved against the right edge, out of sight", 1, {0, 0}, {200, 0}, true, {300, 50, 100, 80}},
        {"moved back by its visible part", 0, {310, 90}, {-250, 100}, true, {50, 120, 100, 80}},
    };
    Region now = stored;
    for (const Drag& d : drags) {
        expectDrag(run, mw, scene, now, d, "400x200, ");
        now = d.want;
    }
    run.kill();
}

// --- Pointer shapes ----------------------------------------------------------

enum class Shape { Arrow, Cross, SizeNwse, SizeNs, SizeNesw, SizeWe };

const char* shapeName(Shape s) {
    switch (s) {
    case Shape::Arrow: return "arrow";
    case Shape::Cross: return "cross";
    case Shape::SizeNwse: return "NW-SE sizing";
    case Shape::SizeNs: return "N-S sizing";
    case Shape::SizeNesw: return "NE-SW sizing";
    default: return "W-E sizing";
    }
}

HCURSOR cursorNow() {
    CURSORINFO ci{};
    ci.cbSize = sizeof ci;
    return GetCursorInfo(&ci) ? ci.hCursor : nullptr;
}

struct Hover {
    const char* where;
    POINT at;  // frame point on the still
    Shape shape;
};

// Over the region (40, 30) 100x80; neighbours in the list differ in shape, so
// every step must change the pointer.
const Hover kHovers[] = {
    {"inside, at the centre", {90, 70}, Shape::Cross},
    {"top-left corner", {40, 30}, Shape::SizeNwse},
    {"picture outside the region", {200, 150}, Shape::Arrow},
    {"top midpoint", {90, 30}, Shape::SizeNs},
    {"top-right corner", {140, 30}, Shape::SizeNesw},
    {"right midpoint", {140, 70}, Shape::SizeWe},
    {"bottom-right corner", {140, 110}, Shape::SizeNwse},
    {"bottom midpoint", {90, 110}, Shape::SizeNs},
    {"bottom-left corner", {40, 110}, Shape::SizeNesw},
    {"left midpoint", {40, 70}, Shape::SizeWe},
    {"left border a quarter down, away from the handles", {40, 50}, Shape::Arrow},
    {"just inside the left border", {41, 50}, Shape::Cross},
    {"top-left handle's square, inner corner (44, 34)", {44, 34}, Shape::SizeNwse},
    {"top border just beyond that square (45, 30)", {45, 30}, Shape::Arrow},
    {"top-left handle's square, outer corner (36, 26)", {36, 26}, Shape::SizeNwse},
    {"just beyond that square (35, 26)", {35, 26}, Shape::Arrow},
    {"right midpoint's square, outer edge (144, 74)", {144, 74}, Shape::SizeWe},
    {"inside near the right side (130, 60)", {130, 60}, Shape::Cross},
    {"bottom midpoint's square, lower edge (94, 114)", {94, 114}, Shape::SizeNs},
};

void scenarioPointer(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = solidScene(320, 240);
    const Region stored{40, 30, 100, 80};
    if (startOnScene(run, scene, modelSettings(320, 240, stored)) == nullptr) return;
    expectReady(run, "ready");
    HWND mw = openModelWindow(run, "pointer");
    if (mw == nullptr) return;
    // Under Wine every process has its own handles for the system cursors,
    // and another process's cursor cannot be looked into: shapes are told
    // apart by the program's handles, the arrow by the program's buttons,
    // whose class cursor is the system arrow.
    RECT store = windowRect(GetDlgItem(mw, StoreButton));
    restAt(POINT{(store.left + store.right) / 2, (store.top + store.bottom) / 2});
    HCURSOR arrow = nullptr;
    waitUntil([&] { return (arrow = cursorNow()) != nullptr; }, kStepWaitMs);
    std::map<Shape, HCURSOR> seen;
    std::map<Shape, std::string> seenAt;
    seen[Shape::Arrow] = arrow;
    seenAt[Shape::Arrow] = "over 登録";
    HCURSOR previous = arrow;
    for (const Hover& h : kHovers) {
        // The previous point showed another shape: wait for the change, and
        // for the same pointer after a second rest.
        HCURSOR now = previous, again = nullptr;
        for (int tries = 0; tries < 3 && now != again; ++tries) {
            restAt(onStill(mw, h.at.x, h.at.y));
            waitUntil([&] { return (now = cursorNow()) != previous; }, 1000);
            restAt(onStill(mw, h.at.x, h.at.y));
            again = cursorNow();
        }
        const std::string what = std::string("hovering over the ") + h.where + " (" + num(h.at.x) + "," +
                                 num(h.at.y) + ")";
        const auto known = seen.find(h.shape);
        if (known == seen.end()) {
            std::string clash;
            for (const auto& kv : seen)
                if (kv.second == now) clash = std::string(" but that is the ") + shapeName(kv.first) + " of " + seenAt[kv.first];
            report.check(clash.empty() && now != nullptr,
                         what + ": a pointer of its own for the " + shapeName(h.shape), "saw the pointer" + clash);
            seen[h.shape] = now;
            seenAt[h.shape] = h.where;
        } else {
            char detail[80];
            std::snprintf(detail, sizeof detail, "pointer %p, not %p", static_cast<void*>(now),
                          static_cast<void*>(known->second));
            report.check(now == known->second, what + ": the " + std::string(shapeName(h.shape)) + " (as " +
                                                   seenAt[h.shape] + ")",
                         detail);
        }
        previous = now;
    }
    expectShownRegion(mw, stored, "after hovering");
    leaveModelWindow(run, mw, Leave::Cancel, "pointer");
    run.kill();
}

// --- The still and the window -----------------------------------------------

struct ControlRow {
    int id;
    const wchar_t* kind;
    const wchar_t* text;
    int x, y, width, height;
};

// In creation order, which is also the stacking order.
const ControlRow kModelControls[] = {
    {YCaption, L"Static", L"Y:", 0, 36, 15, 14},
    {XCaption, L"Static", L"X:", 0, 13, 15, 14},
    {HCaption, L"Static", L"H:", 47, 36, 15, 14},
    {WCaption, L"Static", L"W:", 47, 13, 15, 14},
    {LeftValue, L"Static", nullptr, 18, 9, 30, 18},
    {TopValue, L"Static", nullptr, 18, 39, 30, 18},
    {WidthValue, L"Static", nullptr, 63, 9, 30, 18},
    {HeightValue, L"Static", nullptr, 63, 39, 30, 18},
    {ToleranceCaption, L"Static", L"判定基準", 107, 11, 57, 16},
    {ToleranceValue, L"Static", nullptr, 160, 11, 20, 16},
    {ToleranceBar, L"msctls_trackbar32", nullptr, 100, 29, 90, 20},
    {BuzzerGroup, L"Button", L"ブザー", 188, 3, 131, 35},
    {BuzzerOk, L"Button", L"OK", 240, 15, 34, 20},
    {BuzzerNg, L"Button", L"NG", 279, 15, 36, 20},
    {BuzzerNone, L"Button", L"なし", 195, 15, 42, 20},
    {StoreButton, L"Button", L"登録", 192, 42, 60, 26},
    {CancelButton, L"Button", L"キャンセル", 257, 42, 60, 26},
};

void expectModelWindowLayout(Run& run, HWND mw, const Scene& scene) {
    HWND main = run.main();
    report.check(windowText(mw) == kModelTitle, "model window title " + quoted(kModelTitle),
                 "saw " + quoted(windowText(mw)));
    const LONG style = GetWindowLongW(mw, GWL_STYLE), ex = GetWindowLongW(mw, GWL_EXSTYLE);
    report.check((style & (WS_CAPTION | WS_SYSMENU)) == (WS_CAPTION | WS_SYSMENU) &&
                     (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0 && GetParent(mw) == nullptr &&
                     GetWindow(mw, GW_OWNER) == nullptr,
                 "model window: top-level, no owner, title bar and close box, no sizing border, minimise or maximise box");
    report.check((ex & WS_EX_TOPMOST) != 0, "model window is always on top");
    report.check(!IsWindowEnabled(main), "the main window is disabled while the model window is open");
    const SIZE area = displayFor(scene);
    const POINT o = previewOrigin();
    const SIZE want{area.cx + 2 * o.x, area.cy + o.y + o.x};
    const SIZE got = clientSize(mw);
    report.check(got.cx == want.cx && got.cy == want.cy, "model window client " + sizeText(want), "saw " + sizeText(got));
    const RECT m = windowRect(main), w = windowRect(mw);
    const int cx = std::max(0L, m.left + ((m.right - m.left) - (w.right - w.left)) / 2);
    const int cy = std::max(0L, m.top + ((m.bottom - m.top) - (w.bottom - w.top)) / 2);
    report.check(std::abs(w.left - cx) <= 1 && std::abs(w.top - cy) <= 1,
                 "model window centred over the main window at (" + num(cx) + ", " + num(cy) + ")",
                 "saw (" + num(w.left) + ", " + num(w.top) + ")");
    std::vector<int> order;
    for (HWND c = GetWindow(mw, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) order.push_back(GetDlgCtrlID(c));
    std::vector<int> wantOrder;
    for (const ControlRow& c : kModelControls) wantOrder.push_back(c.id);
    std::string orderText;
    for (int id : order) orderText += " " + num(id);
    report.check(order == wantOrder, "controls 17-33 created in table order (stacking order)", "saw" + orderText);
    for (const ControlRow& c : kModelControls) {
        HWND h = GetDlgItem(mw, c.id);
        const std::string name = "model control " + num(c.id);
        if (!report.check(h != nullptr, name + " exists")) continue;
        report.check(lstrcmpiW(className(h).c_str(), c.kind) == 0, name + " is a " + utf8(c.kind),
                     "saw " + utf8(className(h)));
        if (c.text != nullptr)
            report.check(windowText(h) == c.text, name + " text " + quoted(c.text), "saw " + quoted(windowText(h)));
        const RECT r = childRect(mw, h);
        report.check(r.left == c.x && r.top == c.y && r.right - r.left == c.width && r.bottom - r.top == c.height,
                     name + " at (" + num(c.x) + ", " + num(c.y) + ") " + num(c.width) + "x" + num(c.height),
                     "saw (" + num(r.left) + ", " + num(r.top) + ") " + num(r.right - r.left) + "x" +
                         num(r.bottom - r.top));
    }
    HWND bar = GetDlgItem(mw, ToleranceBar);
    report.check(ask(bar, TBM_GETRANGEMIN) == 0 && ask(bar, TBM_GETRANGEMAX) == 50, "trackbar range 0 to 50",
                 "saw " + num(ask(bar, TBM_GETRANGEMIN)) + " to " + num(ask(bar, TBM_GETRANGEMAX)));
}

// An own window over part of the picture, taken away again: the uncovered
// still and outline are painted back.
void expectRepaintAfterCover(HWND mw, const Scene& scene, const Region& outline) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"E2eModelCover";
    RegisterClassW(&wc);
    const POINT p = onStill(mw, 0, 0);
    HWND cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, L"cover",
                                 WS_POPUP | WS_VISIBLE, p.x + 20, p.y + 10, 200, 150, nullptr, nullptr, wc.hInstance,
                                 nullptr);
    pumpOwnMessages();
    const COLORREF white = GetSysColor(COLOR_WINDOW);
    const bool covered = waitUntil([&] {
        Shot s;
        s.grab(RECT{p.x + 100, p.y + 80, p.x + 101, p.y + 81});
        return s.at(p.x + 100, p.y + 80) == white;
    }, kStepWaitMs);
    report.check(covered, "another window covers part of the still");
    DestroyWindow(cover);
    pumpOwnMessages();
    expectPicture(mw, scene, &outline, "uncovered again");
    // Wine keeps a copy of each window's pixels and shows it again by itself;
    // a part made invalid, as uncovering does on Windows, must be painted by
    // the program: the still, and the outline only within that part.
    const POINT o = previewOrigin();
    RECT part{o.x + outline.left - 10, o.y + outline.top - 10, o.x + outline.left + outline.width / 2,
              o.y + outline.top + outline.height / 2};
    report.check(RedrawWindow(mw, &part, nullptr, RDW_INVALIDATE | RDW_ERASE) != 0,
                 "a part of the picture across the outline is made invalid");
    report.check(waitUntil([&] { return !GetUpdateRect(mw, nullptr, FALSE); }, kStepWaitMs),
                 "the program paints the invalid part");
    expectPicture(mw, scene, &outline, "repainted after the invalidation");
}

void scenarioStill(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(160, 120);
    const Region stored{30, 20, 60, 50};
    if (startOnScene(run, scene, modelSettings(160, 120, stored, 113, 10, 1)) == nullptr) return;
    expectReady(run, "160x120 camera");
    expectLayout(run, 160, 120, "160x120 camera");
    expectPicture(run.main(), scene, &stored, "main window, live picture");
    const std::size_t before = run.log().size();
    HWND mw = openModelWindow(run, "160x120");
    if (mw == nullptr) return;
    report.check(run.log().find("WM_CAP_SET_PREVIEW wParam=0", before) != std::string::npos,
                 "the preview was stopped for the model window");
    expectModelWindowLayout(run, mw, scene);
    expectShownRegion(mw, stored, "stored region");
    report.check(trackbarPos(mw) == 10 && label(mw, ToleranceValue) == L"10", "tolerance 10 on the trackbar and label 26",
                 "saw " + num(trackbarPos(mw)) + " and " + quoted(label(mw, ToleranceValue)));
    report.check(checked(mw, BuzzerNone) && !checked(mw, BuzzerOk) && !checked(mw, BuzzerNg),
                 "ABuzzer=1: \"なし\" checked, the others not");
    expectPicture(mw, scene, &stored, "the still");
    // Moved by the operator, then covered and uncovered: the outline comes
    // back where it is now.
    const Region moved{50, 40, 60, 50};
    dragOnStill(mw, POINT{60, 45}, POINT{80, 65}, true);
    expectShownRegion(mw, moved, "moved by (+20, +20)");
    expectPicture(mw, scene, &moved, "moved by (+20, +20)");
    expectRepaintAfterCover(mw, scene, moved);
    leaveModelWindow(run, mw, Leave::Cancel, "160x120");
    expectBackInMain(run, "after キャンセル");
    run.kill();
}

// --- Storing -----------------------------------------------------------------

// Sets the trackbar by keys and checks label 26 while each key is still down:
// it follows the notification of the press, not only the release.
void tolerateByKeys(HWND mw, int start, const std::string& what) {
    HWND bar = GetDlgItem(mw, ToleranceBar);
    const int line = int(ask(bar, TBM_GETLINESIZE)), page = int(ask(bar, TBM_GETPAGESIZE));
    struct Key {
        WORD vk;
        const char* name;
        int lines, pages;  // the step; pages 99: to the end (End), -99: to 0 (Home)
    };
    const Key keys[] = {{VK_RIGHT, "Right", 1, 0}, {VK_RIGHT, "Right", 1, 0}, {VK_UP, "Up", -1, 0},
                        {VK_NEXT, "PageDown", 0, 1}, {VK_END, "End", 0, 99}, {VK_RIGHT, "Right", 1, 0},
                        {VK_PRIOR, "PageUp", 0, -1}, {VK_HOME, "Home", 0, -99}, {VK_LEFT, "Left", -1, 0},
                        {VK_DOWN, "Down", 1, 0},   {VK_NEXT, "PageDown", 0, 1}, {VK_LEFT, "Left", -1, 0},
                        {VK_LEFT, "Left", -1, 0}};
    int pos = start;
    for (const Key& k : keys) {
        pos = k.pages == 99 ? 50 : k.pages == -99 ? 0 : std::max(0, std::min(50, pos + k.lines * line + k.pages * page));
        keyEvent(k.vk, false);
        const bool down = waitUntil(
            [&] { return trackbarPos(mw) == pos && label(mw, ToleranceValue) == std::to_wstring(pos); }, kStepWaitMs);
        report.check(down, what + ": " + k.name + " held down: trackbar and label 26 at " + num(pos),
                     "saw " + num(trackbarPos(mw)) + " and " + quoted(label(mw, ToleranceValue)));
        keyEvent(k.vk, true);
    }
}

// Finds the trackbar's thumb on the screen: its two vertical edges are the
// only columns, besides the control's own rim, with many pixels not of the
// background.
bool thumbCentre(HWND bar, POINT& at) {
    const RECT r = windowRect(bar);
    Shot shot;
    if (!shot.grab(r)) return false;
    const COLORREF background = GetSysColor(COLOR_BTNFACE);
    int first = -1, last = -1;
    for (int x = r.left + 2; x < r.right - 2; ++x) {
        int other = 0;
        for (int y = r.top + 2; y < r.bottom - 2; ++y)
            if (shot.at(x, y) != background) ++other;
        if (other >= (r.bottom - r.top) / 2) {
            if (first < 0) first = x;
            last = x;
        }
    }
    if (first < 0 || last - first < 3) return false;
    at = POINT{(first + last) / 2, (r.top + r.bottom) / 2};
    return true;
}

// Drags the thumb with the mouse; label 26 must follow every position the
// trackbar takes while the button is held.
void tolerateByThumb(HWND mw, int pixels, const std::string& what) {
    HWND bar = GetDlgItem(mw, ToleranceBar);
    const DWORD tid = threadOf(mw);
    POINT at{};
    if (!report.check(thumbCentre(bar, at), what + ": the trackbar's thumb is found on the screen")) return;
    const int start = trackbarPos(mw);
    restAt(at);
    mouseAt(at, MOUSEEVENTF_LEFTDOWN);
    const bool held = waitUntil([&] { return captureOfThread(tid) == bar; }, kStepWaitMs);
    report.check(held && trackbarPos(mw) == start, what + ": the press takes hold of the thumb",
                 "position " + num(trackbarPos(mw)) + " after the press, " + (held ? "captured" : "not captured"));
    std::vector<int> positions;
    std::string lagging;
    const int step = pixels > 0 ? 1 : -1;
    for (int moved = step; moved != pixels + step; moved += step) {
        restAt(POINT{at.x + moved, at.y});
        // The label shows what the trackbar holds, while the button is down.
        const bool follows = waitUntil([&] { return label(mw, ToleranceValue) == std::to_wstring(trackbarPos(mw)); },
                                       kStepWaitMs);
        const int p = trackbarPos(mw);
        if (!follows && lagging.empty()) lagging = "label " + utf8(label(mw, ToleranceValue)) + " at position " + num(p);
        if (positions.empty() || positions.back() != p) positions.push_back(p);
    }
    std::string seen;
    for (int p : positions) seen += " " + num(p);
    report.check(positions.size() >= 5, what + ": the thumb passes through several positions while held", "saw" + seen);
    report.check(lagging.empty(), what + ": label 26 follows each position during the drag", lagging + "; saw" + seen);
    const POINT end{at.x + pixels, at.y};
    mouseAt(end, MOUSEEVENTF_LEFTUP);
    waitUntil([&] { return captureOfThread(tid) == nullptr; }, kStepWaitMs);
    report.check(label(mw, ToleranceValue) == std::to_wstring(trackbarPos(mw)),
                 what + ": after the release label 26 shows the position " + num(trackbarPos(mw)),
                 "saw " + quoted(label(mw, ToleranceValue)));
}

// The region over the grid's red, green, cyan and magenta blocks: 600 pixels
// of hue 113, 1200 of 225, 200 of 293 and 400 of 45, a mean of 172.67; the
// product's own measure (quorlin-probe measure scene.bmp 60 50 60 40) gives
// rounded=173.
const Region kStoreRegion{60, 50, 60, 40};
const int kStoreHue = 173;

void scenarioStore(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(320, 240);
    Settings settings;
    settings.set("Left", "100");
    settings.set("Top", "100");
    if (startOnScene(run, scene, settings) == nullptr) return;
    HWND main = run.main();
    expectBox(run, kErrorCaption, kNoModelText, "no model yet");
    expectButtons(run, {false, true, true}, "no model yet");

    HWND mw = openModelWindow(run, "first store");
    if (mw == nullptr) return;
    const Region fresh{10, 10, 60, 60};
    expectShownRegion(mw, fresh, "no model stored: the default region");
    report.check(trackbarPos(mw) == 10 && label(mw, ToleranceValue) == L"10", "no AJudge: tolerance 10",
                 "saw " + num(trackbarPos(mw)) + " and " + quoted(label(mw, ToleranceValue)));
    report.check(checked(mw, BuzzerNone) && !checked(mw, BuzzerOk) && !checked(mw, BuzzerNg),
                 "no ABuzzer: \"なし\" checked");
    expectPicture(mw, scene, &fresh, "no model stored");
    // Moved and resized by the operator.
    dragOnStill(mw, POINT{40, 40}, POINT{90, 80}, true);
    dragOnStill(mw, POINT{90, 110}, POINT{90, 90}, true);
    expectShownRegion(mw, kStoreRegion, "moved and resized");
    expectPicture(mw, scene, &kStoreRegion, "moved and resized");
    // The tolerance by keyboard (Tab brings the focus to the trackbar), then
    // by the thumb, then back to 7 by keys.
    pressKey(VK_TAB);
    report.check(waitUntil([&] { return focusOfThread(threadOf(mw)) == GetDlgItem(mw, ToleranceBar); }, kStepWaitMs),
                 "Tab gives the trackbar the keyboard focus", "focus " + handleText(focusOfThread(threadOf(mw))));
    tolerateByKeys(mw, 10, "keyboard");
    tolerateByThumb(mw, 30, "thumb dragged right");
    pressKey(VK_HOME);
    for (int i = 0; i < 7; ++i) pressKey(VK_RIGHT);
    report.check(waitUntil([&] { return trackbarPos(mw) == 7 && label(mw, ToleranceValue) == L"7"; }, kStepWaitMs),
                 "Home and 7 x Right: tolerance 7", "saw " + num(trackbarPos(mw)));
    report.check(clickModelControl(mw, BuzzerNg), "\"NG\" clicked");
    report.check(checked(mw, BuzzerNg) && !checked(mw, BuzzerNone) && !checked(mw, BuzzerOk),
                 "\"NG\" checked, the others not");
    report.check(!fileExists(run.path(L"quorlin.ini")) || settingsBytes(run) == settings.text(),
                 "nothing is written before 登録");
    leaveModelWindow(run, mw, Leave::Store, "first store");
    const Stored want{320, 240, kStoreRegion, kStoreHue, 7, 3};
    expectKeyOrder(run, "first store");
    const std::vector<long long> firstFillers = expectStored(run, want, "first store");
    expectBackInMain(run, "after 登録");
    // No model before: only the reload on activation can make it ready.
    expectButtons(run, {true, true, true}, "after 登録, reloaded");
    expectShade(run, kWhite, "after 登録, reloaded");
    expectNoBox(run, "after 登録, reloaded");
    expectPicture(main, scene, &kStoreRegion, "main window after 登録", kWaitMs);
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "Space right after 登録");

    // Reopened: everything as stored; a second store of the same frame.
    settleAfterReady(run);
    mw = openModelWindow(run, "second store");
    if (mw == nullptr) return;
    expectShownRegion(mw, kStoreRegion, "reopened");
    report.check(trackbarPos(mw) == 7 && label(mw, ToleranceValue) == L"7", "reopened: tolerance 7",
                 "saw " + num(trackbarPos(mw)) + " and " + quoted(label(mw, ToleranceValue)));
    report.check(checked(mw, BuzzerNg) && !checked(mw, BuzzerNone) && !checked(mw, BuzzerOk),
                 "reopened: \"NG\" checked");
    leaveModelWindow(run, mw, Leave::Store, "second store");
    expectKeyOrder(run, "second store");
    const std::vector<long long> secondFillers = expectStored(run, want, "second store");
    report.check(firstFillers.size() == 254 && firstFillers != secondFillers,
                 "the second store draws new filler values");
    expectBackInMain(run, "after the second 登録");
    expectButtons(run, {true, true, true}, "after the second 登録");
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 2, L"OK", L"100%", kGreen, "Space after the second 登録");
    run.kill();
}

// "キャンセル" and the close box: nothing written, whatever was changed, and
// the reload brings back the stored region.
void scenarioLeaveUnstored(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = solidScene(320, 240);
    const Region stored{40, 30, 100, 80};
    if (startOnScene(run, scene, modelSettings(320, 240, stored, 113, 10, 2)) == nullptr) return;
    HWND main = run.main();
    expectReady(run, "ready");
    settleAfterReady(run);
    struct Way {
        Leave how;
        const char* name;
    };
    const Way ways[] = {{Leave::Cancel, "キャンセル"}, {Leave::CloseBox, "close box"}};
    int count = 0;
    for (const Way& w : ways) {
        const std::string what = w.name;
        const std::string before = settingsBytes(run);
        const std::size_t logAt = run.log().size();
        HWND mw = openModelWindow(run, what);
        if (mw == nullptr) return;
        const Region moved{100, 80, 100, 80};
        dragOnStill(mw, POINT{90, 70}, POINT{150, 120}, true);
        expectShownRegion(mw, moved, what + ", region moved");
        pressKey(VK_TAB);
        waitUntil([&] { return focusOfThread(threadOf(mw)) == GetDlgItem(mw, ToleranceBar); }, kStepWaitMs);
        pressKey(VK_END);
        report.check(waitUntil([&] { return trackbarPos(mw) == 50; }, kStepWaitMs), what + ", tolerance moved to 50");
        clickModelControl(mw, BuzzerNg);
        report.check(checked(mw, BuzzerNg), what + ", \"NG\" checked");
        leaveModelWindow(run, mw, w.how, what);
        report.check(settingsBytes(run) == before, what + ": the settings file is byte for byte unchanged");
        expectBackInMain(run, what);
        report.check(run.waitLog("WM_CAP_SET_PREVIEW wParam=1", logAt), what + ": the preview resumes");
        expectReady(run, what + ", reloaded");
        expectOutline(run, stored, kRed, what + ", reloaded");
        expectPicture(main, scene, &stored, what + ", reloaded: outline only at the stored place", kWaitMs);
        pressTrigger(run, VK_SPACE);
        expectVerdict(run, ++count, L"OK", L"100%", kGreen, what + ", Space");
        settleAfterReady(run);
    }
    run.kill();
}

// A model stored for another capture size: the window starts from the
// default region, and storing makes the model fit the camera.
void scenarioSizeChanged(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(320, 240);
    const Settings settings = modelSettings(640, 480, Region{100, 120, 200, 150}, 50, 20, 2);
    if (startOnScene(run, scene, settings) == nullptr) return;
    HWND main = run.main();
    expectBox(run, kErrorCaption, kMismatchText, "model for 640x480");
    expectButtons(run, {false, true, true}, "model for 640x480");
    HWND mw = openModelWindow(run, "size changed");
    if (mw == nullptr) return;
    const Region reset{10, 10, 60, 60};
    expectShownRegion(mw, reset, "capture size changed: the default region");
    expectPicture(mw, scene, &reset, "capture size changed");
    report.check(trackbarPos(mw) == 20 && checked(mw, BuzzerOk), "tolerance 20 and \"OK\" as stored",
                 "saw " + num(trackbarPos(mw)));
    report.check(settingsBytes(run) == settings.text(), "opening writes nothing: the old region stays in the file");
    leaveModelWindow(run, mw, Leave::Store, "size changed");
    // The default region lies on the grid's red block: hue 113.
    expectStored(run, Stored{320, 240, reset, 113, 20, 2}, "stored for 320x240");
    expectBackInMain(run, "size changed");
    expectReady(run, "stored for 320x240");
    expectPicture(main, scene, &reset, "main window after 登録", kWaitMs);
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "Space after 登録");
    run.kill();
}

// --- Hand-edited settings ----------------------------------------------------

// A settings file edited by hand before the window opens, what the window
// shows, and what a store without touching anything writes.
struct HandEdit {
    const char* name;
    const char* buzzer;  // ABuzzer as written by hand
    const char* judge;   // AJudge
    Region region;       // ALeft..AHeight
    int radio;           // the checked radio button, 0: none
    int shownJudge;
    Region shown;
    int storedBuzzer;
};

const HandEdit kBuzzerEdits[] = {
    {"ABuzzer=2", "2", "10", {40, 30, 100, 80}, BuzzerOk, 10, {40, 30, 100, 80}, 2},
    {"ABuzzer=7", "7", "10", {40, 30, 100, 80}, 0, 10, {40, 30, 100, 80}, 3},
    {"ABuzzer=1", "1", "10", {40, 30, 100, 80}, BuzzerNone, 10, {40, 30, 100, 80}, 1},
    {"ABuzzer=3", "3", "10", {40, 30, 100, 80}, BuzzerNg, 10, {40, 30, 100, 80}, 3},
    {"ABuzzer=0", "0", "10", {40, 30, 100, 80}, 0, 10, {40, 30, 100, 80}, 3},
    // Beyond 32 bits, not a number, empty: 2147483647, 0 and the default 1.
    {"ABuzzer=99999999999", "99999999999", "10", {40, 30, 100, 80}, 0, 10, {40, 30, 100, 80}, 3},
    {"ABuzzer=abc", "abc", "10", {40, 30, 100, 80}, 0, 10, {40, 30, 100, 80}, 3},
    {"ABuzzer empty", "", "10", {40, 30, 100, 80}, BuzzerNone, 10, {40, 30, 100, 80}, 1},
};

const HandEdit kJudgeEdits[] = {
    {"AJudge=80", "1", "80", {40, 30, 100, 80}, BuzzerNone, 50, {40, 30, 100, 80}, 1},
    {"AJudge=-5", "1", "-5", {40, 30, 100, 80}, BuzzerNone, 0, {40, 30, 100, 80}, 1},
    {"AJudge=25", "1", "25", {40, 30, 100, 80}, BuzzerNone, 25, {40, 30, 100, 80}, 1},
    {"AJudge=51", "1", "51", {40, 30, 100, 80}, BuzzerNone, 50, {40, 30, 100, 80}, 1},
    // Beyond 32 bits either way, not a number (0), empty (the default 10).
    {"AJudge=99999999999", "1", "99999999999", {40, 30, 100, 80}, BuzzerNone, 50, {40, 30, 100, 80}, 1},
    {"AJudge=-99999999999", "1", "-99999999999", {40, 30, 100, 80}, BuzzerNone, 0, {40, 30, 100, 80}, 1},
    {"AJudge=abc", "1", "abc", {40, 30, 100, 80}, BuzzerNone, 0, {40, 30, 100, 80}, 1},
    {"AJudge empty", "1", "", {40, 30, 100, 80}, BuzzerNone, 10, {40, 30, 100, 80}, 1},
};

// Corrected when the window opens: at least 10 x 10 (the frame's size at
// most) and moved inside the frame.
const HandEdit kRegionEdits[] = {
    {"region past the right and bottom edges", "1", "10", {300, 200, 60, 60}, BuzzerNone, 10, {260, 180, 60, 60}, 1},
    {"region above and left of the frame, 5x8", "1", "10", {-20, -5, 5, 8}, BuzzerNone, 10, {0, 0, 10, 10}, 1},
    {"region larger than the frame", "1", "10", {10, 10, 400, 300}, BuzzerNone, 10, {0, 0, 320, 240}, 1},
    {"region wholly right of the frame", "1", "10", {500, 10, 60, 60}, BuzzerNone, 10, {260, 10, 60, 60}, 1},
};

void scenarioHandEdited(const Args& a, const HandEdit* edits, std::size_t n) {
    Run run(a.workdir, a.exe);
    const Scene scene = solidScene(320, 240);
    if (startOnScene(run, scene, modelSettings(320, 240, Region{40, 30, 100, 80})) == nullptr) return;
    HWND main = run.main();
    expectReady(run, "ready");
    for (std::size_t i = 0; i < n; ++i) {
        const HandEdit& e = edits[i];
        const std::string what = e.name;
        Settings s = modelSettings(320, 240, e.region);
        s.set("AJudge", e.judge);
        s.set("ABuzzer", e.buzzer);
        run.writeSettings(s);
        settleAfterReady(run);
        HWND mw = openModelWindow(run, what);
        if (mw == nullptr) return;
        for (int id : {BuzzerNone, BuzzerOk, BuzzerNg})
            report.check(checked(mw, id) == (id == e.radio),
                         what + ": radio button " + num(id) + (id == e.radio ? " checked" : " not checked"));
        report.check(trackbarPos(mw) == e.shownJudge && label(mw, ToleranceValue) == std::to_wstring(e.shownJudge),
                     what + ": trackbar and label 26 at " + num(e.shownJudge),
                     "saw " + num(trackbarPos(mw)) + " and " + quoted(label(mw, ToleranceValue)));
        expectShownRegion(mw, e.shown, what);
        expectPicture(mw, scene, &e.shown, what);
        leaveModelWindow(run, mw, Leave::Store, what);
        expectStored(run, Stored{320, 240, e.shown, 113, e.shownJudge, e.storedBuzzer}, what + ", stored untouched");
        expectBackInMain(run, what);
        expectReady(run, what + ", reloaded");
        expectPicture(main, scene, &e.shown, what + ", main window", kWaitMs);
    }
    run.kill();
}

// --- Benchmark ---------------------------------------------------------------

struct Stats {
    double median = 0, p90 = 0, min = 0, max = 0;
    std::size_t n = 0;
};

Stats statsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.median = v[v.size() / 2];
    s.p90 = v[v.size() * 9 / 10];
    s.min = v.front();
    s.max = v.back();
    return s;
}

double msSince(const LARGE_INTEGER& t0) {
    LARGE_INTEGER t1, f;
    QueryPerformanceCounter(&t1);
    QueryPerformanceFrequency(&f);
    return double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(f.QuadPart);
}

void printStats(const std::string& what, const Stats& s) {
    char buf[240];
    std::snprintf(buf, sizeof buf, "%s: median %.2f ms, p90 %.2f ms, min %.2f ms, max %.2f ms (%zu samples)",
                  what.c_str(), s.median, s.p90, s.min, s.max, s.n);
    report.line(buf);
}

// One drag step at 640 x 480 (a pointer move to the changed coordinate label:
// a full copy of the still, the outline and the labels) and one store (the
// "登録" release to ABuzzer, the last key, in the file).
void runModelBench(const Args& a) {
    Run run(a.workdir, a.exe);
    const Scene scene = gridScene(640, 480);
    Settings settings = modelSettings(640, 480, Region{80, 150, 240, 180});
    if (startOnScene(run, scene, settings) == nullptr) return;
    expectReady(run, "640x480");
    settleAfterReady(run);
    HWND mw = openModelWindow(run, "drag bench");
    if (mw == nullptr) return;
    const DWORD tid = threadOf(mw);
    const POINT grab = onStill(mw, 200, 240);
    restAt(grab);
    mouseAt(grab, MOUSEEVENTF_LEFTDOWN);
    report.check(waitUntil([&] { return captureOfThread(tid) == mw; }, kStepWaitMs), "the press inside takes the capture");
    // Each step moves the region one pixel further right, to a left edge not
    // shown before, and the pointer rests between steps. A step during which
    // a late report of an older point moved the pointer back is sent again
    // and not counted.
    std::vector<double> steps;
    int disturbed = 0;
    for (int i = 1; i <= 300; ++i) {
        const std::wstring want = std::to_wstring(80 + i);
        const POINT target{grab.x + i, grab.y};
        LARGE_INTEGER t0;
        QueryPerformanceCounter(&t0);
        mouseAt(target, 0);
        const DWORD start = GetTickCount();
        bool seen = false, clean = true;
        while (!(seen = label(mw, LeftValue) == want) && GetTickCount() - start < kStepWaitMs) {
            POINT now{};
            GetCursorPos(&now);
            if (now.x != target.x || now.y != target.y) {
                clean = false;
                mouseAt(target, 0);
            }
            Sleep(0);
        }
        if (!seen) {
            report.check(false, "drag step " + num(i) + " reaches label 21", "saw " + quoted(label(mw, LeftValue)));
            break;
        }
        if (clean)
            steps.push_back(msSince(t0));
        else
            ++disturbed;
        restAt(target);
    }
    report.line("drag steps disturbed by late pointer reports (not counted): " + num(disturbed));
    mouseAt(POINT{grab.x + 300, grab.y}, MOUSEEVENTF_LEFTUP);
    waitUntil([&] { return captureOfThread(tid) == nullptr; }, kStepWaitMs);
    printStats("drag step at 640x480, pointer move to label 21", statsOf(steps));
    report.check(steps.size() + std::size_t(disturbed) == 300, "300 drag steps made");
    leaveModelWindow(run, mw, Leave::Cancel, "drag bench");

    std::vector<double> stores;
    for (int i = 0; i < 8; ++i) {
        settleAfterReady(run);
        mw = openModelWindow(run, "store bench " + num(i + 1));
        if (mw == nullptr) break;
        // Each store writes another buzzer choice, so ABuzzer's new value
        // marks the end of this store.
        const int radio = i % 2 == 0 ? BuzzerNg : BuzzerOk;
        const std::string last = "\r\nABuzzer=" + num(radio == BuzzerNg ? 3 : 2) + "\r\n";
        clickModelControl(mw, radio);
        HWND store = GetDlgItem(mw, StoreButton);
        const RECT r = windowRect(store);
        const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        restAt(p);
        mouseAt(p, MOUSEEVENTF_LEFTDOWN);
        waitUntil([&] { return captureOfThread(tid) == store; }, kStepWaitMs);
        LARGE_INTEGER t0;
        QueryPerformanceCounter(&t0);
        mouseAt(p, MOUSEEVENTF_LEFTUP);
        const DWORD start = GetTickCount();
        bool written = false;
        while (!(written = settingsBytes(run).find(last) != std::string::npos) && GetTickCount() - start < kWaitMs)
            Sleep(1);
        if (!written) {
            report.check(false, "store " + num(i + 1) + " writes ABuzzer");
            break;
        }
        stores.push_back(msSince(t0));
        waitUntil([&] { return !IsWindow(mw); });
        expectBackInMain(run, "store bench " + num(i + 1));
    }
    printStats("storeModel, 登録 release to the last key in the file", statsOf(stores));
    report.check(stores.size() == 8, "8 stores measured");
    run.kill();
}

// --- model-store-type ---------------------------------------------------------

// 登録 with a product type active stores into the type as well, in the same
// write: the library never holds a stale model, and the title keeps the type.
void scenarioStoreIntoType(const Args& a) {
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    Camera blue;
    blue.red = 0;
    blue.blue = 255;
    run.writeCamera(blue);
    writeFile(run.path(L"quorlin.ini"), settings.text() +
                                            "[ProductTypes]\r\nActive=1\r\n"
                                            "Type1=113,10,1,40,30,100,80,320,240,キャップ\r\n"
                                            "Type2=200,5,2,0,0,10,10,320,240,別の品種\r\n");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "store into type");
    const std::wstring title = L"ソルベナ Ver1.01 品種 1：キャップ";
    report.check(waitUntil([&] { return windowText(run.main()) == title; }), "store into type: the title names type 1",
                 quoted(windowText(run.main())));
    HWND mw = openModelWindow(run, "store into type");
    if (mw == nullptr) return;
    leaveModelWindow(run, mw, Leave::Store, "store into type");
    expectBackInMain(run, "store into type");
    const std::string bytes = settingsBytes(run);
    report.check(bytes.find("AData129=353\r\n") != std::string::npos &&
                     bytes.find("Type1=353,10,1,40,30,100,80,320,240,キャップ\r\n") != std::string::npos &&
                     bytes.find("Type2=200,5,2,0,0,10,10,320,240,別の品種\r\n") != std::string::npos,
                 "store into type: [VideoCap] and type 1 hold the new model, type 2 untouched", escaped(bytes));
    expectReady(run, "store into type, reloaded");
    report.check(waitUntil([&] { return windowText(run.main()) == title; }),
                 "store into type: the title still names type 1, with no mismatch", quoted(windowText(run.main())));
    // The change history beside quorlin.ini names the store and its still frame.
    std::string history, picture;
    const bool logged = waitUntil([&] {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(run.path(L"変更履歴_*.csv").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return false;
        FindClose(h);
        readFile(run.path(found.cFileName), history);
        const std::size_t at = history.find("pictures\\models\\");
        if (at == std::string::npos) return false;
        picture = history.substr(at, history.find("\r\n", at) - at);
        return true;
    }, 6000);
    report.check(logged && history.find(",モデル登録,\"色相 113、許容差 10、ブザー なし、検査枠 (40, 30) 100×80、画像 320×240\","
                                        "\"色相 353、許容差 10") != std::string::npos,
                 "store into type: the change history has the store, before and after", escaped(history));
    std::string bmp;
    report.check(!picture.empty() && readFile(run.path(wide(picture).c_str()), bmp) && bmp.size() == 54 + 320 * 240 * 3,
                 "store into type: the still frame is kept as the picture the line names", picture);
    closeWithButton(run, run.main(), "store into type, 閉じる clicked");
}

}  // namespace

void addModelScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"model-still", scenarioStill});
    scenarios.push_back({"model-drag", scenarioDrag});
    scenarios.push_back({"model-drag-cut-short", scenarioDragCutShort});
    scenarios.push_back({"model-wide-frame", scenarioWideFrame});
    scenarios.push_back({"model-pointer", scenarioPointer});
    scenarios.push_back({"model-store", scenarioStore});
    scenarios.push_back({"model-store-type", scenarioStoreIntoType});
    scenarios.push_back({"model-leave-unstored", scenarioLeaveUnstored});
    scenarios.push_back({"model-size-changed", scenarioSizeChanged});
    scenarios.push_back({"model-buzzer", [](const Args& a) {
                             scenarioHandEdited(a, kBuzzerEdits, sizeof kBuzzerEdits / sizeof kBuzzerEdits[0]);
                         }});
    scenarios.push_back({"model-judge", [](const Args& a) {
                             scenarioHandEdited(a, kJudgeEdits, sizeof kJudgeEdits / sizeof kJudgeEdits[0]);
                         }});
    scenarios.push_back({"model-hand-region", [](const Args& a) {
                             scenarioHandEdited(a, kRegionEdits, sizeof kRegionEdits / sizeof kRegionEdits[0]);
                         }});
    // A benchmark, not a test: not listed in tests/e2e.cmake.
    scenarios.push_back({"bench-model", runModelBench});
}

}  // namespace e2e
