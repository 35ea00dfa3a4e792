// The maker's web page, opened from the main window's hyperlink label. The
// address is the setting MakerUrl; only a plain http or https address is
// ever handed to the shell.
#pragma once

#include <string>

extern const char* const defaultMakerAddress;

// True for an http:// or https:// address with a host and no blanks, quotes
// or control characters.
bool isSafeWebAddress(const std::string& address);

// The stored address when it is safe, otherwise the default.
std::string makerPageAddress(const std::string& stored);
