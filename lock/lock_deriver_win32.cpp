/*
 * Derives password hashes and random bytes through bcrypt.dll. Each call loads the library, looks
 * up the entries it needs and frees it again; a missing library or entry makes the call return
 * false. The caller sizes the output buffer beforehand, and that size decides how many bytes are
 * produced.
 */
#include "lock/lock_deriver_win32.h"

#include <windows.h>
#include <bcrypt.h>

#include "app/system_library_win32.h"

namespace {

using OpenProvider = LONG(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProvider = LONG(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using DerivePbkdf2 = LONG(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG, PUCHAR, ULONG, ULONG);
using GenRandom = LONG(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll for the length of one call; null members when it is missing.
struct Bcrypt {
    HMODULE module = loadPlatformLibrary("bcrypt.dll");
    template <typename F>
    F entry(const char* name) {
        // F must match the real signature of the export, as the cast checks nothing.
        return module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                                 : nullptr;
    }
    // Pointers from entry are dead after this, so the object has to outlive every call through
    // them.
    ~Bcrypt() {
        if (module != nullptr) FreeLibrary(module);
    }
};

struct BcryptDeriver final : LockDeriver {
    bool derive(const std::string& password, const Bytes& salt, std::uint32_t iterations, Bytes& out) override {
        Bcrypt bcrypt;
        const auto open = bcrypt.entry<OpenProvider>("BCryptOpenAlgorithmProvider");
        const auto close = bcrypt.entry<CloseProvider>("BCryptCloseAlgorithmProvider");
        const auto pbkdf2 = bcrypt.entry<DerivePbkdf2>("BCryptDeriveKeyPBKDF2");
        if (open == nullptr || close == nullptr || pbkdf2 == nullptr || out.empty()) return false;
        BCRYPT_ALG_HANDLE hmac = nullptr;
        // PBKDF2 needs a provider opened in HMAC mode, hence the flag; 0 is success.
        if (open(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) return false;
        // The API takes non-const buffers it only reads.
        std::string key = password;
        Bytes saltCopy = salt;
        const LONG status =
            pbkdf2(hmac, reinterpret_cast<PUCHAR>(key.empty() ? nullptr : &key[0]), ULONG(key.size()),
                   saltCopy.empty() ? nullptr : saltCopy.data(), ULONG(saltCopy.size()), iterations, out.data(),
                   ULONG(out.size()), 0);
        // Wipes the local copy of the password before its memory is released.
        SecureZeroMemory(key.empty() ? nullptr : &key[0], key.size());
        close(hmac, 0);
        return status == 0;
    }

    bool randomBytes(Bytes& out) override {
        Bcrypt bcrypt;
        const auto random = bcrypt.entry<GenRandom>("BCryptGenRandom");
        if (random == nullptr || out.empty()) return false;
        // A null provider is accepted only together with this flag.
        return random(nullptr, out.data(), ULONG(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
    }
};

// Holds no data, so one object serves every caller, including a worker thread.
BcryptDeriver deriver;

}  // namespace

LockDeriver& platformLockDeriver() { return deriver; }
