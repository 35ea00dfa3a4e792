#include "app/web_address.h"

#include <cctype>

namespace {

bool startsWithNoCase(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isSafeWebAddress(const std::string& address) {
    if (address.size() > 2048) return false;
    std::size_t hostStart = 0;
    if (startsWithNoCase(address, "https://")) hostStart = 8;
    else if (startsWithNoCase(address, "http://")) hostStart = 7;
    else return false;
    for (unsigned char c : address) {
        // Blanks, quotes and control bytes could change what the shell is asked to open.
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '^' || c == '`' || c == '|' ||
            c == '\\')
            return false;
    }
    // A host must follow: letters, digits, dots, hyphens (an optional port after ':').
    std::size_t i = hostStart;
    std::size_t hostLength = 0;
    for (; i < address.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c == '/' || c == ':' || c == '?' || c == '#') break;
        if (!(std::isalnum(c) || c == '.' || c == '-')) return false;
        ++hostLength;
    }
    return hostLength > 0;
}

MakerLinkTarget makerLinkTarget(const std::string& stored) {
    MakerLinkTarget target;
    // Nothing usable set: the guide, not an address nobody chose; an unsafe
    // value is never handed to the shell.
    if (isSafeWebAddress(stored)) target.address = stored;
    else target.guide = true;
    return target;
}

std::wstring guideFileBeside(const std::wstring& exePath) {
    const std::size_t slash = exePath.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : exePath.substr(0, slash + 1);
    return folder + L"guide\\index.html";
}
