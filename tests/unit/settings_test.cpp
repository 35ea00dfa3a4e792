// Settings file: integer reading, decimal text, INI parsing and editing, and
// the file itself. The same tests run natively (POSIX half) and as a Windows
// .exe under Wine (Win32 half).
#include "app/settings.h"
#include "app/settings_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;

namespace {

// The two ends of the 32-bit range. Numbers beyond them are expected to clamp to these values
// rather than wrap: "4294967297" reads as kMax, not as 1.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// "ソルベナ設定" in Shift-JIS: 0x5C ('\\') and 0x5B/0x5D-range trail bytes
// are what a byte-oriented editor gets wrong.
const std::string kShiftJisComment = "; \x83\x5C\x83\x8B\x83\x78\x83\x69\x90\xDD\x92\xE8";
// "設定ファイル" in UTF-8.
const std::string kUtf8Comment = "; \xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";

// A literal with its NUL bytes kept.
template <std::size_t N>
std::string bytesOf(const char (&text)[N]) {
    // N counts the terminating NUL of the literal, so N - 1 drops that one byte and keeps those
    // inside: bytesOf("\0") is one byte long, while std::string("\0") would be empty. Callers
    // split a literal where a digit follows the NUL, as in "12\0" "34", because "\034" would be
    // read as a single octal escape.
    return std::string(text, N - 1);
}

std::size_t countOf(const std::string& s, char c) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

// --- Integer reading ----------------------------------------------------------

struct IntCase {
    // Text as it stands after the equals sign, before blanks are skipped.
    std::string value;
    // Expected back only when the value is empty or all blanks. Text that is present but not
    // numeric gives 0, so a default of 100 tells the two outcomes apart.
    std::int32_t defaultValue;
    std::int32_t expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as IntCase. PrintToString escapes control bytes, which keeps values with NUL or 0xFF
// readable in the test output.
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.value);
}

class SettingsValueToInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(SettingsValueToInt, ReadsByTheRule) {
    const IntCase& c = GetParam();
    EXPECT_EQ(settingValueToInt(c.value, c.defaultValue), c.expected) << "value \"" << c.value << "\"";
}

// The rule behind the table: skip blanks, take one optional sign, then read digits up to the first
// other byte. " -5 " gives -5 and "12.7" gives 12, while "- 5" and "--5" give 0 because no digit
// follows the sign directly. The empty first argument leaves the test names without a prefix.
INSTANTIATE_TEST_SUITE_P(
    , SettingsValueToInt,
    ::testing::Values(
        IntCase{"12abc", 100, 12}, IntCase{"abc", 100, 0}, IntCase{" -5 ", 100, -5}, IntCase{"+7", 100, 7},
        IntCase{"-", 100, 0}, IntCase{"+", 100, 0}, IntCase{"", 100, 100}, IntCase{"   ", 100, 100},
        IntCase{"\t 42 \t", 100, 42}, IntCase{"0", 100, 0}, IntCase{"-0", 100, 0}, IntCase{"007", 100, 7},
        IntCase{"0x1F", 100, 0}, IntCase{"12.7", 100, 12}, IntCase{"1e3", 100, 1}, IntCase{"1 2", 100, 1},
        IntCase{"- 5", 100, 0}, IntCase{"--5", 100, 0}, IntCase{"+-5", 100, 0}, IntCase{"355", 30, 355},
        // Full-width digits (UTF-8) are not digits.
        IntCase{"\xEF\xBC\x91\xEF\xBC\x92", 100, 0},
        // 32-bit limits and saturation beyond them.
        IntCase{"2147483647", 0, kMax}, IntCase{"2147483648", 0, kMax}, IntCase{"-2147483648", 0, kMin},
        IntCase{"-2147483649", 0, kMin}, IntCase{"4294967296", 0, kMax}, IntCase{"4294967297", 0, kMax},
        IntCase{"99999999999999999999999999", 0, kMax}, IntCase{"-99999999999999999999999999", 0, kMin},
        // Leading zeros are not magnitude.
        IntCase{"0000000000000000000000000000042", 0, 42}, IntCase{"-00000000000000000000002147483648", 0, kMin},
        // NUL and other control bytes end the number like any other character.
        IntCase{bytesOf("12\0" "34"), 100, 12}, IntCase{bytesOf("\0"), 100, 0},
        IntCase{"\x7F" "5", 100, 0}, IntCase{"\xFF\xFE", 100, 0}));

TEST(SettingsValueToIntHuge, MegabytesOfDigitsSaturate) {
    // About three million digits, far beyond what any integer type could accumulate, so the reader
    // has to clamp while it goes instead of computing the magnitude first. The last of the three
    // inputs is equally long but all blanks, and must still count as empty and give the default.
    EXPECT_EQ(settingValueToInt(std::string(3 << 20, '9'), 0), kMax);
    EXPECT_EQ(settingValueToInt("-" + std::string(3 << 20, '7'), 0), kMin);
    EXPECT_EQ(settingValueToInt(std::string(3 << 20, ' '), 5), 5);
}

// --- decimalText ------------------------------------------------------------------

struct TextCase {
    std::int32_t value;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text);
}

class SettingsDecimalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingsDecimalText, WritesPlainDecimal) {
    EXPECT_EQ(decimalText(GetParam().value), GetParam().text);
}

TEST_P(SettingsDecimalText, ReadsBackAsTheSameNumber) {
    // 12345 is not among the listed values, so a reader that fell back to its default could not
    // pass by chance.
    EXPECT_EQ(settingValueToInt(GetParam().text, 12345), GetParam().value);
}

// Covers each sign, a change in the number of digits (9 to 10) and both limits. kMin matters most:
// its magnitude 2147483648 does not fit in an int32, so a writer that simply negated the number
// would overflow.
INSTANTIATE_TEST_SUITE_P(, SettingsDecimalText,
                         ::testing::Values(TextCase{0, "0"}, TextCase{1, "1"}, TextCase{-1, "-1"}, TextCase{9, "9"},
                                           TextCase{10, "10"}, TextCase{-10, "-10"}, TextCase{100, "100"},
                                           TextCase{355, "355"}, TextCase{-120, "-120"}, TextCase{1000000, "1000000"},
                                           TextCase{kMax, "2147483647"}, TextCase{kMin, "-2147483648"},
                                           TextCase{kMin + 1, "-2147483647"}));

// --- Quotes -------------------------------------------------------------------------

struct QuoteCase {
    std::string value;
    // Equals value when the quotes do not form a matching pair, since they are then ordinary
    // characters.
    std::string unquoted;
    std::int32_t asInt;  // read with default 77
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.value);
}

class SettingsQuotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(SettingsQuotes, MatchingPairIsRemoved) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(iniUnquote(c.value), c.unquoted);
    // Chains the two steps the way a quoted setting is read. For "\" 8 \"" unquoting keeps the
    // inner blanks and the integer reader then skips them, giving 8. For "\"\"" nothing is left,
    // so the default 77 comes back.
    EXPECT_EQ(settingValueToInt(iniUnquote(c.value), 77), c.asInt);
}

