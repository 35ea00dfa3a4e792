// Loading a platform library (avicap32.dll, hid.dll, setupapi.dll) from the
// system folder only, so that a DLL of the same name planted beside the
// program or in the working folder never runs. The Win32 half implements
// the loader; the decision which loads to try lives here.
#pragma once

#include <string>

struct SystemLibraryLoader {
    virtual ~SystemLibraryLoader() = default;
    // Loads `name` searching the system folder alone; null when it failed.
    // `searchRefused` tells whether the system refused that search itself
    // (Windows 7 without the loader update answers ERROR_INVALID_PARAMETER).
    virtual void* loadFromSystemFolder(const std::string& name, bool& searchRefused) = 0;
    // The system folder (UTF-8); empty when it cannot be had.
    virtual std::string systemFolder() = 0;
    // Loads the library at a full path; null when it failed.
    virtual void* loadFromPath(const std::string& path) = 0;
};

// The library's full path in the system folder.
std::string systemLibraryPath(const std::string& folder, const std::string& name);

// The system-folder search; where the system refuses that search, the full
// path in the system folder instead. Any other failure is final. Null when
// the library could not be loaded.
void* loadSystemLibrary(SystemLibraryLoader& loader, const std::string& name);
