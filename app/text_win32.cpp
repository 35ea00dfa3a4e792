/*
 * Converts by calling the API twice, first for the length and then for the text; a failed length
 * query gives an empty string.
 */
#include "app/text_win32.h"

std::wstring wideFromUtf8(const std::string& text) {
    // The API treats a zero length as an error, so empty text returns first.
    if (text.empty()) return std::wstring();
    // The explicit size keeps the terminator out of n: the two bytes of U+00E9 give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring w(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &w[0], n);
    return w;
}

std::string utf8FromWide(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &s[0], n, nullptr, nullptr);
    return s;
}

void setWindowTextUtf8(HWND window, const std::string& text) {
    if (window != nullptr) SetWindowTextW(window, wideFromUtf8(text).c_str());
}