// Only one outer pair of the same quote is removed. "\"\"5\"\"" becomes "\"5\"", which still
// starts with a quote and so reads as 0. A lone quote is not a pair with itself and stays, also
// reading as 0, whereas "5\"" reads as 5 because the digit comes first.
INSTANTIATE_TEST_SUITE_P(
    , SettingsQuotes,
    ::testing::Values(QuoteCase{"\"12\"", "12", 12}, QuoteCase{"'-3'", "-3", -3}, QuoteCase{"\" 8 \"", " 8 ", 8},
                      QuoteCase{"\"\"", "", 77}, QuoteCase{"''", "", 77}, QuoteCase{"\"abc\"", "abc", 0},
                      QuoteCase{"\"12'", "\"12'", 0}, QuoteCase{"'12\"", "'12\"", 0}, QuoteCase{"\"", "\"", 0},
                      QuoteCase{"'", "'", 0}, QuoteCase{"\"5", "\"5", 0}, QuoteCase{"5\"", "5\"", 5},
                      QuoteCase{"\"\"5\"\"", "\"5\"", 0}, QuoteCase{"12", "12", 12}));

// --- Finding a value ------------------------------------------------------------

struct FindCase {
    // Becomes the last part of the test name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    std::string file;
    std::string key;
    // nullopt means the key was not found, while an empty string means it was found with nothing
    // after the equals sign. Both cases appear in the table and must stay distinct.
    std::optional<std::string> expected;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.name);
}

class SettingsIniFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(SettingsIniFind, FindsLikeThePrivateProfileReader) {
    const FindCase& c = GetParam();
    // The section is not passed: this form of the lookup reads VideoCap only, which is why the
    // cases with keys in other sections expect nullopt.
    EXPECT_EQ(iniFindValue(c.file, c.key), c.expected);
}

// Several rows use the comment strings defined near the top. Objects in one source file are
// initialized in order of definition, so those strings must stay above this table. The rows fix
// two easily missed rules: only the first section with the name is searched, even if the key is in
// a second one, and a bracket line that is not closed neither opens nor ends a section.
const FindCase kFindCases[] = {
    {"Crlf", "[VideoCap]\r\nLeft=5\r\n", "Left", "5"},
    {"Lf", "[VideoCap]\nLeft=5\n", "Left", "5"},
    {"LastLineUnterminated", "[VideoCap]\nLeft=5", "Left", "5"},
    {"MixedEnds", "[VideoCap]\nTop=1\r\nLeft=5\n", "Left", "5"},
    {"KeyCaseIgnored", "[VideoCap]\r\nAData129=355\r\n", "Adata129", "355"},
    {"KeyCaseIgnoredOtherWay", "[VideoCap]\r\nadata129=355\r\n", "AData129", "355"},
    {"SectionCaseIgnored", "[VIDEOCAP]\r\nLeft=5\r\n", "Left", "5"},
    {"BlanksInsideBrackets", "[  videocap\t]\r\nLeft=5\r\n", "Left", "5"},
    {"IndentedLines", "   [VideoCap]\n\t  Left  =   5  \t\n", "Left", "5"},
    {"TextAfterHeader", "[VideoCap] ; main\nLeft=5\n", "Left", "5"},
    {"EmptyValueIsPresent", "[VideoCap]\nLeft=\n", "Left", ""},
    {"BlankValueIsEmpty", "[VideoCap]\nLeft=   \r\n", "Left", ""},
    {"EqualsInValue", "[VideoCap]\nLeft=5=6\n", "Left", "5=6"},
    {"QuotesKeptRaw", "[VideoCap]\nLeft=\"5\"\n", "Left", "\"5\""},
    {"FirstKeyWins", "[VideoCap]\nLeft=1\nLeft=2\n", "Left", "1"},
    {"FirstSectionWins", "[VideoCap]\nTop=1\n[VideoCap]\nLeft=2\n", "Left", std::nullopt},
    {"FirstSectionStillRead", "[VideoCap]\nTop=1\n[VideoCap]\nTop=2\n", "Top", "1"},
    {"KeyBeforeAnySection", "Left=5\n[VideoCap]\nTop=1\n", "Left", std::nullopt},
    {"KeyInOtherSection", "[Other]\nLeft=5\n[VideoCap]\nTop=1\n", "Left", std::nullopt},
    {"KeyAfterSectionEnds", "[VideoCap]\nTop=1\n[Other]\nLeft=5\n", "Left", std::nullopt},
    {"SimilarSectionNames", "[VideoCap2]\nLeft=1\n[Video Cap]\nLeft=2\n[VideoCa]\nLeft=3\n", "Left", std::nullopt},
    {"PrefixKeyShort", "[VideoCap]\nAData129=9\nAData1=3\n", "AData1", "3"},
    {"PrefixKeyLong", "[VideoCap]\nAData1=3\nAData12=4\nAData129=9\n", "AData129", "9"},
    {"PrefixKeyAbsent", "[VideoCap]\nAData1=3\nAData129=9\n", "AData12", std::nullopt},
    {"CommentIsNotKey", "[VideoCap]\n;Left=5\n", "Left", std::nullopt},
    {"LineWithoutEqualsIsNotKey", "[VideoCap]\nLeft\nLeft 5\n", "Left", std::nullopt},
    {"UnclosedBracketIsNoHeader", "[VideoCap\nLeft=5\n", "Left", std::nullopt},
    {"UnclosedBracketDoesNotEndSection", "[VideoCap]\n[Other\nLeft=5\n", "Left", "5"},
    {"KeyOnHeaderLineIgnored", "[VideoCap]Left=5\n", "Left", std::nullopt},
    {"BlankLinesInside", "[VideoCap]\r\n\r\n   \r\nLeft=5\r\n", "Left", "5"},
    {"ShiftJisComments", "[VideoCap]\r\n" + kShiftJisComment + "\r\nLeft=5\r\n", "Left", "5"},
    {"Utf8Comments", kUtf8Comment + "\n[VideoCap]\n" + kUtf8Comment + "\nLeft=5\n", "Left", "5"},
    {"NulBytesElsewhere", bytesOf("[VideoCap]\n\0\0=\0\nLeft=5\n"), "Left", "5"},
    {"NulInValue", bytesOf("[VideoCap]\nLeft=1\0" "2\n"), "Left", bytesOf("1\0" "2")},
    {"EmptyFile", "", "Left", std::nullopt},
    {"HeaderOnly", "[VideoCap]", "Left", std::nullopt},
    {"EmptyKeyNeverMatches", "[VideoCap]\n=5\n", "", std::nullopt},
    {"KeyWithBlanksNeverMatches", "[VideoCap]\nLeft=5\n", " Left", std::nullopt},
    {"OnlyAsciiFolds", "[VideoCap]\n\xC3\x84" "data=5\n", "\xC3\xA4" "data", std::nullopt},
};

// Test names come from the table, so a failing row can be run alone by name and keeps that name
// when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(, SettingsIniFind, ::testing::ValuesIn(kFindCases),
                         [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// --- Editing ----------------------------------------------------------------------

struct EditCase {
    const char* name;
    std::string before;
    std::string key;
    std::string value;
    // The complete expected file, byte for byte. For an edit that must be refused it equals
    // before.
    std::string after;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.name);
}

class SettingsIniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(SettingsIniEdit, ChangesOnlyTheKeyLine) {
    const EditCase& c = GetParam();
    // Comparing the whole text, not just the value, is what proves that foreign line ends,
    // comments and NUL bytes survive the edit.
    EXPECT_EQ(iniWithValue(c.before, c.key, c.value), c.after);
}

