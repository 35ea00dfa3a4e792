// The USB HID device layer against an in-memory platform: discovery, the
// unit table, the report bytes, the read poll and the capability cache.
#include <gtest/gtest.h>

#include <climits>

#include "fake_usb_platform.h"
#include "io/usb_layer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Loading and the result of usbOpen --------------------------------------

struct MissingCase {
    // Becomes the end of the test's name, so it has to be made of letters, digits or underscores.
    const char* name;
    bool hid, setupApi;
    const char* missingEntry;  // nullptr: none
    // The library log expected after open, in order.
    std::vector<std::string> loads;
};

class UsbOpenMissing : public ::testing::TestWithParam<MissingCase> {};

// A supported unit is connected in each case, so a count of 0 comes from stopping before the
// search and not from there being nothing to find.
TEST_P(UsbOpenMissing, ReturnsOneAndSearchesNothing) {
    const MissingCase& c = GetParam();
    FakeUsbPlatform p;
    p.hidPresent = c.hid;
    p.setupApiPresent = c.setupApi;
    if (c.missingEntry != nullptr) p.missingEntries.insert(c.missingEntry);
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    EXPECT_EQ(layer.open(), 1);
    EXPECT_FALSE(layer.available());
    EXPECT_EQ(layer.count(), 0);
    // No row holds a "free" entry: a library that did load stays loaded after a failed open, ready
    // for the next one.
    EXPECT_EQ(p.libraryLog, c.loads);
    EXPECT_EQ(p.count("getClassDevices"), 0);
    EXPECT_EQ(p.count("openDevice"), 0);
    EXPECT_TRUE(p.violations.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Usb, UsbOpenMissing,
    ::testing::Values(MissingCase{"NoHid", false, true, nullptr, {"load hid"}},
                      MissingCase{"NoSetupApi", true, false, nullptr, {"load hid", "load setupapi"}},
                      MissingCase{"NoGetAttributes", true, true, "HidD_GetAttributes", {"load hid", "load setupapi"}},
                      MissingCase{"NoGetHidGuid", true, true, "HidD_GetHidGuid", {"load hid", "load setupapi"}}),
    [](const ::testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.name); });

// The first open loads hid and fails on setupapi. The second asks for setupapi alone, since hid is
// still held, so the log has three loads and not four.
TEST(UsbOpen, RetriesLoadingAfterMissingLibrariesWithoutLoadingTwice) {
    FakeUsbPlatform p;
    p.setupApiPresent = false;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    EXPECT_EQ(layer.open(), 1);
    p.setupApiPresent = true;
    EXPECT_EQ(layer.open(), 0);
    EXPECT_EQ(p.libraryLog, (std::vector<std::string>{"load hid", "load setupapi", "load setupapi"}));
    layer.close();
    // The libraries are freed in the reverse of their loading order, so hid comes last.
    EXPECT_EQ(p.libraryLog.back(), "free hid");
    EXPECT_EQ(p.count("freeLibrary"), 2);
}

// A search that finds nothing still counts as done. The libraries stay loaded and available() is
// true, and a unit connected later is not seen by another open; it takes a close first.
TEST(UsbOpen, NoUnitGivesTwoAndLaterCallsDoNotSearchAgain) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1004);
    UsbLayer layer(p);
    EXPECT_EQ(layer.open(), 2);
    EXPECT_TRUE(layer.available());
    p.add(0x0BFE, 0x1002);  // connected since
    EXPECT_EQ(layer.open(), 2);
    EXPECT_EQ(layer.count(), 0);
    EXPECT_EQ(p.count("getClassDevices"), 1);
    EXPECT_EQ(p.count("loadLibrary"), 2);
}

// A second open keeps the table but makes unit 0 the cached one again. Its output length of 9 has
// to replace the 12 of unit 1, and the third supported unit is not picked up.
TEST(UsbOpen, SecondOpenReusesTheTableAndRecachesUnitZero) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    p.add(0x0BFE, 0x1003).outputLength = 12;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_TRUE(layer.writePort(1, 1, 0));
    EXPECT_EQ(layer.cachedIndex(), 1);
    p.add(0x12ED, 0x1003);
    EXPECT_EQ(layer.open(), 0);
    EXPECT_EQ(layer.count(), 2);
    EXPECT_EQ(layer.cachedIndex(), 0);
    EXPECT_EQ(layer.outputLength(), 9);
    EXPECT_EQ(p.count("getClassDevices"), 1);
    EXPECT_EQ(p.count("enumInterface"), 3);  // two devices and the end
}

