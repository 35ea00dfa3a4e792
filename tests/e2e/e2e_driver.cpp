// End-to-end driver: runs one operator scenario against quorlin.exe inside
// the same Wine desktop. It prepares the working folder, starts the program
// there, acts through real input or the messages an operator's action turns
// into, and checks only what an operator sees (windows, texts, states,
// pixels on the screen) and what the program leaves behind (settings file,
// exit code). The camera simulator's log serves as a clock and as a record
// of what the program asked of the capture driver.
//
//   e2e_driver.exe SCENARIO WORKDIR QUORLIN_EXE
//   e2e_driver.exe bench WORKDIR QUORLIN_EXE [TRIGGERS]
//
// Every check prints one line; the last line is "N passed, M failed". All
// lines also go to WORKDIR\result.txt. Exit code 0 only when all passed.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const DWORD kWaitMs = 20000;  // bound of every wait for a state; never a pace
const wchar_t kMainClass[] = L"QuorlinMainWindow";
const wchar_t kMainTitle[] = L"ソルベナ Ver1.01";
const wchar_t kErrorCaption[] = L"エラー";
const wchar_t kFatalCaption[] = L"プログラムを終了します。";

const wchar_t kNoModelText[] = L"モデルを設定してください。";
const wchar_t kMismatchText[] = L"モデル設定サイズとビデオサイズが異なります。モデルを再設定してください。";
const wchar_t kRegionOutsideText[] =
    L"モデルの検査枠がビデオ画像からはみ出しています。モデルを再設定してください。";
const wchar_t kFrameSizeText[] =
    L"ビデオサイズは　横：640、縦480　ピクセル以下に設定してください。\n"
    L"RGB24に設定できないカメラは使用できません。";
const wchar_t kRgb24Text[] =
    L"ビデオ設定の形式をRGB24に設定してください。\n"
    L"RGB24に設定できないカメラは使用できません。";
const wchar_t kNoDeviceText[] =
    L"USBカメラ等の画像入力が見つかりませんでした。\nカメラ等を接続後、再度実行してください";
const wchar_t kNoLibraryText[] = L"avicap32.dll が見つからない為、実行できません。";

enum ControlId : int {
    StartButton = 0,
    FormatButton = 1,
    SourceButton = 2,
    CompressionButton = 3,
    IoButton = 4,
    VideoGroup = 5,
    CloseButton = 9,
    ModelButton = 10,
    ResultLabel = 13,
    CountLabel = 14,
    PercentLabel = 15,
    MakerLink = 16,
};

const COLORREF kGrey = RGB(192, 192, 192);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kGreen = RGB(0, 255, 0);

// --- Text --------------------------------------------------------------------

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// Shows line breaks and control bytes, so a mismatch in a file or a message
// is visible on one report line.
std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += char(c);
    }
    return out;
}

std::string quoted(const std::wstring& w) { return "\"" + escaped(utf8(w)) + "\""; }

std::string colourText(COLORREF c) {
    if (c == CLR_INVALID) return "(none)";
    char buf[40];
    std::snprintf(buf, sizeof buf, "(%d,%d,%d)", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

std::string num(long long v) { return std::to_string(v); }

// --- Report ------------------------------------------------------------------

class Report {
public:
    void open(const std::wstring& path) {
        path_ = path;
        HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }

    void line(const std::string& text) {
        const std::string l = text + "\r\n";
        DWORD put = 0;
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteFile(out, l.data(), DWORD(l.size()), &put, nullptr);
        // Appended line by line, so a driver that dies still leaves its trail.
        HANDLE h = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            WriteFile(h, l.data(), DWORD(l.size()), &put, nullptr);
            CloseHandle(h);
        }
    }

    bool check(bool ok, const std::string& what, const std::string& detail = {}) {
        if (ok) {
            ++passed_;
            line("PASS  " + what);
        } else {
            ++failed_;
            line("FAIL  " + what + (detail.empty() ? "" : "  [" + detail + "]"));
        }
        return ok;
    }

    int finish() {
        line(num(passed_) + " passed, " + num(failed_) + " failed");
        return failed_ == 0 && passed_ > 0 ? 0 : 1;
    }

private:
    std::wstring path_;
    int passed_ = 0;
    int failed_ = 0;
};

Report report;

// --- Files -------------------------------------------------------------------

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool readFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(h);
    return true;
}

// Replaces the file through a temporary, so the simulator never reads half.
bool writeFile(const std::wstring& path, const std::string& bytes) {
    const std::wstring temp = path + L".new";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(h);
    return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Unix paths from the scripts become Wine's DOS names.
std::wstring dosPath(const std::wstring& path) {
    if (path.empty() || path[0] != L'/') return path;
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    const auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos != nullptr) {
        WCHAR* dos = toDos(utf8(path).c_str());
        if (dos != nullptr) {
            std::wstring result = dos;
            HeapFree(GetProcessHeap(), 0, dos);
            return result;
        }
    }
    std::wstring result = L"Z:" + path;
    std::replace(result.begin(), result.end(), L'/', L'\\');
    return result;
}

std::wstring folderOf(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

// --- Waiting -----------------------------------------------------------------

// Our own windows (the "other application" of the activation scenario) must
// answer while we wait.
void pumpOwnMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        pumpOwnMessages();
        if (condition()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(15);
    }
}

// --- Windows of the program --------------------------------------------------

std::wstring windowText(HWND w) {
    wchar_t buf[1024] = L"";
    // Read from the window manager's copy: answers while the program sleeps
    // inside its frame callback.
    const int n = InternalGetWindowText(w, buf, 1024);
    return std::wstring(buf, std::size_t(n > 0 ? n : 0));
}

std::wstring className(HWND w) {
    wchar_t buf[256] = L"";
    GetClassNameW(w, buf, 256);
    return buf;
}

DWORD windowPid(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    return pid;
}

std::vector<HWND> visibleTopWindows(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } s{pid, {}};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (windowPid(w) == s->pid && IsWindowVisible(w)) s->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND findMainWindow(DWORD pid) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, kMainClass, kMainTitle)) != nullptr)
        if (windowPid(w) == pid) return w;
    return nullptr;
}

// The picture's capture window and button 1 share the id 1: tell them apart
// by the capture window's name "cam".
HWND control(HWND main, int id, bool captureWindow = false) {
    for (HWND c = GetWindow(main, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) != id) continue;
        if (id != 1) return c;
        if ((windowText(c) == L"cam") == captureWindow) return c;
    }
    return id == 1 ? nullptr : GetDlgItem(main, id);
}

HWND captureWindowOf(HWND main) { return control(main, 1, true); }

std::wstring controlText(HWND main, int id) { return windowText(control(main, id)); }

bool controlEnabled(HWND main, int id) {
    HWND c = control(main, id);
    return c != nullptr && IsWindowEnabled(c);
}

