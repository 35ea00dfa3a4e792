// Prints a program's version resource as Windows reads it, one KEY=VALUE line
// each, in UTF-8: the fixed numbers, the translations and every string of the
// first translation. The release test compares them with what it expects.
//
//   version_info.exe PROGRAM.exe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Passing -1 makes the count include the terminating zero. A failed conversion returns 0 and an
// empty text 1, so both come back as an empty string.
std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    // Room for the terminator is needed because the second call writes it too; the resize then
    // drops it. For L"é" n is 3 and two bytes are kept.
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(std::size_t(n - 1));
    return s;
}

void put(const std::string& key, const std::string& value) { std::printf("%s=%s\n", key.c_str(), value.c_str()); }

}  // namespace

// Returns 2 for wrong usage and 1 when the resource or its translation table can't be read. A
// missing single string still ends in 0, so the caller has to look at the printed lines.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_info PROGRAM.exe\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    // VerQueryValueW hands out pointers into this buffer, not copies, so it must stay alive and
    // unresized until the last value is printed.
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "GetFileVersionInfoW failed (error %lu)\n", GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
        char buf[64];
        // Each 32-bit half packs two 16-bit numbers, the high word first: 0x00010002 prints as
        // 1.2. Four numbers of at most five digits and three dots fit easily in buf.
        std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
                      fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
        put("FixedFileVersion", buf);
        std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", fixed->dwProductVersionMS >> 16,
                      fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                      fixed->dwProductVersionLS & 0xFFFF);
        put("FixedProductVersion", buf);
        std::snprintf(buf, sizeof buf, "0x%lx", fixed->dwFileType);
        put("FileType", buf);
    }

    // Laid over the table inside the buffer, so the order and size of these two fields must match
    // the resource format.
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    // The length test guarantees one whole entry, which the string queries below rely on when they
    // read translations[0].
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        std::fprintf(stderr, "no translation table\n");
        return 1;
    }
    // Division drops an incomplete last entry: 10 bytes give two translations.
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04x%04x", translations[i].language, translations[i].codePage);
        put("Translation", buf);
    }

    const wchar_t* keys[] = {L"CompanyName",      L"FileDescription", L"FileVersion", L"InternalName",
                             L"LegalCopyright",   L"OriginalFilename", L"ProductName", L"ProductVersion"};
    for (const wchar_t* key : keys) {
        wchar_t query[128];
        // String blocks are named by language and code page in eight hex digits, so 0x0409 and
        // 0x04b0 look under 040904b0. The longest query here has 41 characters, well within 128.
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
                      translations[0].codePage, key);
        wchar_t* value = nullptr;
        // Each key gets a line either way, and an absent string stays distinct from an empty one,
        // which prints nothing after the equals sign.
        if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) && value != nullptr)
            put(utf8(key), utf8(value));
        else
            put(utf8(key), "(missing)");
    }
    return 0;
}
