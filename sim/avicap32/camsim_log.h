// camsim.log: one line for every capture message, frame, dialog and refused
// call, appended and on disk at once so that a test can read the order.
#pragma once

#include <string>

namespace camsim {

void logLine(const std::wstring& folder, const std::string& line);

// The current directory, where camsim.ini and camsim.log live.
std::wstring currentFolder();

}  // namespace camsim
