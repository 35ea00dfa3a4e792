// Records through a day file held as Excel holds it, and through a records
// folder that is gone for a whole session: the real Recorder on the Win32
// storage, under Wine. Each scenario runs 2,500 inspections' records in a
// child process while the folder cannot take them, ends that process as the
// program ends (the recorder's exit path, with the file still held or the
// folder still gone), then starts another once the file is let go (or the
// folder is back) that forwards the spool. The folder must then hold every
// record exactly once, in order, and every picture must decode to its frame.
//
//   e2e_record_hold.exe WORKDIR                  both scenarios; 0 when they pass
//   e2e_record_hold.exe write FOLDER SPOOL N OUT records 1..N, then ends as the program does;
//                                                the status goes to OUT
//   e2e_record_hold.exe forward FOLDER SPOOL     forwards the spool; 0 once it is empty
//
// Record k is crashRecord(k): every fifth one NG, with a picture.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "record/recorder.h"
#include "tests/crash/record_crash.h"
#include "tools/probe/bmp.h"

namespace {

std::wstring wideFromUtf8(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], int(w.size()));
    w.resize(n > 0 ? std::size_t(n) : 0);
    return w;
}

std::string utf8FromWide(const std::wstring& w) {
    std::string s(w.size() * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], int(s.size()), nullptr, nullptr);
    s.resize(n > 0 ? std::size_t(n) : 0);
    return s;
}

const long long kRecords = 2500;
// The program closed right after its last inspection: this much for the queue to reach the spool.
const std::uint32_t kDrainAtExitMs = 1000;

RecordSettings settingsFor(const std::string& folder, const std::string& spool) {
    RecordSettings s;
    s.enabled = true;
    s.folder = folder;
    s.spool = spool;
    s.pictures = PictureMode::NgOnly;
    s.keepDays = 0;
    s.computer = kCrashComputer;
    return s;
}

