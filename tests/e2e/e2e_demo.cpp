// The scripted demonstration behind scripts/run on a machine without a
// display, run like a line: writeDemoSetup puts the camera's, the I/O unit's
// and the program's settings in the working folder, with the unit's input
// wired to a light barrier across the conveyor (iosim.ini Input=barrier);
// runDemo starts the program, lets the parts trigger their own inspections,
// and records one line per part (demo.txt) and a screenshot of the main
// window after each (shot-NN.bmp). The demo-line scenario runs the same line
// and checks the outcome and the report quorlin-probe makes of its records.
// Also the screenshots of the operator's guide (scripts/guide-screenshots):
// the same program's windows, each saved as guide-NAME.bmp.
#include "drift/drift_controls.h"
#include "drift/drift_watch.h"
#include "inspect/hue.h"
#include "lock/lock_controls.h"
#include "tests/e2e/e2e_iosim.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {

namespace {

// The main window's screen rectangle as a bottom-up 24-bit BMP file.
bool saveWindowShot(HWND window, const std::wstring& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    Shot shot;
    if (!shot.grab(r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int stride = (w * 3 + 3) / 4 * 4;
    std::string bmp(54 + std::size_t(stride) * std::size_t(h), '\0');
    auto put32 = [&bmp](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, std::uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h));
    bmp[26] = 1;
    bmp[28] = 24;
    for (int y = 0; y < h; ++y) {
        char* row = &bmp[54 + std::size_t(h - 1 - y) * std::size_t(stride)];
        for (int x = 0; x < w; ++x) {
            const COLORREF c = shot.at(r.left + x, r.top + y);
            row[3 * x] = char(GetBValue(c));
            row[3 * x + 1] = char(GetGValue(c));
            row[3 * x + 2] = char(GetRValue(c));
        }
    }
    return writeFile(path, bmp);
}

// The barrier's reports in iosim.log: the frames on which it saw a part.
struct BarrierPulse {
    long long frame = 0, part = 0;
    bool good = true;
    int type = 0;  // the product type the PLC gave the part; 0 without changeover
};

std::vector<BarrierPulse> barrierPulses(const Run& run) {
    std::vector<BarrierPulse> pulses;
    for (const IoLine& l : ioLog(run)) {
        if (l.kind != "barrier") continue;
        BarrierPulse p;
        const std::size_t frame = l.text.find("frame="), part = l.text.find("part=");
        if (frame == std::string::npos || part == std::string::npos) continue;
        p.frame = std::atoll(l.text.c_str() + frame + 6);
        p.part = std::atoll(l.text.c_str() + part + 5);
        p.good = l.text.find(" bad") == std::string::npos;
        const std::size_t type = l.text.find(" type=");
        if (type != std::string::npos) p.type = std::atoi(l.text.c_str() + type + 6);
        pulses.push_back(p);
    }
    return pulses;
}

// Busy codes, with or without the product type's status bits.
long long busyCodes(const Run& run) {
    long long n = 0;
    for (int code : portCodes(ioLog(run), 1))
        if ((code & 0x0F) == 1) ++n;
    return n;
}

}  // namespace

DemoOutcome runDemo(const Args& a, int parts) {
    DemoOutcome out;
    std::string lines;
    auto say = [&](const std::string& line) {
        lines += line + "\n";
        writeFile(a.workdir + L"\\demo.txt", lines);
    };
    auto problem = [&](const std::string& what) {
        out.problems.push_back(what);
        say("problem: " + what);
    };
    Run run(a.workdir, a.exe);
    HWND main = startProgram(run);
    if (main == nullptr) {
        say("the program did not start");
        return out;
    }
    if (!waitUntil([&] { return controlEnabled(main, StartButton) || !run.running(); }) || !run.running()) {
        say("the program did not become ready");
        return out;
    }
    // A part comes by every few seconds; the bound allows for a slow machine.
    const DWORD partBoundMs = 60000;
    int ok = 0, ng = 0;
    bool partSkipped = false;
    for (int i = 1; i <= parts; ++i) {
        const std::wstring want = L"No. " + std::to_wstring(i);
        if (!waitUntil([&] { return controlText(main, CountLabel) == want || !run.running(); }, partBoundMs) ||
            controlText(main, CountLabel) != want) {
            problem("inspection " + num(i) + " did not come (the counter shows " +
                    utf8(controlText(main, CountLabel)) + ")");
            break;
        }
        // The counter changes just before the percentage: read the verdict
        // once both are shown.
        waitUntil([&] { return !controlText(main, PercentLabel).empty() || !run.running(); }, 2000);
        const std::wstring verdict = controlText(main, ResultLabel);
        const std::wstring percent = controlText(main, PercentLabel);
        std::vector<BarrierPulse> pulses;
        waitUntil([&] { return (pulses = barrierPulses(run)).size() >= std::size_t(i) || !run.running(); }, 2000);
        if (pulses.size() < std::size_t(i)) {
            problem("inspection " + num(i) + " without a part at the barrier");
            break;
        }
        const BarrierPulse& p = pulses[std::size_t(i) - 1];
        if (i > 1 && p.part != pulses[std::size_t(i) - 2].part + 1) {
            partSkipped = true;
            problem("part " + num(i) + " is conveyor part " + num(p.part) + ", not the one after " +
                    num(pulses[std::size_t(i) - 2].part) + ": a part went by uninspected");
        }
        if (percent.empty()) {
            out.percentsShown = false;
            problem("part " + num(i) + ": no percentage shown");
        }
        const bool okVerdict = verdict == L"OK";
        (okVerdict ? ok : ng) += 1;
        if (okVerdict != p.good) out.allAsMade = false;
        // The type the verdict was judged against, as the title shows it.
        std::string type;
        const std::wstring title = windowText(main), mark = L" 品種 ";
        const std::size_t at = title.find(mark);
        if (at != std::wstring::npos) type = utf8(title.substr(at + 1, title.find(L" ［", at + 1) - at - 1));
        if (p.type != 0 && type.rfind("品種 " + num(p.type) + "：", 0) != 0) {
            out.typesRight = false;
            problem("part " + num(i) + " of type " + num(p.type) + " judged with the title showing " + quoted(title));
        }
        say("part " + num(i) + ": " + (type.empty() ? std::string() : type + ", ") + (p.good ? "good" : "bad ") +
            " -> " + utf8(verdict) + " (hue " + utf8(percent) + " of the model" + (okVerdict == p.good ? "" : "; WRONG") +
            ")");
        if (p.type != 0) out.types.insert(p.type);
        if (p.good) ++out.good;
        wchar_t name[32];
        swprintf(name, 32, L"\\shot-%02d.bmp", i);
        saveWindowShot(main, a.workdir + name);
        out.parts = i;
    }
    clickConfirmed([&] { return clickControl(main, CloseButton); }, [&] { return !run.running(); }, "閉じる");
    run.waitExit();
    // Each pulse of the barrier is one part and must have been one
    // inspection: no part twice, none left out.
    const std::vector<BarrierPulse> pulses = barrierPulses(run);
    const long long inspections = busyCodes(run);
    out.oncePerPart = out.parts == parts && inspections == static_cast<long long>(pulses.size()) && !partSkipped;
    if (inspections != static_cast<long long>(pulses.size()))
        problem(num(inspections) + " inspections for " + num(static_cast<long long>(pulses.size())) +
                " parts at the barrier");
    out.ok = ok;
    out.ng = ng;
    out.complete = out.parts == parts;
    say(std::string(out.complete ? "demo complete: " : "demo incomplete: ") + num(out.parts) + " parts (" +
        num(out.good) + " good, " + num(out.parts - out.good) + " bad), " + num(ok) + " OK, " + num(ng) + " NG; " +
        (out.allAsMade ? "every good part OK and every bad part NG"
                       : "NOT every good part OK and every bad part NG") +
        (out.oncePerPart ? "; each part inspected once" : "; NOT each part inspected once"));
    return out;
}

// The line as scripts/run sets it up: the parts scene at a brisk pace, the
// model for the good colour over a region in the middle of the conveyor, the
// unit's input on a barrier just downstream of the region.
void writeDemoSetup(const std::wstring& dir) {
    // Two products in turns of four parts; the PLC gives each part's type
    // number on the unit's bits 1-7 and the station changes over by itself.
    writeFile(dir + L"\\camsim.ini",
              "[Camera]\r\nConnect=1\r\nWidth=320\r\nHeight=240\r\nBitCount=24\r\nScene=parts\r\n"
              "FrameMs=40\r\nSpeed=10\r\nBatch=4\r\n");
    writeFile(dir + L"\\iosim.ini",
              "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nInput=barrier\r\nBarrierX=190\r\nTypeBatch=4\r\n");
    Model m;
    m.region = Region{150, 110, 20, 20};
    m.hue = pixelHue(220, 120, 30);
    m.judge = 4;
    m.buzzer = 1;
    Settings s = Settings::with(m);
    s.set("UsbUse", "1");
    s.set("UsbNo", "1");
    const std::string orange = num(m.hue), blue = num(pixelHue(40, 110, 210));
    writeFile(dir + L"\\quorlin.ini",
              s.text() + "[Record]\r\nEnabled=1\r\nPictures=1\r\nKeepDays=30\r\n" +
                  "[ProductTypes]\r\nSelect=1\r\nActive=1\r\nType1=" + orange +
                  ",4,1,150,110,20,20,320,240,オレンジキャップ\r\nType2=" + blue +
                  ",4,1,150,110,20,20,320,240,青キャップ\r\n");
}

namespace {

// The demonstration as a test: every part at the barrier inspected exactly
// once, good parts OK and bad parts NG, each with its percentage.
void scenarioDemoLine(const Args& a) {
    const int parts = 8;
    writeDemoSetup(a.workdir);
    const DemoOutcome d = runDemo(a, parts);
    std::string problems;
    for (const std::string& p : d.problems) problems += p + "; ";
    std::string shown;
    readFile(a.workdir + L"\\demo.txt", shown);
    report.check(d.complete, num(parts) + " parts come by the barrier and are inspected", problems + escaped(shown));
    report.check(d.oncePerPart, "each part inspected exactly once, no inspection without a part", problems);
    report.check(d.allAsMade, "good parts OK, bad parts NG", escaped(shown));
    report.check(d.percentsShown, "each part's line shows the percentage", escaped(shown));
    report.check(d.good > 0 && d.good < d.parts, "the parts seen include good and bad ones",
                 num(d.good) + " good of " + num(d.parts));
    report.check(d.types.size() == 2, "parts of both product types came by", num(long(d.types.size())) + " types");
    report.check(d.typesRight, "the PLC changed the type between batches: each part judged against its own type",
                 problems);
    // The quality engineer's report of the line's records, by the shipped
    // quorlin-probe beside the program: a section for each type.
    const std::wstring probe = a.exe.substr(0, a.exe.find_last_of(L"\\/") + 1) + L"quorlin-probe.exe";
    const std::wstring page = a.workdir + L"\\report.html";
    PROCESS_INFORMATION pi{};
    DWORD code = DWORD(-1);
    if (startProcess(probe.c_str(), L"\"" + probe + L"\" report records -o report.html", a.workdir.c_str(), pi)) {
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    std::string html;
    report.check(code == 0 && readFile(page, html), "quorlin-probe report writes the report of the records",
                 "exit code " + num(long(code)));
    for (const char* heading : {"<h2>品種 1：オレンジキャップ</h2>", "<h2>品種 2：青キャップ</h2>"})
        report.check(html.find(heading) != std::string::npos, std::string("the report has the section ") + heading);
    report.check(html.find("class=\"typechange\"") != std::string::npos, "the report marks the type changes");
}

// The line with its I/O unit unplugged for a while and plugged back into the
// same port: while it is away the title is marked and the parts go by
// uninspected (nothing reads the barrier); once it is back the mark goes and
// the barrier triggers again. No part is inspected twice, and every
// inspection is one part at the barrier.
void scenarioDemoLineReplug(const Args& a) {
    writeDemoSetup(a.workdir);
    const std::string present =
        "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nInput=barrier\r\nBarrierX=190\r\nTypeBatch=4\r\nPresent=";
    Run run(a.workdir, a.exe);
    HWND main = startProgram(run);
    if (main == nullptr) return;
    // The title carries the product type as well; the mark comes and goes after it.
    const auto marked = [&] { return windowText(main).find(L" ［I/Oエラー］") != std::wstring::npos; };
    auto count = [&] { return _wtoi(controlText(main, CountLabel).c_str() + 4); };
    report.check(waitUntil([&] { return count() >= 3 || !run.running(); }, 180000), "three parts inspected");
    report.check(writeFile(run.path(L"iosim.ini"), present + "0\r\n"), "iosim.ini: the unit unplugged");
    report.check(waitUntil(marked, 5000), "unplugged: the title is marked",
                 quoted(windowText(main)));
    const int atLoss = count();
    // Long enough for a few parts to pass the barrier unread.
    run.waitFrames(200);
    report.check(count() == atLoss, "unplugged: no inspection while the barrier cannot be read",
                 num(atLoss) + " then " + num(count()));
    report.check(writeFile(run.path(L"iosim.ini"), present + "1\r\n"), "iosim.ini: the unit plugged back");
    report.check(waitUntil([&] { return !marked(); }, 10000), "plugged back: the mark goes",
                 quoted(windowText(main)));
    report.check(waitUntil([&] { return count() >= atLoss + 3 || !run.running(); }, 180000),
                 "plugged back: the barrier triggers inspections again", num(count()));
    // Frames held back: no more parts come by, and the counter stays.
    holdFrames(run, true);
    const int inspected = count();
    clickConfirmed([&] { return clickControl(main, CloseButton); }, [&] { return !run.running(); }, "閉じる");
    run.waitExit();
    const std::vector<BarrierPulse> pulses = barrierPulses(run);
    bool rising = true;
    for (std::size_t i = 1; i < pulses.size(); ++i) rising = rising && pulses[i].part > pulses[i - 1].part;
    report.check(rising, "no part inspected twice: the parts read at the barrier only rise");
    report.check(busyCodes(run) == static_cast<long long>(pulses.size()),
                 "each inspection is one part at the barrier",
                 num(busyCodes(run)) + " busy codes for " + num(static_cast<long long>(pulses.size())) + " parts");
    report.check(inspected == static_cast<long long>(pulses.size()), "the counter counts every part read",
                 num(inspected) + " on the counter");
}

const unsigned kRecordMenuCommand = 0x0110;
const unsigned kTypesMenuCommand = 0x0120;
const unsigned kLockMenuCommand = 0x0130;

HWND waitWindowOf(Run& run, const wchar_t* windowClass) {
    HWND found = nullptr;
    waitUntil([&] {
        for (HWND w : visibleTopWindows(run.pid()))
            if (className(w) == windowClass) found = w;
        return found != nullptr || !run.running();
    });
    return found;
}

// Closes a window of the program as its close box would, and waits until the
// main window takes input again.
bool closeAndReturn(Run& run, HWND w) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    return waitUntil([&] { return !IsWindow(w) || !IsWindowVisible(w); }) &&
           waitUntil([&] { return IsWindowEnabled(run.main()) != 0; });
}

}  // namespace

void addDemoScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"demo-line", scenarioDemoLine});
    scenarios.push_back({"demo-line-replug", scenarioDemoLineReplug});
}

