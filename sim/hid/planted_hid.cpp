// A hid.dll planted in the self-check's folder. Loading it is a fault of the
// loader's search order: it says so in iosim.log and refuses to load.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    HANDLE h = CreateFileW(L"iosim.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const char line[] = "refused planted hid.dll from the program's folder was loaded\n";
        DWORD put = 0;
        WriteFile(h, line, sizeof line - 1, &put, nullptr);
        CloseHandle(h);
    }
    return FALSE;
}