// Without a device set there is nothing to enumerate, and nothing to release either. The caller
// sees the same 2 as for no unit found.
TEST(UsbOpen, FailedClassDeviceQueryFindsNoUnit) {
    FakeUsbPlatform p;
    p.classDevicesOk = false;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    EXPECT_EQ(layer.open(), 2);
    EXPECT_EQ(p.count("enumInterface"), 0);
    EXPECT_EQ(p.count("destroyDeviceSet"), 0);
}

// --- Discovery ----------------------------------------------------------------

struct IdCase {
    std::uint16_t vendorId, productId;
    bool held;
};

class UsbSupportedUnits : public ::testing::TestWithParam<IdCase> {};

// open gives 0 when at least one unit is held and 2 when the search ends with none.
TEST_P(UsbSupportedUnits, HeldOnlyWhenBothIdsMatchOneRow) {
    const IdCase& c = GetParam();
    FakeUsbPlatform p;
    p.add(c.vendorId, c.productId);
    UsbLayer layer(p);
    EXPECT_EQ(layer.open(), c.held ? 0 : 2);
    EXPECT_EQ(layer.count(), c.held ? 1 : 0);
    // An unsupported device is closed again at once.
    EXPECT_EQ(p.openHandles.size(), c.held ? 1u : 0u);
    EXPECT_EQ(p.count("closeDevice"), c.held ? 0 : 1);
    EXPECT_TRUE(p.violations.empty());
}

// The refused rows include IDs that are both known but come from different rows, such as 0x12ED
// with 0x1002, and a known pair with its halves swapped. Checking vendor and product in separate
// lists would let the first kind through.
INSTANTIATE_TEST_SUITE_P(Usb, UsbSupportedUnits,
                         ::testing::Values(IdCase{0x0BFE, 0x1002, true}, IdCase{0x0BFE, 0x1003, true},
                                           IdCase{0x12ED, 0x1003, true}, IdCase{0x1352, 0x0100, true},
                                           IdCase{0x0BFE, 0x1004, false}, IdCase{0x12ED, 0x1002, false},
                                           IdCase{0x1352, 0x1003, false}, IdCase{0x1002, 0x0BFE, false},
                                           IdCase{0x0000, 0x0000, false}, IdCase{0x1352, 0x0101, false}));

TEST(UsbDiscovery, KeepsTheOrderOfTheSystemsList) {
    FakeUsbPlatform p;
    p.add(0x1352, 0x0100);  // B
    p.add(0x0BFE, 0x1004);  // not supported, between them
    p.add(0x0BFE, 0x1002);  // A
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    ASSERT_EQ(layer.count(), 2);
    std::uint32_t v = 0, pr = 0;
    EXPECT_EQ(layer.getIds(0, v, pr), 0);
    EXPECT_EQ(v, 0x1352u);
    EXPECT_EQ(pr, 0x0100u);
    EXPECT_EQ(layer.getIds(1, v, pr), 0);
    EXPECT_EQ(v, 0x0BFEu);
    EXPECT_EQ(pr, 0x1002u);
    // Unit number 2 is the third interface: writes go to its handle.
    ASSERT_TRUE(layer.writePort(1, 1, 7));
    // The fake numbers devices by their place in its full list, the unsupported one included, so
    // the second unit held is device 2.
    EXPECT_EQ(p.writes.back().device, 2);
}

// The table takes indexes 0 to 64. Once it is full the enumeration stops: with 66 devices, the
// last is neither asked for nor opened, where a search to the end would ask 67 times.
TEST(UsbDiscovery, HoldsSixtyFiveUnitsAndExaminesNoMore) {
    FakeUsbPlatform p;
    for (int i = 0; i < 66; ++i) p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_EQ(layer.count(), 65);
    EXPECT_EQ(p.count("enumInterface"), 65);
    EXPECT_EQ(p.count("openDevice"), 65);
    EXPECT_EQ(p.openHandles.size(), 65u);
    EXPECT_EQ(p.openHandles.count(FakeUsbPlatform::handleOf(65)), 0u);
    std::uint32_t v = 0, pr = 0;
    EXPECT_EQ(layer.getIds(64, v, pr), 0);
    EXPECT_EQ(layer.getIds(65, v, pr), 1);
}

