// The HID layer against units that send anything: through the fake platform,
// devices with report lengths from 0 to 65535, broken detail records, answers
// with and without the marker, failing reads, units unplugged mid-way and
// capabilities that change. Every buffer the layer hands to the platform is
// checked against its poisoned bounds, every call against a model of the
// layer's documented results.
//
// Input: a header (library flags, then the devices, 7 bytes each) and up to
// 64 operations, until the input ends; see the field comments below.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/usb_layer.h"
#include "tests/unit/fake_usb_platform.h"

namespace {

const UsbUnitIds kIdChoices[8] = {
    {0x0BFE, 0x1002}, {0x0BFE, 0x1003}, {0x12ED, 0x1003}, {0x1352, 0x0100},  // supported
    {0x0BFE, 0x1004}, {0x12ED, 0x1002}, {0x1352, 0x0101}, {0x0000, 0x0000},  // not
};

enum DetailMode : std::uint8_t {
    DetailExact,       // path, its zero, nothing more
    DetailZero,        // no size reported
    DetailFour,        // only the size field
    DetailLargest,     // 65536 bytes: path then zeros
    DetailTooLarge,    // 65537
    DetailHuge,        // 0xFFFFFFFF
    DetailCut,         // two bytes short: the path loses its last character
    DetailPadded,      // blanks and zeros around the path
};

struct DeviceExtra {
    DetailMode detail = DetailExact;
    bool detailFails = false;
    bool unplugged = false;
};

struct ReadScript {
    int answerAt = 0;  // the read carrying the marker; 0: none
    int failFrom = 0, failCount = 0;
    int unplugAt = 0;  // from this read on the unit is gone; 0: never
    std::uint8_t seed = 0;
    bool noisyMarker = false;  // byte 7 of the other reads is random too
};

struct Delivered {
    bool ok;
    std::vector<std::uint8_t> bytes;
    bool refused = false;
};

std::uint32_t exactDetailSize(const std::string& path) {
    return std::uint32_t(4 + path.size() + 1);
}

struct FuzzUsbPlatform : FakeUsbPlatform {
    std::vector<DeviceExtra> extra;
    const UsbLayer* layer = nullptr;
    bool hidLoaded = false, setupApiLoaded = false;

    // The current operation's log.
    ReadScript script;
    std::vector<Delivered> reads;
    std::vector<std::vector<std::uint8_t>> written;
    std::vector<UsbHandle> writeHandles, readHandles;
    std::vector<bool> writeResults;
    std::string order;  // 'S' sleep, 'R' read, 'W' write, 'C' capabilities
    struct CapsAnswer {
        bool ok;
        std::uint16_t in, out;
    };
    std::vector<CapsAnswer> caps;

    void startOperation() {
        reads.clear();
        written.clear();
        writeHandles.clear();
        writeResults.clear();
        readHandles.clear();
        order.clear();
        caps.clear();
    }

    bool gone(int device) const { return extra[std::size_t(device)].unplugged; }

    bool loadLibrary(UsbLibrary l) override {
        bool& loaded = l == UsbLibrary::Hid ? hidLoaded : setupApiLoaded;
        FUZZ_CHECK(!loaded, "library %s loaded twice", libraryName(l));
        loaded = FakeUsbPlatform::loadLibrary(l);
        return loaded;
    }
    void freeLibrary(UsbLibrary l) override {
        bool& loaded = l == UsbLibrary::Hid ? hidLoaded : setupApiLoaded;
        FUZZ_CHECK(loaded, "library %s freed but not loaded", libraryName(l));
        loaded = false;
        FakeUsbPlatform::freeLibrary(l);
    }

    std::uint32_t interfaceDetailSize(UsbDeviceSet set) override {
        FakeUsbPlatform::interfaceDetailSize(set);
        const FakeUsbDevice& d = devices[std::size_t(lastInterface)];
        switch (extra[std::size_t(lastInterface)].detail) {
        case DetailZero: return 0;
        case DetailFour: return 4;
        case DetailLargest: return 65536;
        case DetailTooLarge: return 65537;
        case DetailHuge: return 0xFFFFFFFFu;
        case DetailCut: return exactDetailSize(d.path) - 2;
        case DetailPadded: return exactDetailSize(d.path) + 6;
        case DetailExact: break;
        }
        return exactDetailSize(d.path);
    }

