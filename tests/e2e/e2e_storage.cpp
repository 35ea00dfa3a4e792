// Settings file scenarios on storage that refuses writes: a read-only
// settings file, a settings folder on a read-only mount and a full disk. The
// operator stores a model ("登録"): the program says that the model was not
// stored, where the file is and why, and keeps the model window open;
// "キャンセル" closes it, and after a moved window and 閉じる the file is byte
// for byte what it was. Then the same file held open by another program
// across a store, for less and for more than the program's retry window, and
// a folder that takes no new file holding a writable file.
//
// The mounts are made by tests/tools/run-e2e-storage.sh, which names the
// folder the program runs in (QUORLIN_E2E_FOLDER) and, for the read-only
// mount, a writable view of the same folder (QUORLIN_E2E_STAGING) where the
// driver prepares the files. camsim.log in that folder is a link to a file
// elsewhere, so the camera simulator can still log. Wine running as root
// writes through the read-only attribute and every permission, so a file or
// folder is made truly unwritable with chattr +i, run as a Unix program.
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

// The folder's files but the camera simulator's log, the driver's report
// and the scenario's own probe (folderTakes).
std::vector<std::wstring> namesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L".." && n != L"camsim.log" && n != L"result.txt" && n != L"probe.tmp")
            names.push_back(n);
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
    // One left by a probe that chattr +i caught: gone once the folder takes
    // changes again, and refused (so CREATE_NEW fails) while it does not.
    DeleteFileW(probe.c_str());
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

// The Unix name of a folder or file of the scenario.
std::string unixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(path.c_str());
    if (name == nullptr) return {};
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Whether not even root may change it: a folder takes no new file, a file
// does not open for writing.
bool immutableNow(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return !folderTakes(path, 1);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
}

