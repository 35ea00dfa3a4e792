// UTF-8 <-> UTF-16 at the Win32 boundary, in one place. Portable code keeps
// text in UTF-8; every user-visible text goes through the wide API.
#pragma once

#include <windows.h>

#include <string>

std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);

// Sets a window's text; tolerates a missing window.
void setWindowTextUtf8(HWND window, const std::string& text);
