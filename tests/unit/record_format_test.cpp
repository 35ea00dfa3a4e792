#include "record/record_format.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {

InspectionRecord sampleRecord() {
    InspectionRecord r;
    r.time = {2026, 12, 14, 9, 5, 7, 42};
    r.computer = "LINE1-PC";
    r.count = 123;
    r.trigger = TriggerSource::IoInput;
    r.mean = 123.456787f;
    r.modelHue = 120;
    r.tolerance = 5;
    r.band = {115, 125};
    r.percent = "103%";
    r.verdict = Verdict::Ng;
    r.region = {10, 20, 60, 40};
    r.frameWidth = 640;
    r.frameHeight = 480;
    r.triggerToVerdictMs = 51.25;
    r.picture = recordPictureName(r);
    return r;
}

TEST(RecordFormat, LineReadsBackEveryField) {
    const InspectionRecord r = sampleRecord();
    const std::string line = recordLine(r);
    EXPECT_EQ(line,
              "2026-12-14 09:05:07.042,LINE1-PC,123,I/O入力,123.45679,120,5,115,125,103%,NG,10,20,60,40,640,480,"
              "51.250,pictures\\20261214\\LINE1-PC_20261214_090507042_123_NG.bmp,,,\r\n");
    InspectionRecord back;
    ASSERT_TRUE(parseRecordLine(line.substr(0, line.size() - 2), back));
    EXPECT_EQ(std::memcmp(&back.mean, &r.mean, sizeof(float)), 0);
    EXPECT_EQ(back.count, 123);
    EXPECT_EQ(back.trigger, TriggerSource::IoInput);
    EXPECT_EQ(back.verdict, Verdict::Ng);
    EXPECT_EQ(back.band.high, 125);
    EXPECT_EQ(back.region.height, 40);
    EXPECT_EQ(back.picture, r.picture);
    EXPECT_EQ(back.computer, "LINE1-PC");
    EXPECT_EQ(back.time.millisecond, 42);
}

TEST(RecordFormat, EveryFloatSurvivesTheText) {
    // The mean is written shortest-exact: any float reads back bit for bit.
    InspectionRecord r = sampleRecord();
    for (float f : {0.0f, 359.99997f, 1e-7f, 120.00001f, 3.4028235e38f, 179.5f}) {
        r.mean = f;
        InspectionRecord back;
        ASSERT_TRUE(parseRecordLine(recordLine(r), back));
        EXPECT_EQ(std::memcmp(&back.mean, &f, sizeof f), 0) << f;
    }
}

TEST(RecordFormat, QuotedFieldsReadBack) {
    InspectionRecord r = sampleRecord();
    r.computer = "A,\"B\"";
    r.picture = "";
    InspectionRecord back;
    ASSERT_TRUE(parseRecordLine(recordLine(r), back));
    EXPECT_EQ(back.computer, "A,\"B\"");
    EXPECT_EQ(back.picture, "");
}

