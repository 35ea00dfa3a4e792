// Self-check of the I/O unit simulators (hid.dll, setupapi.dll) through the
// device layer's real Win32 half: discovery, the report bytes on the wire,
// the read poll against answering, late, silent and failing units,
// unplugging, and the record checks that Windows makes. Runs in a fresh
// folder (iosim.ini, iosim.log and iosim.state live there) and ends with
// "N passed, M failed".
//
//   iosim_check.exe            the checks
//   iosim_check.exe --bench    timings of one port write and one answered read
#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/usb_layer.h"
#include "io/usb_layer_win32.h"

namespace {

// Every call of check adds one to exactly one of the two counters, and main derives the last line
// and the exit code from them.
int passed = 0;
int failed = 0;

// Records a result and carries on; a failed check does not stop its caller. Code that cannot go on
// after a failure has to return by itself, as checkRecords does when a library or an entry point
// is missing.
void check(bool ok, const std::string& what) {
    (ok ? passed : failed)++;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Flushed line by line, so that the results so far are already out if a later check crashes or
    // hangs the process.
    std::fflush(stdout);
}

// Milliseconds on the performance counter, with fractions. The start point is arbitrary, so only
// differences mean anything: at a frequency of 10,000,000, a step of 25,000,000 ticks is 2500 ms.
double nowMs() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(f.QuadPart);
}

// Returns the whole file as raw bytes. A file that is missing or cannot be opened gives the same
// empty string as an empty one, so the polling helpers below simply try again.
std::string readFile(const char* name) {
    std::string bytes;
    // Sharing read, write and delete keeps this handle from blocking another one that appends to,
    // renames or replaces the file in the meantime.
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(h);
    return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The log since the current check began; the whole log stays for a
// failure's post-mortem.
std::size_t logStart = 0;
// Cuts the log at the byte offset that markLog stored; a log no longer than that offset gives an
// empty string.
std::string readLog() {
    const std::string log = readFile("iosim.log");
    return log.size() > logStart ? log.substr(logStart) : std::string();
}
// Moves the start of readLog to the current end of the log. A line that a lagging thread writes
// after this point counts towards the new check, even if an earlier check caused it.
void markLog() { logStart = readFile("iosim.log").size(); }

// Waits for a file to hold a text.
bool fileShows(const char* name, const std::string& part) {
    // Gives up after 5 seconds. The do-while reads the file at least once, and unlike logShows it
    // searches the whole file, not the part since the last mark.
    const double end = nowMs() + 5000;
    do {
        if (contains(readFile(name), part)) return true;
        Sleep(5);
    } while (nowMs() < end);
    return false;
}

// Waits for the log to show a line; the simulator's threads may lag behind
// on a busy machine.
bool logShows(const std::string& part, DWORD waitMs = 5000) {
    // Matches a plain substring, so "unit=6" would also be found in "unit=65". Patterns that end
    // in a newline pin the end of the line, and with it the exact number of bytes logged.
    const double end = nowMs() + waitMs;
    do {
        if (contains(readLog(), part)) return true;
        Sleep(5);
    } while (nowMs() < end);
    return false;
}

// One unit section of iosim.ini. The defaults describe a unit that the layer holds and that
// answers at once, so a check sets just the fields it is about.
struct Unit {
    unsigned vendorId = 0x0BFE, productId = 0x1002;
    unsigned inputLength = 9, outputLength = 9;
    // Eight input bits as a number from 0 to 255; the default 255 is all of them high. Nothing
    // here limits the range, the number is written to the file as it stands.
    unsigned input = 255;
    bool barrier = false;  // Input=barrier instead of the value
    // One of the words now, never or fail in the checks below. The struct keeps just the pointer,
    // so the text has to outlive it; string literals do.
    const char* answer = "now";
    // Reports without the marker that come ahead of the answer: with 99 of them the answer is what
    // the 100th read gets.
    int noiseReports = 0;
    int present = 1;
    int openable = 1;
};

Unit unitWith(unsigned vendorId, unsigned productId) {
    Unit u;
    u.vendorId = vendorId;
    u.productId = productId;
    return u;
}

// Describes the whole set of units anew on each call. The position in the vector plus one is the
// unit number in the section name, the log and iosim.state, so leaving a unit out would renumber
// those behind it; to take one away, set present to 0. An empty vector writes Units=0 and no
// sections.
void writeIni(const std::vector<Unit>& units) {
    std::string text = "[IoSim]\r\nUnits=" + std::to_string(units.size()) + "\r\n";
    char line[512];
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        // The string made by to_string is a temporary that lives until the end of this full
        // statement, so its c_str stays valid for the call but must not be stored for later.
        std::snprintf(line, sizeof line,
                      "[Unit%u]\r\nVendorID=0x%04X\r\nProductID=0x%04X\r\nInputLength=%u\r\nOutputLength=%u\r\n"
                      "Input=%s\r\nAnswer=%s\r\nNoiseReports=%d\r\nPresent=%d\r\nOpenable=%d\r\n",
                      unsigned(i + 1), u.vendorId, u.productId, u.inputLength, u.outputLength,
                      u.barrier ? "barrier" : std::to_string(u.input).c_str(), u.answer,
                      u.noiseReports, u.present, u.openable);
        text += line;
    }
    // Written under a second name in the same folder and closed before the rename. CREATE_ALWAYS
    // overwrites a leftover from an earlier run.
    HANDLE h = CreateFileA("iosim.ini.new", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
    // Replaced whole, so no reader sees half of it; the rename fails while
    // the simulator is reading the old file.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // MOVEFILE_REPLACE_EXISTING is needed because iosim.ini is there from the second call on.
        // With 2 ms between tries, 1000 tries last at least 2 seconds.
        if (MoveFileExA("iosim.ini.new", "iosim.ini", MOVEFILE_REPLACE_EXISTING)) return;
        Sleep(2);
    }
    // Reached when all tries failed. The failure is counted, but the caller goes on with the old
    // iosim.ini, so further failures after this one may just follow from it.
    check(false, "iosim.ini could not be replaced");
}