// Written lines end in CRLF even in an LF file, and the other lines keep their own ends. A
// replaced line loses its indent and blanks but keeps the key as the file spells it: "  adata129 =
// 5 " turns into "adata129=7". A new key goes after the last line of the section that is not
// blank, so empty lines before the next header stay there. A last line without an end gets one
// before anything is appended.
const EditCase kEditCases[] = {
    {"NewFile", "", "Left", "100", "[VideoCap]\r\nLeft=100\r\n"},
    {"SectionAppendedAfterOthers", "[Other]\r\nA=1\r\n", "Left", "5", "[Other]\r\nA=1\r\n[VideoCap]\r\nLeft=5\r\n"},
    {"SectionAppendedAfterUnterminatedLine", "[Other]\nA=1", "Left", "5", "[Other]\nA=1\r\n[VideoCap]\r\nLeft=5\r\n"},
    {"SectionAppendedAfterBlankLines", "\r\n\r\n", "Left", "5", "\r\n\r\n[VideoCap]\r\nLeft=5\r\n"},
    {"SectionAppendedAfterLooseKey", "Left=9\r\n", "Left", "5", "Left=9\r\n[VideoCap]\r\nLeft=5\r\n"},
    {"ReplaceKeepsOtherLinesLf",
     kUtf8Comment + "\n[VideoCap]\n" + kShiftJisComment + "\nLeft=1\nTop=2\n\n", "Left", "-40",
     kUtf8Comment + "\n[VideoCap]\n" + kShiftJisComment + "\nLeft=-40\r\nTop=2\n\n"},
    {"ReplaceKeepsOtherLinesCrlf", "[VideoCap]\r\n" + kShiftJisComment + "\r\nLeft=1\r\nTop=2\r\n", "Top", "7",
     "[VideoCap]\r\n" + kShiftJisComment + "\r\nLeft=1\r\nTop=7\r\n"},
    {"ReplaceKeepsKeySpelling", "[videocap]\r\n  adata129 =  5 \r\n", "AData129", "7", "[videocap]\r\nadata129=7\r\n"},
    {"ReplaceUnterminatedLastLine", "[VideoCap]\r\nLeft=1", "Left", "2", "[VideoCap]\r\nLeft=2\r\n"},
    {"ReplaceOnlyFirstDuplicate", "[VideoCap]\nLeft=1\nLeft=2\n", "Left", "3", "[VideoCap]\nLeft=3\r\nLeft=2\n"},
    {"ReplaceEmptyValue", "[VideoCap]\nLeft=\nTop=1\n", "Left", "4", "[VideoCap]\nLeft=4\r\nTop=1\n"},
    {"AppendBeforeNextSection", "[VideoCap]\r\nLeft=1\r\n\r\n[Other]\r\nB=2\r\n", "Top", "3",
     "[VideoCap]\r\nLeft=1\r\nTop=3\r\n\r\n[Other]\r\nB=2\r\n"},
    {"AppendAfterUnterminatedLastLine", "[VideoCap]\r\nLeft=1", "Top", "3", "[VideoCap]\r\nLeft=1\r\nTop=3\r\n"},
    {"AppendAfterUnterminatedHeader", "[VideoCap]", "Top", "3", "[VideoCap]\r\nTop=3\r\n"},
    {"AppendAfterComment", "[VideoCap]\r\nLeft=1\r\n; end\r\n\r\n", "Top", "3",
     "[VideoCap]\r\nLeft=1\r\n; end\r\nTop=3\r\n\r\n"},
    {"AppendKeepsIndentedHeader", "  [ videocap ]  \n\n", "Top", "3", "  [ videocap ]  \nTop=3\r\n\n"},
    {"AppendWhenKeyOnlyInOtherSection", "[Other]\r\nLeft=9\r\n[VideoCap]\r\nTop=1\r\n", "Left", "5",
     "[Other]\r\nLeft=9\r\n[VideoCap]\r\nTop=1\r\nLeft=5\r\n"},
    {"AppendIntoFirstOfDuplicateSections", "[VideoCap]\nTop=1\n[VideoCap]\nLeft=2\n", "Left", "5",
     "[VideoCap]\nTop=1\nLeft=5\r\n[VideoCap]\nLeft=2\n"},
    {"PrefixKeyAppended", "[VideoCap]\r\nAData129=9\r\n", "AData1", "3", "[VideoCap]\r\nAData129=9\r\nAData1=3\r\n"},
    {"PrefixKeyReplaced", "[VideoCap]\r\nAData1=3\r\nAData129=9\r\n", "AData129", "8",
     "[VideoCap]\r\nAData1=3\r\nAData129=8\r\n"},
    {"NulBytesKept", bytesOf("\0[x]\n[VideoCap]\n\0=\0\nLeft=1\n"), "Left", "2",
     bytesOf("\0[x]\n[VideoCap]\n\0=\0\nLeft=2\r\n")},
    {"NegativeAndExtremes", "[VideoCap]\r\nLeft=0\r\n", "Left", "-2147483648", "[VideoCap]\r\nLeft=-2147483648\r\n"},
    // What could not be read back as written is not stored at all.
    {"EmptyKeyRefused", "[VideoCap]\r\n", "", "1", "[VideoCap]\r\n"},
    {"KeyWithEqualsRefused", "[VideoCap]\r\n", "Le=ft", "1", "[VideoCap]\r\n"},
    {"KeyWithBlankRefused", "[VideoCap]\r\n", "Left ", "1", "[VideoCap]\r\n"},
    {"KeyLikeHeaderRefused", "[VideoCap]\r\n", "[Other]", "1", "[VideoCap]\r\n"},
    {"KeyWithLineBreakRefused", "[VideoCap]\r\n", "Le\nft", "1", "[VideoCap]\r\n"},
    {"ValueWithLineBreakRefused", "[VideoCap]\r\nLeft=1\r\n", "Left", "5\r\n[Other]", "[VideoCap]\r\nLeft=1\r\n"},
    {"ValueWithNulRefused", "", "Left", bytesOf("5\0"), ""},
};