TEST(RecordFormat, DamagedLinesAreRefused) {
    const std::string whole = recordLine(sampleRecord());
    const std::string body = whole.substr(0, whole.size() - 2);
    const std::string header = recordFileHeader();
    const char* const cases[] = {
        "",
        "2026-12-14 09:05:07.042,LINE1-PC,123",              // cut short
        "2026-12-14 09:05:07,LINE1-PC,123,キー,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,",  // no milliseconds
        "2026-13-14 09:05:07.042,PC,1,キー,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,",      // month 13
        "2026-12-14 09:05:07.042,PC,x,キー,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,",      // count not a number
        "2026-12-14 09:05:07.042,PC,1,足,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,",        // unknown trigger
        "2026-12-14 09:05:07.042,PC,1,キー,1,1,1,1,1,1%,MAYBE,0,0,1,1,1,1,1.0,",   // unknown verdict
        "2026-12-14 09:05:07.042,PC,1,キー,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,,",     // one column too many
        "2026-12-14 09:05:07.042,\"PC,1,キー,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,",    // open quote
    };
    InspectionRecord r;
    for (const char* c : cases) EXPECT_FALSE(parseRecordLine(c, r)) << c;
    EXPECT_FALSE(parseRecordLine(header.substr(3, header.size() - 5), r));
    // A partial line glued to the next whole one, as a torn write followed
    // by the next append would leave it.
    EXPECT_FALSE(parseRecordLine(body.substr(0, 40) + body, r));
    const std::size_t driftColumn = body.rfind(',');
    const std::size_t typeColumns = body.rfind(',', body.rfind(',', driftColumn - 1) - 1);  // where older lines end
    const std::size_t pictureColumn = body.rfind(',', typeColumns - 1);
    for (std::size_t cut = 1; cut + 1 < body.size(); ++cut) {
        InspectionRecord partial;
        const bool parsed = parseRecordLine(body.substr(0, cut), partial);
        // A cut inside the last field, of this version's lines or of the
        // older ones (the type's name, the picture), may still parse:
        // readers therefore take only lines that ended with their line break.
        if (parsed) {
            EXPECT_TRUE(cut >= driftColumn || (cut > pictureColumn && cut <= typeColumns)) << cut;
        }
    }
}

TEST(RecordFormat, ProductTypeReadsBack) {
    struct Case {
        std::int32_t number;
        const char* name;
        const char* tail;  // the line's end as written
    };
    const Case cases[] = {
        {0, "", "_NG.bmp,,,\r\n"},
        {3, "赤キャップ", "_NG.bmp,3,赤キャップ,\r\n"},
        {12, "A,B", "_NG.bmp,12,\"A,B\",\r\n"},
        {7, "外径 \"大\"", "_NG.bmp,7,\"外径 \"\"大\"\"\",\r\n"},
        {999, "赤,\"青\",緑", "_NG.bmp,999,\"赤,\"\"青\"\",緑\",\r\n"},
    };
    for (const Case& c : cases) {
        InspectionRecord r = sampleRecord();
        r.typeNumber = c.number;
        r.typeName = c.name;
        const std::string line = recordLine(r);
        const std::string tail = c.tail;
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.name;
        InspectionRecord back;
        back.typeNumber = 55;
        back.typeName = "前の値";
        ASSERT_TRUE(parseRecordLine(line, back)) << line;
        EXPECT_EQ(back.typeNumber, c.number);
        EXPECT_EQ(back.typeName, c.name);
        EXPECT_EQ(back.picture, r.picture);
        EXPECT_EQ(recordLine(back), line);
    }
}

TEST(RecordFormat, OlderLinesWithoutTypeStillRead) {
    // As the version before product types wrote it: the picture is last.
    const std::string old =
        "2026-12-14 09:05:07.042,LINE1-PC,123,I/O入力,123.45679,120,5,115,125,103%,NG,10,20,60,40,640,480,"
        "51.250,pictures\\20261214\\LINE1-PC_20261214_090507042_123_NG.bmp\r\n";
    InspectionRecord back;
    back.typeNumber = 4;  // left from a line read before
    back.typeName = "青";
    ASSERT_TRUE(parseRecordLine(old, back));
    EXPECT_EQ(back.typeNumber, 0);
    EXPECT_EQ(back.typeName, "");
    EXPECT_EQ(back.count, 123);
    EXPECT_EQ(back.picture, "pictures\\20261214\\LINE1-PC_20261214_090507042_123_NG.bmp");
    // Written again it gains the three empty columns, nothing else changes.
    EXPECT_EQ(recordLine(back), old.substr(0, old.size() - 2) + ",,,\r\n");
}