// Puts the result code and both IDs in one text, such as "0 0BFE:1002", so that a single
// comparison covers all three and a failure message can show them.
std::string idsOf(const UsbLayer& layer, int index) {
    std::uint32_t v = 0, p = 0;
    const int r = layer.getIds(index, v, p);
    char text[64];
    std::snprintf(text, sizeof text, "%d %04X:%04X", r, unsigned(v), unsigned(p));
    return text;
}

// A fresh layer each time: a layer reuses its first search until closed.
struct Session {
    UsbLayer layer{win32UsbPlatform()};
    // Closing in the destructor ties the units to the scope: the end of a block is the moment from
    // which the log may show them closed, and an early return closes them too.
    ~Session() { layer.close(); }
};

// --- Discovery -----------------------------------------------------------------

void checkDiscovery() {
    markLog();
    Unit held = unitWith(0x0BFE, 0x1002);
    Unit notOpenable = unitWith(0x0BFE, 0x1003);
    notOpenable.openable = 0;
    // Units 1 and 3 are the ones to be held, 2 and 4 have unsupported IDs, and 5 cannot be opened.
    // The layer counts held units from 0, so its index 0 is unit 1 and its index 1 is unit 3.
    writeIni({held, unitWith(0x0BFE, 0x1004), unitWith(0x1352, 0x0100), unitWith(0x12ED, 0x1002), notOpenable});
    {
        Session s;
        check(s.layer.open() == 0, "discovery: usbOpen finds units");
        check(s.layer.count() == 2, "discovery: 2 of 5 listed units held (unsupported and unopenable skipped)");
        check(idsOf(s.layer, 0) == "0 0BFE:1002" && idsOf(s.layer, 1) == "0 1352:0100",
              "discovery: units in the order listed, IDs " + idsOf(s.layer, 0) + ", " + idsOf(s.layer, 1));
        check(idsOf(s.layer, 2) == "1 0000:0000" && idsOf(s.layer, -1) == "1 0000:0000",
              "discovery: usbGetIds outside the table gives 1 and zeros");
        // Waiting for these lines comes before the checks for absent lines below: once unit 4 is
        // logged as closed, the search has got past units 1 to 3, and a missing line there means
        // something.
        check(logShows("closed unit=2") && logShows("closed unit=4"), "discovery: unsupported units closed at once");
        const std::string log = readLog();
        check(!contains(log, "open unit=5"), "discovery: the unopenable unit never connected");
        check(!contains(log, "closed unit=1") && !contains(log, "closed unit=3"), "discovery: held units stay open");
    }
    // The session ended with the block above, so the same two lines that had to be absent inside
    // it must now turn up.
    check(logShows("closed unit=1") && logShows("closed unit=3"), "discovery: usbClose closes the held units");
    check(!contains(readLog(), "refused"), "discovery: nothing refused");
}