SIZE clientSize(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT windowRect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

// A child's window rectangle in its parent's client coordinates.
RECT childRect(HWND parent, HWND child) {
    RECT r = windowRect(child);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

POINT clientOrigin(HWND w) {
    POINT p{0, 0};
    ClientToScreen(w, &p);
    return p;
}

POINT previewOrigin() {
    return POINT{2 * GetSystemMetrics(SM_CXBORDER), 2 * GetSystemMetrics(SM_CYBORDER) + 70};
}

// The picture area the program reserves for a capture size, and the main
// window's client size that follows from it.
SIZE expectedClient(int captureWidth, int captureHeight) {
    int w = captureWidth, h = captureHeight;
    if (w < 320 || h < 240) w = 320, h = 240;
    const POINT o = previewOrigin();
    return SIZE{w + o.x + 2 * GetSystemMetrics(SM_CXBORDER), h + o.y + 2 * GetSystemMetrics(SM_CYBORDER)};
}

std::string sizeText(SIZE s) { return num(s.cx) + "x" + num(s.cy); }

// --- Message boxes -----------------------------------------------------------

struct Box {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text;
};

HWND findBox(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == L"#32770" && GetDlgItem(w, IDOK) != nullptr) return w;
    return nullptr;
}

// The message is the box's static text; the icon's static has none.
std::wstring boxMessage(HWND box) {
    std::wstring best;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (lstrcmpiW(className(c).c_str(), L"Static") != 0) continue;
        const std::wstring t = windowText(c);
        if (t.size() > best.size()) best = t;
    }
    return best;
}

bool waitBox(DWORD pid, Box& box, DWORD timeoutMs = kWaitMs) {
    box = Box{};
    if (!waitUntil([&] { return (box.hwnd = findBox(pid)) != nullptr; }, timeoutMs)) return false;
    // The text is set while the box initialises; wait for it to be there.
    waitUntil([&] { return !boxMessage(box.hwnd).empty(); }, 5000);
    box.caption = windowText(box.hwnd);
    box.text = boxMessage(box.hwnd);
    return true;
}

bool clickBoxOk(const Box& box) {
    HWND ok = GetDlgItem(box.hwnd, IDOK);
    if (ok == nullptr) return false;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &result);
    return waitUntil([&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); });
}

// --- The screen --------------------------------------------------------------

// A copy of part of the screen as the operator sees it.
class Shot {
public:
    bool grab(const RECT& r) {
        rect_ = r;
        const int w = r.right - r.left, h = r.bottom - r.top;
        pixels_.assign(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)), 0);
        if (w <= 0 || h <= 0) return false;
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool ok = false;
        if (bmp != nullptr) {
            HGDIOBJ old = SelectObject(mem, bmp);
            ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != 0;
            GdiFlush();
            std::memcpy(pixels_.data(), bits, pixels_.size() * 4);
            SelectObject(mem, old);
            DeleteObject(bmp);
        }
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        return ok;
    }

    // Screen coordinates; CLR_INVALID outside the grabbed part.
    COLORREF at(int x, int y) const {
        if (x < rect_.left || y < rect_.top || x >= rect_.right || y >= rect_.bottom) return CLR_INVALID;
        const std::uint32_t p =
            pixels_[std::size_t(y - rect_.top) * std::size_t(rect_.right - rect_.left) + std::size_t(x - rect_.left)];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }

private:
    RECT rect_{};
    std::vector<std::uint32_t> pixels_;
};

COLORREF inverted(COLORREF c) { return RGB(255 - GetRValue(c), 255 - GetGValue(c), 255 - GetBValue(c)); }

// The label's background, sampled along its inner rim where no glyph of
// "OK" or "NG" reaches; CLR_INVALID when the samples disagree.
COLORREF labelShade(HWND label, std::string* seen = nullptr) {
    RECT c{};
    GetClientRect(label, &c);
    const POINT o = clientOrigin(label);
    const POINT samples[] = {{1, 1}, {c.right - 2, 1}, {1, c.bottom - 2}, {c.right - 2, c.bottom - 2}, {c.right / 2, 1}};
    Shot shot;
    shot.grab(RECT{o.x, o.y, o.x + c.right, o.y + c.bottom});
    COLORREF first = shot.at(o.x + samples[0].x, o.y + samples[0].y);
    bool same = true;
    std::string all;
    for (const POINT& s : samples) {
        const COLORREF v = shot.at(o.x + s.x, o.y + s.y);
        same = same && v == first;
        all += colourText(v);
    }
    if (seen != nullptr) *seen = all;
    return same ? first : CLR_INVALID;
}

bool waitLabelShade(HWND main, COLORREF want, std::string& seen, DWORD timeoutMs = kWaitMs) {
    HWND label = control(main, ResultLabel);
    return waitUntil([&] { return labelShade(label, &seen) == want; }, timeoutMs);
}

struct Region {
    int left, top, width, height;
};

// What the live picture shows along the region's border, compared with the
// picture colour inside it. Outline: every border point is the inverse of
// the picture, and the points just inside and outside are not.
enum class OutlineSeen { Outline, Plain, Other };

OutlineSeen outlineState(HWND main, const Region& r, COLORREF picture, std::string* detail = nullptr) {
    const POINT c = clientOrigin(main);
    const POINT o = previewOrigin();
    const int x0 = c.x + o.x + r.left, y0 = c.y + o.y + r.top;
    const int x1 = x0 + r.width - 1, y1 = y0 + r.height - 1;
    const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    Shot shot;
    shot.grab(RECT{x0 - 2, y0 - 2, x1 + 3, y1 + 3});
    const POINT border[] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {mx, y0}, {mx, y1}, {x0, my}, {x1, my}};
    const POINT inside[] = {{x0 + 1, my}, {x1 - 1, my}, {mx, y0 + 1}, {mx, y1 - 1}, {mx, my}};
    const POINT outside[] = {{x0 - 1, my}, {x1 + 1, my}, {mx, y0 - 1}, {mx, y1 + 1}};
    bool allInverted = true, allPicture = true, rest = true;
    std::string seen;
    for (const POINT& p : border) {
        const COLORREF v = shot.at(p.x, p.y);
        allInverted = allInverted && v == inverted(picture);
        allPicture = allPicture && v == picture;
        seen += colourText(v);
    }
    seen += " inside/outside";
    for (const POINT& p : inside) rest = rest && shot.at(p.x, p.y) == picture;
    for (const POINT& p : outside) rest = rest && shot.at(p.x, p.y) == picture;
    for (const POINT& p : inside) seen += colourText(shot.at(p.x, p.y));
    for (const POINT& p : outside) seen += colourText(shot.at(p.x, p.y));
    if (detail != nullptr) *detail = "border " + seen;
    if (!rest) return OutlineSeen::Other;
    return allInverted ? OutlineSeen::Outline : allPicture ? OutlineSeen::Plain : OutlineSeen::Other;
}

// The colour at the centre of the live picture.
COLORREF pictureCentre(HWND main, int captureWidth, int captureHeight) {
    const POINT c = clientOrigin(main);
    const POINT o = previewOrigin();
    const int x = c.x + o.x + std::min(captureWidth, 320) / 2, y = c.y + o.y + std::min(captureHeight, 240) / 2;
    Shot shot;
    shot.grab(RECT{x, y, x + 1, y + 1});
    return shot.at(x, y);
}

// --- Input -------------------------------------------------------------------

void keyEvent(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    const bool extended = vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT || vk == VK_LEFT ||
                          vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN || vk == VK_INSERT || vk == VK_DELETE;
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    SendInput(1, &in, sizeof in);
}

void pressKey(WORD vk) {
    keyEvent(vk, false);
    keyEvent(vk, true);
}

bool bringToFront(HWND w) {
    return waitUntil([&] {
        if (GetForegroundWindow() == w) return true;
        SetForegroundWindow(w);
        return GetForegroundWindow() == w;
    });
}