// A device that did not open has no handle to close, while one that opened but gave no attributes
// does. Hence one closeDevice for two skipped devices.
TEST(UsbDiscovery, SkipsDevicesThatCannotBeOpenedOrQueried) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).openable = false;      // held by the system
    p.add(0x0BFE, 0x1002).attributesOk = false;  // closed again
    p.add(0x12ED, 0x1003);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_EQ(layer.count(), 1);
    std::uint32_t v = 0, pr = 0;
    layer.getIds(0, v, pr);
    EXPECT_EQ(v, 0x12EDu);
    EXPECT_EQ(p.count("closeDevice"), 1);
    EXPECT_EQ(p.openHandles, (std::set<UsbHandle>{FakeUsbPlatform::handleOf(2)}));
    EXPECT_TRUE(p.violations.empty());
}

// The device set is needed during enumeration alone. It is released within open, and a later close
// must not release it a second time.
TEST(UsbDiscovery, ReleasesTheDeviceSetOnceRightAfterEnumerating) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_EQ(p.count("destroyDeviceSet"), 1);
    EXPECT_EQ(p.setsOpen, 0);
    layer.writePort(0, 1, 0);
    layer.close();
    EXPECT_EQ(p.count("destroyDeviceSet"), 1);
}

// Compares the buffer as the layer hands it over, before a path is put in: the size in the first
// byte, then zeros. Its length is the 4-byte size field, the path, the path's ending zero and one
// spare.
TEST(UsbDiscovery, DetailBufferCarriesThePlatformSizeFieldAndASpareZero) {
    for (std::uint32_t size : {5u, 8u}) {
        FakeUsbPlatform p;
        p.detailSize = size;
        // Copied, since the expected buffer's length is worked out from it after open.
        const std::string path = p.add(0x0BFE, 0x1002).path;
        UsbLayer layer(p);
        ASSERT_EQ(layer.open(), 0) << size;
        Bytes expected(4 + path.size() + 2, 0);
        expected[0] = std::uint8_t(size);
        EXPECT_EQ(p.lastDetailBuffer, expected) << size;
    }
}

struct LengthCase {
    std::uint16_t in, out;
    bool capsOk;
    bool held;
};

class UsbReportLengths : public ::testing::TestWithParam<LengthCase> {};

// A length that is out of range, or that cannot be asked for, means the unit is closed again and
// left out of the table.
TEST_P(UsbReportLengths, UnitsWhoseReportsDoNotFitAreNotHeld) {
    const LengthCase& c = GetParam();
    FakeUsbPlatform p;
    FakeUsbDevice& d = p.add(0x0BFE, 0x1002);
    d.inputLength = c.in;
    d.outputLength = c.out;
    d.capsOk = c.capsOk;
    UsbLayer layer(p);
    EXPECT_EQ(layer.open(), c.held ? 0 : 2);
    EXPECT_EQ(p.openHandles.size(), c.held ? 1u : 0u);
    // A held unit is also written to and read, so the shortest and longest lengths allowed are
    // tried in real transfers.
    if (c.held) {
        EXPECT_TRUE(layer.writePort(0, 1, 0));
        std::uint8_t value = 0;
        EXPECT_EQ(layer.readPort(0, 0, value), 0);
    }
    EXPECT_TRUE(p.violations.empty());
}

// Both lengths must lie between 8 and 130. The rows try 7 and 131 on one side at a time, so a
// check that looked at just one of them would fail.
INSTANTIATE_TEST_SUITE_P(Usb, UsbReportLengths,
                         ::testing::Values(LengthCase{8, 8, true, true}, LengthCase{130, 130, true, true},
                                           LengthCase{9, 65, true, true}, LengthCase{7, 9, true, false},
                                           LengthCase{9, 7, true, false}, LengthCase{131, 9, true, false},
                                           LengthCase{9, 131, true, false}, LengthCase{0, 0, true, false},
                                           LengthCase{9, 9, false, false}));

struct PathCase {
    std::string bytes;  // after the 4-byte size field, up to the required size
    std::string path;
};

class UsbDevicePath : public ::testing::TestWithParam<PathCase> {};

// Zeros inside the given size become spaces before the trimming, so "a\0b\0" turns into "a b " and
// then "a b". The path does not end at the first zero.
TEST_P(UsbDevicePath, ZerosReadAsSpacesAndSpacesTrimmed) {
    const PathCase& c = GetParam();
    // One byte more than the size passed below; it is the spare zero and is not part of the path.
    Bytes buffer(4 + c.bytes.size() + 1, 0);
    buffer[0] = 8;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) buffer[4 + i] = std::uint8_t(c.bytes[i]);
    EXPECT_EQ(devicePathFromDetail(buffer.data(), std::uint32_t(4 + c.bytes.size())), c.path);
}