    bool interfaceDetail(UsbDeviceSet, std::uint8_t* buffer, std::uint32_t size) override {
        ++calls["interfaceDetail"];
        // The layer's buffer: the size it was told plus one spare zero byte.
        FUZZ_CHECK(size >= 4 && __asan_region_is_poisoned(buffer, std::size_t(size) + 1) == nullptr,
                   "detail buffer of %u bytes (and its spare byte) not all writable", size);
        FUZZ_CHECK(buffer[size] == 0, "the byte after the detail record is not zero");
        const std::uint32_t field = le32(buffer);
        FUZZ_CHECK(field == detailSize, "detail size field %u, want %u", field, detailSize);
        if (extra[std::size_t(lastInterface)].detailFails) return false;
        const std::string& path = devices[std::size_t(lastInterface)].path;
        std::string text = path;
        if (extra[std::size_t(lastInterface)].detail == DetailPadded) text = std::string("  \0", 3) + path + " \0 ";
        const std::size_t n = std::min<std::size_t>(text.size(), size - 4);
        std::memcpy(buffer + 4, text.data(), n);
        std::memset(buffer + 4 + n, 0, size - 4 - n);
        return true;
    }

    bool openDevice(const std::string& path, UsbHandle& handle) override {
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].path == path && gone(int(i))) return false;
        const std::size_t before = violations.size();
        const bool ok = FakeUsbPlatform::openDevice(path, handle);
        // A path cut short names no device: the system refuses it, no misuse.
        if (violations.size() > before && violations.back().rfind("open of an unknown path", 0) == 0) violations.pop_back();
        return ok;
    }

    bool getAttributes(UsbHandle h, std::uint16_t& vendorId, std::uint16_t& productId) override {
        const int d = int(h - 1000);
        if (openHandles.count(h) && gone(d)) return false;
        return FakeUsbPlatform::getAttributes(h, vendorId, productId);
    }

    bool getCaps(UsbHandle h, std::uint16_t& in, std::uint16_t& out) override {
        const int d = int(h - 1000);
        bool ok;
        if (openHandles.count(h) && gone(d)) {
            ++calls["getCaps"];
            ok = false;
        } else {
            ok = FakeUsbPlatform::getCaps(h, in, out);
        }
        order += 'C';
        caps.push_back(CapsAnswer{ok, in, out});
        return ok;
    }

    bool writeReport(UsbHandle h, const std::uint8_t* report, std::uint32_t length) override {
        ++calls["writeReport"];
        order += 'W';
        FUZZ_CHECK(length >= UsbMinReportLength && length <= UsbReportBufferSize, "write of %u bytes", length);
        FUZZ_CHECK(__asan_region_is_poisoned(const_cast<std::uint8_t*>(report), length) == nullptr,
                   "write report of %u bytes reaches past its buffer", length);
        FUZZ_CHECK(length == layer->outputLength(), "write of %u bytes, output length %u", length,
                   layer->outputLength());
        written.emplace_back(report, report + length);
        writeHandles.push_back(h);
        const int d = deviceOf(h, "write");
        const bool ok = d >= 0 && !gone(d) && devices[std::size_t(d)].writesOk;
        writeResults.push_back(ok);
        return ok;
    }

    UsbRead readReport(UsbHandle h, std::uint8_t* buffer, std::uint32_t length) override {
        ++calls["readReport"];
        order += 'R';
        FUZZ_CHECK(length >= UsbMinReportLength && length <= UsbReportBufferSize, "read of %u bytes", length);
        FUZZ_CHECK(__asan_region_is_poisoned(buffer, length) == nullptr,
                   "read report of %u bytes reaches past its buffer", length);
        FUZZ_CHECK(length == layer->inputLength(), "read of %u bytes, input length %u", length, layer->inputLength());
        readHandles.push_back(h);
        const int d = deviceOf(h, "read");
        const int k = int(reads.size()) + 1;
        if (d >= 0 && script.unplugAt != 0 && k >= script.unplugAt) extra[std::size_t(d)].unplugged = true;
        // A gone unit's handle refuses the read; a scripted failure is a
        // read that found nothing within its wait.
        if (d < 0 || gone(d)) {
            reads.push_back(Delivered{false, {}, true});
            return UsbRead::Failed;
        }
        if (!devices[std::size_t(d)].readsOk || (k >= script.failFrom && k < script.failFrom + script.failCount)) {
            reads.push_back(Delivered{false, {}});
            return UsbRead::Nothing;
        }
        FuzzRandom noise(std::uint64_t(script.seed) << 16 | std::uint64_t(k));
        std::uint64_t bits = 0;
        for (std::uint32_t i = 0; i < length; ++i, bits >>= 8) {
            if (i % 8 == 0) bits = noise.next();
            buffer[i] = std::uint8_t(bits);
        }
        if (k == script.answerAt) buffer[7] = 1;
        else if (!script.noisyMarker) buffer[7] = 0;
        reads.push_back(Delivered{true, std::vector<std::uint8_t>(buffer, buffer + length)});
        return UsbRead::Done;
    }

    void sleepMs(std::uint32_t ms) override {
        order += 'S';
        FakeUsbPlatform::sleepMs(ms);
    }

    static std::uint32_t le32(const std::uint8_t* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
};