bool moveCursor(POINT p) {
    SetCursorPos(p.x, p.y);
    return waitUntil([&] {
        POINT now{};
        GetCursorPos(&now);
        return now.x == p.x && now.y == p.y;
    }, 5000);
}

void mouseButton(DWORD flag) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flag;
    SendInput(1, &in, sizeof in);
}

// A real left click at a screen point; the pointer then rests where no
// tooltip can cover what is checked next.
bool clickAt(POINT p) {
    if (!moveCursor(p)) return false;
    mouseButton(MOUSEEVENTF_LEFTDOWN);
    mouseButton(MOUSEEVENTF_LEFTUP);
    return true;
}

void parkCursor() { moveCursor(POINT{GetSystemMetrics(SM_CXSCREEN) - 3, GetSystemMetrics(SM_CYSCREEN) - 3}); }

// The window is made active first: a first click into an inactive window
// activates it, and under Wine that click has been seen to get lost.
bool clickControl(HWND main, int id) {
    HWND c = control(main, id);
    if (c == nullptr || !bringToFront(main)) return false;
    RECT r = windowRect(c);
    return clickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// The close box: the caption point the window itself reports as HTCLOSE.
bool findCloseBox(HWND w, POINT& at) {
    const RECT r = windowRect(w);
    const int y = r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    for (int x = r.right - 3; x > r.right - 80; --x) {
        DWORD_PTR hit = 0;
        if (!SendMessageTimeoutW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_NORMAL, 5000, &hit)) return false;
        if (hit == HTCLOSE) {
            // Aim at the middle of the box's run of HTCLOSE points.
            int left = x;
            while (left > r.right - 80) {
                DWORD_PTR h2 = 0;
                SendMessageTimeoutW(w, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y), SMTO_NORMAL, 5000, &h2);
                if (h2 != HTCLOSE) break;
                --left;
            }
            at = POINT{(left + x) / 2, y};
            return true;
        }
    }
    return false;
}

// --- The simulated camera and the settings file ------------------------------

struct Camera {
    bool connect = true;
    int width = 320, height = 240, bitCount = 24;
    bool rowPadding = false;
    int red = 255, green = 0, blue = 0;
    int frameMs = 0;
    bool deliver = true;
    bool shortFrame = false;
    bool scripted = false, scriptedCancel = false;
    int nextWidth = 0, nextHeight = 0;

    std::string text() const {
        std::string s = "[Camera]\r\n";
        auto put = [&](const char* k, const std::string& v) { s += std::string(k) + "=" + v + "\r\n"; };
        put("Connect", connect ? "1" : "0");
        put("Width", num(width));
        put("Height", num(height));
        put("BitCount", num(bitCount));
        put("RowPadding", rowPadding ? "1" : "0");
        put("Scene", "solid");
        put("Color", num(red) + "," + num(green) + "," + num(blue));
        if (frameMs > 0) put("FrameMs", num(frameMs));
        put("Deliver", deliver ? "1" : "0");
        if (shortFrame) put("ShortFrame", "1");
        if (scripted) put("Scripted", "1");
        if (scriptedCancel) put("ScriptedCancel", "1");
        if (nextWidth > 0) put("NextWidth", num(nextWidth));
        if (nextHeight > 0) put("NextHeight", num(nextHeight));
        return s;
    }
    COLORREF colour() const { return RGB(red, green, blue); }
};

struct Model {
    int capWidth = 320, capHeight = 240;
    Region region{40, 30, 100, 80};
    int hue = 113, judge = 10, buzzer = 1;
};

// The settings file as ordered key lines of section VideoCap.
struct Settings {
    std::vector<std::pair<std::string, std::string>> keys;

    void set(const std::string& k, const std::string& v) {
        for (auto& kv : keys)
            if (kv.first == k) {
                kv.second = v;
                return;
            }
        keys.emplace_back(k, v);
    }
    std::string text() const {
        std::string s = "[VideoCap]\r\n";
        for (const auto& kv : keys) s += kv.first + "=" + kv.second + "\r\n";
        return s;
    }
    static Settings with(const Model& m, int left = 100, int top = 100) {
        Settings s;
        s.set("Left", num(left));
        s.set("Top", num(top));
        s.set("ACapWidth", num(m.capWidth));
        s.set("ACapHeight", num(m.capHeight));
        s.set("ALeft", num(m.region.left));
        s.set("ATop", num(m.region.top));
        s.set("AWidth", num(m.region.width));
        s.set("AHeight", num(m.region.height));
        s.set("AData129", num(m.hue));
        s.set("AJudge", num(m.judge));
        s.set("ABuzzer", num(m.buzzer));
        return s;
    }
};

// --- One run of the program --------------------------------------------------

class Run {
public:
    Run(std::wstring workdir, std::wstring exe) : dir_(std::move(workdir)), exe_(std::move(exe)) {}
    ~Run() { kill(); }

    const std::wstring& dir() const { return dir_; }
    std::wstring path(const wchar_t* name) const { return dir_ + L"\\" + name; }

    void writeCamera(const Camera& c) {
        camera_ = c;
        writeFile(path(L"camsim.ini"), c.text());
    }
    const Camera& camera() const { return camera_; }
    void writeSettings(const Settings& s) { writeFile(path(L"quorlin.ini"), s.text()); }