INSTANTIATE_TEST_SUITE_P(, SettingsIniEdit, ::testing::ValuesIn(kEditCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Up to fewerThan - 1 of the lines at random, each ended by LF or CRLF but
// the last, which may have no end.
std::string awkwardFile(std::mt19937& rng, const std::vector<std::string>& lines, int fewerThan) {
    std::string file;
    // Gives 0 to fewerThan - 1 lines, so the empty file is among the results. fewerThan must be at
    // least 1, as a remainder by zero is undefined.
    const int count = static_cast<int>(rng() % unsigned(fewerThan));
    for (int i = 0; i < count; ++i) {
        // Lines are drawn with replacement, so repeated sections and repeated keys come up
        // regularly, and keys may land before any header.
        file += lines[rng() % lines.size()];
        if (i + 1 < count || rng() % 2 == 0) file += (rng() % 2 == 0) ? "\n" : "\r\n";
    }
    return file;
}

// Random files built from awkward lines: whatever the layout, a write must
// read back, leave every other key as it was and change one spot only.
TEST(SettingsIniEditRandom, WriteIsLocalAndReadsBack) {
    // Near misses on purpose: headers in several spellings, an unclosed "[VideoCap", an empty key,
    // a commented key, a line with a NUL, keys that are prefixes of each other and a number beyond
    // 32 bits.
    const std::vector<std::string> lines = {
        "[VideoCap]", "[videocap]", "  [ VIDEOCAP ]  ", "[Other]", "[VideoCap", "Left=5", "left = -7", "Top=\"3\"",
        "AData1=4", "AData129=355", "adata12=1", "=9", ";Left=1", kUtf8Comment, kShiftJisComment, "", "   ", "\t",
        "garbage", bytesOf("nul\0byte=1"), "ABuzzer=", "Left=99999999999"};
    // UsbNo occurs in none of the lines, so writing it exercises the append path in every round
    // that picks it. The others may be replaced or appended depending on the file drawn.
    const std::vector<std::string> keys = {"Left", "Top", "AData1", "AData12", "AData129", "ABuzzer", "UsbNo"};
    // A fixed seed makes a failing round repeatable. The sequence of std::mt19937 is laid down by
    // the standard, and plain remainders are used because the results of the standard
    // distributions may differ between libraries.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        const std::string before = awkwardFile(rng, lines, 12);
        const std::string key = keys[rng() % keys.size()];
        // The cast maps the 32 random bits onto the whole signed range, so about half of the
        // values are negative.
        const std::string value = decimalText(static_cast<std::int32_t>(rng()));
        const std::string after = iniWithValue(before, key, value);
        SCOPED_TRACE("before: \"" + before + "\" key " + key);

        EXPECT_EQ(iniFindValue(after, key), value);
        // The other keys are compared with what they read before the write, not with fixed values.
        // This catches a write that hits a prefix key, such as AData12 instead of AData129, or one
        // that adds a second section which hides or reveals keys.
        for (const std::string& other : keys) {
            if (other != key) {
                EXPECT_EQ(iniFindValue(after, other), iniFindValue(before, other)) << other;
            }
        }
        // Writing the same value again must change no byte: the line is already in its written
        // form, and the second write must not append a duplicate.
        EXPECT_EQ(iniWithValue(after, key, value), after);

        // The edit is located by stripping what both texts share at the front and at the back.
        // Example: "[VideoCap]\nLeft=5\n" (18 bytes) becomes "[VideoCap]\nLeft=7\r\n" (19 bytes).
        // The common prefix is 16 and the common suffix is 1, so "5" was removed and "7\r" was
        // added.
        std::size_t prefix = 0;
        while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
        std::size_t suffix = 0;
        // Limiting the suffix to what the prefix has left keeps the two from overlapping. With
        // "\n" before and "\n\n" after, the prefix is 1 and nothing of before remains. Without the
        // limit the suffix would be 1 as well, and the unsigned length computed below would wrap
        // around.
        while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
               before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
            ++suffix;
        }
        const std::string removed = before.substr(prefix, before.size() - prefix - suffix);
        const std::string added = after.substr(prefix, after.size() - prefix - suffix);
        // At most one line can go, the one that held the key.
        EXPECT_LE(countOf(removed, '\n'), 1u) << "removed \"" << removed << "\"";
        // Three line ends is the largest addition: one to finish an unterminated last line, one
        // for a new header and one for the key. "[Other]" without an end gains
        // "\r\n[VideoCap]\r\nLeft=5\r\n".
        EXPECT_LE(countOf(added, '\n'), 3u) << "added \"" << added << "\"";
        // The explicit length is needed: "\0" passed as a C string would be empty, and an empty
        // string is found at position 0 of any text.
        EXPECT_EQ(added.find(std::string("\0", 1)), std::string::npos);
    }
}

// Many keys in one pass leave exactly the bytes the writes one after another
// leave: repeated keys in other spellings, refused entries, keys missing from
// the section, sections missing, unterminated last lines.
TEST(SettingsIniEditRandom, ManyKeysInOnePassAsOneByOne) {
    const std::vector<std::string> lines = {
        "[VideoCap]", "[videocap]", "  [ VIDEOCAP ]  ", "[Other]", "[ProductTypes]", "[VideoCap", "Left=5",
        "left = -7", "Top=\"3\"", "AData1=4", "AData129=355", "adata12=1", "=9", ";Left=1", kUtf8Comment,
        kShiftJisComment, "", "   ", "\t", "garbage", bytesOf("nul\0byte=1"), "ABuzzer=", "Active=2", "Left=1"};
    // "LEFT" and "adata129" are other spellings of keys in the lines, so a batch can hold the same
    // key twice under different spellings. The last three entries are keys that must be refused.
    const std::vector<std::string> keys = {"Left", "LEFT", "Top", "AData1", "AData12", "adata129", "ABuzzer",
                                           "UsbNo", "Active", "", "Le=ft", "Top "};
    const std::vector<std::string> sections = {"VideoCap", "Other", "ProductTypes"};
    std::mt19937 rng(20250307);
    for (int round = 0; round < 4000; ++round) {
        const std::string before = awkwardFile(rng, lines, 14);
        SettingsEntries entries;
        // Up to 8 writes. An empty batch is included and must return the text unchanged.
        const int writes = static_cast<int>(rng() % 9);
        for (int i = 0; i < writes; ++i) {
            // The cast comes before the subtraction, because the remainder is unsigned and would
            // wrap below zero. The values run from -1000 to 999.
            std::string value = decimalText(static_cast<std::int32_t>(rng() % 2000) - 1000);
            // About one value in ten carries a line break and must be refused without disturbing
            // its neighbours. The empty value drawn next can still take its place.
            if (rng() % 10 == 0) value = "5\r\n[Other]";
            if (rng() % 10 == 0) value = "";
            entries.emplace_back(keys[rng() % keys.size()], value);
        }
        const std::string section = sections[rng() % sections.size()];
        std::string oneByOne = before;
        // The reference result: each write sees the text left by the one before. The single pass
        // has to match it even when a later entry repeats a key that an earlier entry has just
        // added.
        for (const auto& [key, value] : entries) oneByOne = iniWithValueIn(oneByOne, section, key, value);
        SCOPED_TRACE("before: \"" + before + "\" section " + section);
        EXPECT_EQ(iniWithValuesIn(before, section, entries), oneByOne);
        // iniWithValues takes no section name and works on VideoCap, so it can only be compared
        // when that section was drawn.
        if (section == "VideoCap") {
            EXPECT_EQ(iniWithValues(before, entries), oneByOne);
        }
    }
}

// --- Path rule ----------------------------------------------------------------------

struct PathCase {
    std::string directory;
    // Passed in instead of taken from the platform, so the Windows and the POSIX rule are both
    // tested in either build.
    char separator;
    std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.directory);
}

