// The scripted demonstration behind scripts/run on a machine without a
// display: the operator's part of a short session. The working folder already
// holds the camera's and the program's settings; this starts the program,
// waits until it is ready, triggers inspections with Space as parts pass, and
// records one line per verdict (demo.txt) and a screenshot of the main window
// after each (shot-NN.bmp).
//
// Also the screenshots of the operator's guide (scripts/guide-screenshots):
// the same session's windows, each saved as guide-NAME.bmp.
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

}  // namespace

int runDemo(const Args& a, int triggers) {
    std::string lines;
    auto say = [&](const std::string& line) {
        lines += line + "\n";
        writeFile(a.workdir + L"\\demo.txt", lines);
    };
    Run run(a.workdir, a.exe);
    HWND main = startProgram(run);
    if (main == nullptr) return 1;
    if (!waitUntil([&] { return controlEnabled(main, StartButton) || !run.running(); }) || !run.running()) {
        say("the program did not become ready");
        return 1;
    }
    run.waitFrames(30);  // the ready timer unlocks the controls
    int ok = 0, ng = 0;
    for (int i = 1; i <= triggers; ++i) {
        run.waitFrames(2 + (i * 7) % 5);  // parts move on between triggers
        if (GetForegroundWindow() != main) bringToFront(main);
        pressKey(VK_SPACE);
        const std::wstring want = L"No. " + std::to_wstring(i);
        if (!waitUntil([&] { return controlText(main, CountLabel) == want || !run.running(); }) ||
            controlText(main, CountLabel) != want) {
            say("inspection " + num(i) + ": no verdict");
            return 1;
        }
        const std::wstring verdict = controlText(main, ResultLabel);
        (verdict == L"OK" ? ok : ng) += 1;
        say("inspection " + num(i) + ": " + utf8(verdict) + " (hue " + utf8(controlText(main, PercentLabel)) +
            " of the model)");
        wchar_t name[32];
        swprintf(name, 32, L"\\shot-%02d.bmp", i);
        saveWindowShot(main, a.workdir + name);
    }
    clickControl(main, CloseButton);
    run.waitExit();
    say("demo complete: " + num(ok) + " OK, " + num(ng) + " NG");
    return 0;
}

namespace {

const unsigned kRecordMenuCommand = 0x0110;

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

// The working folder holds camsim.ini, iosim.ini and quorlin.ini with a model
// for the scene; quorlin-mismatch.ini is the same model taken at another
// frame size, for the message box.
int runGuideShots(const Args& a) {
    auto shot = [&](HWND w, const wchar_t* name) {
        Sleep(300);  // let the last paint reach the screen
        const bool saved = w != nullptr && saveWindowShot(w, a.workdir + L"\\guide-" + name + L".bmp");
        report.check(saved, "screenshot " + utf8(name));
    };
    {
        Run run(a.workdir, a.exe);
        HWND main = startProgram(run);
        if (main == nullptr) return report.finish();
        report.check(waitUntil([&] { return controlEnabled(main, StartButton) || !run.running(); }) && run.running(),
                     "the program becomes ready");
        run.waitFrames(30);
        parkCursor();
        shot(main, L"main-ready");

        // Parts pass at random: trigger until both verdicts have been seen.
        bool haveOk = false, haveNg = false;
        for (int i = 1; i <= 40 && !(haveOk && haveNg) && run.running(); ++i) {
            run.waitFrames(2 + (i * 7) % 5);
            if (GetForegroundWindow() != main) bringToFront(main);
            pressKey(VK_SPACE);
            const std::wstring want = L"No. " + std::to_wstring(i);
            if (!waitUntil([&] { return controlText(main, CountLabel) == want || !run.running(); })) break;
            const bool ok = controlText(main, ResultLabel) == L"OK";
            if (ok && !haveOk) shot(main, L"verdict-ok");
            if (!ok && !haveNg) shot(main, L"verdict-ng");
            (ok ? haveOk : haveNg) = true;
        }
        report.check(haveOk && haveNg, "both an OK and an NG verdict were shown");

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

        PostMessageW(main, WM_SYSCOMMAND, kRecordMenuCommand, 0);
        HWND record = waitWindowOf(run, L"QuorlinRecordWindow");
        shot(record, L"record-window");
        if (record != nullptr) report.check(closeAndReturn(run, record), "the record window closes");

        clickControl(main, CloseButton);
        if (run.waitExit() < 0) run.kill();
    }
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