    bool start(const std::wstring& exe = {}) {
        const std::wstring program = exe.empty() ? exe_ : exe;
        std::wstring commandLine = L"\"" + program + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        const BOOL ok = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                       dir_.c_str(), &si, &pi_);
        report.check(ok != 0, "quorlin.exe starts", ok ? "" : "CreateProcess error " + num(GetLastError()));
        return ok != 0;
    }

    DWORD pid() const { return pi_.dwProcessId; }
    HANDLE process() const { return pi_.hProcess; }
    bool running() const { return pi_.hProcess != nullptr && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

    HWND waitMain() {
        main_ = nullptr;
        waitUntil([&] { return (main_ = findMainWindow(pid())) != nullptr || !running(); });
        report.check(main_ != nullptr, "main window \"ソルベナ Ver1.01\" of class QuorlinMainWindow appears");
        return main_;
    }
    HWND main() const { return main_; }

    // Exit code after the program ended by itself; -1 when it did not end.
    long long waitExit() {
        if (pi_.hProcess == nullptr) return -1;
        if (WaitForSingleObject(pi_.hProcess, kWaitMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

    void expectExitZero(const std::string& how) {
        const long long code = waitExit();
        report.check(code == 0, how + ": the program ends with exit code 0",
                     code < 0 ? "still running after " + num(kWaitMs / 1000) + " s" : "exit code " + num(code));
    }

    void kill() {
        if (pi_.hProcess == nullptr) return;
        if (running()) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        pi_ = PROCESS_INFORMATION{};
    }

    // camsim.log, the simulator's record of capture messages and frames.
    std::string log() const {
        std::string s;
        readFile(path(L"camsim.log"), s);
        return s;
    }
    static long countLines(const std::string& log, const std::string& prefix) {
        long n = 0;
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            if (log.compare(at, prefix.size(), prefix) == 0) ++n;
            at = end + 1;
        }
        return n;
    }
    long frames() const { return countLines(log(), "frame "); }
    bool waitFrames(long more) {
        const long target = frames() + more;
        return waitUntil([&] { return frames() >= target || !running(); }) && frames() >= target;
    }
    bool waitLog(const std::string& text, std::size_t after = 0) {
        return waitUntil([&] { return log().find(text, after) != std::string::npos; });
    }

private:
    std::wstring dir_, exe_;
    PROCESS_INFORMATION pi_{};
    HWND main_ = nullptr;
    Camera camera_;
};

// --- Shared checks -------------------------------------------------------------

void expectBox(Run& run, const wchar_t* caption, const wchar_t* text, const std::string& when) {
    Box box;
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, when + ": a message box appears");
    if (!shown) return;
    report.check(box.caption == caption, when + ": box caption " + quoted(caption), "saw " + quoted(box.caption));
    report.check(box.text == text, when + ": box text " + quoted(text), "saw " + quoted(box.text));
    report.check(clickBoxOk(box), when + ": OK closes the box");
}

void expectNoBox(Run& run, const std::string& when) {
    HWND box = findBox(run.pid());
    report.check(box == nullptr, when + ": no message box", box ? "box " + quoted(windowText(box)) + " " +
                                                                       quoted(boxMessage(box)) : "");
}

struct ButtonStates {
    bool start, io, model;
};

std::string buttonsText(HWND main) {
    return std::string("0:") + (controlEnabled(main, StartButton) ? "on" : "off") +
           " 4:" + (controlEnabled(main, IoButton) ? "on" : "off") +
           " 10:" + (controlEnabled(main, ModelButton) ? "on" : "off");
}

bool buttonsAre(HWND main, ButtonStates s) {
    return controlEnabled(main, StartButton) == s.start && controlEnabled(main, IoButton) == s.io &&
           controlEnabled(main, ModelButton) == s.model;
}

std::string statesText(ButtonStates s) {
    return std::string("0:") + (s.start ? "on" : "off") + " 4:" + (s.io ? "on" : "off") +
           " 10:" + (s.model ? "on" : "off");
}

void expectButtons(Run& run, ButtonStates s, const std::string& when) {
    HWND main = run.main();
    const bool ok = waitUntil([&] { return buttonsAre(main, s); });
    report.check(ok, when + ": buttons " + statesText(s), "saw " + buttonsText(main));
}

// States that must hold for good: still so after the ready timer would have
// fired (the live frames serve as the clock, 40 frames are about a second).
void expectButtonsStay(Run& run, ButtonStates s, const std::string& when) {
    run.waitFrames(60);
    report.check(buttonsAre(run.main(), s), when + ": buttons stay " + statesText(s), "saw " + buttonsText(run.main()));
}

void expectText(Run& run, int id, const std::wstring& want, const std::string& what) {
    HWND main = run.main();
    const bool ok = waitUntil([&] { return controlText(main, id) == want; });
    report.check(ok, what + " reads " + quoted(want), "saw " + quoted(controlText(main, id)));
}

void expectShade(Run& run, COLORREF want, const std::string& what) {
    std::string seen;
    const bool ok = waitLabelShade(run.main(), want, seen);
    report.check(ok, what + ": result label background " + colourText(want) + " on screen", "saw " + seen);
}

void expectLayout(Run& run, int captureWidth, int captureHeight, const std::string& when) {
    HWND main = run.main();
    const SIZE want = expectedClient(captureWidth, captureHeight);
    const bool ok = waitUntil([&] {
        const SIZE s = clientSize(main);
        return s.cx == want.cx && s.cy == want.cy;
    });
    report.check(ok, when + ": main window client " + sizeText(want), "saw " + sizeText(clientSize(main)));
    HWND cam = captureWindowOf(main);
    report.check(cam != nullptr, when + ": capture window (child id 1, \"cam\") exists");
    if (cam == nullptr) return;
    const RECT r = childRect(main, cam);
    const POINT o = previewOrigin();
    report.check(r.left == o.x && r.top == o.y, when + ": capture window at PreviewOrigin (" + num(o.x) + ", " +
                                                    num(o.y) + ")",
                 "saw (" + num(r.left) + ", " + num(r.top) + ")");
    report.check(r.right - r.left == captureWidth && r.bottom - r.top == captureHeight,
                 when + ": capture window " + num(captureWidth) + "x" + num(captureHeight),
                 "saw " + num(r.right - r.left) + "x" + num(r.bottom - r.top));
}

void expectPosition(Run& run, int left, int top, const std::string& when) {
    const RECT r = windowRect(run.main());
    report.check(r.left == left && r.top == top,
                 when + ": outer top-left at (" + num(left) + ", " + num(top) + ")",
                 "saw (" + num(r.left) + ", " + num(r.top) + ")");
}

void expectSettingsFile(Run& run, const std::string& want, const std::string& when) {
    std::string got;
    const bool exists = readFile(run.path(L"quorlin.ini"), got);
    report.check(exists && got == want, when + ": quorlin.ini holds \"" + escaped(want) + "\"",
                 exists ? "saw \"" + escaped(got) + "\"" : "no file");
}

// A waiting, unlocked, ready program: white label and buttons 0, 4, 10 on.
void expectReady(Run& run, const std::string& when, bool onScreen = true) {
    expectButtons(run, {true, true, true}, when);
    if (onScreen) expectShade(run, kWhite, when);
    expectNoBox(run, when);
}

void expectOutline(Run& run, const Region& r, COLORREF picture, const std::string& when) {
    std::string detail;
    const bool ok = waitUntil([&] { return outlineState(run.main(), r, picture, &detail) == OutlineSeen::Outline; });
    report.check(ok, when + ": region outline inverted over the live picture at (" + num(r.left) + ", " +
                         num(r.top) + ") " + num(r.width) + "x" + num(r.height),
                 detail);
}

// Not ready: over a number of frames the picture shows no outline.
void expectNoOutline(Run& run, const Region& r, int captureWidth, int captureHeight, const std::string& when) {
    COLORREF picture = CLR_INVALID;
    const bool painted = waitUntil([&] {
        picture = pictureCentre(run.main(), captureWidth, captureHeight);
        return picture != CLR_INVALID && picture != RGB(0, 0, 0);
    });
    report.check(painted, when + ": the live picture is shown", "centre " + colourText(picture));
    if (!painted) return;
    const long target = run.frames() + 15;
    int outlined = 0, plain = 0;
    std::string detail;
    waitUntil([&] {
        const OutlineSeen s = outlineState(run.main(), r, picture, &detail);
        if (s == OutlineSeen::Outline) ++outlined;
        if (s == OutlineSeen::Plain) ++plain;
        return run.frames() >= target || !run.running();
    });
    report.check(outlined == 0 && plain > 0, when + ": no region outline over the picture while not ready",
                 num(outlined) + " shots with outline, " + num(plain) + " plain; last " + detail);
}

// An inspection triggered by the operator: the counter reaches `count` with
// the verdict, the percentage and the label colour on screen.
void expectVerdict(Run& run, int count, const wchar_t* verdict, const wchar_t* percent, COLORREF shade,
                   const std::string& how) {
    expectText(run, CountLabel, L"No. " + std::to_wstring(count), how + ": counter");
    expectText(run, ResultLabel, verdict, how + ": result label");
    expectText(run, PercentLabel, percent, how + ": percentage label");
    expectShade(run, shade, how);
}

// Switches the simulated camera and waits until it has taken the change, so
// the next frame shows the new scene.
void changeCamera(Run& run, const Camera& c, const std::string& marker) {
    if (c.text() == run.camera().text()) return;
    const std::size_t before = run.log().size();
    run.writeCamera(c);
    report.check(run.waitLog(marker, before), "camera simulator takes the new settings (" + marker + ")");
}

// Space and Enter become the inspect shortcut only in the program's main
// loop. The message pump inside the frame callback translates no shortcuts:
// a key it takes is dispatched as a plain key (Space still clicks the focused
// start button, Enter is lost). A ready frame's callback pumps right after the
// frame is handed over and then pauses 100 ms, so the key is sent inside that
// pause, where it waits for the main loop.
void pressTrigger(Run& run, WORD vk) {
    const long seen = run.frames();
    const DWORD start = GetTickCount();
    while (run.frames() == seen && GetTickCount() - start < kWaitMs) Sleep(1);
    Sleep(30);
    pressKey(vk);
}

// The ready timer's unlock pumps messages, ready frames with their pauses
// run inside, and the timer fires again before it is stopped: for a few
// seconds after the unlock the label can be whitened once more. Scenarios
// about later events wait for that to pass (40 ready frames, over 4 s).
void settleAfterReady(Run& run) { run.waitFrames(40); }

// A verdict's colour stays while nothing else happens.
void expectShadeStays(Run& run, COLORREF shade, const wchar_t* verdict, const std::string& what) {
    HWND main = run.main();
    HWND label = control(main, ResultLabel);
    const long target = run.frames() + 40;
    std::string bad;
    waitUntil([&] {
        std::string seen;
        const COLORREF now = labelShade(label, &seen);
        const std::wstring text = controlText(main, ResultLabel);
        // The screen follows the texts with a short lag; only a settled
        // sample with the verdict's text counts.
        if (text == verdict && now != shade && now != CLR_INVALID && bad.empty() &&
            labelShade(label) == now && controlText(main, ResultLabel) == verdict)
            bad = "label " + colourText(now) + " with text " + quoted(text) + " after frame " + num(run.frames());
        return run.frames() >= target || !run.running();
    });
    report.check(bad.empty(), what + ": the label keeps " + colourText(shade) + " with " + quoted(verdict) +
                                  " over the next 40 frames",
                 bad);
}

// --- Scenarios ---------------------------------------------------------------

struct Args {
    std::wstring workdir, exe;
};

void fatalBoxThenExit(Run& run, const wchar_t* text, bool mainWindowExpected) {
    Box box;
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, "fatal box appears");
    if (!shown) return;
    report.check(box.caption == kFatalCaption, "fatal box caption " + quoted(kFatalCaption), "saw " + quoted(box.caption));
    report.check(box.text == text, "fatal box text " + quoted(text), "saw " + quoted(box.text));
    const HWND main = findMainWindow(run.pid());
    report.check((main != nullptr) == mainWindowExpected,
                 mainWindowExpected ? "the main window exists behind the fatal box"
                                    : "no main window exists behind the fatal box");
    report.check(clickBoxOk(box), "OK closes the fatal box");
    run.expectExitZero("after the fatal box");
}