// Unit 1 as the guide shows it: first with its input idle, then on the
// light barrier at column 190, just past the model's region.
const char kGuideIdleUnit[] =
    "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\nOutputLength=9\r\n"
    "Input=255\r\nAnswer=now\r\n";
const char kGuideBarrierUnit[] =
    "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\nOutputLength=9\r\n"
    "Input=barrier\r\nBarrierX=190\r\nAnswer=now\r\n";

namespace {

const unsigned kDriftMenuCommand = 0x0140;
const int kModelStoreButton = 27;

// The camera as one flat colour: the region then reads the same every frame.
std::string solidCamera(const char* colour) {
    return std::string("[Camera]\r\nConnect=1\r\nWidth=320\r\nHeight=240\r\nBitCount=24\r\nScene=solid\r\nColor=") +
           colour + "\r\nFrameMs=40\r\n";
}

// The model window once it takes clicks: the region's height is shown.
HWND waitModelWindow(Run& run) {
    HWND model = waitWindowOf(run, L"QuorlinModelWindow");
    if (model != nullptr) waitUntil([&] { return !windowText(GetDlgItem(model, 24)).empty() || !run.running(); });
    return model;
}

// One inspection with the start button; a click that came too soon after
// the last verdict is made again.
bool inspectOnce(Run& run, int count) {
    const std::wstring want = L"No. " + std::to_wstring(count);
    for (int attempt = 0; attempt < 5 && run.running(); ++attempt) {
        clickControl(run.main(), StartButton);
        if (waitUntil([&] { return controlText(run.main(), CountLabel) == want || !run.running(); }, 3000) &&
            run.running())
            return true;
    }
    return false;
}

// The drift watch as the guide shows it, on the guide's model with the watch
// switched on: 登録 on a grey part asks first; the part's own colour is
// stored, learned, and then a colour a little off it, still OK, raises
// ［傾向注意］ that the 診断 window explains.
void guideDriftShots(const Args& a, const std::string& settings, const std::function<void(HWND, const wchar_t*)>& shot) {
    writeFile(a.workdir + L"\\quorlin.ini", settings + "[DriftWatch]\r\nEnabled=1\r\nOutputBit=1\r\n");
    writeFile(a.workdir + L"\\camsim.ini", solidCamera("150,140,128"));
    while (!writeFile(a.workdir + L"\\iosim.ini", kGuideIdleUnit)) Sleep(5);
    Run run(a.workdir, a.exe);
    HWND main = startProgram(run);
    if (main == nullptr) return;
    report.check(waitUntil([&] { return controlEnabled(main, StartButton) || !run.running(); }) && run.running(),
                 "drift: the program becomes ready");
    run.waitFrames(10);

    // 登録 on a warm grey: the box says why and asks.
    report.check(clickControl(main, ModelButton), "drift: モデル clicked on the grey part");
    HWND model = waitModelWindow(run);
    if (model == nullptr) return;
    report.check(clickControl(model, kModelStoreButton), "drift: 登録 clicked on the grey part");
    Box box;
    const bool asked = waitBoxWith(run.pid(), IDNO, box);
    report.check(asked && box.text.find(L"このまま登録しますか？") != std::wstring::npos, "drift: the teach box asks",
                 utf8(box.text));
    if (asked) {
        parkCursor();
        shot(box.hwnd, L"drift-teach");
        DWORD_PTR result = 0;
        SendMessageTimeoutW(GetDlgItem(box.hwnd, IDNO), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &result);
        waitUntil([&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); });
    }
    report.check(closeAndReturn(run, model), "drift: the model window closes without a store");

