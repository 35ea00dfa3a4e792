// End-to-end scenarios of the USB I/O unit: the start-up check, the I/O
// settings window, the codes on port 1, the trigger input, late, silent and
// unplugged units, and the bench-io benchmark.
//
// The simulated units are described by iosim.ini in the working folder.
// iosim.log has one line per report the program wrote, stamped with the
// time it arrived on the QueryPerformanceCounter clock, which every process
// here shares: the driver stamps its own observations on the same clock to
// order them against the program's writes.
#include "tests/e2e/e2e_iosim.h"
#include "tests/e2e/e2e_support.h"

#include <climits>
#include <cstdlib>

namespace e2e {

namespace {

const wchar_t kIoTitle[] = L"I/O設定";
const wchar_t kIoCaption[] = L"ソルベナ";
const wchar_t kNoUnitAtStartText[] = L"USB I/Oが見つからない為、外部入出力が使用できません。";
const wchar_t kStoredUnitMissingText[] =
    L"前回使用したUSB I/Oが見つからないか設定されていません。I/Oのを設定してください。";
const wchar_t kNoLibrariesText[] = L"実行に必要なファイル「hid.dll」か「setupapi.dll」が見つかりません。";
const wchar_t kNoUnitInWindowText[] = L"USB I/0機器 が見つかりません。";

enum IoControl : int {
    UseCheck = 34,
    XorCheck = 35,
    UnitLabel = 36,
    UnitList = 37,
    ShowIdsButton = 38,
    CancelButton = 39,
    OkButton = 40,
    VendorField = 41,
    ProductField = 42,
    VendorLabel = 43,
    ProductLabel = 44,
};

// Port 1 codes, plain and inverted.
struct Codes {
    int idle, busy, ok, ng;
};
const Codes kPlain{0, 1, 2, 4};
const Codes kInverted{255, 254, 253, 251};

// Waits for the I/O unit's traffic are bounded by this; a silent unit's
// poll alone takes more than 3 s.
const DWORD kIoWaitMs = 30000;

// How late the simulator's stamp of a report may be: typically (the median
// of a few), and at worst seen for a single report.
const long long kStampSlackMs = 5;
const long long kStampOutlierMs = 30;

// --- The simulated units ---------------------------------------------------------

struct Unit {
    unsigned vendorId = 0x0BFE, productId = 0x1002;
    int inputLength = 9, outputLength = 9;
    int input = 0xFF;
    const char* answer = "now";
    int noiseReports = 0;
    bool present = true;
};

Unit unitOf(unsigned vendorId, unsigned productId) {
    Unit u;
    u.vendorId = vendorId, u.productId = productId;
    return u;
}

// The two units most scenarios use: unit numbers 1 and 2.
std::vector<Unit> twoUnits() { return {unitOf(0x0BFE, 0x1002), unitOf(0x12ED, 0x1003)}; }

std::string ioSimText(const std::vector<Unit>& units) {
    std::string s = "[IoSim]\r\nUnits=" + num(static_cast<long long>(units.size())) + "\r\n";
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "[Unit%u]\r\nVendorID=0x%04X\r\nProductID=0x%04X\r\nInputLength=%d\r\nOutputLength=%d\r\n"
                      "Input=%d\r\nAnswer=%s\r\nNoiseReports=%d\r\nPresent=%d\r\n",
                      unsigned(i + 1), u.vendorId, u.productId, u.inputLength, u.outputLength, u.input, u.answer,
                      u.noiseReports, u.present ? 1 : 0);
        s += buf;
    }
    return s;
}

// The clock of iosim.log's stamps.
long long simNowMs() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return t.QuadPart / (f.QuadPart / 1000);
}

// Replaces iosim.ini whole. Under Wine the rename fails while the simulator
// reads the old file, so it is tried again. Returns the stamp at which the
// new file was in place (the simulator reads it at every read request from
// then on), or -1.
long long writeIoSim(const Run& run, const std::vector<Unit>& units) {
    const std::wstring path = run.path(L"iosim.ini"), temp = path + L".new";
    const std::string text = ioSimText(units);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD put = 0;
    const bool written = WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size();
    CloseHandle(h);
    for (int attempt = 0; written && attempt < 2500; ++attempt) {
        if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return simNowMs();
        Sleep(2);
    }
    return -1;
}

void setUnits(const Run& run, const std::vector<Unit>& units, const std::string& what, long long* at = nullptr) {
    const long long t = writeIoSim(run, units);
    report.check(t >= 0, "iosim.ini rewritten: " + what);
    if (at != nullptr) *at = t;
}

// --- iosim.log ---------------------------------------------------------------------

std::vector<IoLine> ioLogSince(const Run& run, std::size_t from) {
    std::vector<IoLine> all = ioLog(run);
    return std::vector<IoLine>(all.begin() + long(std::min(from, all.size())), all.end());
}

std::size_t ioMark(const Run& run) { return ioLog(run).size(); }

long countKind(const std::vector<IoLine>& lines, const std::string& kind, int unit = 0) {
    return long(std::count_if(lines.begin(), lines.end(),
                              [&](const IoLine& l) { return l.kind == kind && (unit == 0 || l.unit == unit); }));
}

std::string linesText(const std::vector<IoLine>& lines, std::size_t max = 12) {
    std::string s;
    const std::size_t from = lines.size() > max ? lines.size() - max : 0;
    if (from > 0) s += "... ";
    for (std::size_t i = from; i < lines.size(); ++i) s += "{" + num(lines[i].ms) + " " + lines[i].text + "} ";
    return s;
}

bool waitIo(const Run& run, const std::function<bool(const std::vector<IoLine>&)>& done, DWORD timeoutMs = kIoWaitMs) {
    return waitUntil([&] { return done(ioLog(run)); }, timeoutMs);
}

// The codes written to port 1 since `from` are exactly `want`, waiting for
// the last of them to arrive.
void expectCodes(const Run& run, std::size_t from, int unit, const std::vector<int>& want, const std::string& what) {
    waitIo(run, [&](const std::vector<IoLine>& all) {
        std::vector<IoLine> since(all.begin() + long(std::min(from, all.size())), all.end());
        return portCodes(since, unit).size() >= want.size();
    });
    const std::vector<IoLine> since = ioLogSince(run, from);
    const std::vector<int> got = portCodes(since, unit);
    report.check(got == want, what + ": port 1 of unit " + num(unit) + " receives " + codesText(want),
                 "saw " + codesText(got) + "; log " + linesText(since));
}

void expectNoWrites(const Run& run, std::size_t from, const std::string& what) {
    const std::vector<IoLine> since = ioLogSince(run, from);
    report.check(countKind(since, "write") == 0, what + ": no report written to any unit", linesText(since));
}

// Every report on the wire has its exact layout: port writes 0, 2, value,
// zeros; read requests 0, 3, zeros with the marker 1 in byte 7; each one
// output report long. Nothing was refused, and iosim.ini was understood.
void expectWellFormedTraffic(const Run& run, int outputLength, const std::string& what) {
    std::string bad;
    long writes = 0, requests = 0;
    for (const IoLine& l : ioLog(run)) {
        if (l.kind == "refused" || l.kind == "problem") {
            if (bad.empty()) bad = l.text;
            continue;
        }
        if (l.kind != "write") continue;
        std::vector<int> want(std::size_t(outputLength), 0);
        if (l.readRequest()) {
            ++requests;
            want[1] = 3, want[7] = 1;
        } else {
            ++writes;
            want[1] = 2;
            if (l.bytes.size() > 2) want[2] = l.bytes[2];
        }
        if (l.bytes != want && bad.empty()) bad = l.text;
    }
    report.check(bad.empty(), what + ": " + num(writes) + " port writes and " + num(requests) +
                                  " read requests, each " + num(outputLength) + " bytes in the report layout",
                 "first bad line: " + bad);
}

// --- Frames ------------------------------------------------------------------------

// Frames the program's callback handled at the top level: a frame delivered
// from inside one of its own message pumps is only remembered.
long topFrames(const Run& run) {
    const std::string log = run.log();
    long n = 0;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) break;
        if (log.compare(at, 6, "frame ") == 0 && log.substr(at, end - at).find(" nested=") == std::string::npos) ++n;
        at = end + 1;
    }
    return n;
}

int countOf(HWND main) {
    const std::wstring t = controlText(main, CountLabel);
    return t.size() > 4 ? _wtoi(t.c_str() + 4) : -1;
}

// --- Message boxes of the I/O unit ------------------------------------------------

