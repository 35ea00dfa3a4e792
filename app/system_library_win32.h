// Platform libraries from the system folder only (see app/system_library.h).
#pragma once

#include <windows.h>

// Null when the library could not be loaded from the system folder.
HMODULE loadPlatformLibrary(const char* name);
