/*
 * Checks the lock's stored text form, its password check and its retry delays without real
 * cryptography or a clock. FakeDeriver stands in for the platform: makeLockHash draws a salt and
 * derives through it, parseLockHash reads the resulting text back, and checkPassword derives again
 * with the stored salt and count. Times are passed in as plain millisecond numbers, so the delay
 * tests never sleep. Each test builds its own deriver or attempt record, so their order does not
 * matter.
 */
#include "lock/admin_lock.h"

#include <gtest/gtest.h>

namespace {

// Derives a value that depends on every input, and counts what it was asked.
struct FakeDeriver final : LockDeriver {
    // Clearing this or randomWorks makes the matching call return false and leave its output
    // untouched.
    bool deriveWorks = true;
    bool randomWorks = true;
    // Runs on between calls, so results are repeatable yet differ: the first 16-byte salt is 0x10
    // to 0x1f and the next starts at 0x20.
    std::uint8_t nextRandom = 0x10;
    int derivations = 0;
    std::uint32_t lastIterations = 0;
    Bytes lastSalt;

    bool derive(const std::string& password, const Bytes& salt, std::uint32_t iterations, Bytes& out) override {
        // The request is recorded before the failure switch is looked at, so a refused derivation
        // leaves its traces too.
        ++derivations;
        lastIterations = iterations;
        lastSalt = salt;
        if (!deriveWorks) return false;
        // The count goes into the starting value, so the same password and salt with 1000 and 2000
        // iterations give different bytes. Unsigned arithmetic wraps, which is intended here.
        std::uint32_t h = 2166136261u ^ iterations;
        auto mix = [&](std::uint8_t b) { h = (h ^ b) * 16777619u; };
        for (char c : password) mix(std::uint8_t(c));
        // Marks where the password ends. Without it, password "ab" with salt "c" would mix like
        // "a" with "bc"; 0xFF never occurs in UTF-8 text.
        mix(0xFF);
        for (std::uint8_t b : salt) mix(b);
        // Fills whatever length the caller sized out to. Mixing in the index keeps the state
        // changing from byte to byte.
        for (std::size_t i = 0; i < out.size(); ++i) {
            mix(std::uint8_t(i));
            out[i] = std::uint8_t(h >> 24);
        }
        return true;
    }
    bool randomBytes(Bytes& out) override {
        if (!randomWorks) return false;
        for (std::uint8_t& b : out) b = nextRandom++;
        return true;
    }
};

// These 16 and 32 bytes are rebuilt by the loops in the first test, so change them together.
const std::string kSalt = "000102030405060708090a0b0c0d0e0f";
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(AdminLock, FormatsAndParsesTheStoredForm) {
    LockHash hash;
    hash.iterations = 200000;
    for (int i = 0; i < 16; ++i) hash.salt.push_back(std::uint8_t(i));
    // Evaluated left to right: 1 gives 0x11, 15 gives 0xff and 16 starts again at 0x00, which is
    // kHash.
    for (int i = 0; i < 32; ++i) hash.hash.push_back(std::uint8_t(i % 16 * 0x11));
    const std::string text = formatLockHash(hash);
    EXPECT_EQ(text, "pbkdf2-sha256$200000$" + kSalt + "$" + kHash);
    const std::optional<LockHash> back = parseLockHash(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->iterations, 200000u);
    EXPECT_EQ(back->salt, hash.salt);
    EXPECT_EQ(back->hash, hash.hash);
    // Upper-case hex, as an editor might leave it, reads the same.
    std::string upper = "pbkdf2-sha256$200000$" + kSalt + "$" + kHash;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    // The loop also raised letters in the 13-character scheme name, which is matched by case, so
    // the name is put back and only the hex digits stay changed.
    upper.replace(0, 13, "pbkdf2-sha256");
    const std::optional<LockHash> fromUpper = parseLockHash(upper);
    ASSERT_TRUE(fromUpper);
    EXPECT_EQ(fromUpper->hash, hash.hash);
}

TEST(AdminLock, RefusesDamagedValues) {
    const std::string good = "pbkdf2-sha256$200000$" + kSalt + "$" + kHash;
    // Shows that the base text is accepted, so the near copies below are refused for their one
    // change.
    ASSERT_TRUE(parseLockHash(good));
    // Covers the scheme name, the number of fields, the count's spelling and range, and the length
    // and digits of salt and hash. 4294967297 is 2^32 + 1, too large for 32 bits; the two salt
    // cases are 15 and 17 bytes long.
    const std::string damaged[] = {
        "password",
        "pbkdf2-sha1$200000$" + kSalt + "$" + kHash,
        "PBKDF2-SHA256$200000$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$200000$" + kSalt,
        "pbkdf2-sha256$200000$" + kSalt + "$" + kHash + "$",
        "pbkdf2-sha256$$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$0200000$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$-200000$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$20 0000$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$999$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$5000001$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$4294967297$" + kSalt + "$" + kHash,
        "pbkdf2-sha256$200000$" + kSalt.substr(2) + "$" + kHash,
        "pbkdf2-sha256$200000$" + kSalt + "00$" + kHash,
        "pbkdf2-sha256$200000$" + kSalt + "$" + kHash.substr(1),
        "pbkdf2-sha256$200000$" + kSalt + "$" + kHash.substr(2),
        "pbkdf2-sha256$200000$" + kSalt + "$" + kHash.substr(0, 62) + "g0",
        "pbkdf2-sha256$200000$" + kSalt + "$" + kHash + " ",
    };
    for (const std::string& text : damaged) {
        EXPECT_FALSE(parseLockHash(text)) << text;
        // Damaged must stay apart from Open, or a spoilt setting would count as having no
        // password.
        EXPECT_EQ(lockSettingFrom(text).state, LockState::Damaged) << text;
    }
    // Both limits are themselves allowed; 999 and 5000001 above lie just outside.
    EXPECT_TRUE(parseLockHash("pbkdf2-sha256$1000$" + kSalt + "$" + kHash));
    EXPECT_TRUE(parseLockHash("pbkdf2-sha256$5000000$" + kSalt + "$" + kHash));
}

TEST(AdminLock, NoValueMeansNoPassword) {
    // An absent value and an empty one mean the same: no password is set.
    EXPECT_EQ(lockSettingFrom(std::nullopt).state, LockState::Open);
    EXPECT_EQ(lockSettingFrom(std::string()).state, LockState::Open);
    const LockSetting locked = lockSettingFrom("pbkdf2-sha256$200000$" + kSalt + "$" + kHash);
    EXPECT_EQ(locked.state, LockState::Locked);
    EXPECT_EQ(locked.hash.iterations, 200000u);
}

TEST(AdminLock, ComparesEveryByte) {
    const Bytes a{1, 2, 3, 4};
    struct Case {
        Bytes other;
        bool same;
    };
    // Differences sit in the first and the last byte, and the lengths differ both ways, so a
    // comparison that skips an end or ignores length fails. Only results are tested here, not
    // timing.
    const Case cases[] = {
        {{1, 2, 3, 4}, true}, {{0, 2, 3, 4}, false}, {{1, 2, 3, 5}, false},
        {{1, 2, 3}, false},   {{1, 2, 3, 4, 0}, false}, {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameBytesConstantTime(a, c.other), c.same);
    EXPECT_TRUE(sameBytesConstantTime(Bytes{}, Bytes{}));
}

TEST(AdminLock, MakesASaltedHashThatChecksTheSamePassword) {
    FakeDeriver deriver;
    const std::optional<std::string> first = makeLockHash(deriver, "kanri-1234");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->find("kanri"), std::string::npos);
    const std::optional<LockHash> stored = parseLockHash(*first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->iterations, lockIterations);
    EXPECT_EQ(stored->salt.size(), lockSaltBytes);
    // The fake's first random byte, which shows that the salt came from randomBytes.
    EXPECT_EQ(stored->salt[0], 0x10);
    EXPECT_EQ(deriver.lastSalt, stored->salt);

    EXPECT_EQ(checkPassword(deriver, *stored, "kanri-1234"), PasswordCheck::Right);
    EXPECT_EQ(checkPassword(deriver, *stored, "kanri-1235"), PasswordCheck::Wrong);
    EXPECT_EQ(checkPassword(deriver, *stored, ""), PasswordCheck::Wrong);
    // The same password with a new salt is stored differently.
    const std::optional<std::string> second = makeLockHash(deriver, "kanri-1234");
    ASSERT_TRUE(second);
    // The fake's random bytes have moved on, so the second salt differs from the first.
    EXPECT_NE(*first, *second);
}

TEST(AdminLock, ChecksWithTheStoredCount) {
    FakeDeriver deriver;
    const std::optional<std::string> made = makeLockHash(deriver, "abc", 1000);
    ASSERT_TRUE(made);
    const std::optional<LockHash> stored = parseLockHash(*made);
    ASSERT_TRUE(stored);
    // Cleared because makeLockHash has already left 1000 here; the value expected below must come
    // from checkPassword.
    deriver.lastIterations = 0;
    EXPECT_EQ(checkPassword(deriver, *stored, "abc"), PasswordCheck::Right);
    EXPECT_EQ(deriver.lastIterations, 1000u);
    // Salt and hash stay the same and only the count changes, so Wrong proves that the count takes
    // part in the derivation.
    LockHash other = *stored;
    other.iterations = 2000;
    EXPECT_EQ(checkPassword(deriver, other, "abc"), PasswordCheck::Wrong);
}

TEST(AdminLock, PlatformFailuresStoreAndUnlockNothing) {
    FakeDeriver deriver;
    // Made while both calls still work, so the last check has a valid hash and can fail only in
    // the derivation.
    const std::optional<LockHash> stored = parseLockHash(*makeLockHash(deriver, "abc"));
    ASSERT_TRUE(stored);
    deriver.randomWorks = false;
    EXPECT_FALSE(makeLockHash(deriver, "abc"));
    // Switched back on so that the next refusal comes from derive and not from the salt.
    deriver.randomWorks = true;
    deriver.deriveWorks = false;
    EXPECT_FALSE(makeLockHash(deriver, "abc"));
    // Failed is kept apart from Wrong: the password could not be tested, so nothing is known about
    // it.
    EXPECT_EQ(checkPassword(deriver, *stored, "abc"), PasswordCheck::Failed);
}

TEST(AdminLock, NewPasswordNeedsTwoEqualEntries) {
    // An empty result means the entries are accepted; otherwise it is the message. Two empty
    // entries are equal but still refused.
    EXPECT_EQ(newPasswordProblem("abc", "abc"), "");
    EXPECT_EQ(newPasswordProblem("", ""), "パスワードを入力してください。");
    EXPECT_NE(newPasswordProblem("abc", "abd"), "");
    EXPECT_NE(newPasswordProblem("abc", ""), "");
}

TEST(AdminLock, WaitGrowsFromOneSecondToThirty) {
    // Indexed by the number of failures. The wait doubles from 1000, and the sixth failure would
    // give 32000 but is held at 30000.
    const std::uint32_t want[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    for (int failures = 0; failures < 9; ++failures)
        EXPECT_EQ(lockRetryDelayMs(failures), want[failures]) << failures;
    // Out-of-range counts must be harmless: a negative one means no wait, and a huge one must
    // reach the limit without overflowing.
    EXPECT_EQ(lockRetryDelayMs(-1), 0u);
    EXPECT_EQ(lockRetryDelayMs(100000), 30000u);
}

TEST(AdminLock, WrongEntriesDelayTheNextTryUntilARightOne) {
    LockAttempts attempts;
    EXPECT_EQ(lockWaitLeftMs(attempts, 5000), 0u);
    noteWrongPassword(attempts, 10000);
    EXPECT_EQ(lockWaitLeftMs(attempts, 10000), 1000u);
    // The wait runs from the time of the failure: 10000 + 1000 ends at 11000, which leaves 400 at
    // 10600 and nothing at 11000 exactly.
    EXPECT_EQ(lockWaitLeftMs(attempts, 10600), 400u);
    EXPECT_EQ(lockWaitLeftMs(attempts, 11000), 0u);
    noteWrongPassword(attempts, 11000);
    EXPECT_EQ(lockWaitLeftMs(attempts, 11000), 2000u);
    // Brings the total to 2002 failures, and the wait still stays at its limit.
    for (int i = 0; i < 2000; ++i) noteWrongPassword(attempts, 20000);
    EXPECT_EQ(lockWaitLeftMs(attempts, 20000), 30000u);
    noteRightPassword(attempts);
    EXPECT_EQ(lockWaitLeftMs(attempts, 20000), 0u);
    // A right password clears the count as well as the wait, so this failure costs 1000 again and
    // not 30000.
    noteWrongPassword(attempts, 20000);
    EXPECT_EQ(lockWaitLeftMs(attempts, 20000), 1000u);
}

}  // namespace
