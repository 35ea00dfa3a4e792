// The long run: quorlin.exe through a shift of ready frames (10,000 unless
// the command line says otherwise) with the I/O unit in use. The unit's
// input is held low for stretches (every ready frame inspected) and Space or
// Enter arms single inspections between them, while the scene switches
// between an OK and an NG colour. Every trigger the driver gave must come
// out as one count on the label and one busy and one verdict code on the
// unit, and the program's GDI objects, windows, kernel handles and private
// memory must stay level.
//
//   e2e_driver.exe long-run WORKDIR QUORLIN_EXE [FRAMES]
//
// Inputs, scene and keys change only while the camera holds its frames back
// and the program has left its frame callback: each read of the input then
// belongs to exactly one stretch, and a key reaches the main loop, where it
// is a shortcut. camsim.log and iosim.log are read incrementally; they grow
// to megabytes over the run.
//
// Wine 8 answers GetGuiResources with 0 (ERROR_CALL_NOT_IMPLEMENTED) and
// leaves PrivateUsage of GetProcessMemoryInfo at 0, and GetProcessHandleCount
// reports 0 for another process. The samples then come from what Wine does
// keep: the program's GDI handle table (the one its GDI allocates from, found
// through its PEB), its windows, the system's handle list, and the virtual
// memory counters of ntdll. On Windows the documented calls answer first.
#include "tests/e2e/e2e_support.h"

#include <psapi.h>
#include <winternl.h>

#include <cstdlib>

namespace e2e {

namespace {

// --- Logs, read as they grow ---------------------------------------------------

// Complete lines appended to a file since the last look.
class LogTail {
public:
    explicit LogTail(std::wstring path) : path_(std::move(path)) {}

    template <class OnLine>
    bool poll(OnLine onLine) {
        HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER at;
        at.QuadPart = offset_;
        bool grew = false;
        if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
            char buf[65536];
            DWORD got = 0;
            while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
                offset_ += got;
                partial_.append(buf, got);
                grew = true;
            }
        }
        CloseHandle(h);
        std::size_t start = 0, end;
        while ((end = partial_.find('\n', start)) != std::string::npos) {
            onLine(partial_.substr(start, end - start));
            start = end + 1;
        }
        partial_.erase(0, start);
        return grew;
    }

private:
    std::wstring path_;
    long long offset_ = 0;
    std::string partial_;
};

struct CameraLog {
    LogTail tail;
    long topFrames = 0, nestedFrames = 0, paused = 0, resumed = 0;
    DWORD changedAt = GetTickCount();

    explicit CameraLog(const Run& run) : tail(run.path(L"camsim.log")) {}
    void poll() {
        const bool grew = tail.poll([&](const std::string& l) {
            if (l.compare(0, 6, "frame ") == 0)
                ++(l.find(" nested=") == std::string::npos ? topFrames : nestedFrames);
            else if (l.compare(0, 15, "delivery paused") == 0)
                ++paused;
            else if (l.compare(0, 16, "delivery resumed") == 0)
                ++resumed;
        });
        if (grew) changedAt = GetTickCount();
    }
};

// Where the time of a ready frame goes, from the simulator's stamps of unit
// 1's reports (milliseconds of the clock all processes share).
struct Pace {
    std::vector<long> idleFrame;      // read to read, no inspection between
    std::vector<long> readToBusy;     // the poll's 30 ms wait and the arming
    std::vector<long> busyToVerdict;  // the 50 ms pause and the measurement
    std::vector<long> verdictToRead;  // labels, pumps, outline, 100 ms pause, the next frame
    long long readMs = -1, busyMs = -1, verdictMs = -1;

    void read(long long ms) {
        if (readMs >= 0 && busyMs < 0) idleFrame.push_back(long(ms - readMs));
        if (verdictMs >= 0) verdictToRead.push_back(long(ms - verdictMs));
        readMs = ms, busyMs = verdictMs = -1;
    }
    void code(long long ms, int value) {
        if (value == 1 && readMs >= 0) readToBusy.push_back(long(ms - readMs)), busyMs = ms;
        if ((value == 2 || value == 4) && busyMs >= 0) busyToVerdict.push_back(long(ms - busyMs)), verdictMs = ms;
    }
    static long median(std::vector<long> v) {
        if (v.empty()) return -1;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
};

// Unit 1's traffic: read requests of the input, and port 1's codes by value.
struct UnitLog {
    LogTail tail;
    long reads = 0;
    long codes[256] = {};
    long otherUnit = 0, refused = 0;
    std::string firstRefused;
    Pace pace;
    DWORD changedAt = GetTickCount();

