// Product types: reading the library as the file holds it (hostile contents
// included), names, the switch check, and the edits that change the library
// and the inspected model together.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "model/model_store.h"
#include "product/product_types.h"

namespace {

// The fields of a type are hue, tolerance, buzzer mode, region (left, top, width, height), capture
// width and height, then the name. Type 3 stands before type 1 so that sorting is tested, and the
// comment line and the other sections are there to show that edits leave them alone.
const std::string kFile =
    "[VideoCap]\r\nLeft=5\r\nAdata129=144\r\nAJudge=4\r\n"
    "[ProductTypes]\r\n"
    "; 手で書いた注記\r\n"
    "Active=3\r\n"
    "Type3=144,4,1,10,20,60,40,640,480,赤キャップ\r\n"
    "Type1=230,6,2,0,0,320,240,320,240,青キャップ, 大\r\n"
    "[Other]\r\nKeep=1\r\n";

// The band is left as it is by default; only the stored fields matter to the edits made with this
// type.
ProductType sampleType(int number, const std::string& name, std::int32_t hue) {
    ProductType t;
    t.number = number;
    t.name = name;
    t.model.modelHue = hue;
    t.model.tolerance = 5;
    t.model.buzzerMode = 3;
    t.model.region = InspectionRegion{100, 50, 80, 60};
    t.model.storedCaptureWidth = 640;
    t.model.storedCaptureHeight = 480;
    return t;
}

std::string value(const std::string& bytes, const std::string& section, const std::string& key) {
    return iniFindValueIn(bytes, section, key).value_or("<none>");
}

}  // namespace

TEST(ProductTypes, ReadsTheLibrarySortedWithTheActiveType) {
    const TypeLibrary lib = parseTypeLibrary(kFile);
    ASSERT_EQ(lib.types.size(), 2u);
    EXPECT_TRUE(lib.problems.empty());
    EXPECT_EQ(lib.active, 3);
    EXPECT_EQ(lib.types[0].number, 1);
    EXPECT_EQ(lib.types[0].name, "青キャップ, 大");  // a comma in the name is kept
    EXPECT_EQ(lib.types[0].model.buzzerMode, 2);
    const ProductType* red = findType(lib, 3);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->name, "赤キャップ");
    EXPECT_EQ(red->model.modelHue, 144);
    // The band isn't stored but worked out on reading, as hue less and plus tolerance: 144 - 4 =
    // 140 and 144 + 4 = 148.
    EXPECT_EQ(red->model.band.low, 140);
    EXPECT_EQ(red->model.band.high, 148);
    EXPECT_EQ(red->model.region.top, 20);
    EXPECT_EQ(red->model.storedCaptureHeight, 480);
    // Numbers 1 and 3 are taken, so the gap at 2 is filled before 4 is used.
    EXPECT_EQ(firstFreeTypeNumber(lib), 2);
    // What the file holds comes back from what is written.
    EXPECT_EQ(typeEntryValue(*red), "144,4,1,10,20,60,40,640,480,赤キャップ");
}

TEST(ProductTypes, AFileWithoutTheSectionHasNoTypes) {
    // An empty file, a file without the section and a section with Active=0 are all normal states,
    // so none may report a problem.
    for (const std::string& bytes : {std::string(), std::string("[VideoCap]\r\nAdata129=10\r\n"),
                                    std::string("[ProductTypes]\r\nActive=0\r\n")}) {
        const TypeLibrary lib = parseTypeLibrary(bytes);
        EXPECT_TRUE(typeLibraryEmpty(lib));
        EXPECT_EQ(lib.active, 0);
        EXPECT_TRUE(lib.problems.empty());
        EXPECT_EQ(typeTitleText(lib, ModelRecord{}), "");
    }
}

