/*
 * Turns the text of iosim.ini into unit records and hands them out through currentConfig, which
 * keeps the last parse and repeats it only when the text differs. A unit's 1-based number is its
 * identity: devicePath writes it into a pipe name with the process id, and unitOfHandle reads it
 * back from an open handle. The ini and log paths are built from the current directory at each
 * call, so changing directory moves both. currentConfig logs while it holds its own lock, so the
 * logging code must not call back into it.
 */
#include "sim/setupapi/iosim_units.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace iosim {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Lines are split at '\n' alone, so stripping '\r' here is what makes CRLF files work.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Decimal or 0x-hex, the whole value; anything else is a problem.
bool parseNumber(const std::string& text, long long lo, long long hi, long long& out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x1002" gives 4098. A value too large for long long
    // is clamped by strtoll and then fails the callers' much narrower ranges.
    const long long v = std::strtoll(t.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

Config parseConfig(const std::string& text) {
    Config c;
    // section -> key -> value, names lower-cased; the first occurrence wins.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
    std::string section;
    std::size_t pos = 0;
    // The test is <= because a last line without '\n' sets pos to size + 1, which ends the loop;
    // an empty text passes once as an empty line.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // The name starts at index 1, so its length is close - 1: in "[Unit1]" the bracket is
            // at 6 and 5 characters are taken. Without a closing bracket the rest of the line is
            // the name.
            section = lower(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            sections.push_back({section, {}});
            continue;
        }
        const std::size_t eq = line.find('=');
        // Lines without '=' and keys above the first section header are dropped without a problem
        // entry.
        if (eq == std::string::npos || sections.empty()) continue;
        sections.back().second.push_back({lower(trim(line.substr(0, eq))), trim(line.substr(eq + 1))});
    }
    // Expects s and k in lower case, as the stored names are. A section that appears twice is
    // searched in both places, so a key missing from the first is still found in the second.
    auto get = [&](const std::string& s, const std::string& k, std::string& v) {
        for (const auto& sec : sections) {
            if (sec.first != s) continue;
            for (const auto& kv : sec.second) {
                if (kv.first == k) {
                    v = kv.second;
                    return true;
                }
            }
        }
        return false;
    };
    // A missing key gives def silently; a malformed or out-of-range one gives def and adds a
    // problem. k keeps its capitals for that message and is lowered only for the lookup.
    auto number = [&](const std::string& s, const char* k, long long lo, long long hi, long long def) {
        std::string v;
        if (!get(s, lower(k), v)) return def;
        long long n = def;
        if (!parseNumber(v, lo, hi, n)) {
            c.problems.push_back("[" + s + "] " + k + "=" + v + " is not a number in " + std::to_string(lo) + ".." +
                                 std::to_string(hi));
            return def;
        }
        return n;
    };
    const long long count = number("iosim", "Units", 0, 1000, 0);
    // Units alone decides how many records exist: with Units=2, a missing [Unit2] still yields a
    // unit with the defaults, and a [Unit3] is ignored.
    for (long long n = 1; n <= count; ++n) {
        const std::string s = "unit" + std::to_string(n);
        UnitConfig u;
        u.vendorId = std::uint16_t(number(s, "VendorID", 0, 0xFFFF, u.vendorId));
        u.productId = std::uint16_t(number(s, "ProductID", 0, 0xFFFF, u.productId));
        u.inputLength = std::uint16_t(number(s, "InputLength", 1, 1024, u.inputLength));
        u.outputLength = std::uint16_t(number(s, "OutputLength", 1, 1024, u.outputLength));
        std::string input;
        // The word is tested before the number, since "barrier" would otherwise be reported as a
        // bad number.
        u.barrier = get(s, "input", input) && lower(input) == "barrier";
        if (!u.barrier) u.input = std::uint8_t(number(s, "Input", 0, 255, u.input));
        u.barrierX = int(number(s, "BarrierX", 0, 4095, u.barrierX));
        u.typeBatch = int(number(s, "TypeBatch", 0, 1000, 0));
        u.noiseReports = int(number(s, "NoiseReports", 0, 100000, 0));
        u.present = number(s, "Present", 0, 1, 1) != 0;
        u.openable = number(s, "Openable", 0, 1, 1) != 0;
        std::string answer;
        if (get(s, "answer", answer)) {
            const std::string a = lower(answer);
            if (a == "now") u.answer = Answer::Now;
            else if (a == "never") u.answer = Answer::Never;
            else if (a == "fail") u.answer = Answer::Fail;
            else c.problems.push_back("[" + s + "] Answer=" + answer + " is not now, never or fail");
        }
        c.units.push_back(u);
    }
    return c;
}

Config currentConfig(bool fresh) {
    static std::mutex lock;
    static std::string lastText;
    static Config last;
    static bool loaded = false;
    static std::int64_t lastRead = 0;
    static WIN32_FILE_ATTRIBUTE_DATA lastStamp{};
    std::lock_guard<std::mutex> guard(lock);
    const std::wstring path = currentFolder() + L"\\iosim.ini";
    const std::int64_t now = nowMs();
    if (loaded && !fresh) {
        // Looking at the stamp opens nothing. A writer that replaces the file
        // by renaming fails while a reader holds it open, so the polls read
        // it only when the stamp moved, and now and then for a change within
        // one tick of the file clock.
        WIN32_FILE_ATTRIBUTE_DATA stamp{};
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &stamp);
        const bool same = std::memcmp(&stamp.ftLastWriteTime, &lastStamp.ftLastWriteTime, sizeof(FILETIME)) == 0 &&
                          stamp.nFileSizeLow == lastStamp.nFileSizeLow && stamp.nFileSizeHigh == lastStamp.nFileSizeHigh;
        if (same && now - lastRead < 100) return last;
    }
    // The stamp is taken before the content. If the file changes between the two, the next poll
    // sees a different stamp and reads again; the other way round, old text could be kept under
    // the new stamp.
    lastRead = now;
    lastStamp = WIN32_FILE_ATTRIBUTE_DATA{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &lastStamp);
    std::string text;
    // A file that is there but cannot be read for a moment (being replaced)
    // is tried again; a missing file means no units.
    for (int attempt = 0; !readWholeFile(path, text); ++attempt) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
        // Gives up after about 200 ms of sleeps, during which other callers wait on the lock. The
        // previous configuration stays in force, or an empty one if none was ever loaded.
        if (attempt == 100) {
            logLine("problem iosim.ini unreadable, error " + std::to_string(error));
            return last;
        }
        Sleep(2);
    }
    // Comparing the text keeps the same problems from being logged at every reread. loaded is
    // needed for a first text that is empty, which equals the initial lastText.
    if (!loaded || text != lastText) {
        lastText = text;
        last = parseConfig(text);
        loaded = true;
        for (const std::string& p : last.problems) logLine("problem " + p);
    }
    return last;
}