    explicit UnitLog(const Run& run) : tail(run.path(L"iosim.log")) {}
    void poll() {
        const bool grew = tail.poll([&](const std::string& l) {
            const std::size_t space = l.find(' ');
            if (l.compare(0, 3, "ms=") != 0 || space == std::string::npos) return;
            const std::string text = l.substr(space + 1);
            if (text.compare(0, 7, "refused") == 0 || text.compare(0, 7, "problem") == 0) {
                if (refused++ == 0) firstRefused = text;
                return;
            }
            if (text.compare(0, 6, "write ") != 0) return;
            const std::size_t unit = text.find("unit="), bytes = text.find("bytes=");
            if (unit == std::string::npos || bytes == std::string::npos) return;
            if (std::atoi(text.c_str() + unit + 5) != 1) {
                ++otherUnit;
                return;
            }
            std::vector<int> b;
            for (std::size_t i = bytes + 6; i + 2 <= text.size(); i += 3)
                b.push_back(int(std::strtol(text.substr(i, 2).c_str(), nullptr, 16)));
            const long long ms = std::atoll(l.c_str() + 3);
            if (b.size() > 7 && b[1] == 3 && b[7] == 1) {
                ++reads;
                pace.read(ms);
            } else if (b.size() > 7 && b[1] == 2 && b[7] == 0) {
                ++codes[b[2] & 0xFF];
                pace.code(ms, b[2]);
            }
        });
        if (grew) changedAt = GetTickCount();
    }
    long verdicts() const { return codes[2] + codes[4]; }
};

// --- The program's resources ------------------------------------------------------

using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
using QuerySystem = LONG(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

template <class F>
F ntdll(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// GDI objects in a process's own handle table, as its GDI allocates them:
// entries of Wine's layout (24 bytes, type byte at 14, 0 = free), found
// through PEB.GdiSharedHandleTable (offset 0xF8 in a 64-bit PEB). -1 when
// the table cannot be read.
static_assert(sizeof(void*) == 8, "the driver reads a 64-bit PEB");
const std::size_t kGdiEntries = 0x10000, kGdiEntrySize = 24, kGdiTypeAt = 14, kPebGdiTable = 0xF8;

long gdiTableCount(HANDLE process) {
    const auto query = ntdll<QueryProcess>("NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    if (query == nullptr || query(process, ProcessBasicInformation, &basic, sizeof basic, &length) != 0) return -1;
    ULONGLONG table = 0;
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, static_cast<char*>(static_cast<void*>(basic.PebBaseAddress)) + kPebGdiTable,
                           &table, sizeof table, &got) ||
        table == 0)
        return -1;
    static std::vector<unsigned char> entries(kGdiEntries * kGdiEntrySize);
    if (!ReadProcessMemory(process, reinterpret_cast<void*>(table), entries.data(), entries.size(), &got) ||
        got != entries.size())
        return -1;
    long n = 0;
    for (std::size_t i = 0; i < kGdiEntries; ++i) n += entries[i * kGdiEntrySize + kGdiTypeAt] != 0;
    return n;
}

// Windows of a process: top-level ones (shown or not), message-only ones,
// and all their descendants.
struct WindowTally {
    DWORD pid;
    long n = 0;
};

BOOL CALLBACK tallyChild(HWND, LPARAM p) {
    ++reinterpret_cast<WindowTally*>(p)->n;
    return TRUE;
}

void tallyTree(HWND w, WindowTally& t) {
    ++t.n;
    EnumChildWindows(w, tallyChild, reinterpret_cast<LPARAM>(&t));
}

BOOL CALLBACK tallyTop(HWND w, LPARAM p) {
    auto* t = reinterpret_cast<WindowTally*>(p);
    if (windowPid(w) == t->pid) tallyTree(w, *t);
    return TRUE;
}

long windowCount(DWORD pid) {
    WindowTally t{pid};
    EnumWindows(tallyTop, reinterpret_cast<LPARAM>(&t));
    HWND w = nullptr;
    while ((w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr)
        if (windowPid(w) == pid) tallyTree(w, t);
    return t.n;
}

// Kernel handles of a process from the system's handle list.
long systemHandleCount(DWORD pid) {
    const auto query = ntdll<QuerySystem>("NtQuerySystemInformation");
    if (query == nullptr) return -1;
    struct Entry {
        PVOID object;
        ULONG_PTR pid, handle;
        ULONG access;
        USHORT backTrace, type;
        ULONG attributes, reserved;
    };
    static std::vector<char> buf(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG got = 0;
        const LONG status = query(static_cast<SYSTEM_INFORMATION_CLASS>(64), buf.data(), ULONG(buf.size()), &got);
        if (status == LONG(0xC0000004)) {  // STATUS_INFO_LENGTH_MISMATCH
            buf.resize(std::max<std::size_t>(buf.size() * 2, got + 65536));
            continue;
        }
        if (status != 0) return -1;
        const ULONG_PTR n = *reinterpret_cast<ULONG_PTR*>(buf.data());
        const auto* e = reinterpret_cast<const Entry*>(buf.data() + 2 * sizeof(ULONG_PTR));
        long mine = 0;
        for (ULONG_PTR i = 0; i < n; ++i) mine += e[i].pid == pid;
        return mine;
    }
    return -1;
}

struct VmCountersEx {
    SIZE_T peakVirtual, virtualSize;
    ULONG pageFaults;
    SIZE_T peakWorkingSet, workingSet, quotaPeakPaged, quotaPaged, quotaPeakNonPaged, quotaNonPaged, pagefile,
        peakPagefile, privateUsage;
};

// Committed private memory by a walk of the address space.
long long privateCommitted(HANDLE process) {
    long long sum = 0;
    char* at = nullptr;
    MEMORY_BASIC_INFORMATION m;
    while (VirtualQueryEx(process, at, &m, sizeof m) == sizeof m) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) sum += static_cast<long long>(m.RegionSize);
        char* next = static_cast<char*>(m.BaseAddress) + m.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return sum;
}

// Where each figure came from: the documented call, or Wine's own record.
struct Sources {
    std::string gdi, user, handles, memory;
    DWORD guiError = 0;
};

struct Sample {
    long frames = 0;
    long gdi = -1, windows = -1, handles = -1;
    DWORD guiUser = 0;
    long long privateBytes = -1, committed = -1;
};

Sample sample(const Run& run, long frames, Sources& src) {
    Sample s;
    s.frames = frames;
    HANDLE p = run.process();
    SetLastError(0);
    const DWORD guiGdi = GetGuiResources(p, GR_GDIOBJECTS);
    src.guiError = GetLastError();
    s.guiUser = GetGuiResources(p, GR_USEROBJECTS);
    if (guiGdi > 0) {
        s.gdi = long(guiGdi);
        src.gdi = "GetGuiResources GR_GDIOBJECTS";
    } else {
        s.gdi = gdiTableCount(p);
        src.gdi = "entries in use in the program's GDI handle table (GetGuiResources: 0, error " +
                  num(src.guiError) + ")";
    }
    s.windows = windowCount(run.pid());
    src.user = s.guiUser > 0 ? "windows; GetGuiResources GR_USEROBJECTS " + num(s.guiUser)
                             : "the program's windows, enumerated (GetGuiResources GR_USEROBJECTS: 0; menus, "
                               "cursors, icons and accelerator tables of another process are not visible under Wine)";
    DWORD handles = 0;
    if (GetProcessHandleCount(p, &handles) && handles > 0) {
        s.handles = long(handles);
        src.handles = "GetProcessHandleCount";
    } else {
        s.handles = systemHandleCount(run.pid());
        src.handles = "the system's handle list (GetProcessHandleCount answers 0)";
    }
    PROCESS_MEMORY_COUNTERS_EX pm{};
    pm.cb = sizeof pm;
    if (GetProcessMemoryInfo(p, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pm), sizeof pm) && pm.PrivateUsage > 0) {
        s.privateBytes = static_cast<long long>(pm.PrivateUsage);
        src.memory = "GetProcessMemoryInfo PrivateUsage";
    } else {
        VmCountersEx vm{};
        ULONG length = 0;
        const auto query = ntdll<QueryProcess>("NtQueryInformationProcess");
        if (query != nullptr && query(p, static_cast<PROCESSINFOCLASS>(3), &vm, sizeof vm, &length) == 0)
            s.privateBytes = static_cast<long long>(vm.privateUsage);
        src.memory = "PrivateUsage of the process's VM counters from ntdll (GetProcessMemoryInfo leaves it 0; "
                     "under Wine: its anonymous resident and swapped memory)";
    }
    s.committed = privateCommitted(p);
    return s;
}

// --- Level or growing ----------------------------------------------------------------

// A figure is level when the last sample is within `margin` of the sample
// after the warm-up and the least-squares line through the samples from the
// warm-up on rises by no more than `margin` over the run. The line sees a
// steady leak that a lucky last sample would hide; the margin absorbs a
// cache that fills once.
struct Level {
    bool ok = false;
    double rise = 0;
    std::string text;
};

Level levelOf(const std::vector<Sample>& samples, std::size_t warm, long long (*value)(const Sample&),
              long long margin, double unit, const char* unitName) {
    Level l;
    if (samples.size() <= warm) return l;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    bool valid = true;
    for (std::size_t i = warm; i < samples.size(); ++i) {
        const double x = samples[i].frames, y = double(value(samples[i]));
        valid = valid && value(samples[i]) >= 0;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double span = double(samples.back().frames - samples[warm].frames);
    const double d = n * sxx - sx * sx;
    l.rise = d > 0 ? (n * sxy - sx * sy) / d * span : 0;
    const long long start = value(samples.front()), warmed = value(samples[warm]), end = value(samples.back());
    long long most = warmed;
    for (std::size_t i = warm; i < samples.size(); ++i) most = std::max(most, value(samples[i]));
    l.ok = valid && end - warmed <= margin && l.rise <= double(margin);
    char buf[300];
    std::snprintf(buf, sizeof buf, "start %.1f, after warm-up %.1f, end %.1f, highest %.1f, trend %+.1f %s (margin %.1f)",
                  double(start) / unit, double(warmed) / unit, double(end) / unit, double(most) / unit, l.rise / unit,
                  unitName, double(margin) / unit);
    l.text = buf;
    return l;
}

// --- The run ------------------------------------------------------------------------

// One phase of a round: the input's level, the scene, and a key pressed with
// the frames held just before it. Input low inspects every ready frame;
// a key arms one inspection, taken by the phase's first frame.
struct Phase {
    const char* name;
    bool inputLow;
    bool red;  // red part: OK; blue part: NG
    WORD key;
    int frames;  // ready frames (reads of the input) before the next phase
};

const Phase kRound[] = {
    {"input low on a red part", true, true, 0, 80},
    {"Space on a blue part", false, false, VK_SPACE, 120},
    {"input low on a blue part", true, false, 0, 80},
    {"Enter on a red part", false, true, VK_RETURN, 120},
};

const long kDefaultFrames = 10000;
const DWORD kQuietMs = 300;  // longer than what a frame callback still does after its last code

class LongRun {
public:
    explicit LongRun(Run& run) : run_(run), cam_(run), io_(run) {}

    bool writeScene(bool red, bool deliver) {
        Camera c;
        c.red = red ? 255 : 0;
        c.blue = red ? 0 : 255;
        c.deliver = deliver;
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (writeFile(run_.path(L"camsim.ini"), c.text())) return true;
            Sleep(2);
        }
        return false;
    }

    // Under Wine the rename fails while the simulator reads the old file.
    bool writeInput(int value) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\n"
                      "OutputLength=9\r\nInput=%d\r\nAnswer=now\r\n",
                      value);
        for (int attempt = 0; attempt < 2500; ++attempt) {
            if (writeFile(run_.path(L"iosim.ini"), text)) return true;
            Sleep(2);
        }
        return false;
    }

    void poll() {
        cam_.poll();
        io_.poll();
    }

    // Frames held back, and the callback that may have been running has
    // finished: both logs have been quiet for a while after the pause.
    bool hold(bool red) {
        const long paused = cam_.paused;
        if (!writeScene(red, false)) return fail("camsim.ini written to hold the frames");
        if (!waitUntil([&] {
                poll();
                return cam_.paused > paused || !run_.running();
            }) ||
            cam_.paused == paused)
            return fail("the camera simulator holds its frames back");
        const DWORD since = GetTickCount();
        waitUntil([&] {
            poll();
            const DWORD now = GetTickCount();
            return (now - since >= kQuietMs && now - cam_.changedAt >= kQuietMs && now - io_.changedAt >= kQuietMs) ||
                   !run_.running();
        });
        return run_.running() || fail("the program is running while the frames are held");
    }

    bool resume(bool red) {
        const long resumed = cam_.resumed;
        if (!writeScene(red, true)) return fail("camsim.ini written to resume the frames");
        waitUntil([&] {
            poll();
            return cam_.resumed > resumed || !run_.running();
        });
        return cam_.resumed > resumed || fail("the camera simulator delivers frames again");
    }

    // Looks ten times a second: the driver shares the two CPUs with the
    // program for half an hour.
    bool waitReads(long target, DWORD boundMs) {
        const DWORD start = GetTickCount();
        for (;;) {
            pumpOwnMessages();
            poll();
            if (io_.reads >= target) return true;
            if (!run_.running() || GetTickCount() - start > boundMs) return false;
            Sleep(io_.reads + 1 >= target ? 15 : 100);
        }
    }

    // The failed step, once; the run stops after it.
    bool fail(const std::string& what) {
        report.check(false, what);
        return false;
    }

    CameraLog& camera() { return cam_; }
    UnitLog& unit() { return io_; }