// chattr +i or -i on a file or folder: what even root may not change. Wine
// starts a Unix program given by its Unix path.
bool startChattr(const std::wstring& path, bool on) {
    const std::string unix = unixPath(path);
    if (unix.empty()) return false;
    std::wstring command = L"/usr/bin/chattr ";
    command += on ? L"+i " : L"-i ";
    command += wide(unix);
    PROCESS_INFORMATION pi{};
    // Under a loaded machine Wine now and then fails to start a Unix
    // program at once; the scenario is about the folder, not the start.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(400);
        started = startProcess(nullptr, command, nullptr, pi);
    }
    if (!started) {
        report.line("chattr could not be started: error " + num(GetLastError()));
        return false;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

// Wine does not wait for a Unix program, so the effect itself is awaited.
bool runChattr(const std::wstring& path, bool on) {
    if (!startChattr(path, on)) return false;
    // Each look writes a probe file; one written while chattr lands is
    // caught in the folder. chattr takes a few milliseconds: let it finish
    // before the first look, so a look rarely races it.
    Sleep(250);
    return waitUntil([&] { return immutableNow(path) == on; }, 10000);
}

// A probe that the flag caught in a folder stays there until the folder
// takes changes again (the next look deletes it); the scenario's name
// lists leave it out, so it need not be undone and tried again, which
// raced the undo on a loaded machine.
bool setImmutable(const std::wstring& path, bool on) { return runChattr(path, on); }

const int kModelCancelButton = 28;

// モデル, and the model window with its region shown.
HWND openModel(Run& run, const std::string& what) {
    HWND main = run.main();
    report.check(waitUntil([&] { return run.frames() >= 2 || !run.running(); }) && run.frames() >= 2,
                 what + ": the camera has delivered frames");
    HWND mw = nullptr;
    const bool open = clickConfirmed([&] { return clickControl(main, ModelButton); },
                                     [&] {
                                         mw = findModelWindow(run.pid());
                                         return (mw != nullptr &&
                                                 !windowText(GetDlgItem(mw, kModelHeightValue)).empty()) ||
                                                !run.running();
                                     },
                                     what + ": モデル");
    parkCursor();
    report.check(open && mw != nullptr, what + ": モデル clicked, the model window opens", threadState(main));
    return open ? mw : nullptr;
}

void expectModelWindowGone(Run& run, HWND mw, const std::string& what) {
    const bool gone = waitUntil([&] { return !IsWindow(mw) || !run.running(); });
    report.check(gone && run.running(), what + ": the model window closes, the program keeps running");
    report.check(waitUntil([&] { return IsWindowEnabled(run.main()) != 0; }), what + ": the main window is enabled again");
}

// モデル, then 登録 in the model window: the model store's writes, which go through.
void storeModel(Run& run, const std::string& what) {
    HWND mw = openModel(run, what);
    if (mw == nullptr) return;
    report.check(clickControl(mw, kModelStoreButton), what + ": 登録 clicked");
    parkCursor();
    expectModelWindowGone(run, mw, what + ", 登録");
}

// The box's text when a store fails, as the operator reads it.
std::wstring notStoredText(Run& run, const wchar_t* reason) {
    return std::wstring(L"モデルを登録できませんでした。\n設定ファイル：") + run.path(L"quorlin.ini") + L"\n理由：" + reason;
}

const wchar_t kReadOnlyReason[] = L"ファイルが読み取り専用になっています。";
const wchar_t kNoPermissionReason[] = L"ファイルへの書き込みが許可されていません。";
const wchar_t kDiskFullReason[] = L"ディスクの空き容量が足りません。";
const wchar_t kInUseReason[] =
    L"ほかのプログラムがファイルを使用中です。しばらく待ってから、もう一度登録してください。";

// 登録 that cannot store: the box says so, and once it is closed the model
// window is still open for another try or キャンセル.
void expectNotStored(Run& run, HWND mw, const wchar_t* reason, const std::string& want, const std::string& what) {
    report.check(clickControl(mw, kModelStoreButton), what + ": 登録 clicked");
    parkCursor();
    const std::wstring text = notStoredText(run, reason);
    expectBox(run, kErrorCaption, text.c_str(), what + ", 登録");
    report.check(IsWindow(mw) && IsWindowVisible(mw), what + ": the model window stays open after the box");
    report.check(!IsWindowEnabled(run.main()), what + ": the main window stays disabled behind it");
    expectSettingsFile(run, want, what + ", after 登録: byte for byte as before");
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

const wchar_t* lockReason(Lock lock) {
    switch (lock) {
    case Lock::ReadOnlyFile: return kReadOnlyReason;
    case Lock::ReadOnlyFolder: return kNoPermissionReason;  // Wine tells a read-only mount as access denied
    case Lock::FullDisk: return kDiskFullReason;
    }
    return L"";
}

// One run on locked storage: 登録 and its box, キャンセル, a moved window,
// 閉じる; nothing may change.
void runLocked(Run& run, const std::string& want, Lock lock) {
    const std::string name = lockName(lock);
    const std::vector<std::wstring> before = namesIn(run.dir());
    if (startProgram(run) == nullptr) return;
    HWND main = run.main();
    expectReady(run, name + ", start");
    settleAfterReady(run);
    HWND mw = openModel(run, name);
    if (mw == nullptr) return;
    expectNotStored(run, mw, lockReason(lock), want, name);
    report.check(clickControl(mw, kModelCancelButton), name + ": キャンセル clicked");
    parkCursor();
    expectModelWindowGone(run, mw, name + ", キャンセル");
    expectNoBox(run, name + ", after キャンセル");
    expectReady(run, name + ", after キャンセル");
    expectSettingsFile(run, want, name + ", after キャンセル: byte for byte as before");
    SetWindowPos(main, nullptr, 137, 151, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    expectPosition(run, 137, 151, name + ", window moved");
    closeWithButton(run, main, name + ", 閉じる clicked");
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
    closeWithButton(run, run.main(), name + ", 閉じる clicked");
}

// Undoes chattr +i on every way out, so the scenario folder can be removed.
class ImmutableFor {
public:
    explicit ImmutableFor(std::wstring path) : path_(std::move(path)), on_(setImmutable(path_, true)) {}
    ~ImmutableFor() { setImmutable(path_, false); }
    ImmutableFor(const ImmutableFor&) = delete;
    ImmutableFor& operator=(const ImmutableFor&) = delete;
    bool on() const { return on_; }

private:
    std::wstring path_;
    bool on_;
};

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

    {
        // And unwritable in truth, so that nothing but a refusal can keep it.
        ImmutableFor locked(file);
        report.check(locked.on(), "quorlin.ini made immutable (chattr +i)");
        runLocked(run, want, Lock::ReadOnlyFile);
        report.check((GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY) != 0,
                     "quorlin.ini is still read-only");
    }
    report.check(!immutableNow(file), "quorlin.ini made mutable again (chattr -i)");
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

// The file after a store: every model key once, and what a hand had added
// (the comment on top, the odd line and the other section) still there.
void expectStoredOver(Run& run, const std::string& old, const std::string& what) {
    std::string now;
    readFile(run.path(L"quorlin.ini"), now);
    bool everyKeyOnce = now != old;
    for (int i = 1; i <= 255 && everyKeyOnce; ++i) {
        const std::string key = "\nAData" + std::to_string(i) + "=";
        const std::size_t at = now.find(key);
        everyKeyOnce = at != std::string::npos && now.find(key, at + 1) == std::string::npos;
    }
    for (const char* key : {"\nACapWidth=", "\nACapHeight=", "\nALeft=", "\nATop=", "\nAWidth=", "\nAHeight=",
                            "\nAJudge=", "\nABuzzer="})
        everyKeyOnce = everyKeyOnce && now.find(key) != std::string::npos;
    report.check(everyKeyOnce, what + ": the whole model is in the file, every key once", escaped(now.substr(0, 300)));
    const std::string memo = old.substr(0, old.find("\r\n") + 2);
    const std::string tail = "\r\n[Other]\r\nLeft=1";
    report.check(now.compare(0, memo.size(), memo) == 0 && now.find("  IoUse = 0 \r\n") != std::string::npos &&
                     now.size() >= tail.size() && now.compare(now.size() - tail.size(), tail.size(), tail) == 0,
                 what + ": the hand-written lines are kept byte for byte");
}

// The file held open by another program (read access, no delete sharing) as
// 登録 is pressed. A hold shorter than the program's retry window costs a
// wait and the model is stored; a longer one gets the box, the window stays
// open, and once the holder has let go 登録 stores.
void runHeld(const Args& a, DWORD holdMs, bool outlasts) {
    const std::string name = "held " + num(holdMs) + " ms";
    Run run(a.workdir, a.exe);
    run.writeCamera(calmCamera());
    const std::string want = lockedSettingsText();
    writeFile(run.path(L"quorlin.ini"), want);
    if (startProgram(run) == nullptr) return;
    const std::vector<std::wstring> before = namesIn(run.dir());
    expectReady(run, name + ", start");
    settleAfterReady(run);
    HWND mw = openModel(run, name);
    if (mw == nullptr) return;
    Holder holder;
    if (!report.check(holder.start(run.path(L"quorlin.ini"), holdMs), name + ": another program holds quorlin.ini"))
        return;
    if (outlasts) {
        expectNotStored(run, mw, kInUseReason, want, name);
        report.check(holder.running(), name + ": the box came while the file was still held");
        report.check(holder.waitGone(), name + ": the other program lets go");
        report.check(clickControl(mw, kModelStoreButton), name + ", let go: 登録 clicked again");
        parkCursor();
        expectModelWindowGone(run, mw, name + ", let go: 登録");
    } else {
        const DWORD t0 = GetTickCount();
        report.check(clickControl(mw, kModelStoreButton), name + ": 登録 clicked");
        const bool stillHeld = holder.running();
        parkCursor();
        expectModelWindowGone(run, mw, name + ", 登録");
        report.check(stillHeld, name + ": 登録 was pressed while the file was held",
                     "after " + num(GetTickCount() - t0) + " ms");
        report.check(holder.waitGone(), name + ": the other program has let go");
    }
    expectNoBox(run, name + ", stored");
    expectReady(run, name + ", stored");
    expectStoredOver(run, want, name);
    closeWithButton(run, run.main(), name + ", 閉じる clicked");
    const std::vector<std::wstring> after = namesIn(run.dir());
    report.check(after == before, name + ": no temporary left in the folder",
                 "before: " + namesText(before) + "; after: " + namesText(after));
}

void scenarioHeldBriefly(const Args& a) { runHeld(a, 800, false); }
void scenarioHeldLong(const Args& a) { runHeld(a, 4000, true); }

// A folder that takes no new file (immutable) holding a writable file: no
// temporary can be made beside it, so the store rewrites the file in place.
void scenarioFolderRefusesNewFiles(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(calmCamera());
    const std::string want = lockedSettingsText();
    writeFile(run.path(L"quorlin.ini"), want);
    writeFile(run.path(L"camsim.log"), "");  // the simulator could not create it later
    const std::vector<std::wstring> before = namesIn(run.dir());
    ImmutableFor folder(run.dir());
    if (!report.check(folder.on(), "the folder made immutable (chattr +i)")) return;
    report.check(!folderTakes(run.dir(), 1), "the folder refuses a new file");
    std::string seen;
    report.check(readFile(run.path(L"quorlin.ini"), seen) && seen == want, "quorlin.ini itself is there");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "immutable folder, start");
    settleAfterReady(run);
    storeModel(run, "immutable folder");
    expectNoBox(run, "immutable folder, after 登録");
    expectReady(run, "immutable folder, after 登録");
    expectStoredOver(run, want, "immutable folder");
    closeWithButton(run, run.main(), "immutable folder, 閉じる clicked");
    const std::vector<std::wstring> after = namesIn(run.dir());
    report.check(after == before, "immutable folder: no file appeared",
                 "before: " + namesText(before) + "; after: " + namesText(after));
}

// The final name of a file: where a link leads.
std::wstring finalPath(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    wchar_t name[1024] = L"";
    const DWORD n = GetFinalPathNameByHandleW(h, name, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    std::wstring result = n > 0 && n < 1024 ? name : L"";
    if (result.compare(0, 4, L"\\\\?\\") == 0) result = result.substr(4);
    return result;
}

// quorlin.ini is a symbolic link to a file in another folder: the store
// lands in that file and the link stays a link.
void scenarioLinkedFile(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(calmCamera());
    const std::wstring shared = run.path(L"shared");
    CreateDirectoryW(shared.c_str(), nullptr);
    const std::wstring target = shared + L"\\machine.ini";
    const std::string want = lockedSettingsText();
    writeFile(target, want);
    const std::string unixTarget = unixPath(target), unixLink = unixPath(run.path(L"quorlin.ini"));
    const std::wstring command = L"/bin/ln -s " + wide(unixTarget) + L" " + wide(unixLink);
    PROCESS_INFORMATION pi{};
    if (startProcess(nullptr, command, nullptr, pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // Wine does not wait for a Unix program; the link itself is awaited.
    const std::wstring link = run.path(L"quorlin.ini");
    const bool linked = waitUntil([&] { return lstrcmpiW(finalPath(link).c_str(), target.c_str()) == 0; }, 10000);
    if (!report.check(linked, "quorlin.ini is a link to shared\\machine.ini", utf8(finalPath(link)))) return;
    if (startProgram(run) == nullptr) return;
    expectReady(run, "linked file, start");
    settleAfterReady(run);
    storeModel(run, "linked file");
    expectNoBox(run, "linked file, after 登録");
    report.check(lstrcmpiW(finalPath(link).c_str(), target.c_str()) == 0,
                 "linked file: quorlin.ini is still a link to shared\\machine.ini", utf8(finalPath(link)));
    std::string now;
    report.check(readFile(target, now) && now != want && now.find("\r\nAData255=") != std::string::npos,
                 "linked file: the model is in shared\\machine.ini");
    std::vector<std::wstring> names = namesIn(shared);
    report.check(names == std::vector<std::wstring>{L"machine.ini"}, "linked file: nothing left beside the target",
                 namesText(names));
    closeWithButton(run, run.main(), "linked file, 閉じる clicked");
}

}  // namespace

void addStorageScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"settings-read-only-file", scenarioReadOnlyFile});
    scenarios.push_back({"settings-read-only-folder", scenarioReadOnlyFolder});
    scenarios.push_back({"settings-full-disk", scenarioFullDisk});
    scenarios.push_back({"settings-held-briefly", scenarioHeldBriefly});
    scenarios.push_back({"settings-held-long", scenarioHeldLong});
    scenarios.push_back({"settings-folder-refuses-new-files", scenarioFolderRefusesNewFiles});
    scenarios.push_back({"settings-linked-file", scenarioLinkedFile});
}

}  // namespace e2e