void checkOrderAndSearches() {
    markLog();
    writeIni({unitWith(0x1352, 0x0100), unitWith(0x0BFE, 0x1002)});
    {
        Session s;
        s.layer.open();
        check(idsOf(s.layer, 0) == "0 1352:0100" && idsOf(s.layer, 1) == "0 0BFE:1002",
              "order: B then A are units 1 and 2");
        // A third supported unit is added while the layer is open. A new search would make the
        // count 3, so a count of 2 shows that the first result was reused.
        writeIni({unitWith(0x1352, 0x0100), unitWith(0x0BFE, 0x1002), unitWith(0x0BFE, 0x1003)});
        check(s.layer.open() == 0 && s.layer.count() == 2, "order: a second usbOpen does not search again");
    }
    writeIni({});
    {
        Session s;
        const int first = s.layer.open();
        // The unit appears between two calls on the same layer. The second call is still expected
        // to give 2, so an empty result is kept until close just like a successful one.
        writeIni({unitWith(0x0BFE, 0x1002)});
        const int second = s.layer.open();
        check(first == 2 && second == 2, "no unit: usbOpen gives 2, and again after a unit was connected");
    }
    writeIni({unitWith(0x0BFE, 0x1004)});
    {
        Session s;
        check(s.layer.open() == 2, "no unit: only an unsupported device gives 2");
    }
    check(!contains(readLog(), "refused"), "order: nothing refused");
}

void checkSixtySixUnits() {
    markLog();
    // 66 equal units, one more than the 65 that the layer is expected to hold.
    writeIni(std::vector<Unit>(66, unitWith(0x12ED, 0x1003)));
    Session s;
    const double start = nowMs();
    check(s.layer.open() == 0 && s.layer.count() == 65, "66 units: 65 held");
    std::printf("     (66-unit search took %.0f ms)\n", nowMs() - start);
    // The line for unit 65 is awaited first; looking for unit 66 before the log has caught up
    // would prove nothing.
    check(logShows("open unit=65") && !contains(readLog(), "open unit=66"), "66 units: the 66th is never opened");
    // Index 64 is unit 65, the last one held. The logged report starts with 00, then 02 for a
    // write to port 1, then the value 4.
    check(s.layer.writePort(64, 1, 4) && logShows("write unit=65 bytes=00 02 04"), "66 units: unit 65 takes writes");
}

// A pair of report lengths in bytes and whether the layer is expected to hold a unit that has
// them.
struct LengthCase {
    unsigned in, out;
    bool held;
};

void checkReportLengths() {
    markLog();
    // Both ends of the range from 8 to 130 are tried: 7 and 131 are refused, once as the input
    // length and once as the output length with 9 for the other, while 8 and 130 are held. The
    // pair 64 and 65 shows that the two may differ.
    const LengthCase cases[] = {{7, 9, false}, {9, 7, false}, {131, 9, false}, {9, 131, false},
                                {8, 8, true},  {130, 130, true}, {64, 65, true}};
    for (const LengthCase& c : cases) {
        Unit u;
        u.inputLength = c.in;
        u.outputLength = c.out;
        u.input = 0xA5;
        writeIni({u});
        Session s;
        const int opened = s.layer.open();
        std::uint8_t value = 0;
        // The order of the terms matters: the ports are used only if open gave 0. The value starts
        // at 0, so A5 can only have come from the unit's report.
        const bool works = opened == 0 && s.layer.writePort(0, 1, 0) && s.layer.readPort(0, 0, value) == 0 &&
                           value == 0xA5;
        // A held case must pass the write and the read as well, while a refused one must give
        // exactly 2, the result for no unit found.
        check(c.held ? works : opened == 2, "lengths: input " + std::to_string(c.in) + ", output " +
                                                std::to_string(c.out) + (c.held ? " held and working" : " refused") +
                                                " (usbOpen " + std::to_string(opened) + ")");
    }
    check(!contains(readLog(), "refused"), "lengths: nothing refused by the simulator");
}

// A real unit opens again as soon as it was closed; the simulator's pipe
// instance behind a handle just closed may not have noticed yet.
void checkReopening() {
    markLog();
    writeIni({Unit{}});
    int refused = 0;
    // The session closes at the end of each pass and the next one opens straight away, with no
    // wait between them; that gap is what is being tested.
    for (int i = 0; i < 300; ++i) {
        Session s;
        if (s.layer.open() != 0) ++refused;
    }
    check(refused == 0, "reopening: 300 opens in a row, " + std::to_string(refused) + " found no unit");
}

// --- Reports -------------------------------------------------------------------

