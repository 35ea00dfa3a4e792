// Settings file scenarios on storage that refuses writes: a read-only
// settings file, a settings folder on a read-only mount and a full disk. The
// operator stores a model ("登録") and closes the program after moving its
// window (so the exit saves a new position): the program keeps running, shows
// no message, ends normally, and the file is byte for byte what it was.
//
// The mounts are made by tests/tools/run-e2e-storage.sh, which names the
// folder the program runs in (QUORLIN_E2E_FOLDER) and, for the read-only
// mount, a writable view of the same folder (QUORLIN_E2E_STAGING) where the
// driver prepares the files. camsim.log in that folder is a link to a file
// elsewhere, so the camera simulator can still log.
#include "tests/e2e/e2e_support.h"

namespace e2e {

namespace {

const wchar_t kModelClass[] = L"QuorlinModelWindow";
const int kModelHeightValue = 24;  // the last region label the window fills
const int kModelStoreButton = 27;

std::wstring environment(const wchar_t* name) {
    wchar_t value[4096] = L"";
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? dosPath(value) : std::wstring();
}

// Besides its stored model, the file holds what a hand may have added.
std::string lockedSettingsText() {
    Settings s = Settings::with(Model{});
    return "; \xe6\x89\x8b\xe6\x9b\xb8\xe3\x81\x8d\xe3\x81\xae\xe3\x83\xa1\xe3\x83\xa2\r\n" + s.text() +
           "  IoUse = 0 \r\n\r\n[Other]\r\nLeft=1";
}

// The folder's files but the camera simulator's log and the driver's report.
std::vector<std::wstring> namesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L".." && n != L"camsim.log" && n != L"result.txt") names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

std::string namesText(const std::vector<std::wstring>& names) {
    std::string s;
    for (const std::wstring& n : names) s += (s.empty() ? "" : " ") + utf8(n);
    return s;
}

// Whether a fresh file of `size` bytes can be written in the folder.
bool folderTakes(const std::wstring& folder, DWORD size) {
    const std::wstring probe = folder + L"\\probe.tmp";
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::string bytes(size, 'x');
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), size, &put, nullptr) && put == size && FlushFileBuffers(h);
    CloseHandle(h);
    DeleteFileW(probe.c_str());
    return ok;
}