// Controls of the main window: id, text, client position and size.
struct ControlRow {
    int id;
    const wchar_t* text;
    int x, y, width, height;
};

const ControlRow kControls[] = {
    {PercentLabel, L"", 64, 5, 55, 12},        {StartButton, L"検査開始", 10, 20, 55, 39},
    {IoButton, L"I/O", 128, 20, 50, 19},       {ModelButton, L"モデル", 128, 41, 50, 19},
    {CountLabel, L"No. 0", 10, 5, 55, 15},     {ResultLabel, L"", 64, 20, 55, 39},
    {FormatButton, L"形式", 190, 20, 23, 39},  {SourceButton, L"入力", 214, 20, 23, 39},
    {CompressionButton, L"圧縮", 238, 20, 23, 39}, {VideoGroup, L"ビデオ設定", 183, 6, 86, 62},
    {CloseButton, L"閉じる", 277, 20, 39, 39}, {MakerLink, L"Marrowby", 272, 2, 49, 15},
};

void scenarioFreshStart(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    report.check(!fileExists(run.path(L"quorlin.ini")), "no settings file before the start");
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectPosition(run, 100, 100, "fresh start");
    expectBox(run, kErrorCaption, kNoModelText, "fresh start");
    expectLayout(run, 320, 240, "fresh start, 320x240 camera");
    expectButtons(run, {false, true, true}, "after the no-model box");
    expectButtonsStay(run, {false, true, true}, "after the ready logic");
    for (const ControlRow& c : kControls) {
        HWND h = control(main, c.id);
        const std::string name = "control " + num(c.id);
        if (!report.check(h != nullptr, name + " exists")) continue;
        report.check(windowText(h) == c.text, name + " text " + quoted(c.text), "saw " + quoted(windowText(h)));
        const RECT r = childRect(main, h);
        report.check(r.left == c.x && r.top == c.y && r.right - r.left == c.width && r.bottom - r.top == c.height,
                     name + " at (" + num(c.x) + ", " + num(c.y) + ") " + num(c.width) + "x" + num(c.height),
                     "saw (" + num(r.left) + ", " + num(r.top) + ") " + num(r.right - r.left) + "x" +
                         num(r.bottom - r.top));
    }
    const LONG style = GetWindowLongW(main, GWL_STYLE), ex = GetWindowLongW(main, GWL_EXSTYLE);
    report.check((ex & WS_EX_TOPMOST) != 0, "main window is always on top");
    report.check((style & (WS_CAPTION | WS_SYSMENU)) == (WS_CAPTION | WS_SYSMENU) &&
                     (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0,
                 "main window has caption and close box, no sizing border, no minimise or maximise box");
    POINT closeBox{};
    const bool found = findCloseBox(main, closeBox);
    report.check(found, "the close box is found on the caption");
    if (!found) return;
    clickAt(closeBox);
    run.expectExitZero("close box clicked");
    report.check(run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ") != std::string::npos,
                 "the close request stops frame delivery before shutdown");
    expectSettingsFile(run, "[VideoCap]\r\nLeft=100\r\nTop=100\r\n", "after closing");
}

void scenarioReadyInspect(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    run.writeCamera(cam);
    Model model;
    model.buzzer = 2;
    const Settings settings = Settings::with(model);
    run.writeSettings(settings);
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "ready start");
    expectText(run, CountLabel, L"No. 0", "before any inspection: counter");
    expectText(run, ResultLabel, L"", "before any inspection: result label");
    // The first trigger follows the unlock at once, as an operator waiting
    // for the white label would press it.
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "Space on a red part");
    expectShadeStays(run, kGreen, L"OK", "first verdict right after the unlock");
    expectLayout(run, 320, 240, "ready");
    expectOutline(run, model.region, kRed, "ready, solid red");

    Camera blue = cam;
    blue.red = 0, blue.blue = 255;
    changeCamera(run, blue, "Color=0,0,255");
    report.check(bringToFront(main), "main window is still the active window");
    pressTrigger(run, VK_RETURN);
    expectVerdict(run, 2, L"NG", L"312%", kRed, "Enter on a blue part");
    expectShadeStays(run, kRed, L"NG", "NG verdict");

    changeCamera(run, cam, "Color=255,0,0");
    clickControl(main, StartButton);
    parkCursor();
    expectVerdict(run, 3, L"OK", L"100%", kGreen, "start button on a red part");

    clickControl(main, CloseButton);
    run.expectExitZero("閉じる clicked");
    report.check(run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ") == std::string::npos,
                 "閉じる does not stop frame delivery first");
    expectSettingsFile(run, settings.text(), "after 閉じる, model keys untouched");
}

