// The change history: its lines, and the journal forwarded to the history
// file exactly once through a folder that fails, a kill between append and
// clearing, and a torn journal line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "record/change_history.h"

namespace fs = std::filesystem;

namespace {

ChangeEntry entry(int second, const std::string& what, const std::string& before, const std::string& after) {
    ChangeEntry e;
    e.time = RecordTime{2026, 12, 15, 9, 30, second, 250};
    e.computer = "LINE-3";
    e.user = "tanaka";
    e.what = what;
    e.before = before;
    e.after = after;
    return e;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Folders {
    fs::path root;
    Folders() {
        root = fs::temp_directory_path() / ("quorlin-history-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(root);
        fs::create_directories(root / "records");
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string spool() const { return (root / "record-spool").string(); }
    std::string records() const { return (root / "records").string(); }
    // The name as UTF-8 whatever the platform's narrow code page is.
    fs::path historyFile() const { return root / "records" / fs::u8path("変更履歴_LINE-3.csv"); }
    fs::path journal() const { return root / "record-spool" / ChangeHistory::kJournalName; }
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(ChangeHistory, LinesReadBackAsWritten) {
    ChangeEntry e = entry(5, "品種名変更", "品種 3 赤, 大", "品種 3 \"赤\"キャップ");
    e.byPlc = true;
    e.picture = "pictures\\models\\LINE-3_20261215_093005250_model.bmp";
    const std::string line = changeLine(e);
    EXPECT_EQ(line.substr(0, 24), "2026-12-15 09:30:05.250,");
    ChangeEntry back;
    ASSERT_TRUE(parseChangeLine(line, back));
    EXPECT_EQ(back.what, e.what);
    EXPECT_EQ(back.before, e.before);
    EXPECT_EQ(back.after, e.after);
    EXPECT_TRUE(back.byPlc);
    EXPECT_EQ(back.picture, e.picture);
    EXPECT_EQ(back.time.second, 5);
    EXPECT_FALSE(parseChangeLine(changeHistoryHeader(), back));
    EXPECT_FALSE(parseChangeLine(line.substr(0, 40), back));  // torn
    EXPECT_EQ(changeHistoryHeader(), "\xEF\xBB\xBF日時,端末,ユーザー,操作元,変更,変更前,変更後,画像\r\n");
    EXPECT_EQ(changePictureName(e.time, "LINE:3"), "pictures\\models\\LINE_3_20261215_093005250_model.bmp");
}

TEST(ChangeHistory, TheJournalReachesTheFileOnceWithItsPicture) {
    Folders f;
    ChangeHistory history(platformRecordStorage(), true);
    history.configure(f.spool(), f.records());
    std::vector<std::uint8_t> pixels(4 * 2 * 3, 200);
    const FrameBuffer frame{pixels.data(), 4, 2};
    ASSERT_TRUE(history.add(entry(1, "モデル登録", "色相 113", "色相 120"), &frame));
    ASSERT_TRUE(history.add(entry(2, "品種切替", "品種 1 赤", "品種 2 青")));
    EXPECT_EQ(history.status().waiting, 2u);
    EXPECT_TRUE(history.forwardOnce());
    const std::string file = readAll(f.historyFile());
    EXPECT_EQ(file.rfind(changeHistoryHeader(), 0), 0u);
    EXPECT_EQ(count(file, "\r\n"), 3u);
    EXPECT_NE(file.find("pictures\\models\\LINE-3_20261215_093001250_model.bmp"), std::string::npos);
    EXPECT_TRUE(fs::exists(f.root / "records/pictures/models/LINE-3_20261215_093001250_model.bmp"));
    EXPECT_FALSE(fs::exists(f.journal()));
    EXPECT_TRUE(fs::is_empty(fs::path(f.spool()) / ChangeHistory::kPictureFolder));
    EXPECT_EQ(history.status().waiting, 0u);
    // A later change is appended under the same header.
    ASSERT_TRUE(history.add(entry(3, "I/O設定", "使用しない", "ユニット 1")));
    EXPECT_TRUE(history.forwardOnce());
    EXPECT_EQ(count(readAll(f.historyFile()), "日時,"), 1u);
    EXPECT_EQ(count(readAll(f.historyFile()), "\r\n"), 4u);
}

TEST(ChangeHistory, AFolderThatFailsKeepsTheJournalUntilItIsBack) {
    Folders f;
    ChangeHistory history(platformRecordStorage(), true);
    const std::string away = (f.root / "share").string();
    std::ofstream(away) << "not a folder";  // as a share that dropped
    history.configure(f.spool(), away + "/records");
    ASSERT_TRUE(history.add(entry(1, "品種登録", "", "品種 4 緑")));
    // A change made after the folder changed goes to the new folder; the one
    // before waits for its own.
    history.configure(f.spool(), f.records());
    ASSERT_TRUE(history.add(entry(2, "品種切替", "品種 1", "品種 4")));
    EXPECT_FALSE(history.forwardOnce());
    EXPECT_NE(history.status().fault, RecordFault::None);
    EXPECT_TRUE(fs::exists(f.journal()));
    EXPECT_FALSE(fs::exists(f.historyFile()));  // nothing overtakes the line before it
    fs::remove(away);
    EXPECT_TRUE(history.forwardOnce());
    EXPECT_EQ(history.status().fault, RecordFault::None);
    EXPECT_EQ(count(readAll(fs::path(away) / "records" / fs::u8path("変更履歴_LINE-3.csv")), "品種 4 緑"), 1u);
    EXPECT_EQ(count(readAll(f.historyFile()), "品種切替"), 1u);
    EXPECT_FALSE(fs::exists(f.journal()));
}

TEST(ChangeHistory, AKillBetweenAppendAndClearingRepeatsNothing) {
    Folders f;
    std::string journal;
    {
        ChangeHistory history(platformRecordStorage(), true);
        history.configure(f.spool(), f.records());
        ASSERT_TRUE(history.add(entry(1, "品種切替", "品種 1", "品種 2")));
        ASSERT_TRUE(history.add(entry(2, "品種切替", "品種 2", "品種 1")));
        journal = readAll(f.journal());
        EXPECT_TRUE(history.forwardOnce());
    }
    // The journal as the kill left it, with a torn line after it; the next
    // start forwards only what the file does not have.
    std::ofstream(f.journal(), std::ios::binary) << journal << "2026-12-15 09:3";
    ChangeHistory next(platformRecordStorage(), true);
    next.configure(f.spool(), f.records());
    ASSERT_TRUE(next.add(entry(3, "品種切替", "品種 1", "品種 3")));
    EXPECT_TRUE(next.forwardOnce());
    const std::string file = readAll(f.historyFile());
    EXPECT_EQ(count(file, "品種切替"), 3u);
    EXPECT_EQ(count(file, "2026-12-15 09:3"), 3u);  // the torn piece never reaches the file
}