// Writes a filler file until the disk takes no more.
void fillDisk(const std::wstring& folder) {
    HANDLE h = CreateFileW((folder + L"\\filler.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::string chunk(65536, 'f');
    long long total = 0;
    for (DWORD size : {DWORD(65536), DWORD(4096), DWORD(1)}) {
        for (int i = 0; i < 1 << 20; ++i) {
            DWORD put = 0;
            if (!WriteFile(h, chunk.data(), size, &put, nullptr) || put == 0) break;
            total += put;
        }
    }
    FlushFileBuffers(h);
    CloseHandle(h);
    report.line("      filler.bin: " + num(total) + " bytes");
}

HWND findModelWindow(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == kModelClass) return w;
    return nullptr;
}

// モデル, then 登録 in the model window: the model store's writes.
void storeModel(Run& run, const std::string& what) {
    HWND main = run.main();
    report.check(waitUntil([&] { return run.frames() >= 2 || !run.running(); }) && run.frames() >= 2,
                 what + ": the camera has delivered frames");
    report.check(clickControl(main, ModelButton), what + ": モデル clicked", threadState(main));
    parkCursor();
    HWND mw = nullptr;
    const bool open = waitUntil([&] {
        mw = findModelWindow(run.pid());
        return (mw != nullptr && !windowText(GetDlgItem(mw, kModelHeightValue)).empty()) || !run.running();
    });
    if (!report.check(open && mw != nullptr, what + ": the model window opens", threadState(main))) return;
    report.check(clickControl(mw, kModelStoreButton), what + ": 登録 clicked");
    parkCursor();
    const bool gone = waitUntil([&] { return !IsWindow(mw) || !run.running(); });
    report.check(gone && run.running(), what + ": 登録 closes the model window, the program keeps running");
    report.check(waitUntil([&] { return IsWindowEnabled(main) != 0; }), what + ": the main window is enabled again");
}

enum class Lock { ReadOnlyFile, ReadOnlyFolder, FullDisk };

const char* lockName(Lock lock) {
    switch (lock) {
    case Lock::ReadOnlyFile: return "read-only settings file";
    case Lock::ReadOnlyFolder: return "read-only folder";
    case Lock::FullDisk: return "full disk";
    }
    return "";
}

// One run on locked storage: 登録, a moved window, 閉じる; nothing may change.
void runLocked(Run& run, const std::string& want, Lock lock) {
    const std::string name = lockName(lock);
    const std::vector<std::wstring> before = namesIn(run.dir());
    if (startProgram(run) == nullptr) return;
    HWND main = run.main();
    expectReady(run, name + ", start");
    settleAfterReady(run);
    storeModel(run, name);
    // A box would be up by the time the camera has delivered a few more frames.
    run.waitFrames(framesFor(run, 1500));
    expectNoBox(run, name + ", after 登録");
    expectReady(run, name + ", after 登録");
    expectSettingsFile(run, want, name + ", after 登録: byte for byte as before");
    SetWindowPos(main, nullptr, 137, 151, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    expectPosition(run, 137, 151, name + ", window moved");
    clickControl(main, CloseButton);
    run.expectExitZero(name + ", 閉じる clicked");
    expectSettingsFile(run, want, name + ", after the exit: byte for byte as before");
    const std::vector<std::wstring> after = namesIn(run.dir());
    report.check(after == before, name + ": no file left behind in the folder",
                 "before: " + namesText(before) + "; after: " + namesText(after));
}

// Unlocked again, the same steps do write: the scenario reaches the writes.
void runUnlocked(Run& run, const std::string& old, const std::string& name) {
    if (startProgram(run) == nullptr) return;
    expectReady(run, name + ", start");
    settleAfterReady(run);
    storeModel(run, name);
    std::string now;
    const bool changed = waitUntil([&] { return readFile(run.path(L"quorlin.ini"), now) && now != old; });
    report.check(changed && now.find("AData255=") != std::string::npos, name + ": 登録 stores the model now");
    clickControl(run.main(), CloseButton);
    run.expectExitZero(name + ", 閉じる clicked");
}

void scenarioReadOnlyFile(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(calmCamera());
    const std::string want = lockedSettingsText();
    writeFile(run.path(L"quorlin.ini"), want);
    const std::wstring file = run.path(L"quorlin.ini");
    report.check(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY) != 0,
                 "quorlin.ini gets the read-only attribute");
    report.check((GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, "quorlin.ini reads as read-only");
    // What the file system alone would do: under Wine as root a replacing
    // rename goes through, so only the program's own check keeps the file.
    const std::wstring other = run.path(L"other.ini"), temp = run.path(L"other.ini.new");
    writeFile(other, "old");
    SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_READONLY);
    writeFile(temp, "new");
    const BOOL moved = MoveFileExW(temp.c_str(), other.c_str(), MOVEFILE_REPLACE_EXISTING);
    report.line(std::string("      a replacing rename onto a read-only file ") +
                (moved ? "goes through here" : "is refused here (error " + num(GetLastError()) + ")"));
    SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(other.c_str());
    DeleteFileW(temp.c_str());

    runLocked(run, want, Lock::ReadOnlyFile);
    report.check((GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, "quorlin.ini is still read-only");

    report.check(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL) != 0, "the read-only attribute is cleared");
    runUnlocked(run, want, "writable again");
}

void scenarioReadOnlyFolder(const Args& a) {
    const std::wstring folder = environment(L"QUORLIN_E2E_FOLDER");
    const std::wstring staging = environment(L"QUORLIN_E2E_STAGING");
    if (!report.check(!folder.empty() && !staging.empty(),
                      "QUORLIN_E2E_FOLDER and QUORLIN_E2E_STAGING name the folders (run-e2e-storage.sh)"))
        return;
    Run run(folder, a.exe);
    Run prepare(staging, a.exe);
    prepare.writeCamera(calmCamera());
    run.writeCamera(calmCamera());  // refused there; the run keeps the settings for its waits
    const std::string want = lockedSettingsText();
    report.check(writeFile(prepare.path(L"quorlin.ini"), want), "quorlin.ini written through the writable view");
    std::string seen;
    report.check(readFile(run.path(L"quorlin.ini"), seen) && seen == want, "the folder shows the same quorlin.ini");
    report.check(!folderTakes(folder, 1), "the folder refuses a new file");
    runLocked(run, want, Lock::ReadOnlyFolder);
}

void scenarioFullDisk(const Args& a) {
    const std::wstring folder = environment(L"QUORLIN_E2E_FOLDER");
    if (!report.check(!folder.empty(), "QUORLIN_E2E_FOLDER names the folder (run-e2e-storage.sh)")) return;
    Run run(folder, a.exe);
    run.writeCamera(calmCamera());
    const std::string want = lockedSettingsText();
    report.check(writeFile(run.path(L"quorlin.ini"), want), "quorlin.ini written");
    fillDisk(folder);
    report.check(!folderTakes(folder, 1), "the disk is full: not one more byte goes in");
    runLocked(run, want, Lock::FullDisk);

    report.check(DeleteFileW((folder + L"\\filler.bin").c_str()) != 0, "filler.bin deleted: room again");
    runUnlocked(run, want, "room again");
}

}  // namespace

void addStorageScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"settings-read-only-file", scenarioReadOnlyFile});
    scenarios.push_back({"settings-read-only-folder", scenarioReadOnlyFolder});
    scenarios.push_back({"settings-full-disk", scenarioFullDisk});
}

}  // namespace e2e
