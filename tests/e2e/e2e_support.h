// Shared helpers of the end-to-end driver: the report, waits, the program's
// windows and message boxes, the screen, real input, the simulated devices'
// configuration files and one run of quorlin.exe. Header-only so that every
// scenario file uses the same single report.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace e2e {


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

inline std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

inline std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// Shows line breaks and control bytes, so a mismatch in a file or a message
// is visible on one report line.
inline std::string escaped(const std::string& s) {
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

inline std::string quoted(const std::wstring& w) { return "\"" + escaped(utf8(w)) + "\""; }

inline std::string colourText(COLORREF c) {
    if (c == CLR_INVALID) return "(none)";
    char buf[40];
    std::snprintf(buf, sizeof buf, "(%d,%d,%d)", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

inline std::string num(long long v) { return std::to_string(v); }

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

inline Report report;

// The station and the user as the program's records name them.
inline std::string computerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &length);
    return utf8(std::wstring(name, length));
}

inline std::string userName() {
    wchar_t name[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(name, &length) || length == 0) return std::string();
    return utf8(std::wstring(name, length - 1));
}

// --- Files -------------------------------------------------------------------

inline bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline bool readFile(const std::wstring& path, std::string& bytes) {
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
// Under Wine the rename fails (access denied) while a simulator reads the
// old file, which the camera simulator does on every frame for a few
// seconds after a change: it is tried again.
inline bool writeFile(const std::wstring& path, const std::string& bytes) {
    const std::wstring temp = path + L".new";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(h);
    for (int attempt = 0; ok && attempt < 2500; ++attempt) {
        if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        Sleep(2);
    }
    return false;
}

// Unix paths from the scripts become Wine's DOS names.
inline std::wstring dosPath(const std::wstring& path) {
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

inline std::wstring folderOf(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

// --- Waiting -----------------------------------------------------------------

// Our own windows (the "other application" of the activation scenario) must
// answer while we wait.
// Keys that reached the driver's own windows instead of the program's.
inline int& strayKeys() {
    static int n = 0;
    return n;
}

inline void pumpOwnMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) ++strayKeys();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

inline bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        pumpOwnMessages();
        if (condition()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(15);
    }
}

// --- Processes ---------------------------------------------------------------

// CreateProcessW with a few tries. Wine on a busy machine now and then fails
// to bring a new process up (ERROR_INTERNAL_ERROR, or a Unix program that
// does not start); Windows does not, so a retry is not hiding a fault of the
// program. Each failed try is in the report; false and GetLastError() of the
// last try when none worked.
inline bool startProcess(const wchar_t* exe, const std::wstring& commandLine, const wchar_t* workdir,
                         PROCESS_INFORMATION& pi) {
    DWORD error = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring line = commandLine;
        pi = PROCESS_INFORMATION{};
        if (CreateProcessW(exe, &line[0], nullptr, nullptr, FALSE, 0, nullptr, workdir, &si, &pi)) return true;
        error = GetLastError();
        report.line("      (starting " + utf8(exe != nullptr ? std::wstring(exe) : commandLine) + " failed, try " +
                    std::to_string(attempt) + ": error " + std::to_string(error) + ")");
        Sleep(300);
    }
    SetLastError(error);
    return false;
}

// --- Windows of the program --------------------------------------------------

inline std::wstring windowText(HWND w) {
    wchar_t buf[1024] = L"";
    // Read from the window manager's copy: answers while the program sleeps
    // inside its frame callback.
    const int n = InternalGetWindowText(w, buf, 1024);
    return std::wstring(buf, std::size_t(n > 0 ? n : 0));
}

inline std::wstring className(HWND w) {
    wchar_t buf[256] = L"";
    GetClassNameW(w, buf, 256);
    return buf;
}

inline DWORD windowPid(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    return pid;
}

inline std::vector<HWND> visibleTopWindows(DWORD pid) {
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

// The title may carry marks after "ソルベナ Ver1.01" (a product type, a fault).
inline HWND findMainWindow(DWORD pid) {
    HWND w = nullptr;
    const std::wstring title = kMainTitle;
    while ((w = FindWindowExW(nullptr, w, kMainClass, nullptr)) != nullptr)
        if (windowPid(w) == pid && windowText(w).compare(0, title.size(), title) == 0) return w;
    return nullptr;
}

// The picture's capture window and button 1 share the id 1: tell them apart
// by the capture window's name "cam".
inline HWND control(HWND main, int id, bool captureWindow = false) {
    if (id != 1) return GetDlgItem(main, id);
    for (HWND c = GetWindow(main, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) == 1 && (windowText(c) == L"cam") == captureWindow) return c;
    return nullptr;
}

inline HWND captureWindowOf(HWND main) { return control(main, 1, true); }

inline std::wstring controlText(HWND main, int id) { return windowText(control(main, id)); }

inline bool controlEnabled(HWND main, int id) {
    HWND c = control(main, id);
    return c != nullptr && IsWindowEnabled(c);
}

inline std::string handleText(HWND w) {
    if (w == nullptr) return "none";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(w));
    const int id = GetDlgCtrlID(w);
    return std::string(buf) + "(" + utf8(className(w)) + (GetParent(w) != nullptr ? " id " + std::to_string(id) : "") + ")";
}

// What the program's GUI thread is doing, for the detail of a failed check.
inline std::string threadState(HWND main) {
    GUITHREADINFO g{};
    g.cbSize = sizeof g;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &g)) return "no thread info";
    std::string flags;
    if (g.flags & GUI_INMOVESIZE) flags += " move/size-loop";
    if (g.flags & GUI_INMENUMODE) flags += " menu-mode";
    if (g.flags & GUI_SYSTEMMENUMODE) flags += " system-menu";
    if (g.flags & GUI_POPUPMENUMODE) flags += " popup-menu";
    return "program thread: active " + handleText(g.hwndActive) + ", focus " + handleText(g.hwndFocus) +
           ", capture " + handleText(g.hwndCapture) + (flags.empty() ? "" : "," + flags) + "; foreground " +
           handleText(GetForegroundWindow()) + "; main window " + (IsWindowEnabled(main) ? "enabled" : "disabled");
}