TEST(RecordFormat, DamagedTypeColumnsAreRefused) {
    const std::string body = "2026-12-14 09:05:07.042,PC,1,キー,1,1,1,1,1,1%,OK,0,0,1,1,1,1,1.0,";
    const char* const tails[] = {
        ",x,赤",    // number not a number
        ",0,赤",    // no type has number 0
        ",-2,",     // nor a negative one
        ",,赤",     // a name without its number
        ",3",       // one column short of the typed lines, one too many for the old
        ",x,赤,監視中",  // a damaged number beside the drift watch's column
        ",3,赤,,",  // one column too many
    };
    InspectionRecord r;
    for (const char* t : tails) EXPECT_FALSE(parseRecordLine(body + t, r)) << t;
    EXPECT_TRUE(parseRecordLine(body + ",3,", r));
    EXPECT_EQ(r.typeNumber, 3);
}

TEST(RecordFormat, DriftColumnReadsBackAndOlderLinesHaveNone) {
    const char* const texts[] = {"", "学習中 12/40", "警告 ［傾向注意］", "a,\"b\""};
    for (const char* text : texts) {
        InspectionRecord r = sampleRecord();
        r.typeNumber = 2;
        r.typeName = "青";
        r.driftText = text;
        const std::string line = recordLine(r);
        const std::string tail = ",2,青," + csvField(text) + "\r\n";
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << text;
        InspectionRecord back;
        ASSERT_TRUE(parseRecordLine(line, back)) << line;
        EXPECT_EQ(back.driftText, text);
        EXPECT_EQ(back.typeName, "青");
        EXPECT_EQ(recordLine(back), line);
        // The same line as the version before the drift watch wrote it.
        const std::string typed = line.substr(0, line.size() - 3 - csvField(text).size()) + "\r\n";
        back.driftText = "前の値";
        ASSERT_TRUE(parseRecordLine(typed, back)) << typed;
        EXPECT_EQ(back.driftText, "");
        EXPECT_EQ(back.typeNumber, 2);
    }
}

TEST(RecordFormat, HeadersOfThisAndOlderFilesAreKnown) {
    std::string h = recordFileHeader();
    h = h.substr(3, h.size() - 5);
    EXPECT_EQ(h.substr(h.size() - std::strlen(",画像,品種番号,品種名,傾向監視")), ",画像,品種番号,品種名,傾向監視");
    EXPECT_TRUE(isRecordHeader(h));
    const std::string typed = h.substr(0, h.size() - std::strlen(",傾向監視"));
    EXPECT_TRUE(isRecordHeader(typed));
    const std::string old = typed.substr(0, typed.size() - std::strlen(",品種番号,品種名"));
    EXPECT_TRUE(isRecordHeader(old));
    EXPECT_FALSE(isRecordHeader(old + ",品種番号"));
    EXPECT_FALSE(isRecordHeader(old + ",傾向監視"));
    EXPECT_FALSE(isRecordHeader(h + ","));
    EXPECT_FALSE(isRecordHeader(""));
}

TEST(RecordFormat, HeaderIsExcelFriendly) {
    const std::string h = recordFileHeader();
    EXPECT_EQ(h.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(h.substr(h.size() - 2), "\r\n");
    EXPECT_NE(h.find("平均色相"), std::string::npos);
}

TEST(RecordFormat, NamesHoldDateAndStation) {
    InspectionRecord r = sampleRecord();
    EXPECT_EQ(recordFileName(r.time, "LINE1-PC"), "20261214_LINE1-PC.csv");
    EXPECT_EQ(fileSafeComputerName("a/b\\c:d*e?f\"g<h>i|j k,"), "a_b_c_d_e_f_g_h_i_j_k");
    EXPECT_EQ(fileSafeComputerName(""), "PC");
    EXPECT_EQ(fileSafeComputerName("..."), "PC");
    EXPECT_EQ(fileSafeComputerName("検査機"), "検査機");
    r.verdict = Verdict::Ok;
    EXPECT_EQ(recordPictureName(r), "pictures\\20261214\\LINE1-PC_20261214_090507042_123_OK.bmp");
}

}  // namespace
