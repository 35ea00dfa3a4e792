// The scripted demonstration behind scripts/run on a machine without a
// display: the operator's part of a short session. The working folder already
// holds the camera's and the program's settings; this starts the program,
// waits until it is ready, triggers inspections with Space as parts pass, and
// records one line per verdict (demo.txt) and a screenshot of the main window
// after each (shot-NN.bmp).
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

}  // namespace e2e