// The strings are built with explicit lengths because they hold zeros, at which a plain literal
// would end.
INSTANTIATE_TEST_SUITE_P(Usb, UsbDevicePath,
                         ::testing::Values(PathCase{std::string("\\\\?\\hid#a\0", 10), "\\\\?\\hid#a"},
                                           PathCase{std::string("  p q \0\0", 8), "p q"},
                                           PathCase{std::string("a\0b\0", 4), "a b"},
                                           PathCase{std::string("\0\0\0", 3), ""}, PathCase{"", ""}));

// --- usbGetIds ----------------------------------------------------------------

TEST(UsbGetIds, OutsideTheTableGivesOneAndZeroIds) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    p.add(0x0BFE, 0x1003);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    // Below the table, one past its two units, one past its full capacity, and both ends of the
    // integer range.
    for (std::int32_t index : {-1, 2, 65, INT_MIN, INT_MAX}) {
        // Starting from 99 shows that a refused call sets the IDs to zero and does not leave them
        // as they were.
        std::uint32_t v = 99, pr = 99;
        EXPECT_EQ(layer.getIds(index, v, pr), 1) << index;
        EXPECT_EQ(v, 0u) << index;
        EXPECT_EQ(pr, 0u) << index;
    }
    // The table belongs to the layer and not to the platform, so a layer that was not opened has
    // no unit 0, although its neighbour holds two.
    UsbLayer closed(p);
    std::uint32_t v = 99, pr = 99;
    EXPECT_EQ(closed.getIds(0, v, pr), 1);
    EXPECT_EQ(v + pr, 0u);
}

// --- Reports ------------------------------------------------------------------

struct WriteCase {
    std::uint16_t outputLength;
    std::int32_t port, value;
    Bytes bytes;
};

class UsbPortWrite : public ::testing::TestWithParam<WriteCase> {};

// The report is as long as the unit's output length: byte 0 is zero, byte 1 is the port plus 1,
// byte 2 the value, and the rest zero.
TEST_P(UsbPortWrite, SendsTheReportByteForByte) {
    const WriteCase& c = GetParam();
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).outputLength = c.outputLength;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_TRUE(layer.writePort(0, c.port, c.value));
    ASSERT_EQ(p.writes.size(), 1u);
    EXPECT_EQ(p.writes[0].bytes, c.bytes);
    EXPECT_TRUE(p.violations.empty());
}

// Port 0x101 is cut to 1 and sent as 2; value 0x1FE is cut to 254. Port -1 becomes 255, and adding
// 1 wraps it to 0 within the byte.
INSTANTIATE_TEST_SUITE_P(Usb, UsbPortWrite,
                         ::testing::Values(WriteCase{9, 1, 253, {0, 2, 253, 0, 0, 0, 0, 0, 0}},
                                           WriteCase{8, 1, 0, {0, 2, 0, 0, 0, 0, 0, 0}},
                                           WriteCase{9, 0, 255, {0, 1, 255, 0, 0, 0, 0, 0, 0}},
                                           // only the low 8 bits of port and value
                                           WriteCase{9, 0x101, 0x1FE, {0, 2, 254, 0, 0, 0, 0, 0, 0}},
                                           WriteCase{9, -1, -1, {0, 0, 255, 0, 0, 0, 0, 0, 0}}));

// Uses the longest output length a unit may have, so the whole buffer is shown to be cleared and
// not just its first bytes.
TEST(UsbPortWrite, LongReportIsZeroPastTheValue) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).outputLength = 130;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    layer.writePort(0, 1, 4);
    Bytes expected(130, 0);
    expected[1] = 2;
    expected[2] = 4;
    EXPECT_EQ(p.writes.at(0).bytes, expected);
}

// Two failures stay below the three in a row that make a unit lost, so the second write still
// reaches the unit and the unit stays in the table.
TEST(UsbPortWrite, FailedWriteIsReportedAndNothingElseHappens) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).writesOk = false;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_FALSE(layer.writePort(0, 1, 1));
    EXPECT_FALSE(layer.writePort(0, 1, 2));
    EXPECT_EQ(layer.count(), 1);
    EXPECT_EQ(p.writes.size(), 2u);
}