class SettingsPathRule : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathRule, AppendsFileName) {
    const PathCase& c = GetParam();
    // A separator is added only when the directory does not already end in one: "C:\\work" and
    // "C:\\work\\" give the same path. An empty directory gives an empty path rather than a bare
    // file name, and an empty path means that there is no file.
    EXPECT_EQ(settingsPathForDirectory(c.directory, c.separator), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    , SettingsPathRule,
    ::testing::Values(PathCase{"C:\\", '\\', "C:\\quorlin.ini"}, PathCase{"C:\\work", '\\', "C:\\work\\quorlin.ini"},
                      PathCase{"C:\\work\\", '\\', "C:\\work\\quorlin.ini"}, PathCase{"", '\\', ""},
                      PathCase{"", '/', ""},
                      PathCase{"\\\\server\\share\\", '\\', "\\\\server\\share\\quorlin.ini"},
                      // UTF-8 has no 0x5C inside characters, unlike Shift-JIS "表".
                      PathCase{"D:\\\xE8\xA1\xA8", '\\', "D:\\\xE8\xA1\xA8\\quorlin.ini"},
                      PathCase{"/", '/', "/quorlin.ini"}, PathCase{"/home/op", '/', "/home/op/quorlin.ini"},
                      PathCase{"/home/op/", '/', "/home/op/quorlin.ini"},
                      PathCase{std::string(1000, 'a'), '/', std::string(1000, 'a') + "/quorlin.ini"}));

// --- The file -----------------------------------------------------------------------

std::string u8(const fs::path& p) {
    // Settings paths are passed around as UTF-8 text, on Windows too, where the plain string()
    // conversion may depend on the active code page. The return type relies on u8string() giving
    // std::string, as it does before C++20.
    return p.u8string();
}

fs::path fromU8(const std::string& s) {
    // The counterpart of u8(). A path made directly from a std::string would be taken in the
    // native narrow encoding, which on Windows need not be UTF-8.
    return fs::u8path(s);
}

std::string readBytes(const fs::path& p) {
    // Binary mode, because text mode on Windows turns CRLF into LF and would hide the very line
    // ends under test. A file that cannot be opened gives an empty string, the same as an empty
    // file.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    // Writes straight into the file, bypassing the settings code, to play the part of an outside
    // editor. The stream closes on return, so the bytes can be read back at once.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(u8(entry.path().filename()));
    // Directory iteration has no specified order, so the names are sorted before tests compare
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Read-only takes away all three write bits, since one that remains could still make the file
// count as writable. Undoing it gives back the owner's bit only.
void makeReadOnly(const fs::path& p, bool readOnly) {
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(p, readOnly ? write : fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

// std::filesystem on Windows stops at MAX_PATH unless given the \\?\ form.
fs::path withoutLengthLimit(const fs::path& p) {
#ifdef _WIN32
    return fs::path(L"\\\\?\\" + fs::absolute(p).wstring());
#else
    return p;
#endif
}

// Switches the process to another directory for one scope. The old one comes back even when a
// failed ASSERT leaves the test early. As a local of a test body it is destroyed before TearDown,
// so the folder is no longer the current one when it gets deleted, which Windows would refuse.
class CurrentDirectory {
public:
    // saved_ is filled in the initializer list, before the body changes the directory; the other
    // way round it would record the new one.
    explicit CurrentDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// The model store's burst: AData1..AData255 with the hue at 129, then the
// region, tolerance and buzzer.
std::vector<std::pair<std::string, std::int32_t>> modelStoreWrites(std::int32_t hue, std::mt19937& rng) {
    // Returns 263 writes: 255 AData keys and 8 more. The order counts, because tests expect a
    // fresh file to list the keys in just this sequence.
    std::vector<std::pair<std::string, std::int32_t>> writes;
    for (int i = 1; i <= 255; ++i) {
        // Fillers lie from hue to hue + 10, so a hue of 200 gives 200 to 210, and the
        // killed-writer test relies on that range. The number is drawn for key 129 too, where it
        // is not used.
        const std::int32_t filler = hue + static_cast<std::int32_t>(rng() % 11);
        writes.emplace_back("AData" + decimalText(i), i == 129 ? hue : filler);
    }
    const std::pair<const char*, std::int32_t> model[] = {{"ACapWidth", 640}, {"ACapHeight", 480}, {"ALeft", 12},
                                                          {"ATop", 34},       {"AWidth", 56},      {"AHeight", 78},
                                                          {"AJudge", 10},     {"ABuzzer", 2}};
    for (const auto& kv : model) writes.emplace_back(kv.first, kv.second);
    return writes;
}

// Gives each test a new folder of its own and points the settings path, which is shared by the
// whole process, at a file inside it. The file itself is not created, so a test starts with a
// missing file unless it writes one.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // Two 32-bit seeds are joined into 64 bits, so test runs going on at the same time get
        // different folder names.
        std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
        dir_ = fs::temp_directory_path() / ("quorlin-settings-" + std::to_string(rng()));
        fs::create_directories(dir_);
        file_ = dir_ / "quorlin.ini";
        setSettingsPath(u8(file_));
    }

    void TearDown() override {
        // Cleared first, so nothing that runs later still refers to the deleted folder.
        setSettingsPath(std::string());
        // Read-only files cannot be deleted on Windows: make everything writable first.
        std::error_code ec;
        // The error_code overloads keep clean-up from throwing. The walk stops at its own first
        // error, while a failed permission change goes into a separate variable and does not end
        // it.
        for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(dir_, ec);
    }

    // The folder listing expected when a write has left no temporary file beside the settings
    // file.
    std::vector<std::string> onlyTheFile() const { return {"quorlin.ini"}; }

    fs::path dir_;
    fs::path file_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
    EXPECT_EQ(readSetting("Left", 100), 100);
    EXPECT_EQ(readSetting("ACapWidth", 0), 0);
    // Reading must not create the file.
    EXPECT_TRUE(namesIn(dir_).empty());

    writeSetting("Left", decimalText(-120));
    writeSetting("Top", decimalText(100));
    // The first write creates the section and the second joins it. Keys stay in the order written,
    // not sorted.
    EXPECT_EQ(readBytes(file_), "[VideoCap]\r\nLeft=-120\r\nTop=100\r\n");
    EXPECT_EQ(readSetting("Left", 100), -120);
    EXPECT_EQ(readSetting("left", 100), -120);
    EXPECT_EQ(readSetting("Top", 7), 100);
    EXPECT_EQ(readSetting("AJudge", 10), 10);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, ValuesRoundTrip) {
    // 257 has to stay last, because the check after the loop reads the value left in the file: 257
    // is 0x101, and its low 8 bits are 1.
    const std::int32_t values[] = {0, 1, -1, 355, -32768, 65536, kMax, kMin, kMin + 1, 257};
    for (const std::int32_t v : values) {
        writeSetting("Left", decimalText(v));
        EXPECT_EQ(readSetting("Left", 100), v) << v;
    }
    // The I/O flags keep only their low 8 bits, in the caller.
    EXPECT_EQ(static_cast<std::uint8_t>(readSetting("Left", 0)), 1);
}

TEST_F(SettingsFile, ReadsFollowTheFileEveryTime) {
    writeSetting("AData129", "200");
    EXPECT_EQ(readSetting("Adata129", 30), 200);
    // The file is changed behind the back of the settings code. A value remembered from the
    // previous write would show up here as 200 instead of 201.
    writeBytes(file_, "[VideoCap]\nAData129=201\n");
    EXPECT_EQ(readSetting("Adata129", 30), 201);
    writeBytes(file_, "[VideoCap]\nAData129=\"202\"\nLeft=\n");
    EXPECT_EQ(readSetting("Adata129", 30), 202);
    // "Left=" is present but empty, which counts as not set and gives the default.
    EXPECT_EQ(readSetting("Left", 100), 100);
    fs::remove(file_);
    EXPECT_EQ(readSetting("Adata129", 30), 30);
}

TEST_F(SettingsFile, HandWrittenFileKeepsEveryOtherByte) {
    const std::string before = kUtf8Comment + "\n[Window]\nLeft=7\n\n[videocap]\n" + kShiftJisComment +
                               "\r\nadata129 = 12\nAJudge=5\n\n[Other]\nX=1";
    writeBytes(file_, before);
    EXPECT_EQ(readSetting("Adata129", 30), 12);
    // Left exists only under [Window], so it must not be found and the default comes back.
    EXPECT_EQ(readSetting("Left", 100), 100);
    writeSetting("AData129", "355");
    writeSetting("ABuzzer", "3");
    writeSetting("Left", "-5");
    // adata129 is replaced where it stands and keeps the file's spelling. ABuzzer and Left go
    // after AJudge, in the order written and ahead of the blank line. Only written lines get CRLF,
    // and the last line stays without an end.
    EXPECT_EQ(readBytes(file_), kUtf8Comment + "\n[Window]\nLeft=7\n\n[videocap]\n" + kShiftJisComment +
                                    "\r\nadata129=355\r\nAJudge=5\nABuzzer=3\r\nLeft=-5\r\n\n[Other]\nX=1");
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, ModelStoreBurstReadsBack) {
    std::mt19937 rng(7);
    // The first burst appends every key to a missing file, the second replaces each one in place.
    // Going from three digits to two also shows that no old digit is left behind.
    for (const std::int32_t hue : {355, 12}) {
        const auto writes = modelStoreWrites(hue, rng);
        for (const auto& kv : writes) writeSetting(kv.first, decimalText(kv.second));

        // -999 is never written, so a missing key cannot pass for a stored one.
        for (const auto& kv : writes) EXPECT_EQ(readSetting(kv.first, -999), kv.second) << kv.first;
        EXPECT_EQ(readSetting("Adata129", 30), hue);

        // One section, the keys in the order written, every line CRLF.
        std::string expected = "[VideoCap]\r\n";
        for (const auto& kv : writes) expected += kv.first + "=" + decimalText(kv.second) + "\r\n";
        EXPECT_EQ(readBytes(file_), expected);
    }
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

// A batch must leave exactly the bytes the same writes leave one by one.
TEST_F(SettingsFile, BatchWriteEqualsWritesOneByOne) {
    std::mt19937 rng(11);
    const auto model = modelStoreWrites(200, rng);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& kv : model) entries.emplace_back(kv.first, decimalText(kv.second));
    // Refused entries are skipped without spoiling the rest; repeats keep the last.
    entries.insert(entries.begin() + 3, {"Bad\nKey", "1"});
    entries.insert(entries.begin() + 7, {"ALeft", "1\r\n[Evil]"});
    // The same key as AData129 in another spelling. It must replace the 200 written earlier
    // instead of adding a second line.
    entries.emplace_back("adata129", "201");

    // An empty string stands for a missing file here. The other starts are a file with a section,
    // a mixed hand-written file, and one without any section whose key must not be taken for a
    // stored one.
    const std::string starts[] = {
        std::string(),
        "[VideoCap]\r\nLeft=3\r\n",
        kUtf8Comment + "\n[Window]\nLeft=7\n\n[videocap]\n" + kShiftJisComment + "\r\nadata129 = 12\nAJudge=5\n\n[Other]\nX=1",
        "no section at all\nAData1=4",
    };
    for (const std::string& start : starts) {
        const bool missing = start.empty();
        if (missing) fs::remove(file_); else writeBytes(file_, start);
        for (const auto& kv : entries) writeSetting(kv.first, kv.second);
        const std::string oneByOne = readBytes(file_);

        // Puts the starting state back, so that the batch meets exactly what the single writes
        // met.
        if (missing) fs::remove(file_); else writeBytes(file_, start);
        writeSettings(entries);
        EXPECT_EQ(readBytes(file_), oneByOne) << start;
        EXPECT_EQ(readSetting("AData129", 0), 201);
        EXPECT_EQ(namesIn(dir_), onlyTheFile());
    }
}

TEST_F(SettingsFile, BatchWriteOnReadOnlyOrNothingToStore) {
    const std::string before = "[VideoCap]\r\nLeft=1\r\n";
    writeBytes(file_, before);
    // None of these three calls has anything to change: an empty batch, a value equal to the
    // stored one, and a batch in which each entry is refused.
    writeSettings({});
    writeSettings({{"Left", "1"}});
    writeSettings({{"=x", "2"}, {"Top", "\n"}});
    EXPECT_EQ(readBytes(file_), before);
    makeReadOnly(file_, true);
    // Valid changes this time, one replacing and one appending, so only the missing write
    // permission can hold them back.
    writeSettings({{"Left", "2"}, {"Top", "3"}});
    EXPECT_EQ(readBytes(file_), before);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, ReadOnlyFileIsLeftAlone) {
    const std::string before = "[VideoCap]\r\nLeft=1\r\n";
    writeBytes(file_, before);
    makeReadOnly(file_, true);
    writeSetting("Left", "2");
    writeSetting("Top", "3");
    EXPECT_EQ(readBytes(file_), before);
    EXPECT_EQ(readSetting("Left", 100), 1);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());

    // With the write bit back the same write succeeds, which shows that the permission alone had
    // stopped it.
    makeReadOnly(file_, false);
    writeSetting("Left", "2");
    EXPECT_EQ(readSetting("Left", 100), 2);
}

TEST_F(SettingsFile, DirectoryAtThePath) {
    fs::create_directory(file_);
    EXPECT_EQ(readSetting("Left", 100), 100);
    writeSetting("Left", "5");
    // The write must not replace the directory, nor put anything into it.
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_TRUE(fs::is_empty(file_));
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, MissingFolderDropsTheWrite) {
    // Only the file may be created by a write. The missing parent folder must not be, so the write
    // is dropped and the next read gives the default.
    setSettingsPath(u8(dir_ / "absent" / "quorlin.ini"));
    writeSetting("Left", "5");
    EXPECT_EQ(readSetting("Left", 100), 100);
    EXPECT_TRUE(namesIn(dir_).empty());
}

TEST_F(SettingsFile, EmptyPathMeansNoFile) {
    // Moves into the test folder so that a file created by mistake under a relative name would
    // show up in the listing.
    CurrentDirectory cd(dir_);
    setSettingsPath("");
    EXPECT_EQ(settingsPath(), "");
    EXPECT_EQ(readSetting("Left", 100), 100);
    writeSetting("Left", "5");
    EXPECT_EQ(readSetting("Left", 100), 100);
    EXPECT_TRUE(namesIn(dir_).empty());
}

TEST_F(SettingsFile, RefusedKeyOrValueLeavesFileAlone) {
    const std::string before = "[VideoCap]\r\nLeft=1\r\n";
    writeBytes(file_, before);
    writeSetting("", "5");
    // Stored as it is, this value would start a new section in the middle of the file and cut off
    // the keys after it.
    writeSetting("Left", "7\r\n[Other]");
    writeSetting("Le=ft", "5");
    EXPECT_EQ(readBytes(file_), before);
    EXPECT_EQ(readSetting("", 100), 100);
}

TEST_F(SettingsFile, LeftoverTemporaryFileIsHarmless) {
    // What a killed write would leave: never read, never touched.
    const fs::path leftover = dir_ / "quorlin.ini.tmp.0123abcd";
    writeBytes(leftover, "[VideoCap]\r\nLeft=666\r\n");
    writeBytes(file_, "[VideoCap]\r\nLeft=1\r\n");
    EXPECT_EQ(readSetting("Left", 100), 1);
    writeSetting("Left", "2");
    EXPECT_EQ(readSetting("Left", 100), 2);
    EXPECT_EQ(readBytes(leftover), "[VideoCap]\r\nLeft=666\r\n");
    // The old temporary is still there and no second one has joined it, so the write did not reuse
    // or remove it and tidied up after itself.
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"quorlin.ini", "quorlin.ini.tmp.0123abcd"}));
}