TEST(ProductTypes, HostileLinesAreNamedAndLeftOut) {
    struct Case {
        const char* line;
        const char* problem;  // a part of the message
    };
    const Case cases[] = {
        {"Type0=1,1,1,0,0,1,1,1,1,a", "「Type0」"},
        {"Type1000=1,1,1,0,0,1,1,1,1,a", "「Type1000」"},
        {"Type07=1,1,1,0,0,1,1,1,1,a", "「Type07」"},
        {"TypeX=1,1,1,0,0,1,1,1,1,a", "「TypeX」"},
        {"Type5=1,1,1,0,0,1,1,1,a", "品種 5 の内容"},          // a field short
        {"Type5=1,1,x,0,0,1,1,1,1,a", "品種 5 の内容"},        // not a number
        {"Type5=1,1,4,0,0,1,1,1,1,a", "品種 5 の内容"},        // no such buzzer mode
        {"Type5=1,1,1,0,0,1,1,0,1,a", "品種 5 の内容"},        // no frame size
        {"Type5=1,1,1,0,0,1,1,1,1,", "品種 5 の内容"},         // no name
        {"Type5=99999999999,1,1,0,0,1,1,1,1,a", "品種 5 の内容"},
        {"Type5=1,1,1,0,0,1,1,1,1,\xff\xfe", "品種 5 の内容"},  // not UTF-8
        {"Type3=1,1,1,0,0,1,1,1,1,dup", "品種 3 が 2 回"},
        {"Active=x", "使用中の品種番号"},
    };
    for (const Case& c : cases) {
        // The bad line follows a good type 3, so each case must end with exactly that one type and
        // one problem. This also shows that a bad line doesn't stop the reading.
        const std::string bytes = "[ProductTypes]\r\nType3=144,4,1,10,20,60,40,640,480,赤\r\n" + std::string(c.line) +
                                  "\r\n";
        const TypeLibrary lib = parseTypeLibrary(bytes);
        ASSERT_EQ(lib.types.size(), 1u) << c.line;
        EXPECT_EQ(lib.types[0].name, "赤") << c.line;  // the first line of a number counts
        ASSERT_EQ(lib.problems.size(), 1u) << c.line;
        EXPECT_NE(lib.problems[0].find(c.problem), std::string::npos) << c.line << ": " << lib.problems[0];
    }
    // An active number without a type falls back to 0 and is reported, so the number held in
    // active belongs to a type that exists.
    const TypeLibrary gone = parseTypeLibrary("[ProductTypes]\r\nActive=7\r\n");
    EXPECT_EQ(gone.active, 0);
    ASSERT_EQ(gone.problems.size(), 1u);
    EXPECT_NE(gone.problems[0].find("品種 7"), std::string::npos);
}

TEST(ProductTypes, TenThousandLinesGiveTheFirst999AndNameTheRest) {
    std::string bytes = "[ProductTypes]\r\n";
    for (int n = 1; n <= 10000; ++n) bytes += "Type" + std::to_string(n) + "=100,5,1,0,0,10,10,320,240,品種\r\n";
    const TypeLibrary lib = parseTypeLibrary(bytes);
    EXPECT_EQ(lib.types.size(), 999u);
    EXPECT_EQ(lib.problems.size(), 9001u);
    // 0 means that no number is free.
    EXPECT_EQ(firstFreeTypeNumber(lib), 0);
    ASSERT_NE(findType(lib, 999), nullptr);
    // Deleting one leaves every other line byte for byte.
    const std::string fewer = withTypeDeleted(bytes, 500);
    // The size must shrink by exactly one line with its CRLF, which rules out a rewrite of the
    // other entries.
    EXPECT_EQ(fewer.size(), bytes.size() - std::string("Type500=100,5,1,0,0,10,10,320,240,品種\r\n").size());
    EXPECT_EQ(parseTypeLibrary(fewer).types.size(), 998u);
    EXPECT_EQ(firstFreeTypeNumber(parseTypeLibrary(fewer)), 500);
}

