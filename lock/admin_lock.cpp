/*
 * Turns a password into one line of text for storage and checks later entries against it.
 * makeLockHash draws a salt, derives the hash and formats both; lockSettingFrom parses that text
 * back into the LockHash that checkPassword derives against. No state is held here: the caller
 * owns the LockAttempts and supplies the clock. checkPassword does not look at the wait, so the
 * caller has to ask lockWaitLeftMs first and record the outcome with noteWrongPassword or
 * noteRightPassword.
 */
#include "lock/admin_lock.h"

namespace {

const char hexDigits[] = "0123456789abcdef";

std::string hexOf(const Bytes& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += hexDigits[b >> 4];
        text += hexDigits[b & 15];
    }
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// May leave `out` partly filled when it returns false, so callers must drop it then, as
// parseLockHash does.
bool bytesOfHex(const std::string& text, std::size_t count, Bytes& out) {
    if (text.size() != count * 2) return false;
    out.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = std::uint8_t(high * 16 + low);
    }
    return true;
}

std::vector<std::string> fieldsOf(const std::string& text) {
    // Starting with one field keeps empty ones: "a$$b" gives three fields and empty text gives
    // one, so a missing part still shows in the count.
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == '$')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

std::string formatLockHash(const LockHash& hash) {
    return std::string(lockScheme) + "$" + std::to_string(hash.iterations) + "$" + hexOf(hash.salt) + "$" +
           hexOf(hash.hash);
}

std::optional<LockHash> parseLockHash(const std::string& text) {
    const std::vector<std::string> fields = fieldsOf(text);
    if (fields.size() != 4 || fields[0] != lockScheme) return std::nullopt;
    const std::string& count = fields[1];
    // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits before the
    // range check.
    if (count.empty() || count.size() > 9 || count[0] == '0') return std::nullopt;
    std::uint32_t iterations = 0;
    for (char c : count) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + std::uint32_t(c - '0');
    }
    if (iterations < lockMinIterations || iterations > lockMaxIterations) return std::nullopt;
    LockHash hash;
    hash.iterations = iterations;
    if (!bytesOfHex(fields[2], lockSaltBytes, hash.salt) || !bytesOfHex(fields[3], lockHashBytes, hash.hash))
        return std::nullopt;
    return hash;
}

LockSetting lockSettingFrom(const std::optional<std::string>& value) {
    LockSetting setting;
    if (!value || value->empty()) return setting;
    const std::optional<LockHash> hash = parseLockHash(*value);
    if (!hash) {
        // The hash stays empty here; only Locked carries one to check against.
        setting.state = LockState::Damaged;
        return setting;
    }
    setting.state = LockState::Locked;
    setting.hash = *hash;
    return setting;
}

bool sameBytesConstantTime(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at, whatever the first difference.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= std::uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

std::optional<std::string> makeLockHash(LockDeriver& deriver, const std::string& password, std::uint32_t iterations) {
    LockHash hash;
    hash.iterations = iterations;
    // Both buffers are sized before the calls because their sizes tell the deriver how many bytes
    // to produce.
    hash.salt.assign(lockSaltBytes, 0);
    hash.hash.assign(lockHashBytes, 0);
    if (!deriver.randomBytes(hash.salt)) return std::nullopt;
    if (!deriver.derive(password, hash.salt, iterations, hash.hash)) return std::nullopt;
    return formatLockHash(hash);
}

PasswordCheck checkPassword(LockDeriver& deriver, const LockHash& stored, const std::string& password) {
    Bytes derived(stored.hash.size(), 0);
    // Failed is kept apart from Wrong, so a platform failure need not count as a wrong entry.
    if (!deriver.derive(password, stored.salt, stored.iterations, derived)) return PasswordCheck::Failed;
    return sameBytesConstantTime(derived, stored.hash) ? PasswordCheck::Right : PasswordCheck::Wrong;
}

std::string newPasswordProblem(const std::string& password, const std::string& again) {
    if (password.empty()) return "パスワードを入力してください。";
    if (password != again) return "確認のために入力したパスワードが一致しません。もう一度入力してください。";
    return std::string();
}

std::uint32_t lockRetryDelayMs(int failures) {
    if (failures <= 0) return 0;
    // Tested before the shift, which would be undefined for large counts. Five failures give 1000
    // << 4 = 16000 ms; a sixth would give 32000, above the limit.
    if (failures > 5) return 30000;
    const std::uint32_t delay = 1000u << (failures - 1);
    return delay < 30000 ? delay : 30000;
}

void noteWrongPassword(LockAttempts& attempts, std::uint64_t nowMs) {
    // The count stops at 1000 so it cannot overflow; the delay stopped growing at six.
    if (attempts.failures < 1000) ++attempts.failures;
    attempts.nextTryMs = nowMs + lockRetryDelayMs(attempts.failures);
}

void noteRightPassword(LockAttempts& attempts) { attempts = LockAttempts{}; }

std::uint32_t lockWaitLeftMs(const LockAttempts& attempts, std::uint64_t nowMs) {
    // Compared first because the unsigned subtraction would wrap once the time has passed. With
    // nextTryMs 5000 and nowMs 4200, 800 ms are left.
    return attempts.nextTryMs > nowMs ? std::uint32_t(attempts.nextTryMs - nowMs) : 0;
}