TEST_F(SettingsFile, TwentyMegabyteFile) {
    // Long lines, many keys in other sections, the section in the middle.
    std::string head = "[Log]\r\n" + std::string(5 << 20, 'x') + "\r\n";
    // Fills the head up to 10 MiB with lines of roughly 100 bytes, which makes tens of thousands
    // of keys to pass before the section begins.
    for (int i = 0; head.size() < (10u << 20); ++i) head += "K" + std::to_string(i) + "=" + std::string(90, 'v') + "\r\n";
    const std::string section = "[VideoCap]\r\nLeft=1\r\n";
    // Begins with an empty line, so the new key must land directly after Left and before that
    // line. The 4 MiB of equals signs form one line with an empty key.
    std::string tail = "\r\n[Trace]\r\n" + std::string(4 << 20, '=') + "\n";
    while (head.size() + section.size() + tail.size() < (20u << 20)) tail += kShiftJisComment + "\n";
    writeBytes(file_, head + section + tail);

    EXPECT_EQ(readSetting("Left", 100), 1);
    // K5 exists, but only under [Log].
    EXPECT_EQ(readSetting("K5", 100), 100);
    writeSetting("Left", "-2");
    writeSetting("Top", "3");
    EXPECT_EQ(readBytes(file_), head + "[VideoCap]\r\nLeft=-2\r\nTop=3\r\n" + tail);
    EXPECT_EQ(readSetting("Top", 100), 3);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, GarbageBytes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 4; ++round) {
        std::string garbage(1 << 20, '\0');
        for (char& c : garbage) c = static_cast<char>(rng() & 0xFF);
        if (round % 2 == 1) garbage += "\n[VideoCap]\n\0\0Left=\xFF\xFE\n";
        writeBytes(file_, garbage);

        const std::int32_t before = readSetting("Left", 100);
        // Random bytes could hold a matching section and key by chance, so the expected result is
        // worked out from the same bytes instead of being assumed to be the default.
        const std::optional<std::string> raw = iniFindValue(garbage, "Left");
        EXPECT_EQ(before, raw ? settingValueToInt(iniUnquote(*raw), 100) : 100);

        writeSetting("Left", "42");
        writeSetting("AData129", "-7");
        EXPECT_EQ(readSetting("Left", 100), 42);
        EXPECT_EQ(readSetting("Adata129", 30), -7);
        // The file must equal two in-memory edits applied in the same order, which shows that the
        // file layer neither changes nor drops a byte of its own accord.
        EXPECT_EQ(readBytes(file_), iniWithValue(iniWithValue(garbage, "Left", "42"), "AData129", "-7"));
        EXPECT_EQ(namesIn(dir_), onlyTheFile());
    }
}

