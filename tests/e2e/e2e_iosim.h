// iosim.log as the scenarios read it: the simulated I/O units log every
// report the program writes, stamped in milliseconds of the performance
// counter (the same clock in every process).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace e2e {

struct IoLine {
    long long ms = 0;
    std::string kind;  // write, open, closed, unplugged, refused, problem, note
    int unit = 0;
    std::vector<int> bytes;
    std::string text;  // the line after its stamp

    bool portWrite() const { return kind == "write" && bytes.size() > 7 && bytes[1] == 2 && bytes[7] == 0; }
    bool readRequest() const { return kind == "write" && bytes.size() > 7 && bytes[1] == 3 && bytes[7] == 1; }
    int value() const { return bytes.size() > 2 ? bytes[2] : -1; }
};

// Complete lines only: the simulator may be appending one right now.
inline std::vector<IoLine> ioLog(const Run& run) {
    std::string s;
    readFile(run.path(L"iosim.log"), s);
    std::vector<IoLine> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = s.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = s.substr(at, end - at);
        at = end + 1;
        IoLine l;
        if (line.compare(0, 3, "ms=") != 0) continue;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        l.ms = std::atoll(line.c_str() + 3);
        l.text = line.substr(space + 1);
        l.kind = l.text.substr(0, l.text.find(' '));
        const std::size_t unit = l.text.find("unit=");
        if (unit != std::string::npos) l.unit = std::atoi(l.text.c_str() + unit + 5);
        const std::size_t bytes = l.text.find("bytes=");
        if (bytes != std::string::npos) {
            for (std::size_t b = bytes + 6; b + 2 <= l.text.size(); b += 3)
                l.bytes.push_back(int(std::strtol(l.text.substr(b, 2).c_str(), nullptr, 16)));
        }
        lines.push_back(l);
    }
    return lines;
}

// Values written to port 1 of one unit (0: any unit).
inline std::vector<int> portCodes(const std::vector<IoLine>& lines, int unit) {
    std::vector<int> codes;
    for (const IoLine& l : lines)
        if (l.portWrite() && (unit == 0 || l.unit == unit)) codes.push_back(l.value());
    return codes;
}

inline std::string codesText(const std::vector<int>& codes) {
    std::string s = "[";
    for (std::size_t i = 0; i < codes.size(); ++i) s += (i ? " " : "") + num(codes[i]);
    return s + "]";
}

}  // namespace e2e