// A 32-bit copy of an icon drawn over one background colour.
std::vector<std::uint32_t> drawnIcon(HICON icon, int w, int h, COLORREF background) {
    std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h), 0);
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
    if (bmp != nullptr) {
        HGDIOBJ old = SelectObject(mem, bmp);
        HBRUSH brush = CreateSolidBrush(background);
        RECT r{0, 0, w, h};
        FillRect(mem, &r, brush);
        DeleteObject(brush);
        DrawIconEx(mem, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
        GdiFlush();
        std::memcpy(pixels.data(), bits, pixels.size() * 4);
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Which system icon a message box shows: its icon control's pixels on the
// screen against the system icons drawn here, on the points each icon
// covers fully. "none" when the box shows no icon (Wine keeps an empty icon
// control in such a box).
std::string boxIcon(HWND box) {
    HWND iconControl = nullptr;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        DWORD_PTR icon = 0;
        if (lstrcmpiW(className(c).c_str(), L"Static") == 0 && IsWindowVisible(c) &&
            (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            SendMessageTimeoutW(c, STM_GETICON, 0, 0, SMTO_NORMAL, 5000, &icon) && icon != 0)
            iconControl = c;
    }
    if (iconControl == nullptr) return "none";
    RECT r{};
    GetClientRect(iconControl, &r);
    const POINT o = clientOrigin(iconControl);
    const int w = r.right, h = r.bottom;
    if (w <= 0 || h <= 0) return "none";
    Shot shot;
    shot.grab(RECT{o.x, o.y, o.x + w, o.y + h});
    struct Known {
        const char* name;
        LPCWSTR id;
    };
    const Known known[] = {{"error", IDI_HAND}, {"exclamation", IDI_EXCLAMATION}, {"information", IDI_ASTERISK},
                           {"question", IDI_QUESTION}};
    std::string best = "unknown";
    double bestShare = 1.0;
    for (const Known& k : known) {
        HICON icon = static_cast<HICON>(LoadImageW(nullptr, k.id, IMAGE_ICON, w, h, LR_SHARED));
        if (icon == nullptr) continue;
        const std::vector<std::uint32_t> a = drawnIcon(icon, w, h, RGB(255, 0, 255));
        const std::vector<std::uint32_t> b = drawnIcon(icon, w, h, RGB(0, 255, 255));
        long covered = 0, differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = a[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                if (p != b[std::size_t(y) * std::size_t(w) + std::size_t(x)]) continue;
                ++covered;
                const COLORREF want = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
                if (shot.at(o.x + x, o.y + y) != want) ++differ;
            }
        if (covered < 50) continue;
        const double share = double(differ) / double(covered);
        if (share < bestShare) bestShare = share, best = k.name;
    }
    return bestShare <= 0.05 ? best : "unknown";
}

// A box of the I/O unit: caption, text and icon, then OK closes it.
void expectIoBox(Run& run, const wchar_t* text, const char* icon, const std::string& when) {
    Box box;
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, when + ": a message box appears");
    if (!shown) return;
    report.check(box.caption == kIoCaption, when + ": box caption " + quoted(kIoCaption), "saw " + quoted(box.caption));
    report.check(box.text == text, when + ": box text " + quoted(text), "saw " + quoted(box.text));
    std::string seen;
    waitUntil([&] { return (seen = boxIcon(box.hwnd)) == icon; }, 3000);
    report.check(seen == icon, when + ": box icon " + icon, "saw " + seen);
    report.check(clickBoxOk(box), when + ": OK closes the box");
}

// --- The I/O settings window ------------------------------------------------------

HWND findIoWindow(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (windowText(w) == kIoTitle && className(w) != L"#32770") return w;
    return nullptr;
}

// The window is shown before its controls get their values: it counts as
// open once its unit list is filled or a box of it has come up.
HWND waitIoWindow(Run& run, long long* seenAt = nullptr) {
    HWND w = nullptr;
    waitUntil([&] {
        w = findIoWindow(run.pid());
        if (w != nullptr && seenAt != nullptr) *seenAt = simNowMs();
        return w != nullptr || !run.running();
    });
    report.check(w != nullptr, "the I/O window \"I/O設定\" opens", w ? "" : threadState(run.main()));
    if (w != nullptr)
        waitUntil([&] { return SendMessageW(GetDlgItem(w, UnitList), CB_GETCOUNT, 0, 0) > 0 || findBox(run.pid()); },
                  5000);
    return w;
}

std::vector<std::wstring> listItems(HWND list) {
    std::vector<std::wstring> items;
    const LRESULT n = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        const LRESULT len = SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(i), 0);
        std::wstring t(std::size_t(len > 0 ? len : 0) + 1, L'\0');
        SendMessageW(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(&t[0]));
        t.resize(std::size_t(len > 0 ? len : 0));
        items.push_back(t);
    }
    return items;
}

std::wstring selectedItem(HWND list) {
    const LRESULT i = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (i == CB_ERR) return L"(none)";
    const std::vector<std::wstring> items = listItems(list);
    return std::size_t(i) < items.size() ? items[std::size_t(i)] : L"(bad index)";
}

std::string itemsText(const std::vector<std::wstring>& items) {
    std::string s;
    for (const std::wstring& i : items) s += quoted(i) + " ";
    return s;
}

// The operator picks an item of the drop-down list.
void selectItem(HWND io, const std::wstring& item) {
    HWND list = GetDlgItem(io, UnitList);
    const std::vector<std::wstring> items = listItems(list);
    const auto it = std::find(items.begin(), items.end(), item);
    const bool there = it != items.end();
    if (there) SendMessageW(list, CB_SETCURSEL, WPARAM(it - items.begin()), 0);
    report.check(there && selectedItem(list) == item, "item " + quoted(item) + " chosen in the unit list",
                 "items " + itemsText(items));
}

