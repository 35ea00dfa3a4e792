// Storing a model: the keys, their order and values as they land in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/settings.h"
#include "model/model_store.h"

namespace {

// Points the settings path at a file in a folder of its own for as long as the object lives. The
// path is state outside the object, so two of these must not be alive at once: the later one would
// take over the path, and the first to go would clear it.
struct TempSettings {
    std::filesystem::path dir;
    TempSettings() {
        // The object's address keeps the folder apart from those of other live objects.
        dir = std::filesystem::temp_directory_path() /
              ("quorlin-store-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        // An address can come up again in a later run, so anything an aborted run left behind is
        // removed first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setSettingsPath((dir / "quorlin.ini").string());
    }
    ~TempSettings() {
        // Cleared before the folder goes, so that no later test still points at a deleted file.
        setSettingsPath("");
        // The overload with an error code doesn't throw; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Reads the raw lines instead of asking the settings code, so that order and repeated keys
    // show. Lines without '=' such as section headers are skipped, and a file that doesn't exist
    // gives an empty list.
    std::vector<std::pair<std::string, std::string>> keys() const {
        std::ifstream in(dir / "quorlin.ini", std::ios::binary);
        std::vector<std::pair<std::string, std::string>> out;
        std::string line;
        while (std::getline(in, line)) {
            // The stream is binary, so the CR of each CRLF is still there and would end up in the
            // value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto eq = line.find('=');
            if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        return out;
    }
};

// 40 x 30 frame: left half red (hue 113), right half yellow (hue 173).
std::vector<std::uint8_t> halves() {
    std::vector<std::uint8_t> px(40 * 30 * 3);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Bytes run blue, green, red. Every row is alike, so it doesn't matter which one is
            // the top.
            std::uint8_t* p = &px[(std::size_t(y) * 40 + x) * 3];
            p[0] = 0;
            p[1] = x < 20 ? 0 : 255;
            p[2] = 255;
        }
    return px;
}

}  // namespace

TEST(ModelStore, WritesEveryKeyInOrderWithTheRoundedMean) {
    TempSettings settings;
    const std::vector<std::uint8_t> px = halves();
    const FrameBuffer frame{px.data(), 40, 30};
    // The seed makes a run repeatable; the checks below still rely only on the range of the
    // filler, not on particular draws.
    std::mt19937 random(7);
    // 10 red columns and 10 yellow columns: mean 143.
    ASSERT_TRUE(storeModelKeys(frame, InspectionRegion{10, 5, 20, 12}, 17, 2, random));
    const auto keys = settings.keys();
    // 255 AData keys and the 8 named ones checked at the end.
    ASSERT_EQ(keys.size(), 263u);
    for (int i = 1; i <= 255; ++i) {
        EXPECT_EQ(keys[std::size_t(i - 1)].first, "AData" + std::to_string(i));
        const int v = std::stoi(keys[std::size_t(i - 1)].second);
        // AData129 alone holds the model hue m, here (113 + 173) / 2 = 143. The other 254 are
        // random filler from m to m + 10, so 143 to 153.
        if (i == 129) {
            EXPECT_EQ(v, 143);
        } else {
            EXPECT_GE(v, 143);
            EXPECT_LE(v, 153);
        }
    }
    const std::vector<std::pair<std::string, std::string>> tail = {
        {"ACapWidth", "40"}, {"ACapHeight", "30"}, {"ALeft", "10"}, {"ATop", "5"},
        {"AWidth", "20"},    {"AHeight", "12"},    {"AJudge", "17"}, {"ABuzzer", "2"}};
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(keys[255 + i], tail[i]);
    // Asked for with a small d although the file has "AData129", so the lookup must ignore case. A
    // result of 30, the default, would mean that the key wasn't found.
    EXPECT_EQ(readSetting("Adata129", 30), 143);
}

TEST(ModelStore, FillerValuesAreDrawnAfreshAndCoverTheRange) {
    TempSettings settings;
    const std::vector<std::uint8_t> px = halves();
    const FrameBuffer frame{px.data(), 40, 30};
    std::mt19937 random(1);
    // Columns 0 to 19 are all red, so m is 113.
    ASSERT_TRUE(storeModelKeys(frame, InspectionRegion{0, 0, 20, 30}, 0, 1, random));
    const auto first = settings.keys();
    ASSERT_TRUE(storeModelKeys(frame, InspectionRegion{0, 0, 20, 30}, 0, 1, random));
    const auto second = settings.keys();
    ASSERT_EQ(second.size(), 263u) << "a second store replaces the keys, it does not add lines";
    // One slot for each offset from 0 to 10 above m.
    std::vector<bool> seen(11, false);
    int differing = 0;
    for (std::size_t i = 0; i < 255; ++i) {
        const int v = std::stoi(second[i].second);
        // Index 128 is AData129, which always equals m; counting it would fill slot 0 without any
        // filler having been drawn there.
        if (i != 128) seen[std::size_t(v - 113)] = true;
        if (first[i].second != second[i].second) ++differing;
    }
    EXPECT_EQ(second[128].second, "113") << "the same frame stores the same model hue";
    for (int r = 0; r <= 10; ++r) EXPECT_TRUE(seen[std::size_t(r)]) << "m + " << r << " never drawn";
    // About 10 in 11 of the 254 fillers should change, roughly 231, so 100 is a loose limit that
    // still catches a repeated sequence.
    EXPECT_GT(differing, 100);
}

TEST(ModelStore, RegionOutsideTheFrameStoresNothing) {
    TempSettings settings;
    const std::vector<std::uint8_t> px = halves();
    std::mt19937 random(1);
    // 35 + 10 = 45 goes past the width of 40.
    EXPECT_FALSE(storeModelKeys(FrameBuffer{px.data(), 40, 30}, InspectionRegion{35, 0, 10, 10}, 10, 1, random));
    EXPECT_FALSE(storeModelKeys(FrameBuffer{nullptr, 40, 30}, InspectionRegion{0, 0, 10, 10}, 10, 1, random));
    // Both refusals come before anything is written, so not even part of a model gets stored.
    EXPECT_TRUE(settings.keys().empty());
}

TEST(ModelStore, BuzzerChoice) {
    // The first flag gives mode 1 and the second mode 2; with neither set the answer is 3.
    EXPECT_EQ(buzzerModeFromChoice(true, false), 1);
    EXPECT_EQ(buzzerModeFromChoice(false, true), 2);
    EXPECT_EQ(buzzerModeFromChoice(false, false), 3);
}

// What the operator reads when "登録" could not store: that the model was not
// stored, where the file is, and why in plain words.
TEST(ModelStore, NotStoredTextNamesTheFileAndTheReason) {
    const std::string file = "C:\\検査\\quorlin.ini";
    const std::pair<SettingsFault, const char*> cases[] = {
        {SettingsFault::ReadOnly, "読み取り専用"},
        {SettingsFault::WriteProtected, "書き込み禁止"},
        {SettingsFault::InUse, "ほかのプログラムがファイルを使用中"},
        {SettingsFault::DiskFull, "空き容量が足りません"},
        {SettingsFault::NoPermission, "書き込みが許可されていません"},
        {SettingsFault::FolderRefused, "フォルダーにファイルを作成する権限がありません"},
        {SettingsFault::NotAFile, "ファイルとして書き込めません"},
        {SettingsFault::Other, "エラー番号 1117"},
    };
    for (const auto& [fault, reason] : cases) {
        const std::string text = modelNotStoredText(file, {fault, 1117});
        // rfind with position 0 can match only at the very start, so this checks the opening of
        // the text up to the reason.
        EXPECT_EQ(text.rfind("モデルを登録できませんでした。\n設定ファイル：" + file + "\n理由：", 0), 0u) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
    // With no path there is no file to name, so only the reason is looked for.
    EXPECT_NE(modelNotStoredText("", {SettingsFault::NoPath, 0}).find("作業フォルダーが分からない"), std::string::npos);
}

TEST(ModelStore, TellsWhetherTheFileTookTheModel) {
    TempSettings settings;
    const std::vector<std::uint8_t> px = halves();
    std::mt19937 random(1);
    // Starts out as a fault, so that ok() proves the call filled it in.
    SettingsFileStatus written{SettingsFault::Other, 1};
    EXPECT_TRUE(storeModelKeys(FrameBuffer{px.data(), 40, 30}, InspectionRegion{0, 0, 10, 10}, 10, 1, random, &written));
    EXPECT_TRUE(written.ok());

    const std::filesystem::path file = settings.dir / "quorlin.ini";
    const auto before = settings.keys();
    // Taking away every write bit makes the file read-only.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                           std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    // The result is still true: it tells that the region could be measured, while the status tells
    // whether the file took the keys. This region is all yellow, hue 173 instead of 113, so a
    // write that got through would change the keys.
    EXPECT_TRUE(storeModelKeys(FrameBuffer{px.data(), 40, 30}, InspectionRegion{20, 0, 10, 10}, 10, 1, random, &written));
    // Write permission comes back before the checks, because a read-only file could keep the
    // destructor from removing the folder.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(written.fault, SettingsFault::ReadOnly);
    EXPECT_EQ(settings.keys(), before);
}