int writeRecords(const std::string& folder, const std::string& spool, long long n, const std::string& out) {
    // Left behind at the end, as the program leaves it.
    Recorder* recorder = new Recorder(platformRecordStorage());
    recorder->start(settingsFor(folder, spool));
    long long refused = 0;
    for (long long k = 1; k <= n; ++k) {
        const std::vector<std::uint8_t> pixels = crashFramePixels(k);
        const FrameBuffer frame{pixels.data(), kCrashFrameWidth, kCrashFrameHeight};
        if (!recorder->submit(crashRecord(k), &frame)) ++refused;
        // Inspections come some 200 ms apart; these come 40 times faster.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The fault shown by then is the one the title and the dialog showed.
    const RecorderStatus shown = recorder->status();
    recorder->stopAtExit(kDrainAtExitMs);
    const RecorderStatus s = recorder->status();
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (f == nullptr) return 3;
    std::fprintf(f, "%d %llu %llu %llu %llu %lld\n", int(shown.fault), (unsigned long long)s.written,
                 (unsigned long long)s.waiting, (unsigned long long)s.dropped, (unsigned long long)s.picturesLost,
                 refused);
    std::fclose(f);
    return 0;
}

int forward(const std::string& folder, const std::string& spool) {
    Recorder recorder(platformRecordStorage());
    RecordSettings settings = settingsFor(folder, spool);
    recorder.start(settings);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (std::chrono::steady_clock::now() < end) {
        const RecorderStatus s = recorder.status();
        if (s.spoolRead && s.waiting == 0) {
            recorder.stop(0);
            return s.dropped == 0 ? 0 : 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
}

// --- The scenarios ------------------------------------------------------------

int failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = std::string()) {
    std::printf("%s  %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

std::string readAll(const std::string& path) {
    std::ifstream in(std::filesystem::path(wideFromUtf8(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring selfPath() {
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return self;
}

// Runs a program to its end (at most timeoutMs); its exit code, or -1.
int runToEnd(const std::wstring& exe, const std::wstring& command, DWORD timeoutMs, PROCESS_INFORMATION* keep = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = command;
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    if (keep != nullptr) {
        *keep = pi;
        return 0;
    }
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return int(code);
}

std::wstring quoted(const std::string& s) { return L"\"" + wideFromUtf8(s) + L"\""; }

struct Written {
    int fault = -1;
    unsigned long long written = 0, waiting = 0, dropped = 0, picturesLost = 0;
    long long refused = -1;
};

Written runWriter(const std::string& folder, const std::string& spool, const std::string& out) {
    const std::wstring self = selfPath();
    const int code = runToEnd(self,
                              L"\"" + self + L"\" write " + quoted(folder) + L" " + quoted(spool) + L" " +
                                  std::to_wstring(kRecords) + L" " + quoted(out),
                              600000);
    Written w;
    std::FILE* f = std::fopen(out.c_str(), "r");
    if (code == 0 && f != nullptr)
        std::fscanf(f, "%d %llu %llu %llu %llu %lld", &w.fault, &w.written, &w.waiting, &w.dropped, &w.picturesLost,
                    &w.refused);
    if (f != nullptr) std::fclose(f);
    return w;
}

// Every record 1..kRecords once, in order, after the header; each NG one's
// picture decodes to its frame; the spool is empty.
void checkFolder(const std::string& name, const std::string& folder, const std::string& spool) {
    const std::string bytes = readAll(folder + "\\" + recordFileName(crashRecord(1).time, kCrashComputer));
    const std::string header = recordFileHeader();
    check(bytes.compare(0, header.size(), header) == 0 && bytes.find(header.substr(3), header.size()) == std::string::npos,
          name + ": the day file starts with the header, once");
    long long expected = 1, wrong = 0, pictures = 0, badPictures = 0;
    std::size_t at = std::min(header.size(), bytes.size());
    std::string firstWrong;
    while (at < bytes.size()) {
        std::size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) nl = bytes.size() - 1;
        const std::string line = bytes.substr(at, nl + 1 - at);
        at = nl + 1;
        InspectionRecord r;
        InspectionRecord want = crashRecord(expected);
        if (crashRecordIsNg(expected)) want.picture = recordPictureName(want);
        if (!parseRecordLine(line, r) || recordLine(r) != recordLine(want)) {
            if (firstWrong.empty()) firstWrong = "line " + std::to_string(expected) + ": " + line.substr(0, 60);
            ++wrong;
            continue;
        }
        if (!r.picture.empty()) {
            ++pictures;
            FrameImage image;
            std::string error;
            if (!decodeBmp24(readAll(folder + "\\" + r.picture), image, error) ||
                image.pixels != crashFramePixels(r.count))
                ++badPictures;
        }
        ++expected;
    }
    check(wrong == 0 && expected == kRecords + 1,
          name + ": records 1 to " + std::to_string(kRecords) + " are in the file exactly once, in order",
          std::to_string(expected - 1) + " in order, " + std::to_string(wrong) + " other lines " + firstWrong);
    check(pictures == kRecords / 5 && badPictures == 0,
          name + ": every NG line's picture decodes to its frame",
          std::to_string(pictures) + " pictures, " + std::to_string(badPictures) + " bad");
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(wideFromUtf8(spool + "\\*.rec").c_str(), &found);
    check(find == INVALID_HANDLE_VALUE, name + ": the spool is empty");
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

void heldAsExcel(const std::string& work) {
    const std::string name = "held as Excel holds it";
    const std::string folder = work + "\\held\\records";
    const std::string spool = work + "\\held\\record-spool";
    CreateDirectoryW(wideFromUtf8(work + "\\held").c_str(), nullptr);
    CreateDirectoryW(wideFromUtf8(folder).c_str(), nullptr);
    const std::string file = folder + "\\" + recordFileName(crashRecord(1).time, kCrashComputer);
    {
        std::ofstream out(std::filesystem::path(wideFromUtf8(file)), std::ios::binary);
        out << recordFileHeader();
    }
    // The holder beside this program: read access, sharing reading only.
    const std::wstring self = selfPath();
    const std::wstring holder = self.substr(0, self.find_last_of(L'\\')) + L"\\e2e_holder.exe";
    const std::wstring eventName = L"QuorlinRecordHold-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE held = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    PROCESS_INFORMATION pi{};
    const bool started = runToEnd(holder, L"\"" + holder + L"\" " + quoted(file) + L" 3600000 " + eventName + L" excel",
                                  0, &pi) == 0;
    check(started && WaitForSingleObject(held, 30000) == WAIT_OBJECT_0, name + ": the holder has the day file");
    CloseHandle(held);
    const Written w = runWriter(folder, spool, work + "\\held-status.txt");
    check(w.fault == int(RecordFault::FileInUse), name + ": the fault shown is the file in use",
          "fault " + std::to_string(w.fault));
    check(w.refused == 0 && w.dropped == 0 && w.picturesLost == 0,
          name + ": nothing dropped (" + std::to_string(kRecords) + " records, more than the memory queue)",
          "refused " + std::to_string(w.refused) + ", dropped " + std::to_string(w.dropped));
    check(w.written == 0 && w.waiting == kRecords, name + ": closed while held, every record waits in the spool",
          "written " + std::to_string(w.written) + ", waiting " + std::to_string(w.waiting));
    check(readAll(file) == recordFileHeader(), name + ": the held file was not written");
    if (started) {
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    const int code = runToEnd(self, L"\"" + self + L"\" forward " + quoted(folder) + L" " + quoted(spool), 900000);
    check(code == 0, name + ": started again after the release, the spool is forwarded", "exit " + std::to_string(code));
    checkFolder(name, folder, spool);
}

void folderGone(const std::string& work) {
    const std::string name = "folder gone for the session";
    // A file where the share's folder should be: the folder cannot be made.
    const std::string share = work + "\\gone\\share";
    const std::string folder = share + "\\records";
    const std::string spool = work + "\\gone\\record-spool";
    CreateDirectoryW(wideFromUtf8(work + "\\gone").c_str(), nullptr);
    { std::ofstream(std::filesystem::path(wideFromUtf8(share))) << "not a folder"; }
    const Written w = runWriter(folder, spool, work + "\\gone-status.txt");
    check(w.fault == int(RecordFault::FolderMissing), name + ": the fault shown is the folder missing",
          "fault " + std::to_string(w.fault));
    check(w.refused == 0 && w.dropped == 0 && w.written == 0 && w.waiting == kRecords,
          name + ": nothing dropped, every record waits in the spool",
          "refused " + std::to_string(w.refused) + ", dropped " + std::to_string(w.dropped) + ", waiting " +
              std::to_string(w.waiting));
    DeleteFileW(wideFromUtf8(share).c_str());
    const std::wstring self = selfPath();
    const int code = runToEnd(self, L"\"" + self + L"\" forward " + quoted(folder) + L" " + quoted(spool), 900000);
    check(code == 0, name + ": started again with the folder back, the spool is forwarded", "exit " + std::to_string(code));
    checkFolder(name, folder, spool);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8FromWide(argv[i]));
    if (args.size() == 5 && args[0] == "write") return writeRecords(args[1], args[2], std::atoll(args[3].c_str()), args[4]);
    if (args.size() == 3 && args[0] == "forward") return forward(args[1], args[2]);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: e2e_record_hold.exe WORKDIR\n");
        return 2;
    }
    CreateDirectoryW(wideFromUtf8(args[0]).c_str(), nullptr);
    heldAsExcel(args[0]);
    folderGone(args[0]);
    std::printf("%s  %d check(s) failed\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