private:
    Run& run_;
    CameraLog cam_;
    UnitLog io_;
};

int countOnLabel(HWND main) {
    const std::wstring t = controlText(main, CountLabel);
    return t.compare(0, 4, L"No. ") == 0 ? _wtoi(t.c_str() + 4) : -1;
}

std::string mib(long long bytes) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2f MiB", double(bytes) / 1048576.0);
    return buf;
}

void scenarioLongRun(const Args& a) {
    const long target = __argc > 4 ? std::max(1L, long(_wtoi(__wargv[4]))) : kDefaultFrames;
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    LongRun lr(run);
    if (!report.check(lr.writeInput(0xFF), "iosim.ini written: one unit, input high")) return;
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "long run");
    // Past the ready timer's unlock: over 2 s of ready frames.
    if (!report.check(lr.waitReads(16, kWaitMs), "ready frames read the unit's input")) return;
    if (!lr.hold(true)) return;
    Sources src;
    std::vector<Sample> samples;
    samples.push_back(sample(run, 0, src));
    report.check(countOnLabel(main) == 0, "no inspection before the first trigger",
                 "saw " + quoted(controlText(main, CountLabel)));

    // The GDI figure, when read from the table, must see objects come and go.
    if (src.gdi.compare(0, 7, "entries") == 0) {
        const long before = gdiTableCount(GetCurrentProcess());
        HBRUSH brushes[7];
        for (int i = 0; i < 7; ++i) brushes[i] = CreateSolidBrush(RGB(i, 1, 2));
        const long with = gdiTableCount(GetCurrentProcess());
        for (HBRUSH b : brushes) DeleteObject(b);
        const long after = gdiTableCount(GetCurrentProcess());
        report.check(before > 0 && with == before + 7 && after == before,
                     "the GDI table count sees 7 brushes of the driver's own come and go",
                     num(before) + " -> " + num(with) + " -> " + num(after));
    }
    report.check(samples[0].gdi > 0 && samples[0].windows > 0 && samples[0].handles > 0 &&
                     samples[0].privateBytes > 0 && samples[0].committed > 0,
                 "the program's GDI objects, windows, handles and memory can be read",
                 "gdi " + num(samples[0].gdi) + ", windows " + num(samples[0].windows) + ", handles " +
                     num(samples[0].handles) + ", private " + num(samples[0].privateBytes) + ", committed " +
                     num(samples[0].committed));

    UnitLog& io = lr.unit();
    CameraLog& cam = lr.camera();
    const long top0 = cam.topFrames, nested0 = cam.nestedFrames;
    const long busy0 = io.codes[1], ok0 = io.codes[2], ng0 = io.codes[4];
    long expected = 0, expectedOk = 0, expectedNg = 0, lowReads = 0, spaces = 0, enters = 0;
    long labelMismatches = 0, phaseMismatches = 0, phases = 0;
    std::string firstLabelMismatch, firstPhaseMismatch;
    DWORD lowMs = 0, highMs = 0;
    long lowFrames = 0, highFrames = 0;
    const DWORD started = GetTickCount();
    bool going = true;
    long frames = 0;
    for (int round = 0; going && frames < target; ++round) {
        for (const Phase& p : kRound) {
            // The frames are held and the callback has returned.
            if (!lr.writeInput(p.inputLow ? (round % 2 ? 0x00 : 0xFE) : (round % 2 ? 0x01 : 0xFF))) {
                going = lr.fail("iosim.ini rewritten");
                break;
            }
            const std::string what = "round " + num(round + 1) + ", " + p.name;
            const long busyBefore = io.codes[1], okBefore = io.codes[2], ngBefore = io.codes[4];
            bool armed = false;
            if (p.key != 0) {
                // The label shows the last verdict; arming empties it.
                if (GetForegroundWindow() != main) bringToFront(main);
                pressKey(p.key);
                armed = waitUntil([&] { return controlText(main, ResultLabel).empty(); }, 5000);
                if (!armed) {
                    going = lr.fail(what + ": the key arms an inspection (the result label empties)");
                    break;
                }
                ++(p.key == VK_SPACE ? spaces : enters);
            }
            const long readsBefore = io.reads;
            if (!lr.resume(p.red)) {
                going = false;
                break;
            }
            // The pace: from the first read of the phase to its last wanted one.
            lr.waitReads(readsBefore + 1, kWaitMs);
            const long firstRead = io.reads;
            const DWORD t0 = GetTickCount();
            if (!lr.waitReads(readsBefore + p.frames, DWORD(p.frames) * 1000 + kWaitMs)) {
                going = lr.fail(what + ": " + num(p.frames) + " ready frames read the input");
                break;
            }
            const DWORD ms = GetTickCount() - t0;
            const long paced = io.reads - firstRead;
            if (!lr.hold(p.red)) {
                going = false;
                break;
            }
            const long reads = io.reads - readsBefore;
            frames += reads;
            ++phases;
            const long inspections = (p.inputLow ? reads : 0) + (armed ? 1 : 0);
            if (p.inputLow) lowReads += reads, lowMs += ms, lowFrames += paced;
            else highMs += ms, highFrames += paced;
            expected += inspections;
            (p.red ? expectedOk : expectedNg) += inspections;
            const long busy = io.codes[1] - busyBefore, ok = io.codes[2] - okBefore, ng = io.codes[4] - ngBefore;
            if (busy != inspections || ok != (p.red ? inspections : 0) || ng != (p.red ? 0 : inspections)) {
                if (phaseMismatches++ == 0)
                    firstPhaseMismatch = what + ": " + num(inspections) + " inspections expected, codes busy " +
                                         num(busy) + ", OK " + num(ok) + ", NG " + num(ng);
            }
            const int label = countOnLabel(main);
            if (label != expected && labelMismatches++ == 0)
                firstLabelMismatch = what + ": counter " + quoted(controlText(main, CountLabel)) + ", " +
                                     num(expected) + " triggers given";
        }
        if (!going) break;
        samples.push_back(sample(run, frames, src));
        const Sample& s = samples.back();
        report.line("      round " + num(round + 1) + ": " + num(frames) + " ready frames, counter " +
                    quoted(controlText(main, CountLabel)) + ", " + num((GetTickCount() - started) / 1000) +
                    " s; GDI " + num(s.gdi) + ", windows " + num(s.windows) + ", handles " + num(s.handles) +
                    ", private " + mib(s.privateBytes) + ", committed " + mib(s.committed));
    }
    const DWORD elapsed = GetTickCount() - started;
    report.check(going && frames >= target, "the program ran " + num(target) + " ready frames",
                 num(frames) + " ready frames");

    // --- The count ---------------------------------------------------------------
    const long top = cam.topFrames - top0, nested = cam.nestedFrames - nested0;
    const long busy = io.codes[1] - busy0, ok = io.codes[2] - ok0, ng = io.codes[4] - ng0;
    const int label = countOnLabel(main);
    // A frame the driver hands over inside a key's arming pump only
    // refreshes the frame (the next one is inspected): at most one per key.
    const long keys = spaces + enters;
    report.check(top >= frames && top - frames <= keys,
                 "every ready frame of the camera read the unit's input once, but for frames inside a key's arming",
                 num(top) + " frames handed to the callback, " + num(frames) + " reads, " + num(keys) + " keys");
    report.check(label == expected, "the counter reads \"No. " + num(expected) + "\": " + num(lowReads) +
                                        " reads with the input low, " + num(spaces) + " Space and " + num(enters) +
                                        " Enter",
                 "saw " + quoted(controlText(main, CountLabel)));
    report.check(labelMismatches == 0, "after every phase the counter equals the triggers given so far",
                 num(labelMismatches) + " phases off; first: " + firstLabelMismatch);
    report.check(busy == label && ok + ng == label, "the counter equals the busy codes and the OK/NG codes on the unit",
                 "counter " + num(label) + ", busy " + num(busy) + ", OK " + num(ok) + ", NG " + num(ng));
    report.check(ok == expectedOk && ng == expectedNg,
                 "OK codes for the red part, NG codes for the blue part: " + num(expectedOk) + " and " +
                     num(expectedNg),
                 "saw " + num(ok) + " OK, " + num(ng) + " NG");
    report.check(phaseMismatches == 0, "each phase's codes are its own inspections with its scene's verdict",
                 num(phaseMismatches) + " phases off; first: " + firstPhaseMismatch);
    report.check(io.refused == 0 && io.otherUnit == 0, "nothing refused by the unit, nothing sent elsewhere",
                 num(io.refused) + " refused (first: " + io.firstRefused + "), " + num(io.otherUnit) +
                     " writes to other units");

    // --- The resources -------------------------------------------------------------
    const std::size_t warm = samples.size() > 2 ? 1 : 0;
    const Level gdi = levelOf(samples, warm, [](const Sample& s) { return (long long)s.gdi; }, 8, 1, "objects");
    const Level windows = levelOf(samples, warm, [](const Sample& s) { return (long long)s.windows; }, 2, 1, "windows");
    const Level handles = levelOf(samples, warm, [](const Sample& s) { return (long long)s.handles; }, 8, 1, "handles");
    const long long memoryMargin = 2 * 1048576;
    const Level priv = levelOf(samples, warm, [](const Sample& s) { return s.privateBytes; }, memoryMargin, 1048576,
                               "MiB");
    const Level committed = levelOf(samples, warm, [](const Sample& s) { return s.committed; }, memoryMargin,
                                    1048576, "MiB");
    report.line("      samples: " + num(long(samples.size())) + " (before the first trigger, after each round of " +
                num(kRound[0].frames + kRound[1].frames + kRound[2].frames + kRound[3].frames) +
                " frames); warm-up: the first round");
    report.check(gdi.ok, "GDI objects stay level: " + gdi.text, src.gdi);
    report.check(windows.ok, "windows stay level: " + windows.text, src.user);
    report.check(handles.ok, "kernel handles stay level: " + handles.text, src.handles);
    report.check(priv.ok, "private memory stays level: " + priv.text, src.memory);
    report.check(committed.ok, "committed private memory stays level: " + committed.text,
                 "MEM_PRIVATE regions committed, by VirtualQueryEx");

    // --- The figures -----------------------------------------------------------------
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    auto perFrame = [](DWORD ms, long n) { return n > 0 ? double(ms) / double(n) : 0.0; };
    char buf[600];
    std::snprintf(buf, sizeof buf,
                  "figures: %ld ready frames (%ld more handed over inside the callback's pumps, only remembered); "
                  "%ld inspections on the counter (%ld with the input low, %ld Space, %ld Enter); codes on port 1: "
                  "%ld busy, %ld OK, %ld NG",
                  frames, nested, long(label), lowReads, spaces, enters, busy, ok, ng);
    report.line(buf);
    std::snprintf(buf, sizeof buf,
                  "figures: GDI objects %ld -> %ld; windows %ld -> %ld; kernel handles %ld -> %ld; private memory "
                  "%s -> %s; committed private %s -> %s (start -> end)",
                  first.gdi, last.gdi, first.windows, last.windows, first.handles, last.handles,
                  mib(first.privateBytes).c_str(), mib(last.privateBytes).c_str(), mib(first.committed).c_str(),
                  mib(last.committed).c_str());
    report.line(buf);
    std::snprintf(buf, sizeof buf,
                  "figures: %.1f s for the frames; a ready frame every %.1f ms with the input low (inspected), every "
                  "%.1f ms with it high; %.1f s in the %ld holds between phases",
                  elapsed / 1000.0, perFrame(lowMs, lowFrames), perFrame(highMs, highFrames),
                  (elapsed - lowMs - highMs) / 1000.0, phases);
    report.line(buf);
    const Pace& pace = io.pace;
    std::snprintf(buf, sizeof buf,
                  "figures: medians from the unit's stamps: a frame without inspection %ld ms read to read; an "
                  "inspected one %ld ms read to busy (30 ms poll wait, arming), %ld ms busy to verdict (50 ms pause, "
                  "measurement), %ld ms verdict to the next read (labels, pumps, outline, 100 ms pause, next frame)",
                  Pace::median(pace.idleFrame), Pace::median(pace.readToBusy), Pace::median(pace.busyToVerdict),
                  Pace::median(pace.verdictToRead));
    report.line(buf);
    report.line("      GDI: " + src.gdi + "; USER: " + src.user + "; handles: " + src.handles + "; memory: " +
                src.memory);

    // The shift ends as any other: 閉じる, the idle code, the position saved.
    const long idle0 = io.codes[0];
    report.check(bringToFront(main) && clickControl(main, CloseButton), "閉じる clicked");
    run.expectExitZero("after the long run");
    lr.poll();
    report.check(io.codes[0] == idle0 + 1, "the idle code goes out at the exit", num(io.codes[0] - idle0) + " idle codes");
    expectSettingsFile(run, settings.text(), "after the long run");
}

}  // namespace