// What the layer should hold: the units found by the last search, and the
// lengths of the cached unit as the platform last reported them.
struct Model {
    bool librariesPresent = true;
    bool searched = false;
    std::vector<int> units;  // device numbers
    int cached = -1;
    std::uint16_t in = 0, out = 0;
    std::vector<int> failures;  // by unit: failed transfers in a row
    std::vector<bool> lost;     // by unit: handle closed, nothing more sent
};

// One transfer's outcome on unit `index`; true when it made the unit lost.
bool noteTransfer(Model& m, std::size_t index, bool ok) {
    m.failures[index] = ok ? 0 : m.failures[index] + 1;
    if (m.failures[index] < UsbLostAfterFailures) return false;
    m.lost[index] = true;
    return true;
}

std::size_t heldCount(const Model& m) {
    return std::size_t(std::count(m.lost.begin(), m.lost.end(), false));
}

bool usable(std::uint16_t in, std::uint16_t out) {
    return in >= UsbMinReportLength && in <= UsbReportBufferSize && out >= UsbMinReportLength &&
           out <= UsbReportBufferSize;
}

bool detailFindsPath(DetailMode mode) {
    return mode == DetailExact || mode == DetailLargest || mode == DetailPadded;
}

// The devices a search holds, in the system's order, at most 65.
std::vector<int> expectedUnits(const FuzzUsbPlatform& p) {
    std::vector<int> held;
    if (!p.classDevicesOk) return held;
    for (std::size_t i = 0; i < p.devices.size() && held.size() < std::size_t(UsbMaxUnits); ++i) {
        const FakeUsbDevice& d = p.devices[i];
        const DeviceExtra& e = p.extra[i];
        if (!detailFindsPath(e.detail) || e.detailFails || e.unplugged || !d.openable || !d.attributesOk ||
            !d.capsOk)
            continue;
        if (!isSupportedUnit(d.vendorId, d.productId) || !usable(d.inputLength, d.outputLength)) continue;
        held.push_back(int(i));
    }
    return held;
}

// A capability query made by the layer during the operation updates the model.
void applyCaps(const FuzzUsbPlatform& p, Model& m) {
    for (const FuzzUsbPlatform::CapsAnswer& c : p.caps)
        if (c.ok) {
            m.in = c.in;
            m.out = c.out;
        }
}

void switchTo(const FuzzUsbPlatform& p, Model& m, int index) {
    const bool switching = index != m.cached;
    FUZZ_CHECK(int(p.caps.size()) == (switching ? 1 : 0), "%zu capability queries for unit %d (cached %d)",
               p.caps.size(), index, m.cached);
    m.cached = index;
    applyCaps(p, m);
}

void checkCache(const UsbLayer& layer, const Model& m) {
    FUZZ_CHECK(layer.cachedIndex() == m.cached, "cached unit %d, want %d", layer.cachedIndex(), m.cached);
    if (m.cached >= 0) {
        FUZZ_CHECK(layer.inputLength() == m.in && layer.outputLength() == m.out, "lengths %u/%u, want %u/%u",
                   layer.inputLength(), layer.outputLength(), m.in, m.out);
    }
}

