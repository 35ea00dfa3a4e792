// The administrator's lock: a password that guards the settings windows
// against an operator's slip (not against someone who edits the settings
// file). Stored only as a salted PBKDF2-HMAC-SHA256 hash in [Lock] Hash of
// quorlin.ini. This half is portable: the text form of the hash, its check
// in constant time and the growing wait after wrong entries. The key
// derivation and the random salt come from the platform through LockDeriver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr const char* lockSection = "Lock";
constexpr const char* lockKey = "Hash";
constexpr const char* lockScheme = "pbkdf2-sha256";
// New hashes are made with this count; stored ones keep their own.
constexpr std::uint32_t lockIterations = 200000;
// Stored counts outside this range are not taken: too few is no protection,
// too many would hold the program for minutes on every check.
constexpr std::uint32_t lockMinIterations = 1000;
constexpr std::uint32_t lockMaxIterations = 5000000;
constexpr std::size_t lockSaltBytes = 16;
constexpr std::size_t lockHashBytes = 32;

using Bytes = std::vector<std::uint8_t>;

// The platform's cryptography. Both report false when the platform could
// not do it; nothing is then stored or unlocked.
struct LockDeriver {
    virtual ~LockDeriver() = default;
    // PBKDF2-HMAC-SHA256 of the password's bytes, `out.size()` bytes long.
    virtual bool derive(const std::string& password, const Bytes& salt, std::uint32_t iterations, Bytes& out) = 0;
    virtual bool randomBytes(Bytes& out) = 0;
};

struct LockHash {
    std::uint32_t iterations = 0;
    Bytes salt;
    Bytes hash;
};

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", lower-case hex.
std::string formatLockHash(const LockHash& hash);
// Nothing unless the text is exactly that form with a 16-byte salt, a
// 32-byte hash and a count in range (upper-case hex is taken too).
std::optional<LockHash> parseLockHash(const std::string& text);

// What the [Lock] Hash value means. Missing or empty: no password. A value
// that cannot be read keeps everything locked and accepts no password, so
// a damaged file never opens the settings silently; the administrator
// removes the section to start again.
enum class LockState { Open, Locked, Damaged };
struct LockSetting {
    LockState state = LockState::Open;
    LockHash hash;
};
LockSetting lockSettingFrom(const std::optional<std::string>& value);

// Equal bytes, in a time that depends only on the length.
bool sameBytesConstantTime(const Bytes& a, const Bytes& b);

// A new salted hash of the password, in its stored form; nothing when the
// platform could not make it.
std::optional<std::string> makeLockHash(LockDeriver& deriver, const std::string& password,
                                        std::uint32_t iterations = lockIterations);

enum class PasswordCheck { Right, Wrong, Failed };
PasswordCheck checkPassword(LockDeriver& deriver, const LockHash& stored, const std::string& password);

// Why a new password cannot be taken ("" when it can): empty, or the two
// entries differ.
std::string newPasswordProblem(const std::string& password, const std::string& again);

// The wait before the next entry is taken after `failures` wrong ones in a
// row: none, then 1 s, doubling, at most 30 s.
std::uint32_t lockRetryDelayMs(int failures);

// Wrong entries in a row and when the next one is taken, for the whole run
// (closing and opening the prompt does not shorten the wait).
struct LockAttempts {
    int failures = 0;
    std::uint64_t nextTryMs = 0;
};
void noteWrongPassword(LockAttempts& attempts, std::uint64_t nowMs);
void noteRightPassword(LockAttempts& attempts);
std::uint32_t lockWaitLeftMs(const LockAttempts& attempts, std::uint64_t nowMs);
