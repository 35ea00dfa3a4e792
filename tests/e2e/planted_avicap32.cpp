// A decoy avicap32.dll for the end-to-end test: planted beside a copy of
// quorlin.exe and in its working folder, it must never be loaded. If it is,
// it leaves a marker in the current folder and beside itself.
#include <windows.h>

namespace {

void leaveMarker(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(h, "planted avicap32.dll loaded\r\n", 29, &put, nullptr);
    CloseHandle(h);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    leaveMarker(L"planted-avicap32-loaded.txt");
    wchar_t path[MAX_PATH + 40];
    const DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        DWORD cut = n;
        while (cut > 0 && path[cut - 1] != L'\\') --cut;
        lstrcpyW(path + cut, L"planted-avicap32-beside.txt");
        leaveMarker(path);
    }
    // Refuse to stay: a program that loaded this copy gets no capture window.
    return FALSE;
}
