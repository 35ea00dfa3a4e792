// The lock's Win32 cryptography against published PBKDF2-HMAC-SHA256
// vectors (RFC 7914, section 11), run under Wine: bcrypt.dll from the
// system folder must give exactly these bytes. Also says how long one
// password check takes with the count new passwords get.
#include <windows.h>

#include <cstdio>
#include <string>

#include "lock/admin_lock.h"
#include "lock/lock_deriver_win32.h"

namespace {

// Both totals are changed only by check(); failed alone decides the exit status, so a check that
// bypasses check() would not count.
int failed = 0;
int passed = 0;

// A failure is printed and counted but does not stop the run, so code after a failed check must
// not rely on what it tested. The conditional yields the counter itself, not a copy, which is why
// ++ can act on it.
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    ++(ok ? passed : failed);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Digits come out in lower case with a leading zero, so byte 0x0a gives "0a". The expected vectors
// are compared as text and must be written the same way.
std::string hexOf(const Bytes& bytes) {
    std::string text;
    // Two digits and the terminating zero.
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

struct Vector {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    const char* derived;
};

const Vector vectors[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

}  // namespace

int wmain() {
    LockDeriver& deriver = platformLockDeriver();
    for (const Vector& v : vectors) {
        // The size of out asks for 64 bytes, two SHA-256 outputs, so the second PBKDF2 block is
        // tested as well as the first.
        Bytes out(64, 0);
        const bool derived = deriver.derive(v.password, bytesOf(v.salt), v.iterations, out);
        const std::string got = hexOf(out);
        check(derived && got == v.derived, std::string("PBKDF2-HMAC-SHA256 P=\"") + v.password + "\" S=\"" + v.salt +
                                               "\" c=" + std::to_string(v.iterations) + (derived ? " gives " + got : " failed"));
    }
    // Both start as equal zeros, so a generator that reported success without writing anything
    // would fail the comparison.
    Bytes salt(lockSaltBytes, 0), other(lockSaltBytes, 0);
    const bool made = deriver.randomBytes(salt) && deriver.randomBytes(other);
    check(made && salt != other, "two random salts differ: " + hexOf(salt) + " " + hexOf(other));

    // A stored hash made here is checked here, and in the stored form only.
    const std::optional<std::string> stored = makeLockHash(deriver, "管理者1234");
    check(stored && stored->find("1234") == std::string::npos, "a new hash: " + stored.value_or("(none)"));
    // An empty result is carried on as an empty hash: the next check reports it, and the block
    // that dereferences hash is skipped.
    const std::optional<LockHash> hash = stored ? parseLockHash(*stored) : std::nullopt;
    check(hash.has_value(), "the new hash reads back");
    if (hash) {
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        const PasswordCheck right = checkPassword(deriver, *hash, "管理者1234");
        // Read before anything is printed, so console output stays out of the measured time. Ticks
        // times 1000 over ticks per second give milliseconds: 2,500,000 ticks at 10,000,000 per
        // second are 250 ms.
        QueryPerformanceCounter(&end);
        check(right == PasswordCheck::Right, "the right password is taken");
        check(checkPassword(deriver, *hash, "管理者1235") == PasswordCheck::Wrong, "a wrong one is not");
        std::printf("one check with %u iterations took %.0f ms\n", unsigned(hash->iterations),
                    double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart));
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
