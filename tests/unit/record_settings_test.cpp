/*
 * Follows the record settings from the settings file into RecordSettings and back, from the
 * dialog's fields into the same struct, and from there, with the recorder's status, into the texts
 * shown to the operator. The file tests point the process-wide settings path at a temporary ini,
 * so a TempSettings must be alive whenever settings are loaded or stored. A bad value in the file
 * falls back to its default, while a bad value in the dialog is refused with a problem text.
 */
#include "record/record_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings.h"

namespace {

// Owns one ini file and makes it the current settings file for as long as the object lives. Two of
// them must not overlap within a test: they share the folder name and the global path, so the
// second would delete the first one's file.
struct TempSettings {
    std::filesystem::path dir;
    std::string file;
    explicit TempSettings(const std::string& bytes) {
        dir = std::filesystem::temp_directory_path() /
              ("quorlin-record-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can repeat between runs, so leftovers of a run that was cut short are
        // cleared first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = (dir / "quorlin.ini").string();
        // Binary mode keeps the CRLF pairs exactly as given. The temporary stream closes at the
        // end of the statement, so the bytes are on file before the path is handed over.
        std::ofstream(file, std::ios::binary) << bytes;
        setSettingsPath(file);
    }
    std::string bytes() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ~TempSettings() {
        setSettingsPath("");
        std::error_code ec;
        // The error_code form is used because an exception leaving a destructor would end the
        // whole test program.
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

TEST(RecordSettings, DefaultsAndHostileValues) {
    struct Case {
        const char* file;
        bool enabled;
        PictureMode pictures;
        std::int32_t keepDays;
        bool defaultFolder;
    };
    // Each key falls back on its own. KeepDays=99999999999 does not fit in 32 bits and gives 30,
    // not a truncated number, while 0 and 3650 are taken as they are. Enabled=2 counts as off, and
    // an empty Folder means the default one.
    const Case cases[] = {
        {"[VideoCap]\r\nAJudge=5\r\n", false, PictureMode::NgOnly, 30, true},
        {"[Record]\r\nEnabled=1\r\nPictures=2\r\nKeepDays=0\r\n", true, PictureMode::All, 0, true},
        {"[Record]\r\nEnabled=2\r\nPictures=3\r\nKeepDays=-1\r\nFolder=\r\n", false, PictureMode::NgOnly, 30, true},
        {"[Record]\r\nEnabled=abc\r\nPictures=-1\r\nKeepDays=99999999999\r\n", false, PictureMode::NgOnly, 30, true},
        {"[Record]\r\nEnabled=1\r\nFolder=\\\\srv\\qc\\line1\r\nPictures=0\r\nKeepDays=3650\r\n", true,
         PictureMode::None, 3650, false},
        // Keys of the same name in VideoCap are not ours.
        {"[VideoCap]\r\nEnabled=1\r\nKeepDays=7\r\n", false, PictureMode::NgOnly, 30, true},
    };
    for (const Case& c : cases) {
        TempSettings t(c.file);
        const RecordSettings s = loadRecordSettings();
        EXPECT_EQ(s.enabled, c.enabled) << c.file;
        EXPECT_EQ(s.pictures, c.pictures) << c.file;
        EXPECT_EQ(s.keepDays, c.keepDays) << c.file;
        if (c.defaultFolder) {
            // The default folder lies beside the settings file, so it moves with each case's
            // temporary folder.
            EXPECT_EQ(s.folder, (t.dir / "records").string()) << c.file;
        } else {
            EXPECT_EQ(s.folder, "\\\\srv\\qc\\line1");
        }
    }
}

TEST(RecordSettings, StoreReadsBackAndLeavesVideoCapAlone) {
    const std::string before = "; 検査機 1\r\n[VideoCap]\r\nAJudge=5\r\nACapWidth=640\r\n";
    TempSettings t(before);
    RecordSettings s;
    s.enabled = true;
    s.folder = "/mnt/qc/記録";
    s.pictures = PictureMode::All;
    s.keepDays = 7;
    ASSERT_TRUE(storeRecordSettings(s).ok());
    const std::string after = t.bytes();
    // The old text must stay byte for byte, its UTF-8 comment line included; the new section is
    // appended after it.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size()), "[Record]\r\nEnabled=1\r\nFolder=/mnt/qc/記録\r\nPictures=2\r\nKeepDays=7\r\n");
    const RecordSettings back = loadRecordSettings();
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.folder, "/mnt/qc/記録");
    EXPECT_EQ(back.pictures, PictureMode::All);
    EXPECT_EQ(back.keepDays, 7);

    // The default folder is stored as empty, so it follows the settings file.
    s.folder = defaultRecordFolder(t.file);
    ASSERT_TRUE(storeRecordSettings(s).ok());
    EXPECT_NE(t.bytes().find("Folder=\r\n"), std::string::npos);
    EXPECT_EQ(loadRecordSettings().folder, (t.dir / "records").string());
}

// The numbers arrive as typed text. Blanks around " 0 " are dropped, but "1e3" is refused as a
// whole and not read as 1, and 3651 is one day over the limit. A line break in the folder is
// refused as well, as it would split the value over two lines of the ini.
TEST(RecordSettings, DialogFieldsAreChecked) {
    struct Case {
        const char* folder;
        const char* keepDays;
        int pictures;
        bool ok;
        std::int32_t keep;
    };
    const Case cases[] = {
        {"C:\\qc", "30", 1, true, 30},     {"C:\\qc", " 0 ", 2, true, 0},   {"C:\\qc", "3650", 0, true, 3650},
        {"C:\\qc", "3651", 1, false, 0},   {"C:\\qc", "-1", 1, false, 0},   {"C:\\qc", "", 1, false, 0},
        {"C:\\qc", "1e3", 1, false, 0},    {"C:\\qc", "99999999999", 1, false, 0},
        {"C:\\qc\nD:", "30", 1, false, 0}, {"   ", "30", 1, true, 30},
    };
    for (const Case& c : cases) {
        RecordDialogFields f;
        f.enabled = true;
        f.folder = c.folder;
        f.keepDays = c.keepDays;
        f.picturesIndex = c.pictures;
        RecordSettings s;
        std::string problem;
        EXPECT_EQ(recordSettingsFromFields(f, "C:\\line\\quorlin.ini", s, problem), c.ok) << c.folder << c.keepDays;
        if (c.ok) {
            EXPECT_EQ(s.keepDays, c.keep);
            // The position in the dialog's list equals the enum's number, so reordering either one
            // changes what the operator's choice means.
            EXPECT_EQ(int(s.pictures), c.pictures);
            EXPECT_TRUE(problem.empty());
        } else {
            EXPECT_FALSE(problem.empty());
        }
    }
    RecordDialogFields blank;
    blank.enabled = true;
    blank.keepDays = "30";
    RecordSettings s;
    std::string problem;
    // An empty folder field is not an error: the folder is derived from the path of the settings
    // file, with that path's own backslash.
    ASSERT_TRUE(recordSettingsFromFields(blank, "C:\\line\\quorlin.ini", s, problem));
    EXPECT_EQ(s.folder, "C:\\line\\records");
}

TEST(RecordSettings, StatusAndTitleMark) {
    RecordSettings on;
    on.enabled = true;
    RecorderStatus st;
    st.written = 12;
    EXPECT_EQ(recordStatusText(on, st), "記録中（保存済み 12 件）");
    EXPECT_EQ(recordTitleMark(on, st), "");
    st.fault = RecordFault::FolderMissing;
    st.dropped = 3;
    EXPECT_EQ(recordStatusText(on, st), "記録フォルダーが見つかりません　記録漏れ 3 件");
    EXPECT_EQ(recordTitleMark(on, st), "［記録エラー］");
    // With recording off and nothing waiting, the fault and the 3 dropped records of the earlier
    // status raise no mark.
    EXPECT_EQ(recordTitleMark(RecordSettings{}, st), "");
    // Recording off, but an earlier run's records still on their way to the folder.
    RecorderStatus leftovers = st;
    leftovers.waiting = 5;
    EXPECT_EQ(recordTitleMark(RecordSettings{}, leftovers), "［記録エラー］");
    leftovers.fault = RecordFault::None;
    // Waiting records alone do not raise the mark; with recording off it takes a fault and a
    // backlog together.
    EXPECT_EQ(recordTitleMark(RecordSettings{}, leftovers), "");
    RecorderStatus shared;
    shared.fault = RecordFault::SpoolInUse;
    shared.dropped = 1;
    EXPECT_EQ(recordStatusText(on, shared), "別のソルベナが同じ一時保管で記録しているため、記録できません　記録漏れ 1 件");
    // Excel holds the day's file: the records wait on the station's disk.
    st.fault = RecordFault::FileInUse;
    st.dropped = 0;
    st.waiting = 40;
    // The text is put together from the fault, then the waiting count, then the dropped count, and
    // a count of zero is left out. Here 40 wait and none are dropped, so the last part is missing.
    EXPECT_EQ(recordStatusText(on, st), "記録ファイルが他のプログラムで使用中です　一時保管 40 件");
    EXPECT_EQ(recordTitleMark(on, st), "［記録エラー］");
    st.fault = RecordFault::SpoolFull;
    st.dropped = 2;
    EXPECT_EQ(recordStatusText(on, st), "端末の一時保管がいっぱいです　一時保管 40 件　記録漏れ 2 件");
    st.fault = RecordFault::None;
    st.dropped = 0;
    EXPECT_EQ(recordStatusText(on, st), "記録中（保存済み 12 件）") << "a record on its way is not news";
    EXPECT_EQ(recordSpoolFolder("C:\\line\\quorlin.ini"), "C:\\line\\record-spool");
}