// The request carries the port plus 3 in byte 1 and a 1 in byte 7. The two lengths differ here, 10
// for output and 12 for input, so mixing them up would show.
TEST(UsbPortRead, SendsTheRequestWithTheOutputLength) {
    FakeUsbPlatform p;
    FakeUsbDevice& d = p.add(0x0BFE, 0x1002);
    d.outputLength = 10;
    d.inputLength = 12;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    std::uint8_t value = 0;
    EXPECT_EQ(layer.readPort(0, 0, value), 0);
    ASSERT_EQ(p.writes.size(), 1u);
    EXPECT_EQ(p.writes[0].bytes, (Bytes{0, 3, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(layer.readPort(0, 0x102, value), 0);  // low 8 bits of the port, plus 3
    EXPECT_EQ(p.writes[1].bytes[1], 5);
    EXPECT_TRUE(p.violations.empty());  // reads asked for the input length
}

struct PollCase {
    const char* name;
    // The number of the read that brings the answer, counted from 1; 0 means no answer comes.
    int answerAtRead;
    bool readsOk;
    int result;
    int reads;
    // What readPort leaves in its output, which is set on failure as well.
    std::uint8_t value;
};

class UsbReadPoll : public ::testing::TestWithParam<PollCase> {};

// The answer, the noise and the starting value are three different bytes, so the final value shows
// which read it came from, or that no read filled it.
TEST_P(UsbReadPoll, AnswerWithinOneHundredReads) {
    const PollCase& c = GetParam();
    FakeUsbPlatform p;
    FakeUsbDevice& d = p.add(0x0BFE, 0x1002);
    d.answerAtRead = c.answerAtRead;
    d.readsOk = c.readsOk;
    d.value = 0xFE;
    d.noiseValue = 0x33;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    std::uint8_t value = 0x77;
    EXPECT_EQ(layer.readPort(0, 0, value), c.result);
    EXPECT_EQ(p.count("readReport"), c.reads);
    EXPECT_EQ(value, c.value);
    // One 30 ms wait before each read.
    EXPECT_EQ(p.sleeps, std::vector<std::uint32_t>(std::size_t(c.reads), 30u));
}

// An answer at read 101 comes too late: the result is 1, yet the value is that read's 0xFE. With
// 30 ms before each read, a poll without an answer takes 101 * 30 = 3030 ms. Reads that fail
// through readsOk run the full poll too.
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbReadPoll,
    ::testing::Values(PollCase{"AtOnce", 1, true, 0, 1, 0xFE}, PollCase{"SecondSkipsFirst", 2, true, 0, 2, 0xFE},
                      PollCase{"AtTheHundredth", 100, true, 0, 100, 0xFE},
                      // the 101st read is made but not looked at: byte 2 is that read's
                      PollCase{"AtTheHundredFirst", 101, true, 1, 101, 0xFE},
                      PollCase{"Never", 0, true, 1, 101, 0x33},
                      PollCase{"FailingReadsLeaveZero", 1, false, 1, 101, 0}),
    [](const ::testing::TestParamInfo<PollCase>& i) { return std::string(i.param.name); });

// The second request gets no data. A buffer kept from the first would still hold 0x5A and pass for
// an answer.
TEST(UsbPortRead, EachReadStartsWithFreshBuffers) {
    FakeUsbPlatform p;
    FakeUsbDevice& d = p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    std::uint8_t value = 0;
    ASSERT_EQ(layer.readPort(0, 0, value), 0);
    EXPECT_EQ(value, 0x5A);
    // An earlier answer does not answer a later request.
    d.readsOk = false;
    EXPECT_EQ(layer.readPort(0, 0, value), 1);
    EXPECT_EQ(value, 0);
}

// An index outside the table is turned away before anything else happens: no report is sent, the
// cached unit stays, and a read gives 1 with its value set to 0.
TEST(UsbPortOps, IndexOutsideTheTableTouchesNoUnit) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    // Taken after open, which has already asked for the lengths.
    const int before = p.count("getCaps");
    std::uint8_t value = 9;
    EXPECT_FALSE(layer.writePort(1, 1, 0));
    EXPECT_FALSE(layer.writePort(-1, 1, 0));
    EXPECT_EQ(layer.readPort(1, 0, value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(p.count("writeReport") + p.count("readReport"), 0);
    EXPECT_EQ(p.count("getCaps"), before);
    EXPECT_EQ(layer.cachedIndex(), 0);
}

// --- The capability cache -----------------------------------------------------

TEST(UsbUnitSwitch, CapabilitiesReadOncePerSwitch) {
    // The cache holds the lengths of one unit at a time. Repeated calls to that unit ask nothing,
    // but going to unit 1 and back to unit 0 costs a query each way, even though both were known
    // before.
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    p.add(0x0BFE, 0x1003).outputLength = 11;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    // Enumeration checked each unit's lengths once; usbOpen cached unit 0.
    EXPECT_EQ(p.capsQueries[0], 2);
    EXPECT_EQ(p.capsQueries[1], 1);
    std::uint8_t value = 0;
    layer.writePort(0, 1, 1);
    layer.writePort(0, 1, 2);
    layer.readPort(0, 0, value);
    EXPECT_EQ(p.capsQueries[0], 2);
    layer.writePort(1, 1, 3);
    EXPECT_EQ(p.capsQueries[1], 2);
    EXPECT_EQ(p.writes.back().bytes.size(), 11u);
    layer.readPort(1, 0, value);
    layer.writePort(1, 1, 3);
    EXPECT_EQ(p.capsQueries[1], 2);
    layer.writePort(0, 1, 4);
    EXPECT_EQ(p.capsQueries[0], 3);
    EXPECT_EQ(p.writes.back().bytes.size(), 9u);
    EXPECT_TRUE(p.violations.empty());
}

// When the query fails, the switch still happens but the lengths of the unit before stay in force.
// Unit 1 is cached with unit 0's length of 10 and not with its own 12.
TEST(UsbUnitSwitch, FailedCapabilityQueryKeepsTheHeldLengths) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).outputLength = 10;
    p.add(0x0BFE, 0x1003).outputLength = 12;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    p.devices[1].capsOk = false;  // e.g. unplugged since
    layer.writePort(1, 1, 0);
    EXPECT_EQ(layer.cachedIndex(), 1);
    EXPECT_EQ(layer.outputLength(), 10);
}

// --- Closing ------------------------------------------------------------------

TEST(UsbClose, ClosesEveryHandleThenUnloadsBothLibraries) {
    FakeUsbPlatform p;
    for (int i = 0; i < 3; ++i) p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    layer.close();
    EXPECT_TRUE(p.openHandles.empty());
    EXPECT_EQ(p.count("closeDevice"), 3);
    // Setupapi was loaded last and is freed first.
    EXPECT_EQ(p.libraryLog, (std::vector<std::string>{"load hid", "load setupapi", "free setupapi", "free hid"}));
    EXPECT_FALSE(layer.available());
    EXPECT_EQ(layer.count(), 0);
    // -1 means that no unit is cached. The write below is then refused because the table is empty.
    EXPECT_EQ(layer.cachedIndex(), -1);
    EXPECT_FALSE(layer.writePort(0, 1, 0));
    // A later open searches again.
    EXPECT_EQ(layer.open(), 0);
    EXPECT_EQ(p.count("getClassDevices"), 2);
    EXPECT_EQ(layer.count(), 3);
    EXPECT_TRUE(p.violations.empty());
}

// close can be called without an open and more than once. After an open that failed to load hid,
// the log shows the attempt but no free, as there was nothing to give back.
TEST(UsbClose, NeverOpenedUnloadsNothing) {
    FakeUsbPlatform p;
    UsbLayer layer(p);
    layer.close();
    layer.close();
    EXPECT_TRUE(p.libraryLog.empty());
    p.hidPresent = false;
    EXPECT_EQ(layer.open(), 1);
    layer.close();
    EXPECT_EQ(p.libraryLog, (std::vector<std::string>{"load hid"}));
}

// --- A unit that goes away and comes back -------------------------------------

TEST(UsbUnplugged, ReadOfAnUnpluggedUnitEndsAtTheThresholdAndLaterOnesTouchNothing) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    p.unplug(0);
    std::uint8_t value = 7;
    // The request write and two refused reads: three failures in a row.
    EXPECT_EQ(layer.readPort(0, 0, value), 1);
    EXPECT_EQ(value, 0);
    // The failed request write is counted together with the reads, so one read fewer than the
    // threshold is enough.
    EXPECT_EQ(p.count("readReport"), UsbLostAfterFailures - 1);
    EXPECT_TRUE(layer.unitLost(0));
    // Its dead handle is let go of at once.
    EXPECT_TRUE(p.openHandles.empty());
    // Waits are counted too: a call to a lost unit must return at once and not go through the
    // poll's 30 ms pauses.
    const int before = p.count("writeReport") + p.count("readReport") + p.count("sleepMs");
    EXPECT_EQ(layer.readPort(0, 0, value), 1);
    EXPECT_FALSE(layer.writePort(0, 1, 0));
    EXPECT_EQ(p.count("writeReport") + p.count("readReport") + p.count("sleepMs"), before);
    // The unit keeps its number and IDs.
    std::uint32_t vendorId = 0, productId = 0;
    EXPECT_EQ(layer.count(), 1);
    EXPECT_EQ(layer.getIds(0, vendorId, productId), 0);
    EXPECT_EQ(vendorId, 0x0BFEu);
    layer.close();
    // The handle was closed when the unit was found lost. The layer's close has to skip it, or it
    // would be closed twice.
    EXPECT_EQ(p.count("closeDevice"), 1);
    EXPECT_TRUE(p.violations.empty());
}