TEST_F(SettingsFile, NonAsciiFolderName) {
    // "設定" as UTF-8: must reach the file system as those characters.
    const fs::path folder = dir_ / fromU8("\xE8\xA8\xAD\xE5\xAE\x9A");
    fs::create_directory(folder);
    // Joined as raw UTF-8 text, not through fs::path, so that turning it into a native path is
    // left to the settings code. The check below goes through fs::path and meets the same folder.
    setSettingsPath(u8(dir_) + "/" + "\xE8\xA8\xAD\xE5\xAE\x9A" + "/quorlin.ini");
    writeSetting("Left", "11");
    EXPECT_EQ(readSetting("Left", 100), 11);
    EXPECT_EQ(readBytes(folder / "quorlin.ini"), "[VideoCap]\r\nLeft=11\r\n");
}

TEST_F(SettingsFile, LongPath) {
    // Far beyond MAX_PATH. Set-up and clean-up name every folder explicitly:
    // listing a \\?\ folder does not work with every C runtime.
    std::vector<fs::path> folders;
    fs::path folder = dir_;
    for (int i = 0; i < 8; ++i) {
        // Eight names of 40 characters with their separators add 328 characters to the temporary
        // folder, well beyond the 260 of MAX_PATH, while each single name stays within the usual
        // limit for one component.
        folder /= std::string(40, static_cast<char>('a' + i));
        folders.push_back(folder);
        ASSERT_TRUE(fs::create_directory(withoutLengthLimit(folder)));
    }
    const fs::path file = folder / "quorlin.ini";
    setSettingsPath(u8(file));
    ASSERT_GT(settingsPath().size(), 300u);
    // The check has to cope with the long path as well: it must report the file as missing now and
    // as present after the writes.
    EXPECT_TRUE(settingsFileMissing(settingsPath()));
    writeSetting("Left", "12");
    writeSetting("Top", "13");
    EXPECT_FALSE(settingsFileMissing(settingsPath()));
    EXPECT_EQ(readSetting("Left", 100), 12);
    EXPECT_EQ(readSetting("Top", 100), 13);
    EXPECT_EQ(readBytes(withoutLengthLimit(file)), "[VideoCap]\r\nLeft=12\r\nTop=13\r\n");
#ifndef _WIN32
    EXPECT_EQ(namesIn(folder), onlyTheFile());
#endif

    EXPECT_TRUE(fs::remove(withoutLengthLimit(file)));
    // Innermost folder first, because fs::remove deletes a directory only when it is empty.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        // Fails when a temporary file was left behind.
        EXPECT_TRUE(fs::remove(withoutLengthLimit(*it))) << u8(*it);
    }
}

TEST_F(SettingsFile, InitUsesTheStartDirectory) {
    const fs::path folder = dir_ / fromU8("\xE3\x82\xBD\xE3\x83\xAB\xE3\x83\x99\xE3\x83\x8A");  // ソルベナ
    fs::create_directory(folder);
    {
        // Entered in a scope of its own, so the directory is already back to the old one when the
        // path is examined below.
        CurrentDirectory cd(folder);
        EXPECT_TRUE(fs::equivalent(fromU8(settingsCurrentDirectory()), folder));
        initSettings();
    }
#ifdef _WIN32
    const std::string tail = "\\quorlin.ini";
#else
    const std::string tail = "/quorlin.ini";
#endif
    const std::string path = settingsPath();
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    // Compared as the same folder on disk, not as text, since the system may spell the temporary
    // folder differently, for instance when a symbolic link is part of it.
    EXPECT_TRUE(fs::equivalent(fromU8(path.substr(0, path.size() - tail.size())), folder));

    // The current directory has moved on; the file stays where it was fixed.
    writeSetting("Left", "8");
    EXPECT_EQ(readBytes(folder / "quorlin.ini"), "[VideoCap]\r\nLeft=8\r\n");
    // Besides the folder nothing may appear in dir_, such as a file or a temporary placed next to
    // it.
    EXPECT_TRUE(namesIn(dir_) == std::vector<std::string>{u8(folder.filename())});
}

