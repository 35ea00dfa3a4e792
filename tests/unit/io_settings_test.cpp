// The I/O start-up check, the I/O settings window's contents and its two
// buttons, with the device layer over the in-memory platform and the
// settings file as a map.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "fake_usb_platform.h"
#include "io/io_settings.h"

namespace {

// Stands in for the settings file. reader() and writer() return callables that capture this
// object, so it must outlive them. A write is only logged as "key=value" and never reaches values,
// so a later read still sees what the test put there.
struct Settings {
    std::map<std::string, std::int32_t> values;
    std::vector<std::string> writes;  // "key=value" in order
    std::vector<std::string> reads;

    SettingReader reader() {
        return [this](const std::string& key, std::int32_t def) {
            // Logged before the lookup, so a key that is missing from the map counts as read too.
            reads.push_back(key);
            const auto it = values.find(key);
            // A missing key answers the caller's default, so the default picked by the code under
            // test decides the outcome. That is how the StoredZero case, which has no UsbNo, ends
            // in StoredUnitMissing.
            return it == values.end() ? def : it->second;
        };
    }
    SettingWriter writer() {
        return [this](const std::string& key, const std::string& value) { writes.push_back(key + "=" + value); };
    }
};

// --- Text helpers ---------------------------------------------------------------

TEST(IoSettingsText, HexWithoutPrefixOrLeadingZeros) {
    // Zero must still give one digit, and only leading zeros go: 0x0100 becomes "100", not "1".
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x0BFE, "BFE"}, {0x1002, "1002"}, {0x0100, "100"}, {0, "0"}, {0xF, "F"},
        {0x12ED, "12ED"}, {0xABCDEF, "ABCDEF"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x10, "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexText(c.first), c.second) << c.first;
}

TEST(IoSettingsText, UnitNumberFromItemText) {
    // Spaces and tabs before the number are skipped but a newline is not, so "\n5" gives 0. One
    // sign is taken, then digits up to the first other character: "12ab" gives 12. No digits give
    // 0, and a number too large for 32 bits stops at the nearest limit instead of wrapping.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"1", 1}, {"65", 65}, {"", 0}, {"x", 0}, {" \t 7", 7}, {"12ab", 12}, {"+3", 3}, {"-4", -4},
        {"-", 0}, {"3 4", 3}, {"007", 7}, {"\n5", 0}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(unitNumberFromText(c.first), c.second) << '"' << c.first << '"';
}

TEST(IoSettingsList, ItemsOneToCount) {
    EXPECT_EQ(unitListItems(0), std::vector<std::string>{});
    EXPECT_EQ(unitListItems(3), (std::vector<std::string>{"1", "2", "3"}));
    // Item n sits at index n - 1, so index 9 must read "10". The list runs in numeric order, not
    // in text order.
    const std::vector<std::string> many = unitListItems(65);
    ASSERT_EQ(many.size(), 65u);
    EXPECT_EQ(many[9], "10");
    EXPECT_EQ(many[64], "65");
}

TEST(IoSettingsList, SelectionRule) {
    const std::vector<std::string> two = unitListItems(2);
    // UsbNo n selects index n - 1, and 0 (no unit yet) selects the first item. Anything else
    // outside the list gives -1, and an empty list gives -1 even for 0.
    const std::tuple<std::vector<std::string>, std::int32_t, int> cases[] = {
        {two, 0, 0}, {two, 1, 0}, {two, 2, 1}, {two, 3, -1}, {two, -1, -1}, {{}, 0, -1}, {{}, 1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unitListSelection(std::get<0>(c), std::get<1>(c)), std::get<2>(c))
            << std::get<0>(c).size() << " items, UsbNo " << std::get<1>(c);
    }
}

// --- Start-up check -----------------------------------------------------------

struct StartupCase {
    const char* name;
    // A key left out here makes the reader answer with the default of the code under test.
    std::map<std::string, std::int32_t> stored;
    int units;          // supported units attached
    bool libraries;     // hid.dll present
    IoMessage message;
    // The unit number expected after the check; 0 means that no unit is in effect.
    std::int32_t usbNo;
    std::uint8_t usbUse, usbXor;
    // Judged by whether loadLibrary was called at all, so an attempt that fails for want of
    // hid.dll counts as well.
    bool layerOpened;
    // UsbXor is to be read only once a stored unit has been accepted; on every earlier exit the
    // key must stay unread.
    bool xorRead;
};

class IoSettingsStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(IoSettingsStartup, Decides) {
    const StartupCase& c = GetParam();
    FakeUsbPlatform p;
    p.hidPresent = c.libraries;
    // The units share one pair of IDs, so only their position, counted from 1, tells them apart.
    for (int i = 0; i < c.units; ++i) p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    Settings s;
    s.values = c.stored;
    IoSettings io;
    io.usbNo = 5;  // whatever came before is replaced
    io.usbXor = 0;
    // usbNo starts at 5, so every case that expects 0 also proves that the check resets it and
    // doesn't just leave it alone.
    EXPECT_EQ(ioStartupCheck(io, layer, s.reader()), c.message);
    EXPECT_EQ(io.usbNo, c.usbNo);
    EXPECT_EQ(io.usbUse, c.usbUse);
    EXPECT_EQ(io.usbXor, c.usbXor);
    EXPECT_EQ(p.count("loadLibrary") > 0, c.layerOpened);
    EXPECT_EQ(std::count(s.reads.begin(), s.reads.end(), "UsbXor"), c.xorRead ? 1 : 0);
    // The check must not repair or clear a stored value: a unit that is unplugged today is still
    // remembered for the next start.
    EXPECT_TRUE(s.writes.empty());
}

// Only a low byte of exactly 1 switches the I/O on: 257 is 0x101 and becomes 1, while 2 is kept in
// usbUse but leaves the layer closed. UsbXor is cut the same way, 258 becoming 2. Missing
// libraries give no message here, unlike in the settings window.
INSTANTIATE_TEST_SUITE_P(
    IoSettings, IoSettingsStartup,
    ::testing::Values(
        StartupCase{"UseOff", {{"UsbNo", 1}, {"UsbXor", 1}}, 2, true, IoMessage::None, 0, 0, 0, false, false},
        StartupCase{"UseTwoIsOff", {{"UsbUse", 2}, {"UsbNo", 1}}, 2, true, IoMessage::None, 0, 2, 0, false, false},
        // only the low 8 bits of the stored value count
        StartupCase{"UseLowBits", {{"UsbUse", 257}, {"UsbNo", 1}}, 1, true, IoMessage::None, 1, 1, 0, true, true},
        StartupCase{"Valid", {{"UsbUse", 1}, {"UsbNo", 2}, {"UsbXor", 1}}, 2, true, IoMessage::None, 2, 1, 1, true,
                    true},
        StartupCase{"XorLowBits", {{"UsbUse", 1}, {"UsbNo", 1}, {"UsbXor", 258}}, 1, true, IoMessage::None, 1, 1,
                    2, true, true},
        StartupCase{"StoredThreeOfTwo", {{"UsbUse", 1}, {"UsbNo", 3}, {"UsbXor", 1}}, 2, true,
                    IoMessage::StoredUnitMissing, 0, 1, 0, true, false},
        StartupCase{"StoredZero", {{"UsbUse", 1}}, 2, true, IoMessage::StoredUnitMissing, 0, 1, 0, true, false},
        StartupCase{"StoredNegative", {{"UsbUse", 1}, {"UsbNo", -1}}, 2, true, IoMessage::StoredUnitMissing, 0, 1,
                    0, true, false},
        StartupCase{"NoUnit", {{"UsbUse", 1}, {"UsbNo", 1}}, 0, true, IoMessage::NoUnitAtStartup, 0, 1, 0, true,
                    false},
        StartupCase{"NoLibraries", {{"UsbUse", 1}, {"UsbNo", 1}}, 2, false, IoMessage::None, 0, 1, 0, true,
                    false}),
    [](const ::testing::TestParamInfo<StartupCase>& i) { return std::string(i.param.name); });

TEST(IoSettingsMessages, TextsAsTheOperatorSeesThem) {
    EXPECT_STREQ(IoMessageCaption, "ソルベナ");
    EXPECT_STREQ(ioMessageText(IoMessage::NoUnitAtStartup), "USB I/Oが見つからない為、外部入出力が使用できません。");
    EXPECT_STREQ(ioMessageText(IoMessage::StoredUnitMissing),
                 "前回使用したUSB I/Oが見つからないか設定されていません。I/Oのを設定してください。");
    EXPECT_STREQ(ioMessageText(IoMessage::LibrariesMissing),
                 "実行に必要なファイル「hid.dll」か「setupapi.dll」が見つかりません。");
    EXPECT_STREQ(ioMessageText(IoMessage::NoUnitInWindow), "USB I/0機器 が見つかりません。");
    // EXPECT_STREQ tells a null pointer from "", so None has to answer a real empty string.
    EXPECT_STREQ(ioMessageText(IoMessage::None), "");
}

// --- The window's contents when it opens -----------------------------------------

struct OpeningCase {
    const char* name;
    std::map<std::string, std::int32_t> stored;
    // Nonzero means that a unit was taken into use earlier, so the test opens the layer before the
    // window.
    std::int32_t usbNoInEffect;
    int units;
    bool libraries;
    IoWindowContents expected;
    // Whether opening the window makes loadLibrary calls of its own, on top of earlier ones.
    bool layerOpened;
};

// Builds the expected contents. The enabled flag isn't a parameter because it follows from the
// message: any message at all disables the controls.
IoWindowContents contents(bool use, bool xorTicked, IoMessage m, std::vector<std::string> items, int selected) {
    IoWindowContents w;
    w.useTicked = use;
    w.xorTicked = xorTicked;
    w.message = m;
    w.enabled = m == IoMessage::None;
    w.items = std::move(items);
    w.selected = selected;
    return w;
}

class IoSettingsWindowOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(IoSettingsWindowOpening, Contents) {
    const OpeningCase& c = GetParam();
    FakeUsbPlatform p;
    p.hidPresent = c.libraries;
    for (int i = 0; i < c.units; ++i) p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    // A unit can be in effect only after the layer has been opened, so that state is set up first.
    if (c.usbNoInEffect != 0) {
        ASSERT_EQ(layer.open(), 0);
    }
    // Taken after the setup above, so that only loads caused by the window itself are counted.
    const int loadsBefore = p.count("loadLibrary");
    Settings s;
    s.values = c.stored;
    IoSettings io;
    io.usbNo = c.usbNoInEffect;
    io.usbUse = 7;  // replaced by the stored values
    io.usbXor = 7;
    const IoWindowContents w = ioWindowOpening(io, layer, s.reader());
    EXPECT_EQ(w.useTicked, c.expected.useTicked);
    EXPECT_EQ(w.xorTicked, c.expected.xorTicked);
    EXPECT_EQ(w.message, c.expected.message);
    EXPECT_EQ(w.enabled, c.expected.enabled);
    EXPECT_EQ(w.items, c.expected.items);
    EXPECT_EQ(w.selected, c.expected.selected);
    EXPECT_EQ(p.count("loadLibrary") > loadsBefore, c.layerOpened);
    // The window refreshes usbUse from the store, cut to 8 bits: 256 becomes 0 and leaves the box
    // unticked, 2 stays 2 and ticks it. A missing key counts as 0.
    EXPECT_EQ(io.usbUse, std::uint8_t(c.stored.count("UsbUse") ? c.stored.at("UsbUse") : 0));
    EXPECT_EQ(io.usbXor, std::uint8_t(c.stored.count("UsbXor") ? c.stored.at("UsbXor") : 0));
    // The unit in effect must survive the window being opened; it changes only on saving.
    EXPECT_EQ(io.usbNo, c.usbNoInEffect);
}

// Any nonzero low byte ticks a box, so a stored UsbUse of 2 shows as ticked although the start-up
// check doesn't switch the I/O on for it. With unit 2 in effect, index 1 is selected and the
// layer, already open, isn't loaded again. When a message is shown the list is empty and the
// selection is -1.
INSTANTIATE_TEST_SUITE_P(
    IoSettings, IoSettingsWindowOpening,
    ::testing::Values(
        OpeningCase{"NoUnitInEffectTwoFound", {}, 0, 2, true,
                    contents(false, false, IoMessage::None, {"1", "2"}, 0), true},
        OpeningCase{"UnitTwoInEffect", {{"UsbUse", 1}, {"UsbXor", 1}}, 2, 3, true,
                    contents(true, true, IoMessage::None, {"1", "2", "3"}, 1), false},
        OpeningCase{"StoredUseTwoTicks", {{"UsbUse", 2}}, 0, 1, true, contents(true, false, IoMessage::None, {"1"}, 0),
                    true},
        OpeningCase{"LowBitsZeroUnticked", {{"UsbUse", 256}, {"UsbXor", 512}}, 0, 1, true,
                    contents(false, false, IoMessage::None, {"1"}, 0), true},
        OpeningCase{"NoUnit", {{"UsbUse", 1}}, 0, 0, true, contents(true, false, IoMessage::NoUnitInWindow, {}, -1),
                    true},
        OpeningCase{"NoLibraries", {{"UsbXor", 1}}, 0, 2, false,
                    contents(false, true, IoMessage::LibrariesMissing, {}, -1), true}),
    [](const ::testing::TestParamInfo<OpeningCase>& i) { return std::string(i.param.name); });

TEST(IoSettingsWindowOpening, UseZeroAtStartupOpensTheLayerInTheWindow) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    Settings s;
    IoSettings io;
    // Without a stored UsbUse the check stops before it touches the layer, so the window is the
    // first to open it.
    EXPECT_EQ(ioStartupCheck(io, layer, s.reader()), IoMessage::None);
    EXPECT_EQ(p.count("loadLibrary"), 0);
    const IoWindowContents w = ioWindowOpening(io, layer, s.reader());
    // getClassDevices is the device search. It runs once per layer, however often the window
    // opens.
    EXPECT_EQ(p.count("getClassDevices"), 1);
    EXPECT_EQ(w.items, std::vector<std::string>{"1"});
    // Opened a second time: the first search is reused.
    ioWindowOpening(io, layer, s.reader());
    EXPECT_EQ(p.count("getClassDevices"), 1);
}

