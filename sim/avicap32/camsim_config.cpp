/*
 * Turns the simulated camera's ini text into a CameraConfig and notices when the file behind it
 * changes. ConfigSource::poll reads the file and hands new text to parseConfig, which fetches each
 * key through IniText and notes unusable values in the config's problem list. IniText keeps the
 * file as raw text and splits it into lines anew on each call, so set and remove can edit one line
 * and leave comments, order and line endings alone. The remaining functions read and replace whole
 * files and convert between UTF-8 and wide text.
 */
#include "sim/avicap32/camsim_config.h"

#include <cstdlib>
#include <cstring>

namespace camsim {

namespace {

// Changes ASCII letters only, so the bytes of UTF-8 text stay intact and the result does not
// depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Whole value must be a decimal integer; anything else is reported.
bool parseInt(const std::string& text, long long& out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
        // Checked after each digit, so v never grows past about ten times the limit and cannot
        // overflow however long the text is. 1000000000 passes and 1000000001 is refused. On
        // failure out is left untouched.
        if (v > 1000000000LL) return false;
    }
    out = neg ? -v : v;
    return true;
}

// field comes in holding the default. A missing key keeps it silently; a bad value keeps it and
// adds a problem. Width=5000, outside 1..4096, is reported together with the width used instead.
void readInt(const IniText& ini, const char* key, int& field, long long lo, long long hi,
             CameraConfig& c) {
    std::string v;
    if (!ini.get("Camera", key, v)) return;
    long long n = 0;
    if (!parseInt(v, n) || n < lo || n > hi) {
        c.problems.push_back(std::string(key) + "=" + trim(v) + " is not a number in " +
                             std::to_string(lo) + ".." + std::to_string(hi) + ", using " +
                             std::to_string(field));
        return;
    }
    // The cast loses nothing as long as callers pass bounds that fit an int.
    field = int(n);
}

// Goes through readInt with the range 0..1, so a value such as 2 or yes is reported and the
// default stays.
void readFlag(const IniText& ini, const char* key, bool& field, CameraConfig& c) {
    int n = field ? 1 : 0;
    readInt(ini, key, n, 0, 1, c);
    field = n != 0;
}

}  // namespace

// Gives offsets into the text: begin, end without the line break, and next, where the following
// line starts. "a=1", CR LF, "b=2" gives 0,3,5 and 5,8,8. A final line break adds no empty line.
std::vector<IniText::Line> IniText::lines() const {
    std::vector<Line> out;
    std::size_t pos = 0;
    while (pos < text_.size()) {
        std::size_t nl = text_.find('\n', pos);
        std::size_t next = nl == std::string::npos ? text_.size() : nl + 1;
        std::size_t end = nl == std::string::npos ? text_.size() : nl;
        if (end > pos && text_[end - 1] == '\r') --end;
        out.push_back({pos, end, next});
        pos = next;
    }
    return out;
}

