// The main window's hyperlink label. It opens the address in the setting
// MakerUrl when a safe one is set; otherwise it opens the operator's guide
// that ships beside the program. Only a plain http or https address is ever
// handed to the shell as an address.
#pragma once

#include <string>

// True for an http:// or https:// address with a host and no blanks, quotes
// or control characters.
bool isSafeWebAddress(const std::string& address);

// What the hyperlink label opens for the stored MakerUrl text.
struct MakerLinkTarget {
    bool guide = false;   // the guide beside the program
    std::string address;  // otherwise this web address
};

MakerLinkTarget makerLinkTarget(const std::string& stored);

// guide\index.html in the folder of the program at exePath.
std::wstring guideFileBeside(const std::wstring& exePath);