inline SIZE clientSize(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

inline RECT windowRect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

// A child's window rectangle in its parent's client coordinates.
inline RECT childRect(HWND parent, HWND child) {
    RECT r = windowRect(child);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline POINT clientOrigin(HWND w) {
    POINT p{0, 0};
    ClientToScreen(w, &p);
    return p;
}

inline POINT previewOrigin() {
    return POINT{2 * GetSystemMetrics(SM_CXBORDER), 2 * GetSystemMetrics(SM_CYBORDER) + 70};
}

// The picture area the program reserves for a capture size, and the main
// window's client size that follows from it.
inline SIZE expectedClient(int captureWidth, int captureHeight) {
    int w = captureWidth, h = captureHeight;
    if (w < 320 || h < 240) w = 320, h = 240;
    const POINT o = previewOrigin();
    return SIZE{w + o.x + 2 * GetSystemMetrics(SM_CXBORDER), h + o.y + 2 * GetSystemMetrics(SM_CYBORDER)};
}

inline std::string sizeText(SIZE s) { return num(s.cx) + "x" + num(s.cy); }

// --- Message boxes -----------------------------------------------------------

struct Box {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring text;
};

inline HWND findBox(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == L"#32770" && GetDlgItem(w, IDOK) != nullptr) return w;
    return nullptr;
}

// The message is the box's static text; the icon's static has none.
inline std::wstring boxMessage(HWND box) {
    std::wstring best;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (lstrcmpiW(className(c).c_str(), L"Static") != 0) continue;
        const std::wstring t = windowText(c);
        if (t.size() > best.size()) best = t;
    }
    return best;
}

inline bool waitBox(DWORD pid, Box& box, DWORD timeoutMs = kWaitMs) {
    box = Box{};
    if (!waitUntil([&] { return (box.hwnd = findBox(pid)) != nullptr; }, timeoutMs)) return false;
    // The text is set while the box initialises; wait for it to be there.
    waitUntil([&] { return !boxMessage(box.hwnd).empty(); }, 5000);
    box.caption = windowText(box.hwnd);
    box.text = boxMessage(box.hwnd);
    return true;
}