    // The good part's colour, stored: learning starts from its light.
    writeFile(a.workdir + L"\\camsim.ini", solidCamera("220,120,30"));
    Sleep(1000);
    run.waitFrames(10);
    report.check(clickControl(main, ModelButton), "drift: モデル clicked on the good part");
    model = waitModelWindow(run);
    if (model == nullptr) return;
    report.check(clickControl(model, kModelStoreButton), "drift: 登録 clicked on the good part");
    report.check(waitUntil([&] { return !IsWindow(model); }) && waitUntil([&] { return IsWindowEnabled(main) != 0; }),
                 "drift: the good part is stored without a box");
    run.waitFrames(30);
    int count = 0;
    bool learned = true;
    for (int i = 0; i < kDriftLearnCount && learned; ++i) learned = inspectOnce(run, ++count);
    report.check(learned, "drift: " + num(kDriftLearnCount) + " inspections learned");

    // A little off the learned hue, within the tolerance: OK, and warned.
    writeFile(a.workdir + L"\\camsim.ini", solidCamera("220,126,30"));
    Sleep(1000);
    run.waitFrames(10);
    bool warned = false;
    for (int i = 0; i < 5 && !warned && inspectOnce(run, ++count); ++i)
        warned = waitUntil([&] { return windowText(main).find(L"［傾向注意］") != std::wstring::npos; }, 1000);
    report.check(warned, "drift: ［傾向注意］ after the title", utf8(windowText(main)));
    report.check(controlText(main, ResultLabel) == L"OK", "drift: the part is still OK", utf8(controlText(main, ResultLabel)));

