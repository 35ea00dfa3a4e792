// Watching the I/O unit in use against an in-memory platform and a clock
// driven by hand: when it shows as lost, how often it is looked for, when it
// is back, and what happens when the settings change meanwhile.
#include <gtest/gtest.h>

#include "fake_usb_platform.h"
#include "io/io_link.h"

namespace {

struct Station {
    FakeUsbPlatform p;
    UsbLayer layer{p};
    IoSettings io{1, 1, 0};
    IoLink link;
    std::int64_t now = 100000;

    explicit Station(int units = 1) {
        for (int i = 0; i < units; ++i) p.add(0x0BFE, 0x1002);
        EXPECT_EQ(layer.open(), 0);
    }
    IoLinkChange tick() {
        const IoLinkChange c = ioLinkTick(link, layer, io, now);
        now += IoLinkTickMs;
        return c;
    }
    // Ticks until a change or `ticks` ticks; the change and how many ticks it took.
    std::pair<IoLinkChange, int> tickUntilChange(int ticks) {
        for (int i = 1; i <= ticks; ++i) {
            const IoLinkChange c = tick();
            if (c != IoLinkChange::None) return {c, i};
        }
        return {IoLinkChange::None, ticks};
    }
};

TEST(IoLink, APresentUnitIsOnlyAskedAboutItsHandle) {
    Station s;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s.tick(), IoLinkChange::None);
    EXPECT_EQ(s.p.count("getAttributes"), 1 + 20);  // the search at open, then one per tick
    EXPECT_TRUE(s.p.writes.empty());
    EXPECT_EQ(s.p.count("getClassDevices"), 1);
}

TEST(IoLink, UnpluggedShowsAtTheNextTickAndIsLookedForEveryFewSeconds) {
    Station s;
    s.tick();
    s.p.unplug(0);
    EXPECT_EQ(s.tick(), IoLinkChange::Lost);
    EXPECT_TRUE(s.link.lost);
    const int searchesBefore = s.p.count("getClassDevices");
    // Ten minutes away: one search per retry period, each opening nothing.
    const int ticks = int(10 * 60 * 1000 / IoLinkTickMs);
    for (int i = 0; i < ticks; ++i) ASSERT_EQ(s.tick(), IoLinkChange::None);
    EXPECT_EQ(s.p.count("getClassDevices") - searchesBefore, int(10 * 60 * 1000 / IoLinkRetryMs));
    EXPECT_EQ(s.p.count("openDevice"), 1);
    EXPECT_EQ(s.p.count("getAttributes"), 1 + 2);  // nothing probes a closed handle
    EXPECT_TRUE(s.p.openHandles.empty());
    s.p.plugBack(0);
    const auto back = s.tickUntilChange(int(IoLinkRetryMs / IoLinkTickMs));
    EXPECT_EQ(back.first, IoLinkChange::Back);
    EXPECT_FALSE(s.link.lost);
    EXPECT_FALSE(s.layer.unitLost(0));
    EXPECT_EQ(s.tick(), IoLinkChange::None);
    EXPECT_TRUE(s.p.violations.empty());
}

TEST(IoLink, LostThroughTransfersShowsAtTheNextTick) {
    Station s;
    s.p.unplug(0);
    std::uint8_t value = 0;
    s.layer.readPort(0, 0, value);
    ASSERT_TRUE(s.layer.unitLost(0));
    EXPECT_EQ(s.tick(), IoLinkChange::Lost);
    EXPECT_EQ(s.link.lostSinceMs, 100000);
}

TEST(IoLink, AnotherUnitInItsPlaceKeepsItLost) {
    Station s;
    s.p.unplug(0);
    EXPECT_EQ(s.tick(), IoLinkChange::Lost);
    s.p.add(0x0BFE, 0x1002);  // same model, now first in the list
    for (int i = 0; i < 40; ++i) ASSERT_EQ(s.tick(), IoLinkChange::None);
    EXPECT_TRUE(s.layer.unitLost(0));
    EXPECT_GT(s.link.searches, 5);
}

struct SettingsCase {
    const char* name;
    IoSettings changed;
    IoLinkChange change;
};

class IoLinkSettings : public ::testing::TestWithParam<SettingsCase> {};

// The mark is about the unit in use: choosing another one, or no I/O, clears
// it; the lost unit is then no longer looked for.
TEST_P(IoLinkSettings, ChangingTheUnitInUseClearsTheMark) {
    const SettingsCase& c = GetParam();
    Station s(2);
    s.p.unplug(0);
    EXPECT_EQ(s.tick(), IoLinkChange::Lost);
    s.io = c.changed;
    EXPECT_EQ(s.tick(), IoLinkChange::Dropped);
    const int searches = s.p.count("getClassDevices");
    EXPECT_EQ(s.tickUntilChange(20).first, c.change);
    if (c.change == IoLinkChange::None) {
        EXPECT_EQ(s.p.count("getClassDevices"), searches);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Io, IoLinkSettings,
    ::testing::Values(SettingsCase{"IoOff", IoSettings{0, 1, 0}, IoLinkChange::None},
                      SettingsCase{"OtherUnit", IoSettings{1, 2, 0}, IoLinkChange::None},
                      SettingsCase{"NoUnitNumber", IoSettings{1, 0, 0}, IoLinkChange::None},
                      SettingsCase{"NumberPastTheList", IoSettings{1, 3, 0}, IoLinkChange::None}),
    [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

TEST(IoLink, ChoosingALostUnitShowsItAtOnce) {
    Station s(2);
    s.io.usbNo = 2;
    s.p.unplug(0);
    EXPECT_EQ(s.tick(), IoLinkChange::None);
    s.io.usbNo = 1;
    EXPECT_EQ(s.tick(), IoLinkChange::Lost);
}

}  // namespace
