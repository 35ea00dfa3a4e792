// Platform half of the settings file: whole-file read and atomic replace.
// Implemented once for POSIX (native tools and tests) and once for Win32.
#pragma once

#include <string>

// Reads the whole file. False when it does not exist or is not a readable regular file.
bool settingsFileRead(const std::string& path, std::string& bytes);

// Replaces the file with bytes through a temporary file in the same folder and
// a replacing rename, flushed to disk before returning. On any failure the
// original file is left as it was and false is returned. A read-only file is
// not replaced.
bool settingsFileReplace(const std::string& path, const std::string& bytes);

// The current directory as UTF-8; empty when it cannot be determined.
std::string settingsCurrentDirectory();

// True only when nothing at all exists at path, so that a write may create the
// file. False when something is there (even if it could not be read) or when
// that cannot be told: a file we failed to read must never be overwritten.
bool settingsFileMissing(const std::string& path);