inline bool clickBoxOk(const Box& box) {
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

inline COLORREF inverted(COLORREF c) { return RGB(255 - GetRValue(c), 255 - GetGValue(c), 255 - GetBValue(c)); }

// The label's background, sampled along its inner rim where no glyph of
// "OK" or "NG" reaches; CLR_INVALID when the samples disagree.
inline COLORREF labelShade(HWND label, std::string* seen = nullptr) {
    RECT c{};
    if (!GetClientRect(label, &c) || c.right < 4 || c.bottom < 4) {
        if (seen != nullptr) *seen = "no client area for label " + handleText(label) + ", error " + num(GetLastError());
        return CLR_INVALID;
    }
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

inline bool waitLabelShade(HWND main, COLORREF want, std::string& seen, DWORD timeoutMs = kWaitMs) {
    return waitUntil([&] { return labelShade(control(main, ResultLabel), &seen) == want; }, timeoutMs);
}

struct Region {
    int left, top, width, height;
};

// What the live picture shows along the region's border, compared with the
// picture colour inside it. Outline: every border point is the inverse of
// the picture, and the points just inside and outside are not.
enum class OutlineSeen { Outline, Plain, Other };

inline OutlineSeen outlineState(HWND main, const Region& r, COLORREF picture, std::string* detail = nullptr) {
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
inline COLORREF pictureCentre(HWND main, int captureWidth, int captureHeight) {
    const POINT c = clientOrigin(main);
    const POINT o = previewOrigin();
    const int x = c.x + o.x + std::min(captureWidth, 320) / 2, y = c.y + o.y + std::min(captureHeight, 240) / 2;
    Shot shot;
    shot.grab(RECT{x, y, x + 1, y + 1});
    return shot.at(x, y);
}

// --- Input -------------------------------------------------------------------

inline void keyEvent(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    const bool extended = vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT || vk == VK_LEFT ||
                          vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN || vk == VK_INSERT || vk == VK_DELETE;
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    SendInput(1, &in, sizeof in);
}

inline void pressKey(WORD vk) {
    keyEvent(vk, false);
    keyEvent(vk, true);
}

inline bool bringToFront(HWND w) {
    return waitUntil([&] {
        if (GetForegroundWindow() == w) return true;
        SetForegroundWindow(w);
        return GetForegroundWindow() == w;
    });
}

// Mouse input at absolute screen points. Under Wine the X pointer follows
// every move, and the X server's reports of those moves reach the desktop's
// and the program's X connections late; Wine turns them into mouse moves to
// old points, which can fall between a press and its release and cancel a
// click. Every event here carries its own point, so a stale move is undone
// in order before the press or the release is taken.
inline void mouseAt(POINT p, DWORD flags) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG((static_cast<long long>(p.x) * 65536 + w - 1) / w);
    in.mi.dy = LONG((static_cast<long long>(p.y) * 65536 + h - 1) / h);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
    SendInput(1, &in, sizeof in);
}

inline bool moveCursor(POINT p) {
    mouseAt(p, 0);
    return waitUntil([&] {
        POINT now{};
        GetCursorPos(&now);
        return now.x == p.x && now.y == p.y;
    }, 5000);
}

// A real left click at a screen point.
inline bool clickAt(POINT p) {
    if (!moveCursor(p)) return false;
    mouseAt(p, MOUSEEVENTF_LEFTDOWN);
    mouseAt(p, MOUSEEVENTF_LEFTUP);
    return true;
}

// Where the pointer rests so that no tooltip covers what is checked next.
inline void parkCursor() { moveCursor(POINT{GetSystemMetrics(SM_CXSCREEN) - 3, GetSystemMetrics(SM_CYSCREEN) - 3}); }

inline HWND captureOf(HWND w) {
    GUITHREADINFO g{};
    g.cbSize = sizeof g;
    return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &g) ? g.hwndCapture : nullptr;
}

// A real click on a push button of the main window, made active first. The
// button takes the mouse capture when it sees the press; the release follows
// once it holds it, as a hand's release follows its press.
inline bool clickControl(HWND main, int id) {
    HWND c = control(main, id);
    if (c == nullptr || !bringToFront(main)) return false;
    RECT r{};
    if (!GetWindowRect(c, &r) || r.right <= r.left || r.bottom <= r.top) return false;
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    if (!moveCursor(p)) return false;
    mouseAt(p, MOUSEEVENTF_LEFTDOWN);
    const bool pressed = waitUntil([&] { return captureOf(main) == c; });
    mouseAt(p, MOUSEEVENTF_LEFTUP);
    const bool released = waitUntil([&] { return captureOf(main) != c; });
    if (!pressed || !released)
        report.line(std::string("      (click on control ") + num(id) + ": " + (pressed ? "" : "press not seen ") +
                    (released ? "" : "release not seen") + ")");
    return pressed && released;
}

// A click that opens something, confirmed by its effect. Under load Wine can
// turn a press and its release into no click; when the effect has not come
// within retryMs the click is made again, at most `tries` times, and every
// repeat is written into the report. Only for clicks whose repeat cannot act
// twice: the effect (a modal window) disables what was clicked.
inline bool clickConfirmed(const std::function<bool()>& click, const std::function<bool()>& effect,
                           const std::string& what, int tries = 3, DWORD retryMs = 5000) {
    for (int i = 1; i <= tries; ++i) {
        const bool seen = click();
        if (waitUntil(effect, i < tries ? retryMs : kWaitMs)) return true;
        if (i < tries)
            report.line("      (" + what + ": no effect after click " + num(i) +
                        (seen ? "" : ", press or release not seen") + "; clicking again)");
    }
    return false;
}

// The close box: the caption point the window itself reports as HTCLOSE.
inline bool findCloseBox(HWND w, POINT& at) {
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
    // How the simulator's log line "config ..." shows these settings.
    std::string logged() const {
        std::string s = "Connect=" + num(connect) + " " + num(width) + "x" + num(height) + " BitCount=" +
                        num(bitCount) + " RowPadding=" + num(rowPadding) + " Scene=solid Color=" + num(red) +
                        "," + num(green) + "," + num(blue);
        if (frameMs > 0) s += " FrameMs=" + num(frameMs);
        if (shortFrame) s += " ShortFrame=1";
        if (!deliver) s += " Deliver=0";
        if (scripted) s += " Scripted=1";
        if (scriptedCancel) s += " ScriptedCancel=1";
        return s;
    }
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

// Another program holding the file: e2e_holder.exe beside the driver.
class Holder {
public:
    ~Holder() {
        if (pi_.hProcess == nullptr) return;
        if (running()) TerminateProcess(pi_.hProcess, 9);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    // True once the holder has the file open. asExcel: others may only read it.
    bool start(const std::wstring& file, DWORD ms, bool asExcel = false) {
        wchar_t self[MAX_PATH] = L"";
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring exe = folderOf(self) + L"\\e2e_holder.exe";
        const std::wstring eventName = L"QuorlinE2eHeld-" + std::to_wstring(GetCurrentProcessId());
        const HANDLE held = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        std::wstring command = L"\"" + exe + L"\" \"" + file + L"\" " + std::to_wstring(ms) + L" " + eventName +
                               (asExcel ? L" excel" : L"");
        bool ok = held != nullptr && startProcess(exe.c_str(), command, nullptr, pi_);
        if (ok) {
            const HANDLE both[2] = {held, pi_.hProcess};
            ok = WaitForMultipleObjects(2, both, FALSE, 10000) == WAIT_OBJECT_0;
        }
        if (held != nullptr) CloseHandle(held);
        return ok;
    }
    bool running() const { return pi_.hProcess != nullptr && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    void release() {
        if (running()) TerminateProcess(pi_.hProcess, 0);
        if (pi_.hProcess != nullptr) WaitForSingleObject(pi_.hProcess, kWaitMs);
    }
    bool waitGone() const { return pi_.hProcess != nullptr && WaitForSingleObject(pi_.hProcess, kWaitMs) == WAIT_OBJECT_0; }

private:
    PROCESS_INFORMATION pi_{};
};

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
        const bool ok = startProcess(program.c_str(), L"\"" + program + L"\"", dir_.c_str(), pi_);
        report.check(ok, "quorlin.exe starts", ok ? "" : "CreateProcess error " + num(GetLastError()));
        return ok;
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
    // Frames not handed over inside an earlier frame's callback.
    long framesTopLevel() const {
        const std::string l = log();
        long n = 0;
        std::size_t at = 0;
        while (at < l.size()) {
            std::size_t end = l.find('\n', at);
            if (end == std::string::npos) end = l.size();
            if (l.compare(at, 6, "frame ") == 0 && l.substr(at, end - at).find(" nested=") == std::string::npos) ++n;
            at = end + 1;
        }
        return n;
    }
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

// --- The program's other windows, its boxes and its files ----------------------

// A top-level window of the program of the given class, now or within the wait.
inline HWND windowOf(const Run& run, const wchar_t* windowClass) {
    for (HWND w : visibleTopWindows(run.pid()))
        if (className(w) == windowClass) return w;
    return nullptr;
}

inline HWND waitWindow(Run& run, const wchar_t* windowClass) {
    HWND found = nullptr;
    waitUntil([&] { return (found = windowOf(run, windowClass)) != nullptr || !run.running(); });
    return found;
}

// A box of the program that has the given button; its caption and text.
inline bool waitBoxWith(DWORD pid, int button, Box& box) {
    box = Box{};
    const bool found = waitUntil([&] {
        for (HWND w : visibleTopWindows(pid))
            if (className(w) == L"#32770" && GetDlgItem(w, button) != nullptr) {
                box.hwnd = w;
                return true;
            }
        return false;
    });
    if (!found) return false;
    waitUntil([&] { return !boxMessage(box.hwnd).empty(); }, 5000);
    box.caption = windowText(box.hwnd);
    box.text = boxMessage(box.hwnd);
    return true;
}

inline void answerBox(Run& run, int button, const wchar_t* caption, const std::wstring& textPart, const std::string& when) {
    Box box;
    if (!report.check(waitBoxWith(run.pid(), button, box), when + ": a box appears")) return;
    report.check(box.caption == caption && box.text.find(textPart) != std::wstring::npos,
                 when + ": the box says " + quoted(textPart), quoted(box.caption) + " " + quoted(box.text));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(GetDlgItem(box.hwnd, button), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &result);
    report.check(waitUntil([&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); }), when + ": the box closes");
}

inline std::string ini(const Run& run) {
    std::string bytes;
    readFile(run.path(L"quorlin.ini"), bytes);
    return bytes;
}

inline bool iniHas(const Run& run, const std::string& line) { return ini(run).find(line + "\r\n") != std::string::npos; }

// The station's change history in a folder ("" when there is none yet).
inline std::string history(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\変更履歴_*.csv").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    FindClose(h);
    std::string bytes;
    readFile(folder + L"\\" + found.cFileName, bytes);
    return bytes;
}

// A line of the history that holds every part, within a few seconds (the
// history is forwarded by a worker).
inline void expectHistory(Run&, const std::wstring& folder, const std::vector<std::string>& parts,
                          const std::string& what) {
    const auto has = [&] {
        const std::string text = history(folder);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            bool all = true;
            for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
            if (all) return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return false;
    };
    report.check(waitUntil(has, 6000), "change history: " + what, escaped(history(folder)));
}

// --- Starting the program ------------------------------------------------------

// Starts the program on the files in place and waits for its main window.
// Returns the main window, or nullptr when the program did not start or
// showed none (the failed check is reported).
inline HWND startProgram(Run& run) {
    if (!run.start()) return nullptr;
    return run.waitMain();
}

// The camera simulator's settings written first; quorlin.ini stays as it is
// (none on a first start, or what an earlier run left).
inline HWND startProgram(Run& run, const Camera& camera) {
    run.writeCamera(camera);
    return startProgram(run);
}

// The usual start: the camera simulator's settings and the program's.
inline HWND startProgram(Run& run, const Camera& camera, const Settings& settings) {
    run.writeCamera(camera);
    run.writeSettings(settings);
    return startProgram(run);
}

// --- Shared checks -------------------------------------------------------------

inline void expectBox(Run& run, const wchar_t* caption, const wchar_t* text, const std::string& when) {
    Box box;
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, when + ": a message box appears");
    if (!shown) return;
    report.check(box.caption == caption, when + ": box caption " + quoted(caption), "saw " + quoted(box.caption));
    report.check(box.text == text, when + ": box text " + quoted(text), "saw " + quoted(box.text));
    report.check(clickBoxOk(box), when + ": OK closes the box");
}

inline void expectNoBox(Run& run, const std::string& when) {
    HWND box = findBox(run.pid());
    report.check(box == nullptr, when + ": no message box", box ? "box " + quoted(windowText(box)) + " " +
                                                                       quoted(boxMessage(box)) : "");
}

struct ButtonStates {
    bool start, io, model;
};

inline std::string buttonsText(HWND main) {
    return std::string("0:") + (controlEnabled(main, StartButton) ? "on" : "off") +
           " 4:" + (controlEnabled(main, IoButton) ? "on" : "off") +
           " 10:" + (controlEnabled(main, ModelButton) ? "on" : "off");
}

inline bool buttonsAre(HWND main, ButtonStates s) {
    return controlEnabled(main, StartButton) == s.start && controlEnabled(main, IoButton) == s.io &&
           controlEnabled(main, ModelButton) == s.model;
}

inline std::string statesText(ButtonStates s) {
    return std::string("0:") + (s.start ? "on" : "off") + " 4:" + (s.io ? "on" : "off") +
           " 10:" + (s.model ? "on" : "off");
}

inline void expectButtons(Run& run, ButtonStates s, const std::string& when) {
    HWND main = run.main();
    const bool ok = waitUntil([&] { return buttonsAre(main, s); });
    report.check(ok, when + ": buttons " + statesText(s), "saw " + buttonsText(main));
}

// States that must hold for good: still so after the ready timer would have
// fired. The live frames serve as the clock: while not ready they come at
// the preview rate, one per 24 ms at most, so 60 frames last over 1.4 s.
inline void expectButtonsStay(Run& run, ButtonStates s, const std::string& when) {
    run.waitFrames(60);
    report.check(buttonsAre(run.main(), s), when + ": buttons stay " + statesText(s), "saw " + buttonsText(run.main()));
}

inline void expectText(Run& run, int id, const std::wstring& want, const std::string& what) {
    HWND main = run.main();
    const bool ok = waitUntil([&] { return controlText(main, id) == want; });
    report.check(ok, what + " reads " + quoted(want), "saw " + quoted(controlText(main, id)));
}

inline void expectShade(Run& run, COLORREF want, const std::string& what) {
    std::string seen;
    const bool ok = waitLabelShade(run.main(), want, seen);
    report.check(ok, what + ": result label background " + colourText(want) + " on screen", "saw " + seen);
}

inline void expectLayout(Run& run, int captureWidth, int captureHeight, const std::string& when) {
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

inline void expectPosition(Run& run, int left, int top, const std::string& when) {
    const RECT r = windowRect(run.main());
    report.check(r.left == left && r.top == top,
                 when + ": outer top-left at (" + num(left) + ", " + num(top) + ")",
                 "saw (" + num(r.left) + ", " + num(r.top) + ")");
}

inline void expectSettingsFile(Run& run, const std::string& want, const std::string& when) {
    std::string got;
    const bool exists = readFile(run.path(L"quorlin.ini"), got);
    report.check(exists && got == want, when + ": quorlin.ini holds \"" + escaped(want) + "\"",
                 exists ? "saw \"" + escaped(got) + "\"" : "no file");
}

// A waiting, unlocked, ready program: white label and buttons 0, 4, 10 on.
inline void expectReady(Run& run, const std::string& when, bool onScreen = true) {
    expectButtons(run, {true, true, true}, when);
    if (onScreen) expectShade(run, kWhite, when);
    expectNoBox(run, when);
}

inline void expectOutline(Run& run, const Region& r, COLORREF picture, const std::string& when) {
    std::string detail;
    const bool ok = waitUntil([&] { return outlineState(run.main(), r, picture, &detail) == OutlineSeen::Outline; });
    report.check(ok, when + ": region outline inverted over the live picture at (" + num(r.left) + ", " +
                         num(r.top) + ") " + num(r.width) + "x" + num(r.height),
                 detail);
}

// Not ready: over a number of frames the picture shows no outline.
inline void expectNoOutline(Run& run, const Region& r, int captureWidth, int captureHeight, const std::string& when) {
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
inline void expectVerdict(Run& run, int count, const wchar_t* verdict, const wchar_t* percent, COLORREF shade,
                   const std::string& how) {
    HWND main = run.main();
    const std::wstring want = L"No. " + std::to_wstring(count);
    const bool counted = waitUntil([&] { return controlText(main, CountLabel) == want; });
    report.check(counted, how + ": counter reads " + quoted(want),
                 "saw " + quoted(controlText(main, CountLabel)) + "; " + threadState(main));
    expectText(run, ResultLabel, verdict, how + ": result label");
    expectText(run, PercentLabel, percent, how + ": percentage label");
    expectShade(run, shade, how);
}

// Switches the simulated camera and waits until it logs the new settings:
// it takes them just before it renders a frame, so the next frame shows them.
inline void changeCamera(Run& run, const Camera& c) {
    if (c.text() == run.camera().text()) return;
    const std::size_t before = run.log().size();
    run.writeCamera(c);
    const std::string line = "config " + c.logged() + "\n";
    report.check(run.waitLog(line, before), "the camera simulator takes the new settings: " + c.logged());
}

// A camera at one frame per 400 ms: the program then waits in its main loop
// most of the time instead of sitting in a frame callback.
const int kCalmFrameMs = 400;

inline Camera calmCamera() {
    Camera c;
    c.frameMs = kCalmFrameMs;
    return c;
}

// Ready frames are at least the 100 ms pause or the camera's period apart.
inline long framesFor(const Run& run, DWORD ms) {
    return long(ms / DWORD(std::max(100, run.camera().frameMs))) + 1;
}

// Keys count only in the program's main loop: Space and Enter become the
// inspect shortcut there, and Home is looked at there. The message pump inside
// the frame callback translates no shortcuts and dispatches a key it takes as
// a plain key (Space then still clicks the start button if that has the
// focus; Enter, Home and Tab are lost). While ready, the program is inside a
// frame callback most of the time, so keys are typed while the camera holds
// its frames back: no callback runs, and the main loop takes every key.
inline void holdFrames(Run& run, bool hold) {
    // Only the Deliver line changes: a scenario may have written more keys
    // than the Camera settings hold (an image scene).
    std::string text;
    readFile(run.path(L"camsim.ini"), text);
    const std::string want = std::string("Deliver=") + (hold ? "0" : "1");
    std::size_t at = text.find("\nDeliver=");
    if (at != std::string::npos) {
        const std::size_t end = text.find_first_of("\r\n", at + 1);
        const std::string now = text.substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
        if (now == want) return;
        text.replace(at + 1, now.size(), want);
    } else {
        if (!hold) return;
        at = text.find('\n');
        text.insert(at == std::string::npos ? text.size() : at + 1, want + "\r\n");
    }
    const std::size_t before = run.log().size();
    if (!writeFile(run.path(L"camsim.ini"), text))
        report.check(false, "camsim.ini replaced", "error " + num(GetLastError()));
    const std::string marker = hold ? "delivery paused" : "delivery resumed";
    if (!run.waitLog(marker, before)) report.check(false, "the camera simulator logs \"" + marker + "\"");
    // A callback that handed over the last frame may still be in its 100 ms
    // pause, with a pump after it.
    if (hold) Sleep(150);
}

// Types keys with the frames held back; delivery resumes afterwards, so an
// armed inspection runs on the first frame that follows.
inline void typeKeys(Run& run, const std::function<void()>& type) {
    holdFrames(run, true);
    type();
    holdFrames(run, false);
}

inline void pressTrigger(Run& run, WORD vk) {
    const int stray = strayKeys();
    typeKeys(run, [&] { pressKey(vk); });
    if (strayKeys() != stray) report.line("      (the key went to the driver's own window)");
}

// 閉じる, confirmed by the program's end: a click that Wine dropped under
// load is made again (and written into the report) instead of failing the
// scenario on a program that was never asked to close.
inline void closeWithButton(Run& run, HWND main, const std::string& how) {
    clickConfirmed([&] { return clickControl(main, CloseButton); }, [&] { return !run.running(); }, how + ": 閉じる");
    run.expectExitZero(how);
}

// At start-up the label turns white at once (the main window's activation)
// and the buttons are enabled by the format check; the ready timer's unlock
// one second after the check whitens the label again, over a verdict given
// before it. Scenarios about verdicts start after it, over 2 s of frames.
inline void settleAfterReady(Run& run) { run.waitFrames(framesFor(run, 2000)); }

// A verdict's colour stays while nothing else happens.
inline void expectShadeStays(Run& run, COLORREF shade, const wchar_t* verdict, const std::string& what) {
    HWND main = run.main();
    const long frames = framesFor(run, 3000);
    const long target = run.frames() + frames;
    std::string bad;
    waitUntil([&] {
        std::string seen;
        HWND label = control(main, ResultLabel);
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
                                  " over the next " + num(frames) + " frames",
                 bad);
}

// The model button while no usable frame has been kept: a beep only. As a
// marker of order, button 2 runs a (cancelled) source dialog right after:
// once the simulator logs it, the model button has been handled.
inline void expectModelButtonOnlyBeeps(Run& run, const std::string& when) {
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
    report.check(done, when + ": the program went on to the next button", threadState(main));
    const std::string log = run.log().substr(std::min(before, run.log().size()));
    report.check(log.find("WM_CAP_SET_PREVIEW wParam=0") == std::string::npos, when + ": the preview was not stopped");
    std::string names;
    for (HWND w : extra) names += quoted(className(w)) + quoted(windowText(w)) + " ";
    report.check(extra.empty(), when + ": no window opened", names);
    report.check(IsWindowEnabled(main) != 0, when + ": main window stays enabled");
}

// --- Benchmark variations --------------------------------------------------------

// From the environment: QUORLIN_BENCH_FRAME=WIDTHxHEIGHT sets the camera's
// and the model's frame size; QUORLIN_BENCH_RECORD=1 turns recording on with
// a picture of every inspection. Starts the program on them.
inline HWND startBenchProgram(Run& run, Settings settings, std::string* what = nullptr) {
    Camera camera;
    wchar_t value[64] = L"";
    if (GetEnvironmentVariableW(L"QUORLIN_BENCH_FRAME", value, 64) > 0) {
        int w = 0, h = 0;
        if (swscanf(value, L"%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            camera.width = w;
            camera.height = h;
            settings.set("ACapWidth", num(w));
            settings.set("ACapHeight", num(h));
        }
    }
    std::string text = settings.text();
    const bool record = GetEnvironmentVariableW(L"QUORLIN_BENCH_RECORD", value, 64) > 0 && value[0] != L'0';
    // 1: with a picture of every inspection; 2: records only.
    if (record) text += value[0] == L'2' ? "[Record]\r\nEnabled=1\r\nPictures=0\r\n" : "[Record]\r\nEnabled=1\r\nPictures=2\r\n";
    if (what != nullptr)
        *what = num(camera.width) + "x" + num(camera.height) + (record ? ", recording every inspection with its picture"
                                                                       : ", recording off");
    report.line("      (bench: " + num(camera.width) + "x" + num(camera.height) +
                (record ? ", recording every inspection with its picture)" : ", recording off)"));
    run.writeCamera(camera);
    writeFile(run.path(L"quorlin.ini"), text);
    return startProgram(run);
}

// --- Scenario table ------------------------------------------------------------

struct Args {
    std::wstring workdir, exe;
};

struct Scenario {
    std::string name;
    std::function<void(const Args&)> run;
};

// Scenario files register their scenarios here.
void addModelScenarios(std::vector<Scenario>& scenarios);
void addIoScenarios(std::vector<Scenario>& scenarios);
void addLongScenarios(std::vector<Scenario>& scenarios);
void addStorageScenarios(std::vector<Scenario>& scenarios);
void addFaultScenarios(std::vector<Scenario>& scenarios);
void addSessionScenarios(std::vector<Scenario>& scenarios);
void addRecordScenarios(std::vector<Scenario>& scenarios);
void addTypeScenarios(std::vector<Scenario>& scenarios);
void addLockScenarios(std::vector<Scenario>& scenarios);
void addDriftScenarios(std::vector<Scenario>& scenarios);
void addDemoScenarios(std::vector<Scenario>& scenarios);

// The scripted demonstration (scripts/run without a display): runs the
// program in a folder set up like writeDemoSetup's until `parts` parts have
// passed the light barrier, and writes demo.txt.
struct DemoOutcome {
    bool complete = false;     // all the parts came and were inspected
    bool oncePerPart = false;  // one inspection per barrier pulse, no part skipped
    bool allAsMade = true;     // good parts OK, bad parts NG
    bool percentsShown = true;
    bool typesRight = true;    // each part judged with its own product type in the title
    std::set<int> types;       // the product types the parts had
    int parts = 0, good = 0, ok = 0, ng = 0;
    std::vector<std::string> problems;
};
DemoOutcome runDemo(const Args& a, int parts);
void writeDemoSetup(const std::wstring& dir);
// The screenshots of the operator's guide (scripts/guide-screenshots).
int runGuideShots(const Args& a);

}  // namespace e2e
