// quorlin-probe: offline measurement for engineers, using the product's own
// hue, settings and model-loading code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// args excludes the program name; paths are UTF-8. Returns the exit code:
// 0 success (judge: all OK), 1 judge found an NG, 2 error (one line on err,
// nothing on out).
int probeMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Shortest decimal text that reads back as the same 32-bit float.
std::string shortestFloatText(float value);