void checkWrites() {
    markLog();
    Unit nine;
    Unit twelve;
    // Same model, longer output report: the layer has to fill the report to each unit's own
    // length, which the two log lines below show as 9 and 12 bytes.
    twelve.outputLength = 12;
    writeIni({nine, twelve});
    Session s;
    s.layer.open();
    check(s.layer.writePort(0, 1, 253), "write: usbWritePort succeeds");
    check(logShows("write unit=1 bytes=00 02 FD 00 00 00 00 00 00\n"), "write: 253 to port 1 is 00 02 FD 00 00 00 00 00 00");
    check(fileShows("iosim.state", "Unit1=253"), "write: iosim.state shows 253");
    // 0x1FE is 510, which does not fit in a byte; the low 8 bits are FE, or 254, and this is the
    // number that iosim.state has to show for unit 2.
    s.layer.writePort(1, 1, 0x1FE);
    check(logShows("write unit=2 bytes=00 02 FE 00 00 00 00 00 00 00 00 00\n"),
          "write: 12-byte output report, low 8 bits of the value");
    check(fileShows("iosim.state", "Unit1=253\r\nUnit2=254"), "write: iosim.state shows each unit's output");
    // The codes in order, as the inspection sends them.
    for (int v : {1, 2, 4, 0}) s.layer.writePort(0, 1, v);
    // Used as a wait, with the result ignored: once the last of the four codes is logged, the log
    // read next holds them all. If it never comes, the check on the order fails.
    logShows("write unit=1 bytes=00 02 00");
    const std::string log = readLog();
    // A line not found gives npos, the largest value, so a missing first, second or third code
    // breaks the chain of comparisons. A missing last one would pass it, which is why d is tested
    // against npos as well.
    const std::size_t a = log.find("bytes=00 02 01"), b = log.find("bytes=00 02 02"), c = log.find("bytes=00 02 04"),
                      d = log.find("bytes=00 02 00");
    check(a != std::string::npos && a < b && b < c && c < d && d != std::string::npos,
          "write: busy, OK, NG, idle logged in order");
    check(!contains(log, "refused"), "write: nothing refused");
}

// One unit's behaviour and what readPort must make of it: the result, the value left behind and
// the time taken. Result 0 stands for an answer with the marker, 1 for none within the limit.
struct PollCase {
    const char* name;
    const char* answer;
    int noise;
    int result;
    unsigned value;
    // The limits follow from a wait of about 30 ms per read, with 29 allowed for timer rounding.
    // An answer at the 100th read must take from 2900 to 5500 ms; a silent unit, waited for 101
    // times, from 2929 to 6540 ms.
    double minMs, maxMs;
};

// The case with 100 noise reports shows the limit: the answer arrives with the 101st read, so the
// result is 1 although the value is already FE. Callers have to go by the result, not by the
// value.
void checkReads() {
    markLog();
    // One unit per case: reports a failed read left queued cannot reach another case.
    const PollCase cases[] = {
        {"answer at once", "now", 0, 0, 0xFE, 29, 1000},
        {"answer at the 100th read", "now", 99, 0, 0xFE, 100 * 29, 100 * 30 + 2500},
        {"answer only at the 101st read", "now", 100, 1, 0xFE, 101 * 29, 101 * 30 + 2500},
        {"reports without the marker only", "never", 3, 1, 0x01, 101 * 29, 101 * 40 + 2500},
        {"silent unit", "never", 0, 1, 0x00, 101 * 29, 101 * 40 + 2500},
        {"failing reads", "fail", 0, 1, 0x00, 101 * 29, 101 * 40 + 2500},
    };
    std::vector<Unit> units;
    for (const PollCase& c : cases) {
        Unit u;
        u.input = 0xFE;
        u.answer = c.answer;
        u.noiseReports = c.noise;
        units.push_back(u);
    }
    writeIni(units);
    Session s;
    // The loop uses one index for the cases and for the layer's units, which fits only if all of
    // them are held; one skipped unit would shift those behind it.
    check(s.layer.open() == 0 && s.layer.count() == int(units.size()), "read: all poll units held");
    for (std::size_t i = 0; i < units.size(); ++i) {
        const PollCase& c = cases[i];
        // No case expects 0x77, so a readPort that leaves the value untouched fails, also for the
        // silent unit, where 00 is required.
        std::uint8_t value = 0x77;
        const double start = nowMs();
        const int result = s.layer.readPort(std::int32_t(i), 0, value);
        const double took = nowMs() - start;
        char text[200];
        std::snprintf(text, sizeof text, "read: %s gives %d, value %02X in %.0f ms", c.name, result, value, took);
        check(result == c.result && value == c.value && took >= c.minMs && took <= c.maxMs, text);
    }
    const std::string log = readLog();
    check(contains(log, "write unit=1 bytes=00 03 00 00 00 00 00 01 00\n"), "read: request 00 03 00 00 00 00 00 01 00");
    check(!contains(log, "refused"), "read: nothing refused");
}