// unit is filled even for an unplugged unit, but stays untouched when n is out of range.
bool presentUnit(const Config& c, int n, UnitConfig& unit) {
    if (n < 1 || std::size_t(n) > c.units.size()) return false;
    unit = c.units[std::size_t(n) - 1];
    return unit.present;
}

std::string devicePath(int n) {
    return "\\\\.\\pipe\\quorlin-iosim-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
}

int unitOfHandle(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
    // The extra 512 bytes leave room for the name that follows the structure; a longer one makes
    // the call fail and counts as not ours.
    alignas(FILE_NAME_INFO) char info[sizeof(FILE_NAME_INFO) + 512] = {};
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, sizeof info)) return 0;
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info);
    std::string text;
    // FileNameLength is in bytes and the name has no terminator, hence the division.
    for (DWORD i = 0; i < name->FileNameLength / sizeof(WCHAR); ++i) text.push_back(char(name->FileName[i]));
    // Must stay in step with devicePath. The system reports the name without "\\.\pipe", so unit 2
    // of process 1234 reads "\quorlin-iosim-1234-2".
    const std::string prefix = "\\quorlin-iosim-" + std::to_string(GetCurrentProcessId()) + "-";
    if (text.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string rest = text.substr(prefix.size());
    // At most six digits, so atoi cannot overflow.
    if (rest.empty() || rest.size() > 6 || rest.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::atoi(rest.c_str());
}

std::int64_t nowMs() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    // Divides the frequency first, which avoids multiplying a large counter: at 10,000,000 ticks
    // per second, 25,000,000 ticks give 2500 ms.
    return std::int64_t(t.QuadPart / (f.QuadPart / 1000));
}

void logLine(const std::string& line) { logLineAt(nowMs(), line); }

// The lock orders the threads that share this copy of the code; append access puts each write at
// the end of the file, whoever else writes. A line that cannot be written is dropped.
void logLineAt(std::int64_t ms, const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const std::wstring path = currentFolder() + L"\\iosim.log";
    // Opened per line: a test may read or remove the file at any time.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::string text = "ms=" + std::to_string(ms) + " " + line + "\n";
    DWORD put = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) s.push_back(' ');
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

std::wstring currentFolder() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return L".";
    std::wstring dir(n, L'\0');
    // The first call's count includes the terminator, the second's does not, so this resize cuts
    // it off.
    dir.resize(GetCurrentDirectoryW(n, &dir[0]));
    // A root such as "C:\" already ends in a separator, and callers add their own.
    if (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return dir;
}

bool readWholeFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // currentConfig reads GetLastError after a false return, so nothing that changes it may come
    // between the failed open and here.
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(h);
    return true;
}

bool writeFileAtomically(const std::wstring& path, const std::string& bytes) {
    // Same folder, so the rename stays on one volume; the process id keeps two processes apart.
    // Threads writing the same path must take turns, because they share this name and it is opened
    // unshared.
    const std::wstring temp = path + L".tmp" + std::to_wstring(GetCurrentProcessId());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // A short write counts as failure: the rename loop is skipped, the temporary file is deleted
    // and the old target remains.
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(h);
    // The rename fails while a reader holds the file open: try again shortly.
    for (int attempt = 0; ok && attempt < 200; ++attempt) {
        if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        Sleep(2);
    }
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace iosim