// CPU time (user and kernel) the process has used, in seconds; -1 unknown.
double cpuSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    auto seconds = [](const FILETIME& f) {
        return double((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// The I/O unit in use away for ten minutes (or the seconds the command line
// gives) while the program waits with the camera's frames held back, so
// that what it does meanwhile is its own looking for the unit: a search
// every few seconds. It must cost no CPU worth naming and leave handles and
// memory as they were; once the unit is back it is used again.
//
//   e2e_driver.exe io-away WORKDIR QUORLIN_EXE [SECONDS]
void scenarioIoAway(const Args& a) {
    const long seconds = __argc > 4 ? std::max(1L, long(_wtoi(__wargv[4]))) : 600;
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    const std::string unit = "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nPresent=";
    if (!report.check(writeFile(run.path(L"iosim.ini"), unit + "1\r\n"), "iosim.ini written: one unit")) return;
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "io-away");
    settleAfterReady(run);
    const std::wstring lostTitle = std::wstring(kMainTitle) + L" ［I/Oエラー］";
    report.check(writeFile(run.path(L"iosim.ini"), unit + "0\r\n"), "iosim.ini: the unit unplugged");
    report.check(waitUntil([&] { return windowText(main) == lostTitle; }, 5000), "unplugged: the title is marked",
                 quoted(windowText(main)));
    holdFrames(run, true);
    // A few searches first, so that whatever the first one sets up once is
    // in the first sample.
    Sleep(5000);
    Sources src;
    const Sample before = sample(run, 0, src);
    const double cpuBefore = cpuSeconds(run.process());
    const DWORD start = GetTickCount();
    while (run.running() && GetTickCount() - start < DWORD(seconds) * 1000) Sleep(1000);
    if (!report.check(run.running(), "the program runs through the absence")) return;
    const Sample after = sample(run, 0, src);
    const double cpuAfter = cpuSeconds(run.process());
    const double away = double(GetTickCount() - start) / 1000.0;
    char line[300];
    std::snprintf(line, sizeof line, "      away %.0f s: CPU %.2f s -> %.2f s (%.2f s, %.3f %%)", away, cpuBefore,
                  cpuAfter, cpuAfter - cpuBefore, 100.0 * (cpuAfter - cpuBefore) / away);
    report.line(line);
    report.line("      handles " + num(before.handles) + " -> " + num(after.handles) + " (" + src.handles + ")");
    report.line("      private memory " + mib(before.privateBytes) + " -> " + mib(after.privateBytes) + ", committed " +
                mib(before.committed) + " -> " + mib(after.committed) + " (" + src.memory + ")");
    report.check(cpuBefore >= 0 && cpuAfter - cpuBefore < away / 100.0,
                 "away: the program uses under 1 % of a core looking for the unit", line);
    report.check(before.handles > 0 && after.handles <= before.handles + 2, "away: no handles gained",
                 num(before.handles) + " -> " + num(after.handles));
    report.check(before.privateBytes > 0 && after.privateBytes <= before.privateBytes + 256 * 1024 &&
                     after.committed <= before.committed + 256 * 1024,
                 "away: no memory gained", mib(before.privateBytes) + " -> " + mib(after.privateBytes));
    report.check(before.gdi <= 0 || after.gdi <= before.gdi + 2, "away: no GDI objects gained",
                 num(before.gdi) + " -> " + num(after.gdi));

    const std::size_t logged = [&] { std::string t; readFile(run.path(L"iosim.log"), t); return t.size(); }();
    report.check(writeFile(run.path(L"iosim.ini"), unit + "1\r\n"), "iosim.ini: the unit plugged back");
    report.check(waitUntil([&] { return windowText(main) == kMainTitle; }, 10000), "plugged back: the mark goes",
                 quoted(windowText(main)));
    report.check(waitUntil([&] {
                     std::string t;
                     readFile(run.path(L"iosim.log"), t);
                     return t.find("write unit=1 bytes=00 02 00 ", logged) != std::string::npos;
                 }, 10000),
                 "plugged back: the idle code is written");
    holdFrames(run, false);
    closeWithButton(run, main, "閉じる clicked after the absence");
}

void addLongScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"long-run", scenarioLongRun});
    scenarios.push_back({"io-away", scenarioIoAway});
}

}  // namespace e2e