bool ticked(HWND io, int id) { return SendMessageW(GetDlgItem(io, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void setTicked(HWND io, int id, bool on, const std::string& what) {
    if (ticked(io, id) != on) clickControl(io, id);
    report.check(waitUntil([&] { return ticked(io, id) == on; }, 5000),
                 what + (on ? " ticked" : " unticked") + " by a click");
}

// Closing the window by one of its buttons hands the main window back.
void closeIoWindowBy(Run& run, HWND io, int button, const std::string& what) {
    report.check(clickControl(io, button), what + ": " + utf8(windowText(GetDlgItem(io, button))) + " clicked");
    parkCursor();
    const bool gone = waitUntil([&] { return !IsWindow(io) || !IsWindowVisible(io); });
    report.check(gone, what + ": the I/O window closes");
    HWND main = run.main();
    report.check(waitUntil([&] { return IsWindowEnabled(main) != 0; }), what + ": the main window is enabled again");
    report.check(waitUntil([&] { return GetForegroundWindow() == main; }), what + ": the main window is active again",
                 threadState(main));
}

void expectIds(HWND io, const wchar_t* vendor, const wchar_t* product, const std::string& what) {
    HWND v = GetDlgItem(io, VendorField), p = GetDlgItem(io, ProductField);
    const bool ok = waitUntil([&] { return windowText(v) == vendor && windowText(p) == product; }, 5000);
    report.check(ok, what + ": Vendor ID " + quoted(vendor) + ", Product ID " + quoted(product),
                 "saw " + quoted(windowText(v)) + " " + quoted(windowText(p)));
}

// A window in which nothing can be chosen: only キャンセル (and the close
// box) can be used.
void expectOnlyCancel(HWND io, const std::string& what) {
    std::string states;
    const bool ok = waitUntil([&] {
        bool all = true;
        states.clear();
        for (int id : {UseCheck, XorCheck, UnitList, ShowIdsButton, OkButton, CancelButton}) {
            const bool enabled = IsWindowEnabled(GetDlgItem(io, id)) != 0;
            all = all && enabled == (id == CancelButton);
            states += num(id) + (enabled ? ":on " : ":off ");
        }
        return all;
    }, 5000);
    report.check(ok, what + ": only キャンセル is enabled", states);
}

void expectAllEnabled(HWND io, const std::string& what) {
    std::string states;
    bool ok = true;
    for (int id : {UseCheck, XorCheck, UnitList, ShowIdsButton, OkButton, CancelButton}) {
        const bool enabled = IsWindowEnabled(GetDlgItem(io, id)) != 0;
        ok = ok && enabled;
        states += num(id) + (enabled ? ":on " : ":off ");
    }
    report.check(ok, what + ": the check boxes, the unit list, ID取得, OK and キャンセル are enabled", states);
}

struct IoControlRow {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    int x, y, width, height;  // height 0: not checked (the list's includes its drop-down)
};

const IoControlRow kIoControls[] = {
    {UseCheck, L"Button", L"USB I/O を使用する", 20, 20, 130, 20},
    {UnitLabel, L"Static", L"使用するUSB No.", 30, 60, 100, 20},
    {UnitList, L"ComboBox", L"", 140, 56, 50, 0},
    {ShowIdsButton, L"Button", L"ID取得", 204, 56, 63, 20},
    {VendorField, L"Static", L"", 330, 46, 50, 20},
    {ProductField, L"Static", L"", 330, 66, 50, 20},
    {VendorLabel, L"Static", L"Vendor ID", 257, 50, 70, 20},
    {ProductLabel, L"Static", L"Product ID", 257, 71, 70, 20},
    {XorCheck, L"Button", L"反転出力", 45, 91, 130, 20},
    {CancelButton, L"Button", L"キャンセル", 314, 110, 70, 30},
    {OkButton, L"Button", L"OK", 240, 111, 70, 30},
};

// The window as it opens: frame, place, controls and their kinds.
void expectIoWindowLayout(Run& run, HWND io) {
    HWND main = run.main();
    const SIZE c = clientSize(io);
    report.check(c.cx == 402 && c.cy == 158, "I/O window client 402x158", "saw " + sizeText(c));
    const LONG style = GetWindowLongW(io, GWL_STYLE), ex = GetWindowLongW(io, GWL_EXSTYLE);
    report.check((style & (WS_CAPTION | WS_SYSMENU)) == (WS_CAPTION | WS_SYSMENU) &&
                     (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0 && (style & WS_CHILD) == 0,
                 "I/O window: caption and close box, no sizing border, no minimise or maximise box");
    report.check((ex & WS_EX_TOPMOST) != 0, "I/O window is always on top");
    report.check(GetWindow(io, GW_OWNER) == nullptr, "I/O window has no owner");
    report.check(!IsWindowEnabled(main), "the main window is disabled while the I/O window is open");
    const RECT m = windowRect(main), w = windowRect(io);
    const int wantLeft = std::max(0L, m.left + ((m.right - m.left) - (w.right - w.left)) / 2);
    const int wantTop = std::max(0L, m.top + ((m.bottom - m.top) - (w.bottom - w.top)) / 2);
    report.check(std::abs(w.left - wantLeft) <= 1 && std::abs(w.top - wantTop) <= 1,
                 "I/O window centred over the main window at (" + num(wantLeft) + ", " + num(wantTop) + ")",
                 "saw (" + num(w.left) + ", " + num(w.top) + ")");
    for (const IoControlRow& row : kIoControls) {
        HWND h = GetDlgItem(io, row.id);
        const std::string name = "I/O control " + num(row.id);
        if (!report.check(h != nullptr, name + " exists")) continue;
        report.check(lstrcmpiW(className(h).c_str(), row.className) == 0, name + " is a " + utf8(row.className),
                     "saw " + utf8(className(h)));
        report.check(windowText(h) == row.text, name + " text " + quoted(row.text), "saw " + quoted(windowText(h)));
        const RECT r = childRect(io, h);
        const bool placed = r.left == row.x && r.top == row.y && r.right - r.left == row.width &&
                            (row.height == 0 || r.bottom - r.top == row.height);
        report.check(placed, name + " at (" + num(row.x) + ", " + num(row.y) + ") width " + num(row.width) +
                                 (row.height ? " height " + num(row.height) : ""),
                     "saw (" + num(r.left) + ", " + num(r.top) + ") " + num(r.right - r.left) + "x" +
                         num(r.bottom - r.top));
    }
    // Kinds an operator tells apart: check boxes, a list that cannot be
    // typed into, right-aligned labels and sunken ID fields.
    auto style32 = [&](int id) { return GetWindowLongW(GetDlgItem(io, id), GWL_STYLE); };
    report.check((style32(UseCheck) & BS_TYPEMASK) == BS_AUTOCHECKBOX && (style32(XorCheck) & BS_TYPEMASK) == BS_AUTOCHECKBOX,
                 "controls 34 and 35 are check boxes");
    report.check((style32(UnitList) & 3) == CBS_DROPDOWNLIST, "control 37 is a drop-down list that cannot be typed into");
    report.check((style32(UnitLabel) & SS_TYPEMASK) == SS_RIGHT && (style32(VendorLabel) & SS_TYPEMASK) == SS_RIGHT &&
                     (style32(ProductLabel) & SS_TYPEMASK) == SS_RIGHT,
                 "labels 36, 43 and 44 are right-aligned");
    report.check((style32(VendorField) & SS_SUNKEN) != 0 && (style32(ProductField) & SS_SUNKEN) != 0,
                 "ID fields 41 and 42 have a sunken edge");
    // Windows reports the dropped-down rectangle from the top of the list
    // control, 250 high; Wine only its drop-down part, a few pixels short of
    // 250 less the closed list. A list made shorter would show at once.
    RECT dropped{};
    HWND list = GetDlgItem(io, UnitList);
    SendMessageW(list, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    const LONG droppedHeight = dropped.bottom - dropped.top;
    const LONG closedHeight = windowRect(list).bottom - windowRect(list).top;
    report.check(droppedHeight == 250 || (droppedHeight + closedHeight >= 240 && droppedHeight + closedHeight <= 250),
                 "the unit list is 250 high with its drop-down part",
                 "dropped-down part " + num(droppedHeight) + ", closed list " + num(closedHeight));
}

// Opens the I/O window with the main window's "I/O" button.
HWND openIoWindow(Run& run, const std::string& what, long long* seenAt = nullptr) {
    report.check(clickControl(run.main(), IoButton), what + ": I/O clicked");
    parkCursor();
    return waitIoWindow(run, seenAt);
}

// --- Program set-up -----------------------------------------------------------------

Settings ioSettings(const char* usbUse, const char* usbNo, const char* usbXor = nullptr) {
    Settings s = Settings::with(Model{});
    if (usbUse != nullptr) s.set("UsbUse", usbUse);
    if (usbNo != nullptr) s.set("UsbNo", usbNo);
    if (usbXor != nullptr) s.set("UsbXor", usbXor);
    return s;
}

// One inspection by Space on the scene the camera shows: red is OK, blue NG.
// Arming pumps messages before it takes effect, and ready frames delivered
// in that pump run in full first (about seven here): with frames as slow as
// a failing unit's polls make them, the verdict takes long; `boundMs` waits
// for it first.
void inspectBySpace(Run& run, int count, bool ok, const std::string& what, DWORD boundMs = 0) {
    Camera scene = run.camera();
    scene.red = ok ? 255 : 0, scene.blue = ok ? 0 : 255;
    changeCamera(run, scene);
    report.check(bringToFront(run.main()), what + ": main window active");
    pressTrigger(run, VK_SPACE);
    if (boundMs > 0) waitUntil([&] { return countOf(run.main()) >= count; }, boundMs);
    expectVerdict(run, count, ok ? L"OK" : L"NG", ok ? L"100%" : L"312%", ok ? kGreen : kRed, what);
}

// --- Start-up check ------------------------------------------------------------------

struct StartupCase {
    const char* name;
    bool units;                 // two units (BFE/1002, 12ED/1003), else none
    bool hidMissing;            // hid.dll switched off for the program
    const char* usbUse;         // stored values; nullptr: not stored
    const char* usbNo;
    const wchar_t* startupBox;  // with the error icon; nullptr: none
    bool opened;                // the units are opened at start-up
    int activeUnit;             // unit the codes go to; 0: I/O off
    const wchar_t* windowBox;   // the I/O window's box (no icon); nullptr: list filled
    bool useTicked;             // the window's check box
};

const StartupCase kStartupCases[] = {
    {"io-use-off", true, false, nullptr, "1", nullptr, false, 0, nullptr, false},
    {"io-use-2", true, false, "2", "1", nullptr, false, 0, nullptr, true},
    {"io-use-256", true, false, "256", "1", nullptr, false, 0, nullptr, false},
    {"io-use-257", true, false, "257", "2", nullptr, true, 2, nullptr, true},
    {"io-no-unit", false, false, "1", "1", kNoUnitAtStartText, false, 0, kNoUnitInWindowText, true},
    {"io-stored-beyond", true, false, "1", "3", kStoredUnitMissingText, true, 0, nullptr, true},
    {"io-stored-zero", true, false, "1", "0", kStoredUnitMissingText, true, 0, nullptr, true},
    {"io-stored-negative", true, false, "1", "-1", kStoredUnitMissingText, true, 0, nullptr, true},
    {"io-stored-none", true, false, "1", nullptr, kStoredUnitMissingText, true, 0, nullptr, true},
    {"io-no-libraries", true, true, "1", "1", nullptr, false, 0, kNoLibrariesText, true},
};

// hid.dll switched off for one program name: Wine takes per-program
// overrides from the registry at each start, not from the environment a
// Windows parent hands down. The copy keeps the simulators of the other two
// libraries; setupapi.dll cannot be switched off, the program imports it at
// load time and would not start at all.
const wchar_t kNoHidExe[] = L"quorlin-nohid.exe";
const wchar_t kNoHidKey[] = L"Software\\Wine\\AppDefaults\\quorlin-nohid.exe";

struct NoHidKeyRemover {
    ~NoHidKeyRemover() { RegDeleteTreeW(HKEY_CURRENT_USER, kNoHidKey); }
};

bool prepareNoHidCopy(const Args& a, std::wstring& exe) {
    exe = a.workdir + L"\\" + kNoHidExe;
    if (!CopyFileW(a.exe.c_str(), exe.c_str(), FALSE)) return false;
    HKEY key = nullptr;
    const std::wstring overrides = std::wstring(kNoHidKey) + L"\\DllOverrides";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    auto set = [&](const wchar_t* name, const wchar_t* value) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              DWORD((wcslen(value) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    const bool ok = set(L"avicap32", L"native,builtin") && set(L"setupapi", L"native,builtin") && set(L"hid", L"");
    RegCloseKey(key);
    return ok;
}

void scenarioStartup(const Args& a, const StartupCase& c) {
    const std::string name = c.name;
    std::wstring exe = a.exe;
    const NoHidKeyRemover remover;
    if (c.hidMissing && !report.check(prepareNoHidCopy(a, exe), "a copy of quorlin.exe runs with hid.dll switched off"))
        return;
    Run run(a.workdir, exe);
    run.writeCamera(Camera{});
    const Settings settings = ioSettings(c.usbUse, c.usbNo);
    run.writeSettings(settings);
    setUnits(run, c.units ? twoUnits() : std::vector<Unit>{}, c.units ? "two units" : "no unit");
    // Started by hand: a start-up box may come before the main window.
    if (!run.start(exe)) return;

    // The check runs before the main window exists; its box stands alone.
    if (c.startupBox != nullptr) {
        Box box;
        if (waitBox(run.pid(), box)) {
            report.check(findMainWindow(run.pid()) == nullptr, name + ": no main window behind the start-up box");
        }
        expectIoBox(run, c.startupBox, "error", name + " at start-up");
    }
    HWND main = run.waitMain();
    if (main == nullptr) return;
    expectReady(run, name);

    std::vector<IoLine> log = ioLog(run);
    if (c.opened) {
        auto both = [](const std::vector<IoLine>& l) { return countKind(l, "open", 1) == 1 && countKind(l, "open", 2) == 1; };
        waitUntil([&] { return both(ioLog(run)); }, 5000);
        log = ioLog(run);
        report.check(both(log), name + ": both units were opened at start-up", linesText(log));
    } else {
        report.check(countKind(log, "open") == 0, name + ": no unit was opened at start-up", linesText(log));
    }
    if (c.activeUnit != 0) {
        expectCodes(run, 0, c.activeUnit, {0}, name + ": idle code at start-up");
        expectCodes(run, 0, 3 - c.activeUnit, {}, name + ": the other unit");
    } else {
        expectNoWrites(run, 0, name + ": start-up");
    }

    settleAfterReady(run);
    std::size_t mark = ioMark(run);
    inspectBySpace(run, 1, true, name + ", Space on a red part");
    if (c.activeUnit != 0)
        expectCodes(run, mark, c.activeUnit, {1, 2}, name + ", inspection");
    else
        expectNoWrites(run, mark, name + ", I/O off, inspection");

    // The I/O window: it opens the layer itself when no unit is in effect.
    mark = ioMark(run);
    HWND io = openIoWindow(run, name);
    if (io == nullptr) return;
    if (c.windowBox != nullptr) {
        expectIoBox(run, c.windowBox, "none", name + ", I/O window");
        expectOnlyCancel(io, name + ", I/O window");
        report.check(listItems(GetDlgItem(io, UnitList)).empty(), name + ": the unit list stays empty");
    } else {
        expectNoBox(run, name + ", I/O window");
        HWND list = GetDlgItem(io, UnitList);
        const std::vector<std::wstring> items = listItems(list);
        report.check(items == std::vector<std::wstring>{L"1", L"2"}, name + ": the unit list holds \"1\" and \"2\"",
                     "saw " + itemsText(items));
        const std::wstring want = c.activeUnit != 0 ? std::to_wstring(c.activeUnit) : L"1";
        report.check(selectedItem(list) == want, name + ": item " + quoted(want) + " selected",
                     "saw " + quoted(selectedItem(list)));
        expectAllEnabled(io, name);
    }
    report.check(ticked(io, UseCheck) == c.useTicked,
                 name + ": \"USB I/O を使用する\" " + (c.useTicked ? "ticked" : "not ticked"));
    report.check(!ticked(io, XorCheck), name + ": \"反転出力\" not ticked");
    if (c.activeUnit != 0) {
        expectCodes(run, mark, c.activeUnit, {0}, name + ", I/O button: idle code");
    } else if (c.units && !c.hidMissing && !c.opened) {
        auto both = [](const std::vector<IoLine>& l) { return countKind(l, "open", 1) == 1 && countKind(l, "open", 2) == 1; };
        waitUntil([&] { return both(ioLogSince(run, mark)); }, 5000);
        log = ioLogSince(run, mark);
        report.check(both(log), name + ": the I/O window opened both units", linesText(log));
    } else {
        log = ioLogSince(run, mark);
        report.check(countKind(log, "open") == 0, name + ": the I/O window opened no unit again", linesText(log));
    }
    closeIoWindowBy(run, io, CancelButton, name + ", キャンセル");
    expectSettingsFile(run, settings.text(), name + ", キャンセル stores nothing");

    mark = ioMark(run);
    closeWithButton(run, main, name + ", 閉じる clicked");
    if (c.activeUnit != 0)
        expectCodes(run, mark, c.activeUnit, {0}, name + ", exit: idle code");
    else
        expectNoWrites(run, mark, name + ", exit");
    if (c.hidMissing) {
        report.check(!fileExists(run.path(L"iosim.log")), name + ": the I/O simulator was never used");
    }
}

// --- The I/O window with no unit in effect ---------------------------------------------

void scenarioIoWindow(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    setUnits(run, twoUnits(), "two units");
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "no unit in effect");
    settleAfterReady(run);

    std::size_t mark = ioMark(run);
    HWND io = openIoWindow(run, "first opening");
    if (io == nullptr) return;
    expectNoBox(run, "first opening");
    expectIoWindowLayout(run, io);
    HWND list = GetDlgItem(io, UnitList);
    report.check(listItems(list) == std::vector<std::wstring>{L"1", L"2"}, "the unit list holds \"1\" and \"2\"",
                 "saw " + itemsText(listItems(list)));
    report.check(selectedItem(list) == L"1", "item \"1\" selected", "saw " + quoted(selectedItem(list)));
    report.check(!ticked(io, UseCheck) && !ticked(io, XorCheck), "neither check box ticked");
    expectAllEnabled(io, "first opening");
    report.check(clickControl(io, ShowIdsButton), "ID取得 clicked");
    expectIds(io, L"0", L"0", "no unit in effect");
    setTicked(io, UseCheck, true, "\"USB I/O を使用する\"");
    closeIoWindowBy(run, io, OkButton, "OK");
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    settings.set("UsbXor", "0");
    expectSettingsFile(run, settings.text(), "OK stores UsbUse, UsbNo and UsbXor in this order");
    // In effect at once: the trigger input is read, but no code is sent
    // for the closing itself.
    report.check(waitIo(run, [&](const std::vector<IoLine>& all) {
                     return std::count_if(all.begin() + long(std::min(mark, all.size())), all.end(),
                                          [](const IoLine& l) { return l.readRequest() && l.unit == 1; }) >= 3;
                 }),
                 "after OK the trigger input of unit 1 is read on each frame");
    expectCodes(run, mark, 0, {}, "OK");
    mark = ioMark(run);
    inspectBySpace(run, 1, true, "Space after OK");
    expectCodes(run, mark, 1, {1, 2}, "Space after OK");

    // The close box leaves the settings as they were read when it opened.
    mark = ioMark(run);
    io = openIoWindow(run, "second opening");
    if (io == nullptr) return;
    expectCodes(run, mark, 1, {0}, "I/O clicked: idle code");
    list = GetDlgItem(io, UnitList);
    report.check(selectedItem(list) == L"1" && ticked(io, UseCheck) && !ticked(io, XorCheck),
                 "second opening: unit \"1\" selected, \"USB I/O を使用する\" ticked, \"反転出力\" not",
                 "saw " + quoted(selectedItem(list)));
    setTicked(io, XorCheck, true, "\"反転出力\"");
    selectItem(io, L"2");
    POINT closeBox{};
    report.check(findCloseBox(io, closeBox), "the I/O window's close box is found");
    const std::size_t beforeClose = ioMark(run);
    clickAt(closeBox);
    parkCursor();
    report.check(waitUntil([&] { return !IsWindow(io) || !IsWindowVisible(io); }), "the close box closes the I/O window");
    report.check(waitUntil([&] { return IsWindowEnabled(main) != 0; }), "the main window is enabled again");
    expectSettingsFile(run, settings.text(), "the close box stores nothing");
    inspectBySpace(run, 2, false, "Space after the close box");
    expectCodes(run, beforeClose, 0, {1, 4}, "no code at the close box; unit 1 still in effect, not inverted");

    // Unit 2, inverted.
    mark = ioMark(run);
    io = openIoWindow(run, "third opening");
    if (io == nullptr) return;
    report.check(!ticked(io, XorCheck), "third opening: \"反転出力\" read again from the file, not ticked");
    setTicked(io, XorCheck, true, "\"反転出力\"");
    selectItem(io, L"2");
    closeIoWindowBy(run, io, OkButton, "OK with unit 2, inverted");
    settings.set("UsbNo", "2");
    settings.set("UsbXor", "1");
    expectSettingsFile(run, settings.text(), "OK stores unit 2, inverted");
    inspectBySpace(run, 3, true, "Space with unit 2");
    expectCodes(run, mark, 1, {0}, "unit 1 after the switch: only the I/O button's idle code");
    expectCodes(run, mark, 2, {254, 253}, "unit 2, inverted, and no code at the OK itself");

    mark = ioMark(run);
    closeWithButton(run, main, "閉じる clicked");
    expectCodes(run, mark, 2, {255}, "exit: inverted idle code on unit 2");
    expectWellFormedTraffic(run, 9, "the whole run");
}

// --- ID取得 shows the unit in effect ---------------------------------------------------

void scenarioIoWindowIds(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = ioSettings("1", "2");
    // An unsupported pair first: it is opened, closed again and not counted,
    // so unit numbers 1 to 3 are the simulator's units 2 to 4.
    setUnits(run, {unitOf(0x0BFE, 0x1004), unitOf(0x0BFE, 0x1002), unitOf(0x12ED, 0x1003), unitOf(0x1352, 0x0100)},
             "an unsupported device and three units");
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "unit 2 in effect");
    auto droppedAgain = [](const std::vector<IoLine>& l) {
        return countKind(l, "open", 1) == 1 && countKind(l, "closed", 1) == 1;
    };
    waitIo(run, droppedAgain, 5000);
    report.check(droppedAgain(ioLog(run)), "the unsupported device is opened and closed again",
                 linesText(ioLog(run)));
    expectCodes(run, 0, 3, {0}, "unit 2 in effect (simulator unit 3): idle code at start-up");
    settleAfterReady(run);

    struct Step {
        int inEffect;          // UsbNo when the window opens
        const wchar_t* chosen;  // item chosen before ID取得
        const wchar_t* vendor;
        const wchar_t* product;
        const wchar_t* stored;  // item chosen for OK; nullptr: キャンセル
    };
    const Step steps[] = {
        {2, L"1", L"12ED", L"1003", L"3"},
        {3, L"1", L"1352", L"100", L"1"},
        {1, L"3", L"BFE", L"1002", nullptr},
    };
    int count = 0;
    for (const Step& s : steps) {
        const std::string what = "unit " + num(s.inEffect) + " in effect";
        HWND io = openIoWindow(run, what);
        if (io == nullptr) return;
        HWND list = GetDlgItem(io, UnitList);
        report.check(listItems(list) == std::vector<std::wstring>{L"1", L"2", L"3"},
                     what + ": the list holds \"1\" to \"3\"", "saw " + itemsText(listItems(list)));
        const std::wstring current = std::to_wstring(s.inEffect);
        report.check(selectedItem(list) == current, what + ": item " + quoted(current) + " selected",
                     "saw " + quoted(selectedItem(list)));
        selectItem(io, s.chosen);
        report.check(clickControl(io, ShowIdsButton), what + ", item " + quoted(s.chosen) + " chosen: ID取得 clicked");
        expectIds(io, s.vendor, s.product, what + ", ID取得 shows the unit in effect");
        if (s.stored == nullptr) {
            closeIoWindowBy(run, io, CancelButton, what + ", キャンセル");
            continue;
        }
        selectItem(io, s.stored);
        closeIoWindowBy(run, io, OkButton, what + ", OK with item " + quoted(s.stored));
        settings.set("UsbNo", utf8(s.stored));
        settings.set("UsbXor", "0");
        expectSettingsFile(run, settings.text(), what + ", OK");
        // The codes follow the stored unit: simulator unit = unit number + 1.
        const std::size_t mark = ioMark(run);
        inspectBySpace(run, ++count, true, what + ", then Space");
        const int simUnit = _wtoi(s.stored) + 1;
        expectCodes(run, mark, simUnit, {1, 2}, "unit " + utf8(s.stored) + " (simulator unit " + num(simUnit) + ")");
    }
    closeWithButton(run, main, "閉じる clicked");
}

// --- Codes on port 1 ---------------------------------------------------------------

struct CodesCase {
    const char* name;
    const char* usbXor;
    int outputLength;
    Codes codes;
};

const CodesCase kCodesCases[] = {
    {"io-codes-plain", "0", 9, kPlain},
    {"io-codes-inverted", "1", 9, kInverted},
    {"io-codes-xor2", "2", 9, kPlain},
    {"io-codes-xor257", "257", 9, kInverted},
    {"io-codes-long-report", "1", 130, kInverted},
};

// One inspection by Space, with the label watched closely: returns the
// stamp of the first look that showed the verdict.
long long inspectWatchingLabel(Run& run, int count, bool ok, const std::string& what) {
    HWND main = run.main();
    Camera scene = run.camera();
    scene.red = ok ? 255 : 0, scene.blue = ok ? 0 : 255;
    changeCamera(run, scene);
    report.check(bringToFront(main), what + ": main window active");
    // Arming empties the label; the verdict's text comes back after it.
    pressTrigger(run, VK_SPACE);
    HWND label = control(main, ResultLabel);
    const std::wstring verdict = ok ? L"OK" : L"NG";
    bool emptied = false;
    long long seenAt = -1;
    const long long end = simNowMs() + kIoWaitMs;
    while (simNowMs() < end) {
        const std::wstring t = windowText(label);
        const long long after = simNowMs();
        if (t.empty()) emptied = true;
        if (emptied && t == verdict) {
            seenAt = after;
            break;
        }
        // No spinning: the simulator's thread that stamps the codes shares
        // the two CPUs with us, and a starved one stamps late.
        Sleep(1);
    }
    report.check(seenAt >= 0, what + ": the label empties, then shows " + quoted(verdict));
    expectVerdict(run, count, verdict.c_str(), ok ? L"100%" : L"312%", ok ? kGreen : kRed, what);
    return seenAt;
}

void scenarioCodes(const Args& a, const CodesCase& c) {
    const std::string name = c.name;
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = twoUnits();
    units[0].outputLength = c.outputLength;
    setUnits(run, units, "two units, unit 1 with " + num(c.outputLength) + "-byte output reports");
    HWND main = startProgram(run, Camera{}, ioSettings("1", "1", c.usbXor));
    if (main == nullptr) return;
    expectReady(run, name);
    expectCodes(run, 0, 1, {c.codes.idle}, name + ": start-up");
    settleAfterReady(run);
    // Three inspections of each verdict, alternating. The simulator stamps
    // a report when its thread gets to it, which on a busy machine can be
    // late: the timing checks take the median of each verdict's three.
    std::vector<int> want = {c.codes.idle};
    struct Timing {
        std::vector<long long> pauses, labelLeads;
        std::string seen;
    } timing[2];
    for (int count = 1; count <= 6; ++count) {
        const bool ok = count % 2 == 1;
        const int verdict = ok ? c.codes.ok : c.codes.ng;
        const std::string what = name + (ok ? ", OK inspection " : ", NG inspection ") + num((count + 1) / 2);
        const std::size_t mark = ioMark(run);
        const long long labelAt = inspectWatchingLabel(run, count, ok, what);
        want.push_back(c.codes.busy);
        want.push_back(verdict);
        expectCodes(run, mark, 1, {c.codes.busy, verdict}, what);
        std::vector<IoLine> writes;
        for (const IoLine& l : ioLogSince(run, mark))
            if (l.portWrite() && l.unit == 1) writes.push_back(l);
        if (writes.size() != 2 || labelAt < 0) continue;
        Timing& t = timing[ok ? 0 : 1];
        t.pauses.push_back(writes[1].ms - writes[0].ms);
        t.labelLeads.push_back(labelAt - writes[1].ms);
        t.seen += "busy " + num(writes[0].ms) + ", verdict " + num(writes[1].ms) + ", label seen " + num(labelAt) + "; ";
    }
    auto median = [](std::vector<long long> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? LLONG_MIN : v[v.size() / 2];
    };
    for (int k = 0; k < 2; ++k) {
        const std::string what = name + (k == 0 ? ", OK inspections" : ", NG inspections");
        const Timing& t = timing[k];
        report.check(t.pauses.size() == 3 && median(t.pauses) >= 45,
                     what + ": the verdict code follows busy after the 50 ms pause (median of three)", t.seen);
        // To the stamps' precision: a code sent after the pump that follows
        // the label, or later, shows.
        report.check(t.labelLeads.size() == 3 && median(t.labelLeads) >= -kStampSlackMs,
                     what + ": the verdict code has arrived when the label shows the verdict (median of three)",
                     t.seen);
    }
    const std::size_t mark = ioMark(run);
    closeWithButton(run, main, name + ", 閉じる clicked");
    want.push_back(c.codes.idle);
    expectCodes(run, mark, 1, {c.codes.idle}, name + ", exit");
    expectCodes(run, 0, 1, want, name + ", the whole run");
    expectCodes(run, 0, 2, {}, name + ", unit 2 (not in use)");
    expectWellFormedTraffic(run, c.outputLength, name);
}

// --- The trigger input ---------------------------------------------------------------

// What one read request was followed by, up to the next request of the unit.
struct Poll {
    long long ms;
    std::vector<int> codes;
    long long busyMs = -1;  // stamp of the first busy code after it
};

std::vector<Poll> pollsAfter(const std::vector<IoLine>& log, int unit, long long fromMs) {
    std::vector<Poll> polls;
    for (const IoLine& l : log) {
        if (l.unit != unit) continue;
        if (l.readRequest()) {
            if (l.ms > fromMs) polls.push_back(Poll{l.ms, {}});
        } else if (l.portWrite() && !polls.empty()) {
            polls.back().codes.push_back(l.value());
            if (polls.back().busyMs < 0) polls.back().busyMs = l.ms;
        }
    }
    return polls;
}

std::string pollsText(const std::vector<Poll>& polls) {
    std::string s;
    for (const Poll& p : polls) s += num(p.ms) + codesText(p.codes) + " ";
    return s;
}

// Waits until `n` polls of unit 1 have completed after `fromMs` (the next
// one has begun), and returns them.
std::vector<Poll> waitPolls(const Run& run, long long fromMs, std::size_t n, DWORD timeoutMs = kIoWaitMs) {
    std::vector<Poll> polls;
    waitUntil([&] {
        polls = pollsAfter(ioLog(run), 1, fromMs);
        return polls.size() > n || !run.running();
    }, timeoutMs);
    if (polls.size() > n) polls.resize(n);
    return polls;
}

// A unit whose input port holds a value: bit 0 at 0 triggers every frame.
void scenarioTriggerLevels(const Args& a) {
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = twoUnits();
    setUnits(run, units, "two units, input 0xFF");
    HWND main = startProgram(run, Camera{}, ioSettings("1", "1"));
    if (main == nullptr) return;
    expectReady(run, "input high");
    settleAfterReady(run);
    report.check(countOf(main) == 0, "input 0xFF: no inspection while the program became ready",
                 "saw " + quoted(controlText(main, CountLabel)));

    struct Level {
        int input;
        bool triggers;
    };
    const Level levels[] = {{0xFE, true}, {0x01, false}, {0x00, true}, {0xFF, false}, {0x02, true}, {0xFD, false}};
    const std::size_t pollsPerLevel = 6;
    for (const Level& lv : levels) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", lv.input);
        const std::string what = std::string("input ") + hex;
        units[0].input = lv.input;
        long long switched = -1;
        setUnits(run, units, what, &switched);
        // The first poll on the new level; the frame before it has ended.
        const std::vector<Poll> first = waitPolls(run, switched, 1);
        if (!report.check(first.size() == 1, what + ": the input is read")) return;
        const long frames0 = topFrames(run);
        const int count0 = countOf(main);
        const std::vector<Poll> polls = waitPolls(run, first[0].ms - 1, pollsPerLevel);
        const long frames1 = topFrames(run);
        const int count1 = countOf(main);
        if (!report.check(polls.size() == pollsPerLevel, what + ": " + num(long(pollsPerLevel)) + " frames read it"))
            return;
        bool each = true;
        for (const Poll& p : polls)
            each = each && p.codes == (lv.triggers ? std::vector<int>{1, 2} : std::vector<int>{});
        report.check(each, what + (lv.triggers ? ": every read is followed by busy and OK before the next read"
                                               : ": no read brings an inspection"),
                     pollsText(polls));
        if (lv.triggers) {
            // The frame that read the input is the one inspected: its busy
            // code comes before that frame's closing 100 ms pause; one frame
            // later it would come after it.
            std::vector<long long> gaps;
            for (const Poll& p : polls) gaps.push_back(p.busyMs - p.ms);
            std::sort(gaps.begin(), gaps.end());
            const long long median = gaps[gaps.size() / 2];
            report.check(median >= 0 && median < 100, what + ": the frame that reads the input is the one inspected",
                         "busy " + num(median) + " ms after the read (median)");
            // The counter rises with the frames (the edges may fall a frame apart).
            const long frames = frames1 - frames0, counted = count1 - count0;
            report.check(counted >= frames - 1 && counted <= frames + 1 && counted >= long(pollsPerLevel) - 2,
                         what + ": the counter rises by one a frame",
                         num(counted) + " inspections over " + num(frames) + " frames");
        } else {
            report.check(count1 == count0, what + ": the counter stays", num(count0) + " -> " + num(count1));
        }
    }
    units[0].input = 0xFF;
    setUnits(run, units, "input 0xFF");
    closeWithButton(run, main, "閉じる clicked");
    expectWellFormedTraffic(run, 9, "the whole run");
}

// A unit whose answer comes late: with 99 reports without the answer marker
// first, the 100th read finds it; with 100, the poll gives up at the 101st.
void scenarioLateAnswer(const Args& a) {
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = twoUnits();
    setUnits(run, units, "two units, input 0xFF");
    HWND main = startProgram(run, Camera{}, ioSettings("1", "1"));
    if (main == nullptr) return;
    expectReady(run, "answering unit");
    settleAfterReady(run);
    struct Late {
        int noise;
        bool triggers;
    };
    for (const Late& l : {Late{99, true}, Late{100, false}}) {
        const std::string what = num(l.noise) + " reports before the answer, input 0xFE";
        units[0].input = 0xFE;
        units[0].noiseReports = l.noise;
        long long switched = -1;
        setUnits(run, units, what, &switched);
        const int count0 = countOf(main);
        const std::vector<Poll> polls = waitPolls(run, switched, 2);
        if (!report.check(polls.size() == 2, what + ": two frames read the input")) return;
        const int count1 = countOf(main);
        bool each = true;
        for (const Poll& p : polls) each = each && p.codes == (l.triggers ? std::vector<int>{1, 2} : std::vector<int>{});
        report.check(each, what + (l.triggers ? ": each read triggers an inspection" : ": no read triggers"),
                     pollsText(polls));
        // Each poll read through the reports, 30 ms apart.
        const std::vector<IoLine> log = ioLog(run);
        long long busyAfter = -1;
        for (const IoLine& x : log)
            if (x.unit == 1 && x.portWrite() && x.value() == 1 && x.ms > polls[0].ms) {
                busyAfter = x.ms - polls[0].ms;
                break;
            }
        if (l.triggers) {
            report.check(busyAfter >= 100 * 30 - 30, what + ": busy follows the read after 100 polls of 30 ms",
                         num(busyAfter) + " ms");
            report.check(count1 - count0 >= 1, what + ": the counter rises", num(count0) + " -> " + num(count1));
        } else {
            const long long apart = polls[1].ms - polls[0].ms;
            report.check(apart >= 101 * 30, what + ": a frame waits for 101 polls of 30 ms", num(apart) + " ms apart");
        }
    }
    units[0].input = 0xFF;
    units[0].noiseReports = 0;
    setUnits(run, units, "answering at once, input 0xFF");
    waitPolls(run, simNowMs(), 1);
    closeWithButton(run, main, "閉じる clicked");
}

// A unit that never answers a read, or whose answers cannot be read.
struct SilentCase {
    const char* name;
    const char* answer;
};

const SilentCase kSilentCases[] = {{"io-silent-never", "never"}, {"io-silent-fail", "fail"}};

void scenarioSilent(const Args& a, const SilentCase& c) {
    const std::string name = c.name;
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = twoUnits();
    setUnits(run, units, "two units, input 0xFF");
    HWND main = startProgram(run, Camera{}, ioSettings("1", "1"));
    if (main == nullptr) return;
    expectReady(run, name);
    settleAfterReady(run);

    units[0].input = 0xFE;
    units[0].answer = c.answer;
    long long switched = -1;
    setUnits(run, units, std::string("Answer=") + c.answer + ", input 0xFE", &switched);
    const int count0 = countOf(main);
    const std::vector<Poll> polls = waitPolls(run, switched, 3);
    const int count1 = countOf(main);
    if (!report.check(polls.size() == 3, name + ": three frames read the input")) return;
    bool none = true;
    for (const Poll& p : polls) none = none && p.codes.empty();
    report.check(none, name + ": no read triggers an inspection", pollsText(polls));
    report.check(count1 == count0, name + ": the counter stays", num(count0) + " -> " + num(count1));
    for (std::size_t i = 1; i < polls.size(); ++i)
        report.check(polls[i].ms - polls[i - 1].ms >= 101 * 30,
                     name + ": frame " + num(long(i)) + " waits for the whole poll of 101 reads, 30 ms apart",
                     num(polls[i].ms - polls[i - 1].ms) + " ms apart");

    // Answering again: the same program triggers on the next frames.
    units[0].answer = "now";
    setUnits(run, units, "Answer=now, input 0xFE", &switched);
    const std::vector<Poll> resumed = waitPolls(run, switched, 3);
    bool each = resumed.size() == 3;
    for (const Poll& p : resumed) each = each && p.codes == std::vector<int>{1, 2};
    report.check(each, name + ", answering again: each read triggers an inspection", pollsText(resumed));
    report.check(countOf(main) >= count1 + 3, name + ", answering again: the counter rises",
                 num(count1) + " -> " + num(countOf(main)));
    units[0].input = 0xFF;
    setUnits(run, units, "input 0xFF", &switched);
    waitPolls(run, switched, 1);
    DWORD_PTR result = 0;
    report.check(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0,
                 name + ": the main window answers");
    const std::size_t mark = ioMark(run);
    closeWithButton(run, main, name + ", 閉じる clicked");
    expectCodes(run, mark, 1, {0}, name + ", exit: idle code");
}

// --- A click while an inspection runs ----------------------------------------------

// The start button clicked while the unit-triggered inspection waits its
// 50 ms after the busy code: the click is dispatched by the pump after the
// verdict, where the disarm overrides it. The line controller must see one
// busy/verdict pair for the part, and the label stays white and empty until
// the next trigger. A click that reached the program after the verdict
// proves nothing either way, so such a try is repeated.
void scenarioClickDuringInspection(const Args& a) {
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = twoUnits();
    setUnits(run, units, "two units, input 0xFF");
    HWND main = startProgram(run, Camera{}, ioSettings("1", "1"));
    if (main == nullptr) return;
    expectReady(run, "input high");
    settleAfterReady(run);
    HWND start = control(main, StartButton);
    RECT r{};
    if (!report.check(start != nullptr && bringToFront(main) && GetWindowRect(start, &r), "start button found"))
        return;
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    report.check(moveCursor(at), "pointer over 検査開始");

    bool judged = false;
    for (int attempt = 1; attempt <= 8 && !judged; ++attempt) {
        const std::string what = "try " + num(attempt);
        const std::size_t mark = ioMark(run);
        const int count0 = countOf(main);
        units[0].input = 0xFE;
        setUnits(run, units, what + ": input 0xFE");
        long long busyAt = -1;
        waitUntil([&] {
            for (const IoLine& l : ioLogSince(run, mark))
                if (l.portWrite() && l.unit == 1 && l.value() == 1) {
                    busyAt = l.ms;
                    return true;
                }
            return false;
        }, kIoWaitMs);
        // Press and release at once: both wait in the queue of the sleeping program.
        mouseAt(at, MOUSEEVENTF_LEFTDOWN);
        mouseAt(at, MOUSEEVENTF_LEFTUP);
        const long long clickedAt = simNowMs();
        units[0].input = 0xFF;
        setUnits(run, units, what + ": input 0xFF");
        if (!report.check(busyAt >= 0, what + ": the low input brings the busy code")) return;
        long long verdictAt = -1;
        waitIo(run, [&](const std::vector<IoLine>& all) {
            bool afterBusy = false;
            for (std::size_t i = std::min(mark, all.size()); i < all.size(); ++i) {
                const IoLine& l = all[i];
                if (!l.portWrite() || l.unit != 1) continue;
                if (l.value() == 1) afterBusy = true;
                else if (afterBusy && l.value() == 2) {
                    verdictAt = l.ms;
                    return true;
                }
            }
            return false;
        });
        if (!report.check(verdictAt >= 0, what + ": the verdict code follows")) return;
        // Frames with the input high: time for a wrongly armed second
        // inspection, which would come once the main loop's arming has let
        // the frames of its pump run (up to 15 of them).
        const std::vector<Poll> after = waitPolls(run, verdictAt, 25);
        if (clickedAt + 3 > verdictAt) {
            report.line("      (" + what + ": the click came " + num(clickedAt - busyAt) +
                        " ms after the busy code, not before the verdict; again)");
            continue;
        }
        judged = true;
        const std::vector<int> codes = portCodes(ioLogSince(run, mark), 1);
        report.check(codes == std::vector<int>{1, 2},
                     what + ": one busy and one OK code for the part, none for the click (clicked " +
                         num(clickedAt - busyAt) + " ms after busy)",
                     "saw " + codesText(codes) + "; polls " + pollsText(after));
        report.check(countOf(main) == count0 + 1, what + ": the counter rises by one",
                     num(count0) + " -> " + num(countOf(main)));
        expectText(run, ResultLabel, L"", what + ": result label");
        expectText(run, PercentLabel, L"", what + ": percentage label");
        expectShade(run, kWhite, what + ": the click leaves the label waiting");
    }
    report.check(judged, "a click reached the program before the verdict in one of 8 tries");
    closeWithButton(run, main, "閉じる clicked");
}

// --- When the idle code goes out ---------------------------------------------------

// A click on a button whose release is not waited for: what follows the
// click must be watched from the moment the button is let go.
void pressWithoutWaiting(HWND window, int id) {
    HWND c = GetDlgItem(window, id);
    RECT r{};
    if (c == nullptr || !bringToFront(window) || !GetWindowRect(c, &r)) return;
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    if (!moveCursor(p)) return;
    mouseAt(p, MOUSEEVENTF_LEFTDOWN);
    waitUntil([&] { return captureOf(window) == c; });
    mouseAt(p, MOUSEEVENTF_LEFTUP);
}

void scenarioIdleMoments(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = ioSettings("1", "1");
    setUnits(run, twoUnits(), "two units");
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "unit 1 in effect");
    settleAfterReady(run);
    std::size_t mark = ioMark(run);
    inspectBySpace(run, 1, true, "Space on a red part");
    expectCodes(run, mark, 1, {1, 2}, "OK inspection");

    // The "I/O" button: idle before the window opens; nothing is read or
    // written while it is open, frames or not, and nothing when it closes.
    mark = ioMark(run);
    long long seenAt = -1;
    HWND io = openIoWindow(run, "with the OK code on the outputs", &seenAt);
    if (io == nullptr) return;
    expectCodes(run, mark, 1, {0}, "I/O clicked");
    std::vector<IoLine> since = ioLogSince(run, mark);
    const auto idleWrite = std::find_if(since.begin(), since.end(), [](const IoLine& l) { return l.portWrite(); });
    const long long idleAt = idleWrite == since.end() ? -1 : idleWrite->ms;
    report.check(idleAt >= 0 && idleAt <= seenAt + kStampOutlierMs, "the idle code is written before the I/O window shows",
                 "idle stamped " + num(idleAt) + ", window seen at " + num(seenAt));
    report.check(run.waitFrames(10), "frames go on while the I/O window is open");
    since = ioLogSince(run, mark);
    const auto idleLine = std::find_if(since.begin(), since.end(), [](const IoLine& l) { return l.portWrite(); });
    const std::vector<IoLine> afterIdle(idleLine == since.end() ? since.end() : idleLine + 1, since.end());
    report.check(countKind(afterIdle, "write") == 0, "while the I/O window is open nothing else is written or read",
                 linesText(since));
    const std::size_t beforeCancel = ioMark(run);
    closeIoWindowBy(run, io, CancelButton, "キャンセル");
    report.check(waitIo(run, [&](const std::vector<IoLine>& all) {
                     return std::any_of(all.begin() + long(std::min(beforeCancel, all.size())), all.end(),
                                        [](const IoLine& l) { return l.readRequest(); });
                 }),
                 "after the window the trigger input is read again");
    inspectBySpace(run, 2, true, "Space after the I/O window");
    expectCodes(run, beforeCancel, 1, {1, 2}, "no code when the I/O window closes; the next inspection");

    // The exit: idle, then the position is saved. While the settings file
    // is held open here the program cannot replace it; it is let go once
    // the idle code has arrived, within the program's retries. Saved in
    // the other order the position would be lost.
    const int left = 211, top = 157;
    SetWindowPos(main, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    report.check(waitUntil([&] {
                     const RECT r = windowRect(main);
                     return r.left == left && r.top == top;
                 }),
                 "main window moved to (211, 157)");
    mark = ioMark(run);
    HANDLE hold = CreateFileW(run.path(L"quorlin.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    report.check(hold != INVALID_HANDLE_VALUE, "quorlin.ini held open for reading only");
    pressWithoutWaiting(main, CloseButton);
    bool idle = false;
    const long long end = simNowMs() + kIoWaitMs;
    while (!idle && simNowMs() < end) {
        for (const IoLine& l : ioLogSince(run, mark)) idle = idle || (l.portWrite() && l.value() == 0);
        if (!idle) Sleep(0);
    }
    std::string early;
    readFile(run.path(L"quorlin.ini"), early);
    if (hold != INVALID_HANDLE_VALUE) CloseHandle(hold);
    report.check(idle, "閉じる: the idle code arrives while the settings file is held");
    report.check(early == settings.text(), "閉じる: the position is not yet saved when the idle code arrives",
                 "saw \"" + escaped(early) + "\"");
    run.expectExitZero("閉じる clicked");
    expectCodes(run, mark, 1, {0}, "exit");
    settings.set("Left", num(left));
    settings.set("Top", num(top));
    expectSettingsFile(run, settings.text(), "the position saved after the idle code");
}

// --- Unplugged mid-run ---------------------------------------------------------------

const std::wstring kLostTitle = std::wstring(kMainTitle) + L" ［I/Oエラー］";

// Unplugs (or plugs back) unit 1; the stamp at which the file changed.
long long plugUnit1(Run& run, std::vector<Unit>& units, bool present, const std::string& what) {
    units[0].present = present;
    long long at = -1;
    setUnits(run, units, what, &at);
    return at;
}

// The title carries the mark within `boundMs` of `fromMs` (the simulator's
// clock); how long it took, or -1.
long long expectTitle(Run& run, const std::wstring& want, long long fromMs, long long boundMs,
                      const std::string& what) {
    HWND main = run.main();
    const bool seen = waitUntil([&] { return windowText(main) == want; }, DWORD(boundMs + 10000));
    const long long took = simNowMs() - fromMs;
    report.line("      " + what + ": title after " + num(took) + " ms");
    report.check(seen && took <= boundMs,
                 what + ": the title reads " + quoted(want) + " within " + num(boundMs) + " ms",
                 quoted(windowText(main)) + " after " + num(took) + " ms");
    return seen ? took : -1;
}

// Space presses while the unit is lost: each gives its verdict as quickly as
// without I/O, and nothing is written to any unit.
void inspectWhileLost(Run& run, int& count, const std::string& what) {
    const std::size_t mark = ioMark(run);
    for (int i = 0; i < 3; ++i) {
        const long long pressed = simNowMs();
        inspectBySpace(run, ++count, i % 2 == 0, what + ", Space " + num(i + 1));
        const long long took = simNowMs() - pressed;
        report.line("      Space to verdict with the unit lost: " + num(took) + " ms");
        report.check(took < 2500, what + ": Space " + num(i + 1) + " reaches its verdict within 2.5 s",
                     num(took) + " ms");
    }
    expectNoWrites(run, mark, what);
}

// Plugged back: the mark goes within a search period, the unit is opened
// once on a new handle, the idle code is written, and Space and the input
// line work on it again.
void expectBack(Run& run, std::vector<Unit>& units, int& count, const std::string& what) {
    const std::size_t mark = ioMark(run);
    const long long at = plugUnit1(run, units, true, what);
    expectTitle(run, kMainTitle, at, 3500, what + ": mark cleared");
    expectCodes(run, mark, 1, {0}, what + ": idle code");
    report.check(countKind(ioLogSince(run, mark), "open", 1) == 1, what + ": unit 1 opened once",
                 linesText(ioLogSince(run, mark)));
    settleAfterReady(run);
    std::size_t inspect = ioMark(run);
    inspectBySpace(run, ++count, true, what + ", Space");
    expectCodes(run, inspect, 1, {1, 2}, what + ", Space");
    // The input line triggers again: low for one read, then high.
    inspect = ioMark(run);
    units[0].input = 0xFE;
    setUnits(run, units, what + ": input low");
    report.check(waitUntil([&] { return countOf(run.main()) > count; }, kIoWaitMs),
                 what + ": the input line triggers an inspection");
    units[0].input = 0xFF;
    setUnits(run, units, what + ": input high");
    run.waitFrames(framesFor(run, 1000));
    count = countOf(run.main());
    const std::vector<int> codes = portCodes(ioLogSince(run, inspect), 1);
    report.check(codes.size() >= 2 && codes[0] == 1, what + ": the input's inspections write busy and a verdict",
                 codesText(codes));
    expectCodes(run, 0, 2, {}, what + ": unit 2 (not in use)");
}

// Unit 1 unplugged in each state the program can be in, and plugged back.
void scenarioUnplug(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = ioSettings("1", "1");
    std::vector<Unit> units = twoUnits();
    setUnits(run, units, "two units");
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "unit 1 in effect");
    settleAfterReady(run);
    int count = 0;
    std::size_t mark = ioMark(run);
    const long long pressed = simNowMs();
    inspectBySpace(run, ++count, true, "plugged in");
    report.line("      Space to verdict with the unit plugged in: " + num(simNowMs() - pressed) + " ms");
    expectCodes(run, mark, 1, {1, 2}, "plugged in");
    report.check(windowText(main) == kMainTitle, "plugged in: the title has no mark", quoted(windowText(main)));

    // While ready frames read the input.
    long long at = plugUnit1(run, units, false, "unplugged while ready");
    expectTitle(run, kLostTitle, at, 1000, "unplugged while ready");
    inspectWhileLost(run, count, "unplugged while ready");
    expectBack(run, units, count, "plugged back after ready");

    // During an inspection's busy pause: the verdict still shows, the verdict
    // code is lost with the unit.
    Camera scene = run.camera();
    scene.red = 255, scene.blue = 0;
    changeCamera(run, scene);
    mark = ioMark(run);
    report.check(bringToFront(main), "busy pause: main window active");
    pressTrigger(run, VK_SPACE);
    report.check(waitIo(run, [&](const std::vector<IoLine>& all) {
                     return portCodes(std::vector<IoLine>(all.begin() + long(mark), all.end()), 1).size() >= 1;
                 }), "busy pause: the busy code arrives");
    at = plugUnit1(run, units, false, "unplugged in the busy pause");
    expectVerdict(run, ++count, L"OK", L"100%", kGreen, "unplugged in the busy pause");
    expectTitle(run, kLostTitle, at, 1000, "unplugged in the busy pause");
    inspectWhileLost(run, count, "unplugged after the busy pause");
    expectBack(run, units, count, "plugged back after the busy pause");

    // With the I/O window open: the main title shows it, the window stays as
    // it was and closes as ever; the unit is found again once it is back.
    HWND io = openIoWindow(run, "unplug with the window open");
    if (io != nullptr) {
        const std::vector<std::wstring> items = listItems(GetDlgItem(io, UnitList));
        at = plugUnit1(run, units, false, "unplugged with the I/O window open");
        expectTitle(run, kLostTitle, at, 1000, "unplugged with the I/O window open");
        report.check(listItems(GetDlgItem(io, UnitList)) == items && selectedItem(GetDlgItem(io, UnitList)) == L"1",
                     "window open: the unit list stays as it was", itemsText(listItems(GetDlgItem(io, UnitList))));
        expectAllEnabled(io, "window open, unit lost");
        closeIoWindowBy(run, io, CancelButton, "window open, unit lost");
        expectReady(run, "window closed, unit lost");
        inspectWhileLost(run, count, "window closed, unit lost");
        expectBack(run, units, count, "plugged back after the window");
    }

    // Lost at exit: 閉じる ends the program at once, the idle code skipped.
    at = plugUnit1(run, units, false, "unplugged before exit");
    expectTitle(run, kLostTitle, at, 1000, "unplugged before exit");
    mark = ioMark(run);
    const DWORD clicked = GetTickCount();
    closeWithButton(run, main, "閉じる clicked, unit unplugged");
    report.check(GetTickCount() - clicked < 3000, "閉じる with the unit lost: the program ends within 3 s",
                 num(long(GetTickCount() - clicked)) + " ms");
    expectNoWrites(run, mark, "exit with the unit unplugged");
    expectCodes(run, 0, 2, {}, "unit 2 (not in use)");
    report.check(fileExists(run.path(L"quorlin.ini")), "the settings file is still there");
}

// Another unit never takes the lost one's role: a unit of another model at
// the lost unit's place, and the same model at the top of the list while the
// lost one stays away, are never written to; the real one, back at its
// place, is.
void scenarioUnplugStranger(const Args& a) {
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = {unitOf(0x0BFE, 0x1002), unitOf(0x0BFE, 0x1002)};
    setUnits(run, units, "two units of one model");
    HWND main = startProgram(run, Camera{}, ioSettings("1", "2"));
    if (main == nullptr) return;
    expectReady(run, "unit 2 in effect");
    settleAfterReady(run);
    int count = 0;
    std::size_t mark = ioMark(run);
    inspectBySpace(run, ++count, true, "unit 2 plugged in");
    expectCodes(run, mark, 2, {1, 2}, "unit 2 plugged in");

    long long at = -1;
    units[1].present = false;
    setUnits(run, units, "unit 2 unplugged", &at);
    expectTitle(run, kLostTitle, at, 1000, "unit 2 unplugged");
    mark = ioMark(run);
    // Unit 1 unplugged too, and a unit of another model in unit 2's place.
    units[0].present = false;
    units[1] = unitOf(0x12ED, 0x1003);
    setUnits(run, units, "another model at unit 2's place");
    run.waitFrames(framesFor(run, 5000));
    // Unit 1, the same model as the lost one, back at the top of the list.
    units[0].present = true;
    units[1].present = false;
    setUnits(run, units, "the same model back at the top of the list");
    run.waitFrames(framesFor(run, 5000));
    inspectBySpace(run, ++count, false, "strangers only");
    report.check(windowText(main) == kLostTitle, "strangers only: the mark stays", quoted(windowText(main)));
    const std::vector<IoLine> since = ioLogSince(run, mark);
    report.check(countKind(since, "write") == 0, "strangers only: nothing written to any unit", linesText(since));

    units[1] = unitOf(0x0BFE, 0x1002);
    mark = ioMark(run);
    setUnits(run, units, "unit 2 back at its place", &at);
    expectTitle(run, kMainTitle, at, 3500, "unit 2 back");
    expectCodes(run, mark, 2, {0}, "unit 2 back: idle code");
    settleAfterReady(run);
    mark = ioMark(run);
    inspectBySpace(run, ++count, true, "unit 2 back");
    expectCodes(run, mark, 2, {1, 2}, "unit 2 back");
    expectCodes(run, mark, 1, {}, "unit 1 (not in use)");
    closeWithButton(run, main, "閉じる clicked");
}

// --- Benchmark -----------------------------------------------------------------------

struct Stats {
    double median = 0, min = 0, max = 0;
    std::size_t n = 0;
};

Stats statsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size(), s.median = v[v.size() / 2], s.min = v.front(), s.max = v.back();
    return s;
}

void printStats(const char* what, const Stats& s) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s: median %.0f ms, min %.0f ms, max %.0f ms (%zu samples)", what, s.median,
                  s.min, s.max, s.n);
    report.line(buf);
}

struct TriggerTimes {
    std::vector<double> lowToCode, requestToBusy, busyToVerdict;
};

// Triggers through the input, each answer behind `noise` reports without
// the marker. All times are the simulator's stamps: the input counts as low
// once iosim.ini has been replaced (the simulator reads it at the next
// request), and port 1's codes as written when they arrive.
TriggerTimes measureTriggers(Run& run, std::vector<Unit>& units, int noise, int n) {
    TriggerTimes t;
    for (int i = 0; i < n && run.running(); ++i) {
        units[0].input = 0xFE;
        units[0].noiseReports = noise;
        const long long low = writeIoSim(run, units);
        long long verdictAt = -1, busyAt = -1, requestAt = -1;
        waitUntil([&] {
            for (const IoLine& l : ioLog(run)) {
                if (l.unit != 1 || l.ms < low) continue;
                if (l.readRequest() && busyAt < 0) requestAt = l.ms;
                if (l.portWrite() && l.value() == 1 && busyAt < 0) busyAt = l.ms;
                if (l.portWrite() && l.value() == 2 && busyAt >= 0) {
                    verdictAt = l.ms;
                    return true;
                }
            }
            return !run.running();
        }, kIoWaitMs);
        units[0].input = 0xFF;
        units[0].noiseReports = 0;
        const long long high = writeIoSim(run, units);
        if (low < 0 || high < 0 || verdictAt < 0) {
            report.check(false, "trigger " + num(i + 1) + " with " + num(noise) + " reports before the answer "
                                "reaches port 1");
            break;
        }
        t.lowToCode.push_back(double(verdictAt - low));
        if (requestAt >= 0) t.requestToBusy.push_back(double(busyAt - requestAt));
        t.busyToVerdict.push_back(double(verdictAt - busyAt));
        // Back to rest, then a pause of varying length so that the next
        // change falls anywhere in a frame.
        waitPolls(run, high, 1);
        Sleep(DWORD(37 * (i % 7)));
    }
    return t;
}

// bench-io [TRIGGERS]: input low to the verdict code on port 1, median over
// the triggers; from the same log what it is made of, and the cost of one
// more poll of a read (Sleep 30 ms and one report read) from triggers whose
// answer comes after 20 reports.
void runIoBench(const Args& a) {
    const int triggers = __argc > 4 ? std::max(1, _wtoi(__wargv[4])) : 50;
    Run run(a.workdir, a.exe);
    std::vector<Unit> units = twoUnits();
    setUnits(run, units, "two units, input 0xFF");
    HWND main = startBenchProgram(run, ioSettings("1", "1"));
    if (main == nullptr) return;
    expectReady(run, "bench-io");
    settleAfterReady(run);
    const TriggerTimes direct = measureTriggers(run, units, 0, triggers);
    const int lateTriggers = std::max(3, triggers / 5);
    const TriggerTimes late = measureTriggers(run, units, 20, lateTriggers);
    std::vector<double> frameApart;
    const std::vector<Poll> idle = waitPolls(run, simNowMs(), 20);
    for (std::size_t i = 1; i < idle.size(); ++i) frameApart.push_back(double(idle[i].ms - idle[i - 1].ms));

    printStats("input low to verdict code on port 1", statsOf(direct.lowToCode));
    printStats("  read request to busy code (one answered read, arming, one port write)",
               statsOf(direct.requestToBusy));
    printStats("  busy code to verdict code (50 ms pause, measurement, one port write)",
               statsOf(direct.busyToVerdict));
    printStats("read request to read request with the input high (one ready frame)", statsOf(frameApart));
    printStats("read request to busy code, answer after 20 other reports", statsOf(late.requestToBusy));
    const Stats d = statsOf(direct.requestToBusy), l = statsOf(late.requestToBusy);
    if (d.n > 0 && l.n > 0) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "one more poll of a read (30 ms wait and one report read): %.1f ms",
                      (l.median - d.median) / 20.0);
        report.line(buf);
    }
    report.check(direct.lowToCode.size() == std::size_t(triggers) && late.lowToCode.size() == std::size_t(lateTriggers),
                 "every trigger reached port 1",
                 num(long(direct.lowToCode.size() + late.lowToCode.size())) + " of " + num(triggers + lateTriggers));
    closeWithButton(run, main, "閉じる clicked");
}

}  // namespace