// --- "OK" and "ID取得" ------------------------------------------------------------

struct SaveCase {
    bool use;
    // The text of the selected list item, empty when nothing is selected; it is turned into the
    // unit number.
    std::string item;
    bool xorTicked;
    std::vector<std::string> writes;
    bool active;
};

TEST(IoSettingsSave, StoresInOrderAndTakesEffectAtOnce) {
    const SaveCase cases[] = {
        {true, "1", false, {"UsbUse=1", "UsbNo=1", "UsbXor=0"}, true},
        {true, "2", true, {"UsbUse=1", "UsbNo=2", "UsbXor=1"}, true},
        {false, "2", true, {"UsbUse=0", "UsbNo=2", "UsbXor=1"}, false},
        {true, "", false, {"UsbUse=1", "UsbNo=0", "UsbXor=0"}, false},  // no item selected
    };
    for (const SaveCase& c : cases) {
        Settings s;
        IoSettings io;
        // None of the cases saves these three values, so a field that the save forgot would show
        // up.
        io.usbUse = 2;
        io.usbNo = 9;
        io.usbXor = 2;
        ioSaveSettings(io, c.use, c.item, c.xorTicked, s.writer());
        // Compares order as well as content. All three keys are written even when use is off, so
        // the chosen unit and the tick aren't lost.
        EXPECT_EQ(s.writes, c.writes) << c.item;
        // Active needs both use switched on and a unit number: the third case fails on the first,
        // the fourth on the second.
        EXPECT_EQ(ioActive(io), c.active) << c.item;
        EXPECT_EQ(io.usbXor, c.xorTicked ? 1 : 0);
        // The tick inverts all 8 output bits: Busy is 1, and 255 - 1 = 254.
        EXPECT_EQ(ioOutputValue(IoSignal::Busy, io), c.xorTicked ? 254 : 1);
    }
}