// The session stays open across the second writeIni, so the new value has to come through the
// handle already held, without another search.
void checkInputChanges() {
    Unit u;
    u.input = 0xFE;
    writeIni({u});
    Session s;
    s.layer.open();
    std::uint8_t first = 0, second = 0;
    const int r1 = s.layer.readPort(0, 0, first);
    u.input = 0x01;
    writeIni({u});
    const int r2 = s.layer.readPort(0, 0, second);
    check(r1 == 0 && first == 0xFE && r2 == 0 && second == 0x01, "input: a changed iosim.ini is seen mid-run");
}

// A barrier input with no simulated camera in the process stays high (no
// trigger) and says why, once.
void checkBarrierWithoutCamera() {
    markLog();
    Unit u;
    u.barrier = true;
    writeIni({u});
    Session s;
    s.layer.open();
    std::uint8_t first = 0, second = 0;
    const int r1 = s.layer.readPort(0, 0, first);
    const int r2 = s.layer.readPort(0, 0, second);
    check(r1 == 0 && first == 0xFF && r2 == 0 && second == 0xFF, "barrier without a camera: input high");
    const std::string log = readLog();
    const std::size_t at = log.find("problem Input=barrier");
    // The second search starts one character after the first hit. Two reads were made, so a
    // problem line for each of them would be found here.
    check(at != std::string::npos && log.find("problem Input=barrier", at + 1) == std::string::npos,
          "barrier without a camera: one problem line");
    check(!contains(log, "not a number"), "Input=barrier is understood");
}

void checkUnplug() {
    markLog();
    Unit a, b;
    writeIni({a, b});
    Session s;
    s.layer.open();
    check(s.layer.writePort(0, 1, 2), "unplug: unit 1 takes writes before");
    check(s.layer.checkUnit(0), "unplug: unit 1's handle answers the attributes query before");
    a.present = 0;
    writeIni({a, b});
    // Has to be awaited: until the simulator has acted on the new iosim.ini, the write below could
    // still reach the unit and succeed.
    check(logShows("unplugged unit=1"), "unplug: the simulator lets unit 1 go");
    check(!s.layer.writePort(0, 1, 4), "unplug: a write to the unplugged unit fails");
    // A failed write alone leaves the unit's state as it was; the failed read that follows is what
    // must mark it lost.
    check(!s.layer.unitLost(0), "unplug: one failed write is not yet a lost unit");
    std::uint8_t value = 0x77;
    double start = nowMs();
    const int r = s.layer.readPort(0, 0, value);
    char text[160];
    std::snprintf(text, sizeof text, "unplug: a read fails (%d, value %02X) at once, in %.0f ms, the unit lost", r,
                  value, nowMs() - start);
    // The 500 ms limit tells a read that ends on the lost unit from one that runs through the
    // whole poll, which takes about 3 seconds for a silent unit.
    check(r == 1 && value == 0 && s.layer.unitLost(0) && nowMs() - start < 500, text);
    check(s.layer.writePort(1, 1, 4) && s.layer.readPort(1, 0, value) == 0, "unplug: unit 2 still works");
    // The lost unit keeps its place in the table, so index 1 still means unit 2 and index 0 can be
    // filled again by findLostUnit.
    check(s.layer.count() == 2, "unplug: the table is kept");

    // Looked for while away: the search opens nothing.
    start = nowMs();
    check(!s.layer.findLostUnit(0), "unplug: not found while away");
    std::printf("     (search for a lost unit, away: %.1f ms)\n", nowMs() - start);

    // Plugged back at the same path: a new handle, the old one's fate shared
    // by nothing; reports reach it again.
    a.present = 1;
    writeIni({a, b});
    // Marked again because the log already has an "open unit=1" line from the first search, which
    // would satisfy the wait below.
    markLog();
    start = nowMs();
    check(s.layer.findLostUnit(0), "replug: found again");
    std::printf("     (search for a lost unit, back: %.1f ms)\n", nowMs() - start);
    check(logShows("open unit=1"), "replug: unit 1 opened on a new handle");
    check(s.layer.writePort(0, 1, 1) && s.layer.readPort(0, 0, value) == 0, "replug: unit 1 works again");
    check(s.layer.checkUnit(0), "replug: the new handle answers the attributes query");

    // Unplugged while idle: only the attributes query notices, and a handle
    // from before the unplug stays dead once the unit is back.
    markLog();
    a.present = 0;
    writeIni({a, b});
    // Presence is set back only after this line has shown up. Otherwise the simulator might see
    // just the second iosim.ini and not notice that the unit was gone.
    check(logShows("unplugged unit=1"), "idle unplug: the simulator lets unit 1 go");
    a.present = 1;
    writeIni({a, b});
    // The unit is present again at this point, so the query can fail only because the handle dates
    // from before the unplug. The failed query must also mark the unit lost, which findLostUnit
    // then puts right.
    check(!s.layer.checkUnit(0) && s.layer.unitLost(0), "idle unplug and replug: the old handle fails the query");
    check(s.layer.findLostUnit(0) && s.layer.writePort(0, 1, 0), "idle unplug and replug: found and written again");

    // Another model at its path never takes its place.
    markLog();
    a.present = 0;
    writeIni({a, b});
    check(logShows("unplugged unit=1"), "stranger: unit 1 unplugged");
    check(!s.layer.checkUnit(0), "stranger: unit 1 lost");
    // Unit 1 is now another model the layer supports, as the 66-unit check shows, in the same
    // place in the list. It has to be turned down for its IDs, not because it is unsupported.
    writeIni({unitWith(0x12ED, 0x1003), b});
    check(!s.layer.findLostUnit(0) && s.layer.unitLost(0), "stranger: another model at unit 1's path is not taken");
    const std::string log = readLog();
    const std::size_t refused = log.find("refused");
    // On failure the message carries up to 120 characters of the log from the first refusal on, to
    // show which call was turned down.
    check(refused == std::string::npos, "unplug: nothing refused" +
                                            (refused == std::string::npos ? "" : ": " + log.substr(refused, 120)));
}