void addIoScenarios(std::vector<Scenario>& scenarios) {
    for (const StartupCase& c : kStartupCases)
        scenarios.push_back({c.name, [&c](const Args& a) { scenarioStartup(a, c); }});
    scenarios.push_back({"io-window", scenarioIoWindow});
    scenarios.push_back({"io-window-ids", scenarioIoWindowIds});
    for (const CodesCase& c : kCodesCases)
        scenarios.push_back({c.name, [&c](const Args& a) { scenarioCodes(a, c); }});
    scenarios.push_back({"io-trigger-levels", scenarioTriggerLevels});
    scenarios.push_back({"io-late-answer", scenarioLateAnswer});
    for (const SilentCase& c : kSilentCases)
        scenarios.push_back({c.name, [&c](const Args& a) { scenarioSilent(a, c); }});
    scenarios.push_back({"io-click-during-inspection", scenarioClickDuringInspection});
    scenarios.push_back({"io-idle-moments", scenarioIdleMoments});
    scenarios.push_back({"io-unplug", scenarioUnplug});
    scenarios.push_back({"io-unplug-stranger", scenarioUnplugStranger});
    // A benchmark, not a test: not listed in tests/e2e.cmake.
    scenarios.push_back({"bench-io", runIoBench});
}

}  // namespace e2e