TEST(ProductTypes, Names) {
    struct Case {
        std::string name;
        bool usable;
    };
    // The limit of 32 counts characters, not bytes: 32 times 赤 is 96 bytes and passes. Spaces at
    // the ends are dropped before the check, so a name of spaces only counts as empty. "a\x01" "b"
    // is split because the b would otherwise be read as part of the hex number.
    const Case cases[] = {
        {"赤キャップ", true},
        {"  赤キャップ  ", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {[] { std::string s; for (int i = 0; i < 32; ++i) s += "赤"; return s; }(), true},
        {[] { std::string s; for (int i = 0; i < 33; ++i) s += "赤"; return s; }(), false},
        {"", false},
        {"   ", false},
        {"a\tb", false},  // a tab inside would show as a box
        {"a\nb", false},
        {"a\x01" "b", false},
        {"\xe8\xb5", false},          // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xc2\x85", false},          // a C1 control
        {"カップ,大", true},
    };
    // An empty problem text means that the name can be used.
    for (const Case& c : cases) EXPECT_EQ(typeNameProblem(c.name).empty(), c.usable) << c.name;
    EXPECT_EQ(trimmedTypeName("  赤  "), "赤");
}

TEST(ProductTypes, TheSwitchCheckGivesTheStartUpTexts) {
    CaptureState capture;
    capture.captureWidth = 640;
    capture.captureHeight = 480;
    capture.formatAcceptable = true;
    ProductType t = sampleType(1, "赤", 144);
    // Null means that the type can be switched to.
    EXPECT_EQ(typeSwitchProblem(t, capture), nullptr);
    // The model was stored for frames 320 wide while the capture gives 640.
    t.model.storedCaptureWidth = 320;
    EXPECT_EQ(typeSwitchProblem(t, capture), modelSizeMismatchText);
    t = sampleType(1, "赤", 144);
    // 600 + 60 = 660 goes past the frame width of 640.
    t.model.region = InspectionRegion{600, 10, 60, 60};
    EXPECT_EQ(typeSwitchProblem(t, capture), regionOutsideFrameText);
    t = sampleType(1, "赤", 144);
    capture.formatAcceptable = false;
    EXPECT_EQ(typeSwitchProblem(t, capture), notRgb24Text);
    // The format is still unacceptable here, so this also fixes the order of the checks: the frame
    // size is reported before the format.
    capture.captureWidth = 800;
    EXPECT_EQ(typeSwitchProblem(t, capture), frameTooLargeText);
}

TEST(ProductTypes, SwitchingPutsTheModelAndTheNumberInOneEdit) {
    std::mt19937 random(1);
    const ProductType blue = sampleType(7, "青", 230);
    const std::string added = withTypeAdded(kFile, blue);
    // A type becomes the active one as soon as it is added.
    EXPECT_EQ(parseTypeLibrary(added).active, 7);
    EXPECT_EQ(value(added, "VideoCap", "Adata129"), "144");  // a new type is made from the model in use
    // The random source is for the filler values stored around the model hue.
    const std::string after = withTypeSwitched(added, blue, random);
    // The file had this key as "Adata129"/"AData129" in the section before; the switch must
    // replace its value, since a second line further down would leave 144 to be found first.
    EXPECT_EQ(value(after, "VideoCap", "AData129"), "230");
    EXPECT_EQ(value(after, "VideoCap", "AJudge"), "5");
    EXPECT_EQ(value(after, "VideoCap", "ABuzzer"), "3");
    EXPECT_EQ(value(after, "VideoCap", "ALeft"), "100");
    EXPECT_EQ(value(after, "VideoCap", "ACapWidth"), "640");
    // "Left" and "ALeft" are different keys, and the switch may write only the second.
    EXPECT_EQ(value(after, "VideoCap", "Left"), "5");  // other keys untouched
    EXPECT_EQ(value(after, "Other", "Keep"), "1");
    EXPECT_NE(after.find("; 手で書いた注記"), std::string::npos);
    const TypeLibrary lib = parseTypeLibrary(after);
    EXPECT_EQ(lib.active, 7);
    ModelRecord inspected = blue.model;
    EXPECT_EQ(typeTitleText(lib, inspected), "品種 7：青");
    // The title compares the inspected model with the active type's own. A tolerance of 6 against
    // the stored 5 is enough to add the mismatch mark.
    inspected.tolerance = 6;
    EXPECT_EQ(typeTitleText(lib, inspected), "品種 7：青（不一致）");
}

TEST(ProductTypes, RenameDeleteAndStoreKeepTheRest) {
    // The spaces round the new name are trimmed, and the nine number fields before it stay as they
    // were.
    const std::string renamed = withTypeRenamed(kFile, 3, "  赤キャップ改 ");
    EXPECT_EQ(value(renamed, "ProductTypes", "Type3"), "144,4,1,10,20,60,40,640,480,赤キャップ改");
    // An unknown number gives back the same bytes, not an error.
    EXPECT_EQ(withTypeRenamed(kFile, 2, "x"), kFile);  // no type 2

    const std::string deleted = withTypeDeleted(kFile, 3);
    // Deleting the active type leaves none active; the next one isn't picked in its place.
    EXPECT_EQ(parseTypeLibrary(deleted).active, 0);
    EXPECT_EQ(value(deleted, "ProductTypes", "Type3"), "<none>");
    EXPECT_EQ(value(deleted, "VideoCap", "Adata129"), "144");  // the inspected model stays
    // Deleting another type leaves the active number alone.
    EXPECT_EQ(parseTypeLibrary(withTypeDeleted(kFile, 1)).active, 3);

    // Only the model is used, so the number 0 and the empty name don't matter.
    ModelRecord stored = sampleType(0, "", 150).model;
    const std::string afterStore = withActiveTypeModel(kFile, stored);
    // The active type takes every model field but keeps its name.
    EXPECT_EQ(value(afterStore, "ProductTypes", "Type3"), "150,5,3,100,50,80,60,640,480,赤キャップ");
    EXPECT_EQ(value(afterStore, "ProductTypes", "Type1"), "230,6,2,0,0,320,240,320,240,青キャップ, 大");
    // Without an active type a store touches no byte of the library.
    const std::string none = "[VideoCap]\r\nA=1\r\n[ProductTypes]\r\nActive=0\r\nType1=1,1,1,0,0,1,1,1,1,a\r\n";
    // Compared as whole texts, so even line ends and key order must be the same.
    EXPECT_EQ(withActiveTypeModel(none, stored), none);
    EXPECT_EQ(withActiveTypeModel("[VideoCap]\r\nA=1\r\n", stored), "[VideoCap]\r\nA=1\r\n");
}

namespace {

// Writes the given bytes as the settings file and points the settings path at it while the object
// lives. The path is shared, so only one such object may be alive at a time.
struct TempSettingsFile {
    std::filesystem::path dir;
    explicit TempSettingsFile(const std::string& bytes) {
        dir = std::filesystem::temp_directory_path() /
              ("quorlin-types-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Binary mode keeps CRLF as given. The unnamed stream closes at the end of the statement,
        // so the bytes are in the file before the path is set.
        std::ofstream(dir / "quorlin.ini", std::ios::binary) << bytes;
        setSettingsPath((dir / "quorlin.ini").string());
    }
    ~TempSettingsFile() {
        // The path is cleared first, so that nothing refers to the file once its folder is gone.
        setSettingsPath("");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string bytes() const {
        // Binary again, so that the result can be compared byte for byte.
        std::ifstream in(dir / "quorlin.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST(ProductTypes, AModelStoreAlsoStoresIntoTheActiveType) {
    TempSettingsFile file(kFile);
    std::vector<std::uint8_t> px(40 * 30 * 3, 0);
    // The third byte of each pixel is red; blue and green stay 0.
    for (std::size_t i = 0; i < px.size(); i += 3) px[i + 2] = 255;  // red: hue 113
    std::mt19937 random(3);
    SettingsFileStatus written;
    // One call must update both places: the inspected model in VideoCap and the entry of active
    // type 3.
    ASSERT_TRUE(storeModelKeys(FrameBuffer{px.data(), 40, 30}, InspectionRegion{2, 3, 10, 8}, 7, 2, random, &written));
    EXPECT_TRUE(written.ok());
    const std::string bytes = file.bytes();
    EXPECT_EQ(value(bytes, "VideoCap", "AData129"), "113");
    // Region and judge values come from the call, 40 and 30 from the frame size, and the name from
    // the old entry.
    EXPECT_EQ(value(bytes, "ProductTypes", "Type3"), "113,7,2,2,3,10,8,40,30,赤キャップ");
    EXPECT_EQ(value(bytes, "ProductTypes", "Type1"), "230,6,2,0,0,320,240,320,240,青キャップ, 大");
    EXPECT_EQ(parseTypeLibrary(bytes).active, 3);
}