// Finds the first section of that name, ignoring case, and returns its body as line indexes from
// first up to but not including last. Both are equal for an empty section. A second section of the
// same name is not looked at.
bool IniText::sectionBody(const std::vector<Line>& ls, const std::string& section,
                          std::size_t& first, std::size_t& last) const {
    const std::string want = lower(section);
    for (std::size_t i = 0; i < ls.size(); ++i) {
        std::string t = trim(text_.substr(ls[i].begin, ls[i].end - ls[i].begin));
        // A UTF-8 byte order mark would otherwise hide a section header on the first line.
        if (i == 0 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t = trim(t.substr(3));
        if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
        if (lower(trim(t.substr(1, t.size() - 2))) != want) continue;
        first = i + 1;
        last = first;
        while (last < ls.size()) {
            std::string u = trim(text_.substr(ls[last].begin, ls[last].end - ls[last].begin));
            // An opening bracket alone ends the body, although a header must also have the closing
            // one to be found by name.
            if (!u.empty() && u.front() == '[') break;
            ++last;
        }
        return true;
    }
    return false;
}

// Splits at the first equals sign, so Image=a=b.bmp gives the key image and the value a=b.bmp. The
// key is lowered for comparison and the value keeps its case. A semicolon starts a comment only at
// the beginning of a line; after a value it belongs to the value.
bool IniText::keyOf(const Line& l, std::string& key, std::string& value) const {
    const std::string t = text_.substr(l.begin, l.end - l.begin);
    const std::string tt = trim(t);
    if (tt.empty() || tt[0] == ';' || tt[0] == '#') return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = lower(trim(t.substr(0, eq)));
    value = trim(t.substr(eq + 1));
    return true;
}

// Judges by the first line break alone. Text without one, such as a new file, gets CR LF.
std::string IniText::newline() const {
    const std::size_t nl = text_.find('\n');
    if (nl != std::string::npos && (nl == 0 || text_[nl - 1] != '\r')) return "\n";
    return "\r\n";
}

// The first matching line wins when a key is repeated. value is written only on success.
bool IniText::get(const std::string& section, const std::string& key, std::string& value) const {
    const auto ls = lines();
    std::size_t first = 0, last = 0;
    if (!sectionBody(ls, section, first, last)) return false;
    const std::string want = lower(key);
    for (std::size_t i = first; i < last; ++i) {
        std::string k, v;
        if (keyOf(ls[i], k, v) && k == want) {
            value = v;
            return true;
        }
    }
    return false;
}

// Replaces the entry, or adds it, or adds the whole section at the end. The line offsets are taken
// once at the top and are stale after any edit, so each branch makes a single change and returns.
void IniText::set(const std::string& section, const std::string& key, const std::string& value) {
    const auto ls = lines();
    const std::string nl = newline();
    const std::string entry = key + "=" + value;
    std::size_t first = 0, last = 0;
    if (!sectionBody(ls, section, first, last)) {
        if (!text_.empty() && text_.back() != '\n') text_ += nl;
        text_ += "[" + section + "]" + nl + entry + nl;
        return;
    }
    const std::string want = lower(key);
    for (std::size_t i = first; i < last; ++i) {
        std::string k, v;
        if (keyOf(ls[i], k, v) && k == want) {
            // Replaces up to end, not next, which keeps the line's own break. The first of
            // repeated keys is changed, the one get reads.
            text_.replace(ls[i].begin, ls[i].end - ls[i].begin, entry);
            return;
        }
    }
    // After the section's last non-blank line.
    std::size_t at = first;
    // With [Camera], Width=1, a blank line and [Other], first is 1, last is 3 and at becomes 2:
    // the new entry goes below Width and above the blank line. In a section without entries it
    // goes right below the header.
    for (std::size_t i = first; i < last; ++i)
        if (!trim(text_.substr(ls[i].begin, ls[i].end - ls[i].begin)).empty()) at = i + 1;
    if (at == 0 || at > ls.size()) at = first;
    const std::size_t offset = at < ls.size() ? ls[at].begin : text_.size();
    std::string insert = entry + nl;
    // The last line of the file may lack its break; without one put in front, the new entry would
    // run on from it.
    if (offset == text_.size() && !text_.empty() && text_.back() != '\n') insert = nl + insert;
    text_.insert(offset, insert);
}

bool IniText::remove(const std::string& section, const std::string& key) {
    const auto ls = lines();
    std::size_t first = 0, last = 0;
    if (!sectionBody(ls, section, first, last)) return false;
    const std::string want = lower(key);
    for (std::size_t i = first; i < last; ++i) {
        std::string k, v;
        if (keyOf(ls[i], k, v) && k == want) {
            // Erases up to next, so the line break goes too and no blank line remains. If the key
            // is repeated, the next occurrence takes effect.
            text_.erase(ls[i].begin, ls[i].next - ls[i].begin);
            return true;
        }
    }
    return false;
}

// Starts from the defaults of CameraConfig and reads key by key. A bad value adds a problem and
// the rest are still read, so one pass reports them all.
CameraConfig parseConfig(const IniText& ini) {
    CameraConfig c;
    readFlag(ini, "Connect", c.connect, c);
    readInt(ini, "Width", c.width, 1, 4096, c);
    readInt(ini, "Height", c.height, 1, 4096, c);
    // Read into a local first, since 8, for example, lies within 1..64 but is no supported depth
    // and must not reach the config.
    int bits = c.bitCount;
    readInt(ini, "BitCount", bits, 1, 64, c);
    if (bits == 16 || bits == 24 || bits == 32)
        c.bitCount = bits;
    else
        c.problems.push_back("BitCount=" + std::to_string(bits) + " is not 16, 24 or 32, using 24");
    readFlag(ini, "RowPadding", c.rowPadding, c);
    std::string v;
    if (ini.get("Camera", "Scene", v)) {
        const std::string s = lower(v);
        if (s == "solid")
            c.scene = Scene::Solid;
        else if (s == "parts")
            c.scene = Scene::Parts;
        else if (s == "file")
            c.scene = Scene::File;
        else
            c.problems.push_back("Scene=" + v + " is not solid, parts or file, using solid");
    }
    if (ini.get("Camera", "Color", v)) {
        long long rgb[3] = {0, 0, 0};
        bool ok = true;
        std::size_t pos = 0;
        for (int i = 0; i < 3 && ok; ++i) {
            std::size_t comma = v.find(',', pos);
            // The first two numbers must be followed by a comma and the third must not: 1,2 fails
            // at the second number and 1,2,3,4 at the third.
            if ((i < 2) != (comma != std::string::npos)) ok = false;
            const std::string part = v.substr(pos, i < 2 ? comma - pos : std::string::npos);
            ok = ok && parseInt(part, rgb[i]) && rgb[i] >= 0 && rgb[i] <= 255;
            // Without a comma this wraps round to 0, which does no harm because the loop ends in
            // that case.
            pos = comma + 1;
        }
        // The colour is taken whole or not at all; one bad component leaves all three at their
        // defaults.
        if (ok) {
            c.red = std::uint8_t(rgb[0]);
            c.green = std::uint8_t(rgb[1]);
            c.blue = std::uint8_t(rgb[2]);
            c.colorGiven = true;
        } else {
            c.problems.push_back("Color=" + v + " is not R,G,B with 0..255, using 128,128,128");
        }
    }
    if (ini.get("Camera", "Image", v)) c.image = fromUtf8OrAnsi(v);
    readInt(ini, "FrameMs", c.frameMs, 0, 60000, c);
    readInt(ini, "Speed", c.speed, 0, 40, c);
    readInt(ini, "Batch", c.batch, 0, 1000, c);
    readFlag(ini, "OffColour", c.offColour, c);
    readInt(ini, "DriftFrom", c.driftFrom, 0, 1000000000, c);
    readInt(ini, "HueDrift", c.hueDrift, -3600, 3600, c);
    readInt(ini, "Fade", c.fade, 0, 1000, c);
    readFlag(ini, "ShortFrame", c.shortFrame, c);
    readFlag(ini, "Deliver", c.deliver, c);
    readInt(ini, "MaxNested", c.maxNested, 0, 16, c);
    readFlag(ini, "Scripted", c.scripted, c);
    readFlag(ini, "ScriptedCancel", c.scriptedCancel, c);
    return c;
}

const char* sceneName(Scene s) {
    switch (s) {
        case Scene::Parts: return "parts";
        case Scene::File: return "file";
        default: return "solid";
    }
}

// Size, depth, scene and colour are always listed, the remaining settings only when they differ
// from the value tested here. A setting added to parseConfig needs its own line here to show up.
std::string describe(const CameraConfig& c) {
    std::string s = "Connect=" + std::to_string(c.connect) + " " + std::to_string(c.width) + "x" +
                    std::to_string(c.height) + " BitCount=" + std::to_string(c.bitCount) +
                    " RowPadding=" + std::to_string(c.rowPadding) + " Scene=" + sceneName(c.scene) +
                    " Color=" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
                    std::to_string(c.blue);
    if (c.scene == Scene::File) s += " Image=" + toUtf8(c.image);
    if (c.frameMs) s += " FrameMs=" + std::to_string(c.frameMs);
    if (c.speed) s += " Speed=" + std::to_string(c.speed);
    if (c.batch) s += " Batch=" + std::to_string(c.batch);
    if (!c.offColour) s += " OffColour=0";
    if (c.driftFrom) s += " DriftFrom=" + std::to_string(c.driftFrom);
    if (c.hueDrift) s += " HueDrift=" + std::to_string(c.hueDrift);
    if (c.fade) s += " Fade=" + std::to_string(c.fade);
    if (c.shortFrame) s += " ShortFrame=1";
    if (!c.deliver) s += " Deliver=0";
    if (c.maxNested != 1) s += " MaxNested=" + std::to_string(c.maxNested);
    if (c.scripted) s += " Scripted=1";
    if (c.scriptedCancel) s += " ScriptedCancel=1";
    return s;
}

// Only these four settings make up the format; a new scene or colour gives the same one.
Format formatOf(const CameraConfig& c) {
    Format f;
    f.width = c.width;
    f.height = c.height;
    f.bitCount = c.bitCount;
    f.rowPadding = c.rowPadding;
    return f;
}

// Returns true only when different text was loaded and parsed. A missing file counts as empty text
// and so gives the defaults.
bool ConfigSource::poll(bool force) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    const bool exists = GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &a) != 0;
    ULONGLONG t = 0, size = 0;
    if (exists) {
        t = (ULONGLONG(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
        size = (ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    }
    bool look = force || !loaded_ || exists != exists_ || t != stampTime_ || size != stampSize_;
    // A second write soon after the first can leave the same size and time stamp, so a recently
    // written file is read even if both match. The test now < t covers a clock set back and keeps
    // the unsigned subtraction from wrapping.
    if (!look && exists) {
        FILETIME nowFt;
        GetSystemTimeAsFileTime(&nowFt);
        const ULONGLONG now = (ULONGLONG(nowFt.dwHighDateTime) << 32) | nowFt.dwLowDateTime;
        look = now < t || now - t < 3ULL * 10000000ULL;  // written within 3 s
    }
    if (!look) return false;
    std::string bytes;
    // Leaves before the stamps are stored, so the next poll still sees a difference and reads
    // again.
    if (exists && !readWholeFile(path_, bytes)) return false;  // try again next time
    exists_ = exists;
    stampTime_ = t;
    stampSize_ = size;
    // A file saved again with the same contents is no change. Its stamps are already stored, so it
    // is not read again on their account.
    if (loaded_ && bytes == ini_.text()) return false;
    loaded_ = true;
    ini_ = IniText(std::move(bytes));
    config_ = parseConfig(ini_);
    return true;
}

bool readWholeFile(const std::wstring& path, std::string& bytes) {
    // Sharing read, write and delete lets an editor save or replace the file while it is being
    // read here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char buf[16384];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file and leaves ok true; an error leaves it
    // false, with bytes perhaps partly filled.
    bool ok = true;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != 0) && got > 0) bytes.append(buf, got);
    CloseHandle(h);
    return ok;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds the
// old text or the new, not half of one. Being in the same folder keeps the rename on one volume.
bool writeFileAtomically(const std::wstring& path, const std::string& bytes) {
    const std::wstring tmp = path + L".camsim-tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) &&
                    put == bytes.size();
    // Closed before the move: the handle was opened without sharing, and the rename would fail
    // while it is open.
    CloseHandle(h);
    if (!ok || !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

// The first conversion call only measures, the second fills. Lengths are passed explicitly, so no
// terminating null is counted. Empty text returns early because the call rejects a length of 0.
std::string toUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring fromUtf8OrAnsi(const std::string& s) {
    if (s.empty()) return {};
    UINT cp = CP_UTF8;
    // The flag makes invalid UTF-8 fail with 0 instead of being replaced. A byte such as 0x83
    // cannot start a UTF-8 character, so text beginning with it is converted by the system code
    // page.
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
    if (n == 0) {  // hand-edited in the system code page
        cp = CP_ACP;
        n = MultiByteToWideChar(cp, 0, s.data(), int(s.size()), nullptr, 0);
    }
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(cp, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

}  // namespace camsim