struct FailureRunCase {
    const char* name;
    std::vector<bool> writes;  // each write's outcome, in order
    bool lost;
};

class UsbFailureRun : public ::testing::TestWithParam<FailureRunCase> {};

// A success sets the run of failures back to zero. Failing twice, succeeding and failing twice
// more gives four failures but a longest run of two, so the unit is kept.
TEST_P(UsbFailureRun, OnlyFailuresInARowMakeAUnitLost) {
    const FailureRunCase& c = GetParam();
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    for (bool ok : c.writes) {
        p.devices[0].writesOk = ok;
        layer.writePort(0, 1, 0);
    }
    EXPECT_EQ(layer.unitLost(0), c.lost);
    // Holds in the last row as well, because the third failure is also the last write; a further
    // write would no longer reach the unit.
    EXPECT_EQ(p.writes.size(), c.writes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Usb, UsbFailureRun,
    ::testing::Values(FailureRunCase{"OneFailure", {false}, false},
                      FailureRunCase{"TwoFailures", {true, false, false}, false},
                      FailureRunCase{"Interrupted", {false, false, true, false, false}, false},
                      FailureRunCase{"ThreeInARow", {true, false, false, false}, true}),
    [](const ::testing::TestParamInfo<FailureRunCase>& i) { return std::string(i.param.name); });

// A read that works but brings no answer is not a failure. Three full polls of 101 reads, 303 in
// all, leave the unit held, though each call reports 1.
TEST(UsbUnplugged, ASlowUnitIsNeverLost) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).answerAtRead = 0;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    std::uint8_t value = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layer.readPort(0, 0, value), 1);
    // The full poll each time: every read found nothing, none failed.
    EXPECT_EQ(p.count("readReport"), 3 * (UsbPollReads + 1));
    EXPECT_FALSE(layer.unitLost(0));
    EXPECT_TRUE(layer.checkUnit(0));
}

