// Holds a file open as another program would. By default as a virus
// scanner, indexer or backup tool does: read access, sharing reading and
// writing but not deletion, so that a replacing rename over it is refused
// while the file itself stays writable. With "excel", as Excel holds an open
// workbook: read access, sharing reading only, so nobody else can write it.
// Signals the named event once the file is open, holds it for the given
// time, then lets go and ends.
//
//   e2e_holder.exe FILE MILLISECONDS EVENT [excel]
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && !(argc == 5 && std::wcscmp(argv[4], L"excel") == 0)) return 2;
    const DWORD share = argc == 5 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    const HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (held == nullptr) return 4;
    SetEvent(held);
    CloseHandle(held);
    Sleep(DWORD(wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
