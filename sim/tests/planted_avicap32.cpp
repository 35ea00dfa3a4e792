// Decoy avicap32.dll placed next to camsim_check.exe. Loading it leaves a
// marker file in the current directory, so the self-check can prove that the
// capture library is taken from the system folder only.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE h = CreateFileW(L"planted-avicap32-loaded.txt", GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD put = 0;
            WriteFile(h, "loaded\n", 7, &put, nullptr);
            CloseHandle(h);
        }
    }
    return TRUE;
}