// Here the request write succeeds, so the run begins with the first refused read and it takes the
// full threshold of reads.
TEST(UsbUnplugged, RefusedReadsInARowMakeItLost) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002).readsRefused = true;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    std::uint8_t value = 0;
    EXPECT_EQ(layer.readPort(0, 0, value), 1);
    EXPECT_EQ(p.count("readReport"), UsbLostAfterFailures);
    EXPECT_TRUE(layer.unitLost(0));
}

// One failed check is enough to mark the unit lost; the run of three applies to reports. The check
// itself sends none, so it can be used without disturbing the unit. An index outside the table
// gives false.
TEST(UsbUnplugged, CheckFindsADeadHandleWithoutSendingAReport) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    EXPECT_TRUE(layer.checkUnit(0));
    p.unplug(0);
    EXPECT_FALSE(layer.checkUnit(0));
    EXPECT_TRUE(layer.unitLost(0));
    EXPECT_TRUE(p.writes.empty());
    EXPECT_FALSE(layer.checkUnit(1));
    EXPECT_TRUE(p.violations.empty());
}

TEST(UsbUnplugged, FoundAgainOnANewHandleAtTheSamePath) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    p.add(0x12ED, 0x1003).outputLength = 11;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    p.unplug(1);
    // Each failing write gives false, so the || goes on to the next and all three are sent, which
    // is the run that makes the unit lost.
    EXPECT_FALSE(layer.writePort(1, 1, 0) || layer.writePort(1, 1, 0) || layer.writePort(1, 1, 0));
    ASSERT_TRUE(layer.unitLost(1));
    EXPECT_FALSE(layer.findLostUnit(1));  // still away: nothing opened
    p.plugBack(1);
    // The length is changed while the unit is away, to show that finding it again reads the
    // lengths anew and does not bring back the 11 from before.
    p.devices[1].outputLength = 12;
    const int opens = p.count("openDevice");
    EXPECT_TRUE(layer.findLostUnit(1));
    // Only its own path was opened; the other unit was left alone.
    EXPECT_EQ(p.count("openDevice"), opens + 1);
    EXPECT_FALSE(layer.unitLost(1));
    EXPECT_TRUE(p.openHandles.count(FakeUsbPlatform::handleOf(1, 1)));
    EXPECT_TRUE(layer.writePort(1, 1, 5));
    EXPECT_EQ(p.writes.back().device, 1);
    EXPECT_EQ(p.writes.back().bytes.size(), 12u);  // the lengths it reports now
    // For a unit that is held, the answer is true without opening anything.
    EXPECT_TRUE(layer.findLostUnit(1));  // held: nothing to do
    EXPECT_EQ(p.count("openDevice"), opens + 1);
    layer.close();
    EXPECT_TRUE(p.openHandles.empty());
    EXPECT_TRUE(p.violations.empty());
}

