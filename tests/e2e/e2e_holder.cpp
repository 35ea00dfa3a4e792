// Holds a file open as a virus scanner, indexer or backup tool would: read
// access, sharing reading and writing but not deletion, so that a replacing
// rename over it is refused while the file itself stays writable. Signals
// the named event once the file is open, holds it for the given time, then
// lets go and ends.
//
//   e2e_holder.exe FILE MILLISECONDS EVENT
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    const HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (held == nullptr) return 4;
    SetEvent(held);
    CloseHandle(held);
    Sleep(DWORD(wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