// --- Record checks, straight at the simulators -------------------------------

template <class F>
F entryOf(HMODULE m, const char* name) {
    // The step through void (*)() is the usual way to convert between unrelated function pointer
    // types without a compiler warning. A missing export stays null, so test the result before
    // calling it.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

void checkRecords() {
    markLog();
    writeIni({Unit{}});
    // LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system folder, so a library of the
    // same name next to the program is not picked up.
    HMODULE setupApi = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE hid = LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    check(setupApi != nullptr && hid != nullptr, "records: both simulators load from the system folder");
    if (setupApi == nullptr || hid == nullptr) return;
    // Taking the type from the SDK declaration keeps the signature and the calling convention
    // right without repeating them here.
    const auto enumerate = entryOf<decltype(&SetupDiEnumDeviceInterfaces)>(setupApi, "SetupDiEnumDeviceInterfaces");
    const auto detail = entryOf<decltype(&SetupDiGetDeviceInterfaceDetailA)>(setupApi, "SetupDiGetDeviceInterfaceDetailA");
    const auto destroy = entryOf<decltype(&SetupDiDestroyDeviceInfoList)>(setupApi, "SetupDiDestroyDeviceInfoList");
    const auto getGuid = entryOf<decltype(&HidD_GetHidGuid)>(hid, "HidD_GetHidGuid");
    const auto getAttributes = entryOf<decltype(&HidD_GetAttributes)>(hid, "HidD_GetAttributes");
    const auto getData = entryOf<decltype(&HidD_GetPreparsedData)>(hid, "HidD_GetPreparsedData");
    const auto freeData = entryOf<decltype(&HidD_FreePreparsedData)>(hid, "HidD_FreePreparsedData");
    const auto getCaps = entryOf<decltype(&HidP_GetCaps)>(hid, "HidP_GetCaps");
    check(enumerate && detail && destroy && getGuid && getAttributes && getData && freeData && getCaps,
          "records: every entry point the layer uses is exported");
    if (!(enumerate && detail && destroy && getGuid && getAttributes && getData && freeData && getCaps)) return;

    GUID guid{};
    getGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, "", nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    check(set != INVALID_HANDLE_VALUE, "records: the HID class lists devices");

    struct SizeCase {
        DWORD cbSize;
        bool ok;
    };
    // The record is a 4-byte size, a 16-byte GUID, 4 bytes of flags and a pointer-sized field: 28
    // bytes in a 32-bit build, 32 in a 64-bit one. Exactly the size of the running build must
    // pass, and the size of the other one must be refused.
    const SizeCase interfaceSizes[] = {{28, sizeof(SP_DEVICE_INTERFACE_DATA) == 28},
                                       {32, sizeof(SP_DEVICE_INTERFACE_DATA) == 32},
                                       {0, false},
                                       {DWORD(sizeof(SP_DEVICE_INTERFACE_DATA) + 4), false}};
    for (const SizeCase& c : interfaceSizes) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = c.cbSize;
        // Cleared first, so that an error left by an earlier call cannot pass for the one expected
        // here.
        SetLastError(0);
        const BOOL r = enumerate(set, nullptr, &guid, 0, &data);
        check(c.ok ? r != FALSE : r == FALSE && GetLastError() == ERROR_INVALID_USER_BUFFER,
              "records: interface cbSize " + std::to_string(c.cbSize) + (c.ok ? " accepted" : " refused"));
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    enumerate(set, nullptr, &guid, 0, &data);
    SP_DEVICE_INTERFACE_DATA past = data;
    // iosim.ini lists one unit, so index 1 is already past the end. The call gets a copy, because
    // data is still needed for the detail calls.
    check(!enumerate(set, nullptr, &guid, 1, &past) && GetLastError() == ERROR_NO_MORE_ITEMS,
          "records: past the last interface ERROR_NO_MORE_ITEMS");

    DWORD required = 0;
    SetLastError(0);
    // The size query is meant to fail: it reports the bytes needed through required. The error is
    // read straight after the call, before anything else can change it.
    const bool sized = !detail(set, &data, nullptr, 0, &required, nullptr) && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    check(sized && required > 4, "records: size query gives ERROR_INSUFFICIENT_BUFFER and the size " +
                                     std::to_string(required));
    check(!detail(set, &data, nullptr, 10, &required, nullptr) && GetLastError() == ERROR_INVALID_USER_BUFFER,
          "records: a size without a buffer is refused");
    std::vector<std::uint8_t> buffer(required + 1, 0);
    auto* record = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // The size field must hold the size of the fixed part, not of the buffer: 5 in a 32-bit build,
    // where the record is packed to 4 + 1 bytes, and 8 in a 64-bit one.
    const DWORD detailSizes[] = {5, 8, 6, 0};
    for (DWORD size : detailSizes) {
        record->cbSize = size;
        const bool ok = size == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        const BOOL r = detail(set, &data, record, required, nullptr, nullptr);
        check(ok ? r != FALSE : r == FALSE && GetLastError() == ERROR_INVALID_USER_BUFFER,
              "records: detail cbSize " + std::to_string(size) + (ok ? " accepted" : " refused"));
    }
    // The loop above ended with size 0, so the right size is put back; otherwise the next call
    // would be refused for that instead of for the short buffer.
    record->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    check(!detail(set, &data, record, required - 1, nullptr, nullptr) && GetLastError() == ERROR_INSUFFICIENT_BUFFER,
          "records: a buffer one byte short gives ERROR_INSUFFICIENT_BUFFER");
    detail(set, &data, record, required, nullptr, nullptr);
    // Copied out, since the path is used to open the device after the set has been released.
    const std::string path = record->DevicePath;
    // The path is made of the process ID and the unit number, so a unit that goes and comes back
    // in the same run has the same path.
    check(path == "\\\\.\\pipe\\quorlin-iosim-" + std::to_string(GetCurrentProcessId()) + "-1",
          "records: device path " + path);
    SP_DEVICE_INTERFACE_DATA wrongSize = data;
    wrongSize.cbSize = 4;
    check(!detail(set, &wrongSize, record, required, nullptr, nullptr) && GetLastError() == ERROR_INVALID_USER_BUFFER,
          "records: detail with a wrong interface cbSize refused");
    check(destroy(set) != FALSE, "records: the set is released");
    check(!destroy(set) && GetLastError() == ERROR_INVALID_HANDLE, "records: releasing it twice is refused");
    // The old set value is passed on purpose, and data still has its right size, so the released
    // set is the one thing wrong with the call.
    check(!enumerate(set, nullptr, &guid, 0, &data) && GetLastError() == ERROR_INVALID_HANDLE,
          "records: enumerating a released set is refused");

    // Opened for overlapped use because the write further down passes an OVERLAPPED record.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    check(h != INVALID_HANDLE_VALUE, "records: the device path opens");
    struct AttributeCase {
        ULONG size;
        bool ok;
    };
    // The fields add up to 10 bytes, a 4-byte size and three 2-byte numbers, but alignment makes
    // the record 12. The unpadded 10 must be refused like 0 and 16.
    const AttributeCase attributeSizes[] = {{sizeof(HIDD_ATTRIBUTES), true}, {10, false}, {0, false}, {16, false}};
    for (const AttributeCase& c : attributeSizes) {
        HIDD_ATTRIBUTES a{};
        a.Size = c.size;
        const BOOLEAN r = getAttributes(h, &a);
        check(c.ok ? (r && a.VendorID == 0x0BFE && a.ProductID == 0x1002) : !r,
              "records: attributes Size " + std::to_string(c.size) + (c.ok ? " accepted" : " refused"));
    }
    PHIDP_PREPARSED_DATA pp = nullptr;
    HIDP_CAPS caps{};
    check(getData(h, &pp) && getCaps(pp, &caps) == HIDP_STATUS_SUCCESS && caps.InputReportByteLength == 9 &&
              caps.OutputReportByteLength == 9,
          "records: capabilities 9 and 9");
    // The operands run from left to right, so the first call frees the data and the second gets a
    // pointer that is no longer valid. The same stale pointer then goes to getCaps.
    check(freeData(pp) && !freeData(pp), "records: preparsed data freed once, the second free refused");
    check(getCaps(pp, &caps) == HIDP_STATUS_INVALID_PREPARSED_DATA, "records: capabilities of freed data refused");
    // A report of another length than the output report is refused.
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::uint8_t shortReport[5] = {0, 2, 9, 0, 0};
    DWORD done = 0;
    WriteFile(h, shortReport, sizeof shortReport, nullptr, &ov);
    // Waits for the write to finish, because ov, its event and the report must stay in place until
    // then. The result is not looked at; the simulator's log line is the evidence.
    GetOverlappedResult(h, &ov, &done, TRUE);
    CloseHandle(ov.hEvent);
    check(logShows("refused write unit=1: 5 bytes"), "records: a 5-byte write to a 9-byte unit is refused");
    CloseHandle(h);
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    // Passes the value of the handle closed just above. Nothing in between may open another
    // handle, which could be given the same value.
    check(!getAttributes(h, &a) && logShows("HidD_GetAttributes on a closed or unknown handle"),
          "records: attributes of a closed handle refused");
    PHIDP_PREPARSED_DATA none = nullptr;
    check(!getData(GetCurrentProcess(), &none), "records: preparsed data of a handle that is no unit refused");
    FreeLibrary(hid);
    FreeLibrary(setupApi);
}

// Looks at the log since the last mark, which checkRecords set. The whole log would not do, as
// checkBarrierWithoutCamera leaves a problem line there on purpose.
void checkLoading() {
    const std::string log = readLog();
    check(!contains(log, "planted"), "loading: the hid.dll next to the program was never loaded");
    check(!contains(log, "problem"), "loading: every iosim.ini was understood");
}

// --- Benchmarks ------------------------------------------------------------------

int runBench() {
    markLog();
    Unit u;
    u.input = 0xFE;
    writeIni({u});
    Session s;
    if (s.layer.open() != 0) {
        std::printf("bench: no unit\n");
        return 1;
    }
    std::uint8_t value = 0;
    s.layer.readPort(0, 0, value);  // capabilities cached, pipe warm
    // Reads first: the simulator logs every write, and a backlog of logged
    // writes would delay the answers.
    const int reads = 40;
    int answered = 0;
    double start = nowMs();
    // The comparison counts as 1 or 0, so answered is the number of reads that got their answer.
    for (int i = 0; i < reads; ++i) answered += s.layer.readPort(0, 0, value) == 0;
    const double readMs = (nowMs() - start) / reads;
    const int writes = 2000;
    start = nowMs();
    // Masking with 7 cycles the value through 0 to 7, so each write differs from the one before
    // it.
    for (int i = 0; i < writes; ++i) s.layer.writePort(0, 1, i & 7);
    const double writeMs = (nowMs() - start) / writes;
    std::printf("bench: answered port read %.2f ms (%d of %d answered; the 30 ms poll wait included)\n", readMs,
                answered, reads);
    std::printf("bench: port write %.1f us (%d writes)\n", writeMs * 1000.0, writes);
    // The exit code depends on the reads alone: one unanswered read makes it 1, since its full
    // poll would also distort the average.
    return answered == reads ? 0 : 1;
}

}  // namespace

// The checks share iosim.ini, the log and the mark, so they run one after another, and
// checkLoading comes last because it relies on the log that checkRecords leaves.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bench") == 0) return runBench();
    checkDiscovery();
    checkOrderAndSearches();
    checkSixtySixUnits();
    checkReportLengths();
    checkReopening();
    checkWrites();
    checkReads();
    checkInputChanges();
    checkBarrierWithoutCamera();
    checkUnplug();
    checkRecords();
    checkLoading();
    std::printf("%d passed, %d failed\n", passed, failed);
    // Nonzero as soon as one check failed, so a script can go by the exit code without reading the
    // output.
    return failed == 0 ? 0 : 1;
}