// Formats and models the program refuses at start-up.
struct Refusal {
    const char* name;
    Camera camera;
    Model model;
    const wchar_t* text;
    ButtonStates after;
    bool tryDialogs;  // buttons 1 to 3 still run their dialogs and checks
};

Camera cameraOf(int w, int h, int bits = 24, bool padding = false) {
    Camera c;
    c.width = w, c.height = h, c.bitCount = bits, c.rowPadding = padding;
    return c;
}

Model modelFor(int w, int h, Region r = Region{40, 30, 100, 80}) {
    Model m;
    m.capWidth = w, m.capHeight = h, m.region = r;
    return m;
}

void scenarioRefusal(const Args& a, const Refusal& f) {
    Run run(a.workdir, a.exe);
    Camera cam = f.camera;
    cam.scriptedCancel = f.tryDialogs;
    run.writeCamera(cam);
    run.writeSettings(Settings::with(f.model));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    const std::string name = f.name;
    expectBox(run, kErrorCaption, f.text, name + " at start-up");
    expectLayout(run, cam.width, cam.height, name);
    expectButtons(run, f.after, name + " after the box");
    expectButtonsStay(run, f.after, name + ", not ready");
    const Region& r = f.model.region;
    if (r.left >= 0 && r.top >= 0 && r.left + r.width <= cam.width && r.top + r.height <= cam.height)
        expectNoOutline(run, r, cam.width, cam.height, name);
    if (f.tryDialogs) {
        struct Dialog {
            int button;
            const char* logged;
        };
        const Dialog dialogs[] = {{FormatButton, "dialog VIDEOFORMAT scripted cancel"},
                                  {SourceButton, "dialog VIDEOSOURCE scripted cancel"},
                                  {CompressionButton, "dialog VIDEOCOMPRESSION scripted cancel"}};
        for (const Dialog& d : dialogs) {
            const std::size_t before = run.log().size();
            const std::string what = name + ", button " + num(d.button) + " " + utf8(controlText(main, d.button));
            report.check(clickControl(main, d.button), what + " clicked");
            parkCursor();
            report.check(run.waitLog(d.logged, before), what + ": the driver's dialog runs");
            expectBox(run, kErrorCaption, f.text, what + ", check again");
            expectButtons(run, f.after, what + ", after the box");
        }
    }
    clickControl(main, CloseButton);
    run.expectExitZero(name + ", 閉じる clicked");
}

void scenarioNoDevice(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.connect = false;
    run.writeCamera(cam);
    if (!run.start()) return;
    fatalBoxThenExit(run, kNoDeviceText, true);
    expectSettingsFile(run, "[VideoCap]\r\nLeft=100\r\nTop=100\r\n", "after the no-device exit");
}

// Wine takes DLL overrides from the Unix environment the session started
// with, not from a Windows environment block: run-e2e.sh starts this
// scenario's session with avicap32=d, which switches off the system folder's
// avicap32.dll for every process of it (the driver needs none).
void scenarioNoLibrary(const Args& a) {
    wchar_t overrides[4096] = L"";
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
    std::wstring lower = overrides;
    for (wchar_t& c : lower) c = wchar_t(towlower(c));
    if (!report.check(lower.find(L"avicap32=d") != std::wstring::npos,
                      "started with WINEDLLOVERRIDES holding avicap32=d", "saw " + quoted(overrides)))
        return;
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    if (!run.start()) return;
    fatalBoxThenExit(run, kNoLibraryText, false);
    report.check(!fileExists(run.path(L"quorlin.ini")), "no settings file written (no main window existed)");
    report.check(!fileExists(run.path(L"camsim.log")), "the camera simulator was never loaded");
}

void scenarioPlantedDll(const Args& a) {
    const std::wstring appDir = a.workdir + L"\\app";
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring decoy = folderOf(self) + L"\\planted\\avicap32.dll";
    const std::wstring exeCopy = appDir + L"\\quorlin.exe";
    CreateDirectoryW(appDir.c_str(), nullptr);
    const bool copied = CopyFileW(a.exe.c_str(), exeCopy.c_str(), FALSE) &&
                        CopyFileW(decoy.c_str(), (appDir + L"\\avicap32.dll").c_str(), FALSE) &&
                        CopyFileW(decoy.c_str(), (a.workdir + L"\\avicap32.dll").c_str(), FALSE);
    report.check(copied, "quorlin.exe copied with a decoy avicap32.dll beside it and in the working folder",
                 "from " + utf8(decoy));
    if (!copied) return;
    Run run(a.workdir, exeCopy);
    run.writeCamera(Camera{});
    const Model model;
    run.writeSettings(Settings::with(model));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main != nullptr) {
        expectReady(run, "copy beside a decoy");
        report.check(run.log().find("create ") != std::string::npos, "the camera simulator of the system folder runs");
        expectOutline(run, model.region, kRed, "copy beside a decoy");
        clickControl(main, CloseButton);
        run.expectExitZero("閉じる clicked");
    }
    report.check(!fileExists(a.workdir + L"\\planted-avicap32-loaded.txt") &&
                     !fileExists(appDir + L"\\planted-avicap32-beside.txt") &&
                     !fileExists(a.workdir + L"\\planted-avicap32-beside.txt"),
                 "the decoy avicap32.dll was never loaded");
}

struct Layout {
    const char* name;
    int width, height;
    Region region;
};

const Layout kLayouts[] = {
    {"layout-160x120", 160, 120, {20, 20, 60, 40}},
    {"layout-640x200", 640, 200, {100, 50, 60, 60}},
    {"layout-640x480", 640, 480, {300, 200, 100, 100}},
};

void scenarioLayout(const Args& a, const Layout& l) {
    Run run(a.workdir, a.exe);
    run.writeCamera(cameraOf(l.width, l.height));
    run.writeSettings(Settings::with(modelFor(l.width, l.height, l.region)));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    const std::string name = std::string(l.name);
    expectReady(run, name);
    expectLayout(run, l.width, l.height, name);
    // Outlines over parts cut off by the window's edge cannot be seen.
    expectOutline(run, l.region, kRed, name);
    clickControl(main, CloseButton);
    run.expectExitZero(name + ", 閉じる clicked");
}

void scenarioFormatDialog(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam = cameraOf(640, 480);
    cam.scripted = true, cam.nextWidth = 160, cam.nextHeight = 120;
    run.writeCamera(cam);
    run.writeSettings(Settings::with(modelFor(640, 480)));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "640x480 ready");
    expectLayout(run, 640, 480, "640x480 ready");

    std::size_t before = run.log().size();
    report.check(clickControl(main, FormatButton), "形式 clicked");
    parkCursor();
    report.check(run.waitLog("dialog VIDEOFORMAT", before), "the driver's format dialog runs");
    Box box;
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, "after the format change: a message box appears");
    if (shown) {
        // The windows are re-fitted before the check shows its box.
        expectLayout(run, 160, 120, "with the box up after the change to 160x120");
        report.check(box.caption == kErrorCaption && box.text == kMismatchText,
                     "the model for 640x480 now mismatches: " + quoted(kMismatchText),
                     "saw " + quoted(box.caption) + " " + quoted(box.text));
        report.check(clickBoxOk(box), "OK closes the box");
    }
    expectButtons(run, {false, true, true}, "after the mismatch");
    expectShade(run, kGrey, "controls locked by the dialog, not ready");
    expectButtonsStay(run, {false, true, true}, "not ready after the change");

    Camera cancel = cameraOf(160, 120);
    cancel.scriptedCancel = true;
    changeCamera(run, cancel, "ScriptedCancel=1");
    before = run.log().size();
    report.check(clickControl(main, FormatButton), "形式 clicked again, dialog cancelled");
    parkCursor();
    report.check(run.waitLog("dialog VIDEOFORMAT scripted cancel", before), "the driver's format dialog is cancelled");
    expectBox(run, kErrorCaption, kMismatchText, "after the cancelled dialog, the check runs again");
    expectLayout(run, 160, 120, "after the cancelled dialog");
    expectButtons(run, {false, true, true}, "after the cancelled dialog");
    clickControl(main, CloseButton);
    run.expectExitZero("閉じる clicked");
}