TEST(SettingsFileMissing, TellsNothingFromSomething) {
    // An empty path does not count as a missing file, and neither does a path that leads to a
    // directory: something is there, even if it is not a settings file.
    EXPECT_FALSE(settingsFileMissing(""));
    EXPECT_FALSE(settingsFileMissing(u8(fs::temp_directory_path())));
    // Filled beforehand so that the check can tell a cleared buffer from an untouched one: a
    // failed read must not leave old content behind.
    std::string bytes = "x";
    EXPECT_FALSE(settingsFileRead("", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(settingsFileReplace("", "[VideoCap]\r\n"));
}

#ifndef _WIN32
// POSIX only: mode bits, symbolic links and a write that fails half way.

TEST_F(SettingsFile, KeepsPermissionBits) {
    writeBytes(file_, "[VideoCap]\r\nLeft=1\r\n");
    // Each mode has the owner's write bit, as without any write bit the write would be refused.
    // 0666 is the telling one: a newly created file under the common umask of 022 would come out
    // as 0644, so the bits have to be carried over explicitly.
    for (const mode_t mode : {0640, 0604, 0600, 0666}) {
        ASSERT_EQ(::chmod(u8(file_).c_str(), mode), 0);
        writeSetting("Left", decimalText(static_cast<std::int32_t>(mode)));
        struct stat st;
        ASSERT_EQ(::stat(u8(file_).c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(readSetting("Left", 0), static_cast<std::int32_t>(mode));
    }
}

TEST_F(SettingsFile, NoWriteBitsMeansReadOnlyEvenForRoot) {
    writeBytes(file_, "[VideoCap]\r\nLeft=1\r\n");
    // Root passes ordinary permission checks, so trying to open the file would not reveal this
    // state. The write has to be refused because of the mode bits themselves.
    ASSERT_EQ(::chmod(u8(file_).c_str(), 0444), 0);
    writeSetting("Left", "2");
    EXPECT_EQ(readSetting("Left", 100), 1);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, SymbolicLinkStaysALink) {
    const fs::path real = dir_ / "real.ini";
    writeBytes(real, "[VideoCap]\r\nLeft=1\r\n");
    // A relative target, resolved from the folder of the link and not from the current directory.
    fs::create_symlink("real.ini", file_);
    writeSetting("Left", "2");
    EXPECT_TRUE(fs::is_symlink(file_));
    // The new content has to arrive in the target. Renaming a new file over the link would replace
    // the link and leave the target with the old value.
    EXPECT_EQ(readBytes(real), "[VideoCap]\r\nLeft=2\r\n");
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"quorlin.ini", "real.ini"}));
}

TEST_F(SettingsFile, KilledWriterLeavesWholeFile) {
    // A child stores models without end and is killed at random moments: the
    // file must always hold one complete burst's worth of keys, old or new.
    std::mt19937 rng(5);
    const auto first = modelStoreWrites(100, rng);
    // The file holds all 263 keys before the first child starts. Each later write therefore
    // replaces a line, and the number of lines stays the same whenever the kill comes.
    for (const auto& kv : first) writeSetting(kv.first, decimalText(kv.second));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::mt19937 childRng(static_cast<unsigned>(round));
            // The loop has no end, so the child cannot run on into the test framework's code. It
            // alternates between hues 200 and 100, starting with 200, to keep values changing.
            for (std::int32_t hue = 200;; hue = hue == 200 ? 100 : 200) {
                for (const auto& kv : modelStoreWrites(hue, childRng)) writeSetting(kv.first, decimalText(kv.second));
            }
        }
        ::usleep(static_cast<useconds_t>(1000 + rng() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone; otherwise it might still be changing the file
        // during the checks.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string bytes = readBytes(file_);
        // The 12 bytes are the header: 10 characters and CRLF.
        EXPECT_EQ(bytes.compare(0, 12, "[VideoCap]\r\n"), 0);
        // 263 key lines and the header make 264 line ends. A file cut short would have fewer.
        EXPECT_EQ(countOf(bytes, '\n'), first.size() + 1);
        for (const auto& kv : first) {
            const std::int32_t v = readSetting(kv.first, -1);
            // Each write replaces the file, so a kill in the middle of a burst leaves a mix of
            // both hues, and each key is checked by itself against 100 to 110 or 200 to 210. Only
            // the AData keys have 'D' as their second letter; the others hold fixed values outside
            // these ranges and are let through. A missing AData key reads as -1 and fails.
            EXPECT_TRUE((v >= 100 && v <= 110) || (v >= 200 && v <= 210) || kv.first[1] != 'D') << kv.first << "=" << v;
        }
        // A kill between creating and renaming the temporary leaves it behind.
        for (const std::string& name : namesIn(dir_)) {
            if (name == "quorlin.ini") continue;
            EXPECT_EQ(name.rfind("quorlin.ini.tmp.", 0), 0u) << name;
            // Removed so that the next round starts with the settings file alone.
            fs::remove(dir_ / name);
        }
    }
}

TEST_F(SettingsFile, FifoAtThePathDoesNotBlock) {
    ASSERT_EQ(::mkfifo(u8(file_).c_str(), 0644), 0);
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test.
    EXPECT_EQ(readSetting("Left", 100), 100);
    writeSetting("Left", "5");
    // The write must not put a regular file in its place.
    EXPECT_EQ(fs::status(file_).type(), fs::file_type::fifo);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}

TEST_F(SettingsFile, FailedWriteLeavesOriginalAndNoTemporary) {
    // A file size limit makes the temporary's write fail like a full disk.
    const std::string before = "[VideoCap]\r\nLeft=1\r\n";
    writeBytes(file_, before);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit fails
    // with an error instead, and that is the case wanted here.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, which allows a process
    // without privileges to raise the soft one again.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 8192 digits cannot fit below the limit of 4096 bytes, whereas the original file is far
    // smaller.
    writeSetting("Top", std::string(8192, '7'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The limit and the signal handler are restored before any check, as both apply to the whole
    // process and later tests write larger files.
    EXPECT_EQ(readBytes(file_), before);
    EXPECT_EQ(namesIn(dir_), onlyTheFile());
}
#endif

}  // namespace

TEST(SettingsSections, OtherSectionsKeepTheirOwnKeys) {
    const std::string file = "[VideoCap]\r\nFolder=cap\r\n; note\r\n[Record]\r\nEnabled=1\r\n";
    // Folder exists, but under VideoCap, so a lookup in Record must not see it.
    EXPECT_EQ(iniFindValueIn(file, "Record", "Folder"), std::nullopt);
    // Section and key names both ignore ASCII case here, as they do in the VideoCap form.
    EXPECT_EQ(iniFindValueIn(file, "record", "enabled"), std::optional<std::string>("1"));
    EXPECT_EQ(iniFindValue(file, "Enabled"), std::nullopt);

    const std::string edited = iniWithValueIn(file, "Record", "Folder", "\\\\server\\share\\記録");
    // The same key name now stands in both sections. Backslashes and UTF-8 text are stored as they
    // are, without quotes or escapes.
    EXPECT_EQ(edited, "[VideoCap]\r\nFolder=cap\r\n; note\r\n[Record]\r\nEnabled=1\r\nFolder=\\\\server\\share\\記録\r\n");
    EXPECT_EQ(iniFindValue(edited, "Folder"), std::optional<std::string>("cap"));

    // A missing section is added at the end; VideoCap is untouched.
    const std::string added = iniWithValueIn("[VideoCap]\r\nA=1", "Record", "KeepDays", "30");
    // The unterminated line "A=1" is given its CRLF first; otherwise the new header would be
    // joined to the value.
    EXPECT_EQ(added, "[VideoCap]\r\nA=1\r\n[Record]\r\nKeepDays=30\r\n");
}