TEST(IoSettingsIds, IdsOfTheUnitInEffect) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    p.add(0x1352, 0x0100);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    // Units count from 1, so with two attached only 1 and 2 have IDs; everything else answers "0"
    // for both. INT_MIN is there because taking 1 off it before a range test would overflow.
    const std::tuple<std::int32_t, const char*, const char*> cases[] = {
        {1, "BFE", "1002"}, {2, "1352", "100"}, {0, "0", "0"}, {3, "0", "0"}, {-1, "0", "0"}, {INT_MIN, "0", "0"},
    };
    for (const auto& c : cases) {
        const IoIdTexts t = ioUnitIdTexts(layer, std::get<0>(c));
        EXPECT_EQ(t.vendorId, std::get<1>(c)) << std::get<0>(c);
        EXPECT_EQ(t.productId, std::get<2>(c)) << std::get<0>(c);
    }
}

// --- Placement --------------------------------------------------------------------

TEST(IoSettingsPlacement, CentredAndNeverNegative) {
    // For a 408 x 188 window, x = 100 + (340 - 408) / 2 = 66 and y = 200 + (300 - 188) / 2 = 256.
    const IoRect main{100, 200, 440, 500};  // 340 x 300
    // Centring would give x = (100 - 408) / 2 = -154 and y = (80 - 188) / 2 = -54; both are raised
    // to 0.
    const IoRect corner{0, 0, 100, 80};
    const IoRect off{-500, -400, -100, -100};
    // The rectangle is held by pointer so that the last case can pass null, which must give the
    // origin.
    const std::tuple<const IoRect*, std::int32_t, std::int32_t, std::int32_t, std::int32_t> cases[] = {
        {&main, 408, 188, 66, 256}, {&main, 340, 300, 100, 200}, {&corner, 408, 188, 0, 0},
        {&off, 408, 188, 0, 0},     {nullptr, 408, 188, 0, 0},
    };
    for (const auto& c : cases) {
        const IoPoint at = centredOrigin(std::get<0>(c), std::get<1>(c), std::get<2>(c));
        EXPECT_EQ(at.x, std::get<3>(c));
        EXPECT_EQ(at.y, std::get<4>(c));
    }
}

}  // namespace