// open makes unit 0 the cached one even while it is lost, but it has no handle to ask for the
// lengths. They are filled in by findLostUnit, so afterwards the length is unit 0's 9 and not the
// 11 left from unit 1.
TEST(UsbUnplugged, OpenAgainWithUnitZeroLostAsksNothingOfIt) {
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    p.add(0x0BFE, 0x1003).outputLength = 11;
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    layer.writePort(1, 1, 0);
    p.unplug(0);
    ASSERT_FALSE(layer.checkUnit(0));
    const int caps = p.count("getCaps");
    EXPECT_EQ(layer.open(), 0);
    EXPECT_EQ(p.count("getCaps"), caps);
    EXPECT_EQ(layer.cachedIndex(), 0);
    p.plugBack(0);
    EXPECT_TRUE(layer.findLostUnit(0));
    EXPECT_EQ(layer.outputLength(), 9);  // unit 0's own, read once it is back
    EXPECT_TRUE(p.violations.empty());
}

struct StrangerCase {
    const char* name;
    bool samePath;       // the stranger shows at the lost unit's path
    std::uint16_t productId;
    std::uint16_t outputLength;
};

// To get its place back, a unit must show at the same path, with the same IDs and with report
// lengths the layer can use.
class UsbStranger : public ::testing::TestWithParam<StrangerCase> {};

// Another unit never takes the lost one's place, whether it shows at the lost
// unit's place in the list or at its very path.
TEST_P(UsbStranger, NeverTakesTheLostUnitsPlace) {
    const StrangerCase& c = GetParam();
    FakeUsbPlatform p;
    p.add(0x0BFE, 0x1002);
    UsbLayer layer(p);
    ASSERT_EQ(layer.open(), 0);
    p.unplug(0);
    ASSERT_FALSE(layer.checkUnit(0));
    FakeUsbDevice& stranger = p.add(0x0BFE, c.productId);
    stranger.outputLength = c.outputLength;
    if (c.samePath) {
        // A replaced device record: the old one gone for good, the new one at its path.
        stranger.path = p.devices[0].path;
        // The old record must give up its path, or two devices would answer to the same one.
        p.devices[0].path = "gone";
    }
    EXPECT_FALSE(layer.findLostUnit(0));
    EXPECT_TRUE(layer.unitLost(0));
    // A stranger opened for a look at its IDs or lengths must be closed again.
    EXPECT_TRUE(p.openHandles.empty());
    EXPECT_FALSE(layer.writePort(0, 1, 0));
    EXPECT_TRUE(p.writes.empty());
    EXPECT_TRUE(p.violations.empty());
}

// Each row fails one condition: the right model at another path, another product at the right
// path, and the right model at the right path with an output length of 200, above the limit of
// 130.
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbStranger,
    ::testing::Values(StrangerCase{"SameModelFirstInTheList", false, 0x1002, 9},
                      StrangerCase{"OtherModelAtItsPath", true, 0x1003, 9},
                      StrangerCase{"UnusableReportsAtItsPath", true, 0x1002, 200}),
    [](const ::testing::TestParamInfo<StrangerCase>& i) { return std::string(i.param.name); });

}  // namespace