void scenarioHomeKey(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    Settings settings = Settings::with(Model{}, -2000, -2000);
    run.writeSettings(settings);
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "off screen", false);
    expectPosition(run, -2000, -2000, "stored position off screen");
    const RECT before = windowRect(main);
    report.check(bringToFront(main), "off-screen main window becomes the active window");
    keyEvent(VK_HOME, false);
    const bool moved = waitUntil([&] {
        const RECT r = windowRect(main);
        return r.left == 0 && r.top == 0;
    });
    keyEvent(VK_HOME, true);
    const RECT after = windowRect(main);
    report.check(moved, "Home moves the outer top-left corner to (0, 0)",
                 "saw (" + num(after.left) + ", " + num(after.top) + ")");
    report.check(after.right - after.left == before.right - before.left &&
                     after.bottom - after.top == before.bottom - before.top,
                 "Home keeps the window size");
    expectShade(run, kWhite, "back on screen");
    DWORD_PTR r = 0;
    SendMessageTimeoutW(main, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &r);
    run.expectExitZero("close request");
    settings.set("Left", "0");
    settings.set("Top", "0");
    expectSettingsFile(run, settings.text(), "after closing at (0, 0)");
}

struct Move {
    const char* name;
    int left, top;
    bool closeBox;  // else button 9
};

const Move kMoves[] = {
    {"close-button-moved", 321, 234, false},
    {"close-box-moved", -37, 455, true},
};

void scenarioMovedClose(const Args& a, const Move& m) {
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    Settings settings = Settings::with(Model{});
    run.writeSettings(settings);
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, m.name);
    SetWindowPos(main, nullptr, m.left, m.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const bool moved = waitUntil([&] {
        const RECT r = windowRect(main);
        return r.left == m.left && r.top == m.top;
    });
    report.check(moved, std::string(m.name) + ": window moved to (" + num(m.left) + ", " + num(m.top) + ")");
    if (m.closeBox) {
        POINT at{};
        report.check(findCloseBox(main, at), "the close box is found on the caption");
        clickAt(at);
    } else {
        clickControl(main, CloseButton);
    }
    run.expectExitZero(m.closeBox ? "close box clicked" : "閉じる clicked");
    settings.set("Left", num(m.left));
    settings.set("Top", num(m.top));
    expectSettingsFile(run, settings.text(), std::string(m.name) + ": new position saved");
    const bool stopped = run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ") != std::string::npos;
    report.check(stopped == m.closeBox, m.closeBox ? "the close request stops frame delivery first"
                                                   : "閉じる does not stop frame delivery first");
}

// The model button while no usable frame has been kept: a beep only. As a
// marker of order, button 2 runs a (cancelled) source dialog right after:
// once the simulator logs it, the model button has been handled.
void expectModelButtonOnlyBeeps(Run& run, const std::string& when) {
    HWND main = run.main();
    const std::size_t before = run.log().size();
    std::vector<HWND> extra;
    auto watchWindows = [&] {
        for (HWND w : visibleTopWindows(run.pid())) {
            const std::wstring c = className(w);
            if (w != main && c != L"tooltips_class32" && std::find(extra.begin(), extra.end(), w) == extra.end())
                extra.push_back(w);
        }
    };
    report.check(clickControl(main, ModelButton), when + ": モデル clicked");
    report.check(clickControl(main, SourceButton), when + ": 入力 clicked after it");
    parkCursor();
    const bool done = waitUntil([&] {
        watchWindows();
        return run.log().find("dialog VIDEOSOURCE", before) != std::string::npos;
    });
    report.check(done, when + ": the program went on to the next button");
    const std::string log = run.log().substr(std::min(before, run.log().size()));
    report.check(log.find("WM_CAP_SET_PREVIEW wParam=0") == std::string::npos, when + ": the preview was not stopped");
    std::string names;
    for (HWND w : extra) names += quoted(className(w)) + quoted(windowText(w)) + " ";
    report.check(extra.empty(), when + ": no window opened", names);
    report.check(IsWindowEnabled(main) != 0, when + ": main window stays enabled");
}

void scenarioModelBeforeFrame(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.deliver = false;
    cam.scriptedCancel = true;
    run.writeCamera(cam);
    run.writeSettings(Settings::with(Model{}));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "no frame yet");
    report.check(run.frames() == 0, "no frame delivered");
    expectModelButtonOnlyBeeps(run, "before any frame");
    expectReady(run, "after the source dialog");

    // The same button once frames arrive stops the preview for the model
    // window: what the check above looked for does happen then.
    cam.deliver = true;
    changeCamera(run, cam, "delivery resumed");
    report.check(run.waitFrames(3), "frames arrive");
    expectReady(run, "with frames");
    const std::size_t before = run.log().size();
    clickControl(main, ModelButton);
    parkCursor();
    report.check(run.waitLog("WM_CAP_SET_PREVIEW wParam=0", before), "with frames, モデル stops the preview");
    // Whatever model window opened is closed unstored; the preview resumes.
    const bool resumed = waitUntil([&] {
        for (HWND w : visibleTopWindows(run.pid()))
            if (w != main && className(w) != L"tooltips_class32" && className(w) != L"#32770")
                PostMessageW(w, WM_CLOSE, 0, 0);
        return run.log().find("WM_CAP_SET_PREVIEW wParam=1", before) != std::string::npos;
    });
    report.check(resumed, "the preview resumes after the model window");
    run.kill();
}

void scenarioShortFrames(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.shortFrame = true;
    cam.scriptedCancel = true;
    run.writeCamera(cam);
    run.writeSettings(Settings::with(Model{}));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "short frames");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    report.check(run.waitFrames(30), "30 short frames delivered");
    report.check(controlText(main, CountLabel) == L"No. 0" && controlText(main, ResultLabel).empty(),
                 "short frames are not measured: counter \"No. 0\", no verdict",
                 "saw " + quoted(controlText(main, CountLabel)) + " " + quoted(controlText(main, ResultLabel)));
    expectModelButtonOnlyBeeps(run, "with short frames only");
    expectReady(run, "after the source dialog");
    cam.shortFrame = false;
    changeCamera(run, cam, "Color=255,0,0 Deliver");
    // The inspection armed earlier runs on the first whole frame.
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "first whole frame after Space");
    run.kill();
}

void scenarioUndefinedPercent(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.red = cam.green = cam.blue = 0;
    run.writeCamera(cam);
    Model m;
    m.hue = 0;
    m.buzzer = 3;
    run.writeSettings(Settings::with(m));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "black part, model hue 0");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"---%", kGreen, "Space on a black part against model hue 0");
    run.kill();
}