void doOpen(FuzzUsbPlatform& p, UsbLayer& layer, Model& m) {
    const int searchesBefore = p.count("getClassDevices");
    const std::vector<int> expected = expectedUnits(p);
    const int result = layer.open();
    if (!m.librariesPresent) {
        FUZZ_CHECK(result == 1 && !layer.available() && layer.count() == 0, "open without libraries gave %d", result);
        FUZZ_CHECK(p.count("getClassDevices") == searchesBefore, "searched without libraries");
        return;
    }
    if (!m.searched) {
        m.units = expected;
        m.failures.assign(m.units.size(), 0);
        m.lost.assign(m.units.size(), false);
        m.searched = true;
    } else {
        FUZZ_CHECK(p.count("getClassDevices") == searchesBefore, "second open searched again");
    }
    FUZZ_CHECK(layer.available(), "libraries present but layer unavailable");
    FUZZ_CHECK(layer.count() == std::int32_t(m.units.size()), "%d units held, want %zu", layer.count(),
               m.units.size());
    FUZZ_CHECK(p.setsOpen == 0, "device set not released");
    FUZZ_CHECK(p.openHandles.size() == heldCount(m), "%zu handles open for %zu units held", p.openHandles.size(),
               heldCount(m));
    if (m.units.empty()) {
        FUZZ_CHECK(result == 2, "no unit but open gave %d", result);
        return;
    }
    FUZZ_CHECK(result == 0, "units found but open gave %d", result);
    FUZZ_CHECK(p.caps.empty() == bool(m.lost[0]), "open: %zu capability queries, unit 0 lost %d", p.caps.size(),
               int(m.lost[0]));
    m.cached = 0;
    // The last query is open's own of unit 0 (the search's come first).
    if (!m.lost[0] && p.caps.back().ok) {
        m.in = p.caps.back().in;
        m.out = p.caps.back().out;
    }
    for (std::size_t i = 0; i < m.units.size(); ++i) {
        std::uint32_t v = 0, pr = 0;
        FUZZ_CHECK(layer.getIds(std::int32_t(i), v, pr) == 0, "unit %zu has no IDs", i);
        const FakeUsbDevice& d = p.devices[std::size_t(m.units[i])];
        FUZZ_CHECK(v == d.vendorId && pr == d.productId, "unit %zu: IDs %04x:%04x, want device %d", i, v, pr,
                   m.units[i]);
        FUZZ_CHECK(p.openHandles.count(FakeUsbPlatform::handleOf(m.units[i])) == (m.lost[i] ? 0u : 1u),
                   "unit %zu open %d, lost %d", i, int(p.openHandles.count(FakeUsbPlatform::handleOf(m.units[i]))),
                   int(m.lost[i]));
    }
}

void doClose(FuzzUsbPlatform& p, UsbLayer& layer, Model& m) {
    layer.close();
    FUZZ_CHECK(p.openHandles.empty(), "%zu handles left open", p.openHandles.size());
    FUZZ_CHECK(!p.hidLoaded && !p.setupApiLoaded, "a library stays loaded after close");
    FUZZ_CHECK(!layer.available() && layer.count() == 0 && layer.cachedIndex() == -1, "close left state behind");
    m.searched = false;
    m.units.clear();
    m.failures.clear();
    m.lost.clear();
    m.cached = -1;
}

void doWrite(FuzzUsbPlatform& p, UsbLayer& layer, Model& m, std::int32_t index, std::int32_t port,
             std::int32_t value) {
    const bool ok = layer.writePort(index, port, value);
    if (index < 0 || index >= std::int32_t(m.units.size())) {
        FUZZ_CHECK(!ok && p.order.empty(), "write to unit %d of %zu: result %d, calls '%s'", index, m.units.size(),
                   ok, p.order.c_str());
        return;
    }
    if (m.lost[std::size_t(index)]) {
        FUZZ_CHECK(!ok && p.order.empty(), "write to lost unit %d: result %d, calls '%s'", index, ok, p.order.c_str());
        return;
    }
    switchTo(p, m, index);
    if (!usable(m.in, m.out)) {
        FUZZ_CHECK(!ok && p.written.empty(), "write with lengths %u/%u went out", m.in, m.out);
        return;
    }
    FUZZ_CHECK(p.written.size() == 1, "%zu reports for one write", p.written.size());
    std::vector<std::uint8_t> want(m.out, 0);
    want[1] = std::uint8_t(port + 1);
    want[2] = std::uint8_t(value);
    FUZZ_CHECK(p.written[0] == want, "write report bytes wrong (port %d value %d)", port, value);
    FUZZ_CHECK(p.writeHandles[0] == FakeUsbPlatform::handleOf(m.units[std::size_t(index)]), "write to another unit");
    const int d = m.units[std::size_t(index)];
    const bool wantOk = !p.extra[std::size_t(d)].unplugged && p.devices[std::size_t(d)].writesOk;
    FUZZ_CHECK(ok == wantOk, "write result %d, the platform said %d", ok, wantOk);
    if (noteTransfer(m, std::size_t(index), ok))
        FUZZ_CHECK(p.openHandles.count(FakeUsbPlatform::handleOf(d)) == 0, "lost unit %d still held", index);
}

