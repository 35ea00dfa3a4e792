// Logoff and shutdown of the Windows session while the program runs: the
// messages the system sends every top-level window, sent here by the driver.
// When the session ends, the program does its normal shutdown before it
// answers (the system may end it right after): the idle code reaches the
// I/O unit, the window's position is saved and the exit code is 0, also
// with the model window or the I/O window open (nothing of theirs is
// stored). A logoff that another program cancels changes nothing.
#include "tests/e2e/e2e_iosim.h"
#include "tests/e2e/e2e_support.h"

#include <cstdlib>

namespace e2e {

namespace {

// One simulated unit (unit number 1) that answers at once with its input
// line high (no trigger).
const char kOneUnit[] =
    "[IoSim]\r\nUnits=1\r\n"
    "[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\nOutputLength=9\r\n"
    "Input=255\r\nAnswer=now\r\nNoiseReports=0\r\nPresent=1\r\n";

// Values written to port 1 of unit 1.
std::vector<int> portCodes(const Run& run) { return portCodes(ioLog(run), 1); }

// The codes since the first `from` are exactly `want`, waiting for the last.
void expectCodesSince(const Run& run, std::size_t from, const std::vector<int>& want, const std::string& what) {
    waitUntil([&] { return portCodes(run).size() >= from + want.size(); });
    const std::vector<int> all = portCodes(run);
    const std::vector<int> since(all.begin() + long(std::min(from, all.size())), all.end());
    report.check(since == want, what + ": port 1 of the unit receives " + codesText(want), "saw " + codesText(since));
}

// A secondary window open when the session ends: its own loop runs, the
// main window is disabled.
enum class Open { Nothing, ModelWindow, IoWindow };

struct SessionCase {
    const char* name;
    BOOL sessionEnds;  // WM_ENDSESSION's wParam
    LPARAM how;        // ENDSESSION_LOGOFF, or 0 for a shutdown
    Open open;
};

const SessionCase kSessionCases[] = {
    {"session-logoff", TRUE, ENDSESSION_LOGOFF, Open::Nothing},
    {"session-shutdown", TRUE, 0, Open::Nothing},
    {"session-logoff-cancelled", FALSE, ENDSESSION_LOGOFF, Open::Nothing},
    {"session-logoff-model-window", TRUE, ENDSESSION_LOGOFF, Open::ModelWindow},
    {"session-logoff-io-window", TRUE, ENDSESSION_LOGOFF, Open::IoWindow},
};

// Opens the model window ("モデル") or the I/O window ("I/O") and waits for it.
void openSecondary(Run& run, Open open, const std::string& name) {
    if (open == Open::Nothing) return;
    const bool model = open == Open::ModelWindow;
    const bool shown = clickConfirmed([&] { return clickControl(run.main(), model ? ModelButton : IoButton); },
                                      [&] {
                                          for (HWND w : visibleTopWindows(run.pid()))
                                              if (model ? className(w) == L"QuorlinModelWindow"
                                                        : windowText(w) == L"I/O設定" && className(w) != L"#32770")
                                                  return true;
                                          return false;
                                      },
                                      name + (model ? ": モデル" : ": I/O"));
    parkCursor();
    report.check(shown, name + (model ? ": モデル clicked, the model window is open" : ": I/O clicked, the I/O window is open"),
                 threadState(run.main()));
}

void scenarioSessionEnd(const Args& a, const SessionCase& c) {
    const std::string name = c.name;
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    writeFile(run.path(L"iosim.ini"), kOneUnit);
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, name);
    expectCodesSince(run, 0, {0}, name + ": start-up");
    settleAfterReady(run);

    // Moved since the start, so that a saved position shows.
    const int left = 237, top = 161;
    SetWindowPos(main, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    report.check(waitUntil([&] {
                     const RECT r = windowRect(main);
                     return r.left == left && r.top == top;
                 }),
                 name + ": window moved to (" + num(left) + ", " + num(top) + ")");
    openSecondary(run, c.open, name);
    // The I/O button sends the idle code itself: counted from here.
    waitUntil([&] { return portCodes(run).size() >= (c.open == Open::IoWindow ? 2u : 1u); });
    const std::size_t mark = portCodes(run).size();
    const std::size_t logMark = run.log().size();

    DWORD_PTR answer = 0;
    const bool answered =
        SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, c.how, SMTO_NORMAL, kWaitMs, &answer) != 0;
    report.check(answered && answer == TRUE, name + ": the program agrees to the session's end (TRUE)",
                 answered ? "answered " + num(static_cast<long long>(answer)) : "no answer");
    report.check(run.running(), name + ": the question alone does not end the program");
    expectCodesSince(run, mark, {}, name + ": the question alone sends nothing");

    // Once the session ends the program may be gone before the call returns.
    SendMessageTimeoutW(main, WM_ENDSESSION, WPARAM(c.sessionEnds), c.how, SMTO_NORMAL, kWaitMs, &answer);

    if (c.sessionEnds) {
        run.expectExitZero(name + ": WM_ENDSESSION");
        expectCodesSince(run, mark, {0}, name + ": the session's end");
        settings.set("Left", num(left));
        settings.set("Top", num(top));
        expectSettingsFile(run, settings.text(), name + ": the position is saved");
        report.check(run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ", logMark) != std::string::npos,
                     name + ": frame delivery is stopped");
        return;
    }

    // Cancelled: nothing sent, nothing saved, still ready and inspecting.
    DWORD_PTR r = 0;
    report.check(run.running() && SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &r) != 0,
                 name + ": the program runs on and answers");
    expectReady(run, name + ", after the cancelled logoff");
    expectCodesSince(run, mark, {}, name + ": no code sent");
    expectSettingsFile(run, settings.text(), name + ": quorlin.ini unchanged");
    report.check(bringToFront(main), name + ": main window active");
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"100%", kGreen, name + ": an inspection after the cancelled logoff");
    expectCodesSince(run, mark, {1, 2}, name + ": the inspection's codes");

    // The normal way out still works and saves the moved position.
    closeWithButton(run, main, name + ", 閉じる clicked");
    expectCodesSince(run, mark, {1, 2, 0}, name + ", exit");
    settings.set("Left", num(left));
    settings.set("Top", num(top));
    expectSettingsFile(run, settings.text(), name + ", exit: the position is saved");
}

}  // namespace

void addSessionScenarios(std::vector<Scenario>& scenarios) {
    for (const SessionCase& c : kSessionCases)
        scenarios.push_back({c.name, [&c](const Args& a) { scenarioSessionEnd(a, c); }});
}

}  // namespace e2e