// Leaving the main window and coming back whitens the label and keeps the
// verdict's text.
HWND createOtherWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"E2eOtherApplication";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"other application", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 500,
                             300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    pumpOwnMessages();
    return w;
}

void scenarioActivation(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    run.writeCamera(cam);
    run.writeSettings(Settings::with(Model{}));
    if (!run.start()) return;
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, "ready");
    settleAfterReady(run);
    HWND other = createOtherWindow();
    struct Case {
        const char* name;
        int red, blue;
        WORD key;
        const wchar_t* verdict;
        const wchar_t* percent;
        COLORREF shade;
    };
    const Case cases[] = {{"OK", 255, 0, VK_SPACE, L"OK", L"100%", kGreen},
                          {"NG", 0, 255, VK_RETURN, L"NG", L"312%", kRed}};
    int count = 0;
    for (const Case& c : cases) {
        Camera scene = cam;
        scene.red = c.red, scene.blue = c.blue;
        changeCamera(run, scene, "Color=" + num(c.red) + ",0," + num(c.blue));
        report.check(bringToFront(main), std::string(c.name) + ": main window active");
        pressTrigger(run, c.key);
        ++count;
        const std::string what = std::string(c.name) + " verdict";
        expectVerdict(run, count, c.verdict, c.percent, c.shade, what);
        report.check(bringToFront(other), what + ": another window becomes active");
        expectShade(run, c.shade, what + ", main window inactive");
        // Back by a click on the counter label, as an operator would.
        const RECT counter = windowRect(control(main, CountLabel));
        clickAt(POINT{(counter.left + counter.right) / 2, (counter.top + counter.bottom) / 2});
        parkCursor();
        report.check(waitUntil([&] { return GetForegroundWindow() == main; }), what + ": main window active again");
        expectShade(run, kWhite, what + ", back");
        expectText(run, ResultLabel, c.verdict, what + ", back: result label");
        expectText(run, PercentLabel, c.percent, what + ", back: percentage label");
        expectText(run, CountLabel, L"No. " + std::to_wstring(count), what + ", back: counter");
    }
    DestroyWindow(other);
    run.kill();
}

// --- Benchmark ---------------------------------------------------------------

// Space to verdict on screen (the counter's text), and the program's CPU
// time per ready frame (its pauses cost no CPU).
int runBench(const Args& a, int triggers) {
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    run.writeSettings(Settings::with(Model{}));
    if (!run.start()) return report.finish();
    HWND main = run.waitMain();
    if (main == nullptr) return report.finish();
    expectReady(run, "bench");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    std::vector<double> ms;
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    for (int i = 1; i <= triggers; ++i) {
        const std::wstring want = L"No. " + std::to_wstring(i);
        if (GetForegroundWindow() != main) bringToFront(main);
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        pressKey(VK_SPACE);
        bool seen = false;
        const DWORD start = GetTickCount();
        while (!(seen = controlText(main, CountLabel) == want) && GetTickCount() - start < kWaitMs) Sleep(0);
        QueryPerformanceCounter(&t1);
        if (!seen) {
            report.check(false, "trigger " + num(i) + " reaches the label");
            break;
        }
        ms.push_back(double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(freq.QuadPart));
        // The next trigger starts on a fresh frame, away from this one's pumps.
        run.waitFrames(2);
    }
    if (!ms.empty()) {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        char buf[200];
        std::snprintf(buf, sizeof buf, "Space to verdict on the label: median %.1f ms, min %.1f ms, max %.1f ms (%zu triggers)",
                      sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size());
        report.line(buf);
    }
    auto cpu = [&] {
        FILETIME c, e, k, u;
        GetProcessTimes(run.process(), &c, &e, &k, &u);
        auto ticks = [](const FILETIME& f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return double(ticks(k) + ticks(u)) / 10000.0;
    };
    const long f0 = run.frames();
    const double c0 = cpu();
    const DWORD w0 = GetTickCount();
    run.waitFrames(100);
    const long f1 = run.frames();
    const double c1 = cpu();
    const DWORD w1 = GetTickCount();
    if (f1 > f0) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "ready frames: %ld in %.1f s (%.1f ms apart); CPU %.2f ms per frame (%.0f ms in all)",
                      f1 - f0, (w1 - w0) / 1000.0, double(w1 - w0) / double(f1 - f0), (c1 - c0) / double(f1 - f0),
                      c1 - c0);
        report.line(buf);
    }
    report.check(f1 > f0, "ready frames delivered during the CPU sample");
    run.kill();
    return report.finish();
}

// --- Entry -------------------------------------------------------------------

struct Scenario {
    std::string name;
    std::function<void(const Args&)> run;
};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> s = {
        {"fresh-start", scenarioFreshStart},
        {"ready-inspect", scenarioReadyInspect},
        {"no-device", scenarioNoDevice},
        {"no-capture-library", scenarioNoLibrary},
        {"planted-dll", scenarioPlantedDll},
        {"format-dialog", scenarioFormatDialog},
        {"home-key", scenarioHomeKey},
        {"model-before-frame", scenarioModelBeforeFrame},
        {"short-frames", scenarioShortFrames},
        {"percent-undefined", scenarioUndefinedPercent},
        {"activation", scenarioActivation},
    };
    static const Refusal refusals[] = {
        {"refuse-frame-size", cameraOf(800, 600), modelFor(320, 240), kFrameSizeText, {false, false, false}, true},
        {"refuse-16bit", cameraOf(320, 240, 16), modelFor(320, 240), kRgb24Text, {false, false, false}, false},
        {"refuse-row-padding", cameraOf(322, 240, 24, true), modelFor(322, 240), kRgb24Text, {false, false, false},
         false},
        {"refuse-size-mismatch", cameraOf(320, 240), modelFor(640, 480), kMismatchText, {false, true, true}, false},
        {"refuse-region-outside", cameraOf(320, 240), modelFor(320, 240, Region{300, 200, 60, 60}),
         kRegionOutsideText, {false, true, true}, false},
    };
    for (const Refusal& f : refusals) s.push_back({f.name, [&f](const Args& a) { scenarioRefusal(a, f); }});
    for (const Layout& l : kLayouts) s.push_back({l.name, [&l](const Args& a) { scenarioLayout(a, l); }});
    for (const Move& m : kMoves) s.push_back({m.name, [&m](const Args& a) { scenarioMovedClose(a, m); }});
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::string names;
        for (const Scenario& s : scenarios()) names += " " + s.name;
        std::fprintf(stderr, "usage: e2e_driver SCENARIO|bench WORKDIR QUORLIN_EXE [TRIGGERS]\nscenarios:%s\n",
                     names.c_str());
        return 2;
    }
    const std::string name = utf8(argv[1]);
    Args args{dosPath(argv[2]), dosPath(argv[3])};
    report.open(args.workdir + L"\\result.txt");
    report.line("scenario " + name + " in " + utf8(args.workdir));
    if (name == "bench") return runBench(args, argc > 4 ? std::max(1, _wtoi(argv[4])) : 50);
    for (const Scenario& s : scenarios()) {
        if (s.name != name) continue;
        s.run(args);
        return report.finish();
    }
    report.check(false, "known scenario", "no scenario named " + name);
    return report.finish();
}
