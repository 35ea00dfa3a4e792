// The main window's hyperlink label. It opens the address in the setting
// MakerUrl when one is set; with none set it opens the operator's guide that
// ships beside the program. Only a plain http or https address is ever
// handed to the shell as an address.
#pragma once

#include <string>

extern const char* const defaultMakerAddress;

// True for an http:// or https:// address with a host and no blanks, quotes
// or control characters.
bool isSafeWebAddress(const std::string& address);

// The stored address when it is safe, otherwise the default.
std::string makerPageAddress(const std::string& stored);

// What the hyperlink label opens for the stored MakerUrl text.
struct MakerLinkTarget {
    bool guide = false;   // the guide beside the program
    std::string address;  // otherwise this web address
};

MakerLinkTarget makerLinkTarget(const std::string& stored);

// guide\index.html in the folder of the program at exePath.
std::wstring guideFileBeside(const std::wstring& exePath);
