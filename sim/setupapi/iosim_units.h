// The I/O unit simulator's shared ground, compiled into both simulator DLLs
// (setupapi.dll and hid.dll): the units described by iosim.ini in the current
// directory, the device path of each, and the log iosim.log.
//
// iosim.ini
//   [IoSim]  Units=N                    number of units listed (default 0)
//   [Unit1] .. [UnitN]                  in the order the system lists them
//     VendorID=0x0BFE  ProductID=0x1002 (hex with 0x, or decimal)
//     InputLength=9  OutputLength=9     report lengths in the capabilities
//     Input=255                         the input port's value (port 0)
//     Input=barrier                     port 0 follows a light barrier across
//                                       the simulated camera's conveyor (the
//                                       parts scene, same process), a one-shot
//                                       sensor into a latching input: 254 (bit
//                                       0 low) at the first read after a part's
//                                       leading edge reached column BarrierX,
//                                       else 255; the latch is cleared
//                                       when the unit is plugged back
//     BarrierX=190                      the barrier's column in frame pixels
//     TypeBatch=0                       with Input=barrier, a PLC that chooses
//                                       the product type on bits 1-7
//                                       (active-low): 1 for the parts scene's
//                                       own colour, 2 for the second one of
//                                       its Batch=N (give the same N); the
//                                       number of the part at the barrier on
//                                       the read that reports it, then that
//                                       of the next part
//     Answer=now | never | fail         how a read request is answered
//     NoiseReports=0                    reports without the answer marker first
//     Present=1                         0: unplugged (gone mid-run, not listed)
//     Openable=1                        0: listed, but opening it fails
//     Changes reach a running program within about 100 ms: Present=0 lets
//     the program's open handle fail for good (reports and attribute
//     queries alike, also once the unit is back, as a HID handle does);
//     Present=1 lists it again at the same device path, for a new handle.
//     Input is read at each request.
//
// iosim.log, one line per event, "ms=<time in ms> " first:
//   write unit=<n> bytes=<hex bytes>   each output report, in arrival order
//   open|closed|unplugged unit=<n>     the program's handle on a unit
//   refused <what>                     a call Windows would refuse
//   barrier unit=<n> frame=<f> part=<k> good|bad [unread=<m>]
//                                      a read of a barrier input that found a
//                                      part had reached the barrier (bit 0
//                                      low); m parts before it went unread
//   problem <what>                     iosim.ini not understood
// iosim.state: "Unit<n>=<value>" per unit, the last value written to port 1.
//
// The file is read again whenever its content changes. Under Wine a rename
// over a file that someone holds open fails (access denied), so a writer that
// replaces iosim.ini by renaming must retry until the rename succeeds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace iosim {

enum class Answer { Now, Never, Fail };

struct UnitConfig {
    std::uint16_t vendorId = 0x0BFE;
    std::uint16_t productId = 0x1002;
    std::uint16_t inputLength = 9;
    std::uint16_t outputLength = 9;
    std::uint8_t input = 255;
    bool barrier = false;  // Input=barrier
    int barrierX = 190;
    int typeBatch = 0;  // TypeBatch
    Answer answer = Answer::Now;
    int noiseReports = 0;
    bool present = true;
    bool openable = true;
};

struct Config {
    std::vector<UnitConfig> units;  // index 0 is [Unit1]
    std::vector<std::string> problems;
};

Config parseConfig(const std::string& text);

// The configuration as the file holds it now. The file is read again when
// fresh is set, otherwise at most every few milliseconds.
Config currentConfig(bool fresh = false);

// The HID interface class.
constexpr GUID HidClassGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Unit n (1-based) of the configuration, when it is listed and present.
bool presentUnit(const Config& c, int n, UnitConfig& unit);

// \\.\pipe\quorlin-iosim-<pid>-<n>: one per unit and process.
std::string devicePath(int n);
// The unit number a handle opened on one of our device paths leads to, from
// the pipe's name; 0 when the handle is closed, not a pipe or not ours.
int unitOfHandle(HANDLE h);

// Appends one line to iosim.log, prefixed with the time in ms (now, or when
// the logged event happened).
void logLine(const std::string& line);
void logLineAt(std::int64_t ms, const std::string& line);
std::string hexBytes(const std::uint8_t* bytes, std::size_t n);
std::int64_t nowMs();

std::wstring currentFolder();
bool readWholeFile(const std::wstring& path, std::string& bytes);
bool writeFileAtomically(const std::wstring& path, const std::string& bytes);

}  // namespace iosim