    PostMessageW(main, WM_SYSCOMMAND, kDriftMenuCommand, 0);
    HWND drift = waitWindowOf(run, L"QuorlinDriftWindow");
    if (drift != nullptr) {
        waitUntil([&] { return windowText(GetDlgItem(drift, DriftStateFieldId)).rfind(L"警告中", 0) == 0; });
        parkCursor();
        shot(drift, L"drift-window");
        report.check(closeAndReturn(run, drift), "drift: the 診断 window closes");
    }
    clickControl(main, CloseButton);
    if (run.waitExit() < 0) run.kill();
}

}  // namespace

// The working folder holds camsim.ini, iosim.ini and quorlin.ini with a model
// for the scene; quorlin-mismatch.ini is the same model taken at another
// frame size, for the message box.
int runGuideShots(const Args& a) {
    auto shot = [&](HWND w, const wchar_t* name) {
        Sleep(300);  // let the last paint reach the screen
        const bool saved = w != nullptr && saveWindowShot(w, a.workdir + L"\\guide-" + name + L".bmp");
        report.check(saved, "screenshot " + utf8(name));
    };
    // The runs below change quorlin.ini (product types, the lock): the drift
    // shots start again from the model as the script wrote it.
    std::string settings;
    readFile(a.workdir + L"\\quorlin.ini", settings);
    {
        Run run(a.workdir, a.exe);
        HWND main = startProgram(run);
        if (main == nullptr) return report.finish();
        report.check(waitUntil([&] { return controlEnabled(main, StartButton) || !run.running(); }) && run.running(),
                     "the program becomes ready");
        run.waitFrames(30);
        parkCursor();
        shot(main, L"main-ready");

        // The light barrier triggers as on a line, so each verdict is about
        // a part in the region: the OK picture shows a good part, the NG
        // picture a part of the wrong colour.
        while (!writeFile(a.workdir + L"\\iosim.ini", kGuideBarrierUnit)) Sleep(5);
        bool haveOk = false, haveNg = false;
        for (int i = 1; i <= 60 && !(haveOk && haveNg) && run.running(); ++i) {
            const std::wstring want = L"No. " + std::to_wstring(i);
            if (!waitUntil([&] { return controlText(main, CountLabel) == want || !run.running(); }, 60000)) break;
            waitUntil([&] { return !controlText(main, PercentLabel).empty() || !run.running(); }, 2000);
            std::vector<BarrierPulse> pulses;
            waitUntil([&] { return (pulses = barrierPulses(run)).size() >= std::size_t(i) || !run.running(); }, 2000);
            if (pulses.size() < std::size_t(i)) break;
            const bool good = pulses[std::size_t(i) - 1].good;
            const bool ok = controlText(main, ResultLabel) == L"OK";
            if (ok != good) continue;  // not a picture for the guide
            if (ok && !haveOk) shot(main, L"verdict-ok");
            if (!ok && !haveNg) shot(main, L"verdict-ng");
            (ok ? haveOk : haveNg) = true;
        }
        report.check(haveOk && haveNg, "an OK on a good part and an NG on a bad part were shown");
        while (!writeFile(a.workdir + L"\\iosim.ini", kGuideIdleUnit)) Sleep(5);

        report.check(clickControl(main, ModelButton), "モデル clicked");
        parkCursor();
        HWND model = waitWindowOf(run, L"QuorlinModelWindow");
        if (model != nullptr) waitUntil([&] { return !windowText(GetDlgItem(model, 24)).empty(); });
        shot(model, L"model-window");
        if (model != nullptr) report.check(closeAndReturn(run, model), "the model window closes");

        report.check(clickControl(main, IoButton), "I/O clicked");
        parkCursor();
        HWND io = waitWindowOf(run, L"QuorlinIoSettingsWindow");
        if (io != nullptr) waitUntil([&] { return SendMessageW(GetDlgItem(io, 37), CB_GETCOUNT, 0, 0) > 0; });
        shot(io, L"io-settings");
        if (io != nullptr) report.check(closeAndReturn(run, io), "the I/O window closes");

        // Product types: the model in use as type 1, and two more.
        std::string ini;
        readFile(a.workdir + L"\\quorlin.ini", ini);
        const std::size_t at = ini.find("AData129=");
        const std::string hue = at == std::string::npos ? "0" : ini.substr(at + 9, ini.find('\r', at) - at - 9);
        ini += "[ProductTypes]\r\nActive=1\r\n"
               "Type1=" + hue + ",4,1,150,110,20,20,320,240,オレンジキャップ\r\n"
               "Type2=353,5,3,150,110,20,20,320,240,青キャップ\r\n"
               "Type12=225,6,1,140,100,40,40,320,240,緑キャップ（輸出用）\r\n";
        report.check(writeFile(a.workdir + L"\\quorlin.ini", ini), "product types added to quorlin.ini");
        PostMessageW(main, WM_SYSCOMMAND, kTypesMenuCommand, 0);
        HWND types = waitWindowOf(run, L"QuorlinTypesWindow");
        if (types != nullptr) waitUntil([&] { return !windowText(GetDlgItem(types, 89)).empty(); });
        parkCursor();
        shot(types, L"types-window");
        if (types != nullptr) report.check(closeAndReturn(run, types), "the types window closes");
        waitUntil([&] { return windowText(main) != kMainTitle; });
        shot(main, L"main-type");

        PostMessageW(main, WM_SYSCOMMAND, kRecordMenuCommand, 0);
        HWND record = waitWindowOf(run, L"QuorlinRecordWindow");
        shot(record, L"record-window");
        if (record != nullptr) report.check(closeAndReturn(run, record), "the record window closes");

        // The administrator's lock: a password set in its window, which then
        // says so; モデル then asks for it, with the field empty.
        PostMessageW(main, WM_SYSCOMMAND, kLockMenuCommand, 0);
        HWND lock = waitWindowOf(run, L"QuorlinLockWindow");
        if (lock != nullptr) {
            for (int id : {LockNewEditId, LockAgainEditId})
                SendMessageW(GetDlgItem(lock, id), WM_SETTEXT, 0, LPARAM(L"Kanri-7"));
            report.check(clickControl(lock, LockSetButtonId), "パスワードを設定 clicked");
            Box box;
            const bool told = waitBox(run.pid(), box);
            report.check(told && box.text.find(L"パスワードを設定しました。") != std::wstring::npos,
                         "the password is set", utf8(box.text));
            if (told) clickBoxOk(box);
            waitUntil([&] {
                return windowText(GetDlgItem(lock, LockStateFieldId)).rfind(L"パスワードが設定されています。", 0) == 0;
            });
            parkCursor();
            shot(lock, L"lock-window");
            report.check(closeAndReturn(run, lock), "the lock window closes");
        }
        report.check(clickControl(main, ModelButton), "モデル clicked with the lock set");
        parkCursor();
        HWND prompt = waitWindowOf(run, L"QuorlinLockPrompt");
        if (prompt != nullptr) {
            waitUntil([&] { return IsWindowEnabled(GetDlgItem(prompt, LockOkButtonId)) != 0; });
            // The field keeps its focus but loses its caret: a blinking one
            // would make the picture differ from run to run.
            SendMessageW(GetDlgItem(prompt, LockPasswordEditId), WM_KILLFOCUS, 0, 0);
        }
        shot(prompt, L"lock-prompt");
        if (prompt != nullptr) {
            report.check(clickControl(prompt, LockCancelButtonId), "キャンセル clicked");
            parkCursor();
            report.check(waitUntil([&] { return !IsWindow(prompt); }) &&
                             waitUntil([&] { return IsWindowEnabled(main) != 0; }),
                         "the prompt closes");
        }

        clickControl(main, CloseButton);
        if (run.waitExit() < 0) run.kill();
    }
    guideDriftShots(a, settings, shot);
    {
        // The model taken at another frame size: the box at start-up.
        std::string mismatch;
        readFile(a.workdir + L"\\quorlin-mismatch.ini", mismatch);
        writeFile(a.workdir + L"\\quorlin.ini", mismatch);
        Run run(a.workdir, a.exe);
        if (!run.start()) return report.finish();
        Box box;
        const bool shown = waitBox(run.pid(), box);
        report.check(shown, "the model-size box appears", utf8(box.text));
        if (shown) {
            parkCursor();
            shot(box.hwnd, L"message-box");
            clickBoxOk(box);
        }
        run.kill();
    }
    return report.finish();
}

}  // namespace e2e