void doRead(FuzzUsbPlatform& p, UsbLayer& layer, Model& m, std::int32_t index, std::int32_t port) {
    std::uint8_t value = 0xA5;
    const int result = layer.readPort(index, port, value);
    FUZZ_CHECK(p.reads.size() <= std::size_t(UsbPollReads) + 1, "%zu reads for one request", p.reads.size());
    if (index < 0 || index >= std::int32_t(m.units.size())) {
        FUZZ_CHECK(result == 1 && value == 0 && p.order.empty(), "read of unit %d of %zu: %d, value %u, calls '%s'",
                   index, m.units.size(), result, value, p.order.c_str());
        return;
    }
    if (m.lost[std::size_t(index)]) {
        FUZZ_CHECK(result == 1 && value == 0 && p.order.empty(), "read of lost unit %d: %d, value %u, calls '%s'",
                   index, result, value, p.order.c_str());
        return;
    }
    switchTo(p, m, index);
    const std::string calls = p.order.substr(p.caps.size());
    if (!usable(m.in, m.out)) {
        FUZZ_CHECK(result == 1 && value == 0 && calls.empty(), "read with lengths %u/%u: %d, calls '%s'", m.in, m.out,
                   result, calls.c_str());
        return;
    }
    // One request, then a wait before every read.
    FUZZ_CHECK(calls.size() == 1 + 2 * p.reads.size() && calls[0] == 'W', "call order '%s'", calls.c_str());
    for (std::size_t i = 0; i < p.reads.size(); ++i)
        FUZZ_CHECK(calls[1 + 2 * i] == 'S' && calls[2 + 2 * i] == 'R', "call order '%s'", calls.c_str());
    for (std::uint32_t ms : p.sleeps) FUZZ_CHECK(ms == UsbPollWaitMs, "waited %u ms", ms);
    std::vector<std::uint8_t> request(m.out, 0);
    request[1] = std::uint8_t(port + 3);
    request[7] = 1;
    FUZZ_CHECK(p.written.size() == 1 && p.written[0] == request, "request bytes wrong (port %d)", port);
    const UsbHandle handle = FakeUsbPlatform::handleOf(m.units[std::size_t(index)]);
    for (UsbHandle h : p.readHandles) FUZZ_CHECK(h == handle, "read from another unit");

    // A failed read leaves the answer buffer as it was; the buffer starts zeroed.
    // Failed transfers in a row (the request's write, refused reads) end the
    // poll at once once they make the unit lost, with nothing read.
    std::vector<std::uint8_t> answer(UsbReportBufferSize, 0);
    int wantResult = 1;
    std::size_t wantReads = std::size_t(UsbPollReads) + 1;
    const bool requestOk = !p.writeResults.empty() && p.writeResults[0];
    bool lostNow = noteTransfer(m, std::size_t(index), requestOk);
    if (lostNow) wantReads = 0;
    for (std::size_t k = 1; !lostNow && k <= p.reads.size(); ++k) {
        const Delivered& r = p.reads[k - 1];
        if (r.ok || r.refused) lostNow = noteTransfer(m, std::size_t(index), r.ok);
        if (lostNow) {
            wantReads = k;
            std::fill(answer.begin(), answer.end(), 0);
            break;
        }
        if (r.ok) std::copy(r.bytes.begin(), r.bytes.end(), answer.begin());
        if (k <= std::size_t(UsbPollReads) && answer[7] == 1) {
            wantResult = 0;
            wantReads = k;
            break;
        }
    }
    if (lostNow) FUZZ_CHECK(p.openHandles.count(handle) == 0, "lost unit %d still held", index);
    FUZZ_CHECK(p.reads.size() == wantReads, "%zu reads, want %zu", p.reads.size(), wantReads);
    FUZZ_CHECK(result == wantResult, "read result %d, want %d", result, wantResult);
    FUZZ_CHECK(value == answer[2], "read value %u, want byte 2 of the last answer %u", value, answer[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    FuzzUsbPlatform p;

    // Header byte: 1 no hid, 2 no setupapi, 4 no HidD_GetAttributes,
    // 8 no HidD_GetHidGuid, 16 class device query fails, 32 detail size field 5.
    const std::uint8_t flags = in.u8();
    p.hidPresent = !(flags & 1);
    p.setupApiPresent = !(flags & 2);
    if (flags & 4) p.missingEntries.insert("HidD_GetAttributes");
    if (flags & 8) p.missingEntries.insert("HidD_GetHidGuid");
    p.classDevicesOk = !(flags & 16);
    p.detailSize = (flags & 32) ? 5 : 8;

    // Devices: count (mod 70), then per device: IDs choice, input and output
    // length (16 bits each), flags (1 not openable, 2 attributes fail, 4
    // capabilities fail, 8 detail query fails, 16..112 detail mode).
    const int deviceCount = in.u8() % 70;
    bool largestUsed = false;
    for (int i = 0; i < deviceCount; ++i) {
        const UsbUnitIds ids = kIdChoices[in.u8() % 8];
        FakeUsbDevice& d = p.add(ids.vendorId, ids.productId);
        d.path += "#{4d1e55b2}";  // no path cut short names another device
        d.inputLength = in.u16();
        d.outputLength = in.u16();
        const std::uint8_t f = in.u8();
        d.openable = !(f & 1);
        d.attributesOk = !(f & 2);
        d.capsOk = !(f & 4);
        DeviceExtra e;
        e.detailFails = f & 8;
        e.detail = DetailMode((f >> 4) & 7);
        // One 64 KiB record per scenario: dozens of them only make runs slow.
        if (e.detail == DetailLargest && largestUsed) e.detail = DetailExact;
        largestUsed = largestUsed || e.detail == DetailLargest;
        p.extra.push_back(e);
    }

    UsbLayer layer(p);
    p.layer = &layer;
    Model m;
    m.librariesPresent = p.hidPresent && p.setupApiPresent && p.missingEntries.empty();

    // Operations: 0 open, 1 close, 2 write (unit, port, value), 3 read (unit,
    // port, answer at, fail from, fail count, unplug at, noise seed, noisy
    // marker), 4 unplug a device, 5 plug it back, 6 new lengths for a device,
    // 7 IDs of a unit. Units and ports are signed bytes.
    for (int steps = 0; !in.atEnd() && steps < 64; ++steps) {
        const std::uint8_t op = in.u8() % 8;
        p.startOperation();
        p.sleeps.clear();
        switch (op) {
        case 0: doOpen(p, layer, m); break;
        case 1: doClose(p, layer, m); break;
        case 2: {
            const std::int32_t index = std::int8_t(in.u8());
            const std::int32_t port = std::int8_t(in.u8());
            const std::int32_t value = std::int16_t(in.u16());
            doWrite(p, layer, m, index, port, value);
            break;
        }
        case 3: {
            const std::int32_t index = std::int8_t(in.u8());
            const std::int32_t port = std::int8_t(in.u8());
            p.script.answerAt = in.u8();
            p.script.failFrom = in.u8();
            p.script.failCount = in.u8();
            p.script.unplugAt = in.u8();
            p.script.seed = in.u8();
            p.script.noisyMarker = in.u8() & 1;
            doRead(p, layer, m, index, port);
            break;
        }
        case 4:
        case 5:
            if (deviceCount > 0) p.extra[in.u8() % std::size_t(deviceCount)].unplugged = op == 4;
            break;
        case 6:
            if (deviceCount > 0) {
                FakeUsbDevice& d = p.devices[in.u8() % std::size_t(deviceCount)];
                d.inputLength = in.u16();
                d.outputLength = in.u16();
            }
            break;
        case 7: {
            const std::int32_t index = std::int8_t(in.u8());
            std::uint32_t v = 7, pr = 7;
            const int r = layer.getIds(index, v, pr);
            const bool valid = index >= 0 && index < std::int32_t(m.units.size());
            FUZZ_CHECK(r == (valid ? 0 : 1), "getIds(%d) gave %d", index, r);
            if (valid) {
                const FakeUsbDevice& d = p.devices[std::size_t(m.units[std::size_t(index)])];
                FUZZ_CHECK(v == d.vendorId && pr == d.productId, "getIds(%d) gave the wrong unit", index);
            } else {
                FUZZ_CHECK(v == 0 && pr == 0, "getIds(%d) outside the table gave IDs", index);
            }
            FUZZ_CHECK(p.order.empty(), "getIds called the platform");
            break;
        }
        }
        checkCache(layer, m);
        FUZZ_CHECK(p.violations.empty(), "platform misuse: %s", p.violations.front().c_str());
    }
    doClose(p, layer, m);
    FUZZ_CHECK(p.violations.empty(), "platform misuse: %s", p.violations.front().c_str());
    return 0;
}
