// An in-memory HID platform for the device layer's tests: a list of devices
// with scripted answers, every call counted, and the misuse that the real
// platform would punish (a call on a closed or unknown handle, a wrong size
// field, a write of the wrong length) recorded as a violation.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/usb_layer.h"

// One scripted device. The flags are read at each call rather than copied at open, so a test can
// change an answer while a handle is open.
struct FakeUsbDevice {
    std::string path;
    std::uint16_t vendorId = 0x0BFE;
    std::uint16_t productId = 0x1002;
    std::uint16_t inputLength = 9;
    std::uint16_t outputLength = 9;
    bool openable = true;
    bool attributesOk = true;
    bool capsOk = true;
    bool writesOk = true;
    bool readsOk = true;      // false: reads find nothing (a slow unit)
    bool readsRefused = false;  // reads fail as on a broken handle
    // Set through unplug() and plugBack() rather than directly: those also mark the open handles
    // stale and move the generation on.
    bool plugged = true;      // false: not listed, its handles fail
    // The read (1-based, counted from the last request) that carries the
    // answer marker; 0: never.
    int answerAtRead = 1;
    std::uint8_t value = 0x5A;        // byte 2 of the answer
    std::uint8_t noiseValue = 0x11;   // byte 2 of the reports before it
};

// Calls are counted on entry, before any failure is decided, so refused calls count too. Misuse
// goes into violations instead of stopping the test, which leaves the test to check that the list
// is as expected.
struct FakeUsbPlatform : UsbPlatform {
    bool hidPresent = true;
    bool setupApiPresent = true;
    std::set<std::string> missingEntries;
    bool classDevicesOk = true;
    // The value expected in the size field at the front of the detail buffer. It is the size of
    // the fixed record, not the length of the whole buffer.
    std::uint32_t detailSize = 8;
    std::vector<FakeUsbDevice> devices;

    std::map<std::string, int> calls;
    std::vector<std::string> violations;
    std::vector<std::string> libraryLog;  // "load hid", "free setupapi", ...
    // Filled by openDevice and emptied by closeDevice, so what remains after a shutdown is a
    // handle that was not given back. Stale handles stay in here until closed, since an unplugged
    // device's handle still has to be closed.
    std::set<UsbHandle> openHandles;
    std::set<UsbHandle> staleHandles;  // open, but the device went away since
    std::map<int, int> generation;     // times each device was plugged back
    struct Write {
        int device;
        std::vector<std::uint8_t> bytes;
    };
    // Writes are kept even when the device is scripted to fail them or the length is wrong.
    std::vector<Write> writes;
    std::vector<std::uint32_t> sleeps;
    std::map<int, int> readsSinceRequest;
    std::map<int, int> capsQueries;  // by device
    std::vector<std::uint8_t> lastDetailBuffer;
    int setsOpen = 0;

    static constexpr UsbDeviceSet TheSet = 0x5E7;
    // The device index chosen by the last successful enumInterface; the two detail calls take no
    // index and answer for this one.
    int lastInterface = -1;

    // The reference points into the devices vector, so the next add() may invalidate it; finish
    // scripting one device before adding another. The path ends in the device's index, which keeps
    // paths unique.
    FakeUsbDevice& add(std::uint16_t vendorId, std::uint16_t productId) {
        FakeUsbDevice d;
        d.path = "\\\\?\\hid#fake#" + std::to_string(devices.size());
        d.vendorId = vendorId;
        d.productId = productId;
        devices.push_back(d);
        return devices.back();
    }

    // Unplugged: every handle on it fails from now on, even once it is back.
    void unplug(int device) {
        devices[std::size_t(device)].plugged = false;
        for (UsbHandle h : openHandles)
            if (deviceOfHandle(h) == device) staleHandles.insert(h);
    }
    void plugBack(int device) {
        devices[std::size_t(device)].plugged = true;
        // Gives the next open a new handle value, so handles from before the unplugging stay stale
        // and cannot be mistaken for the new one.
        ++generation[device];
    }
    // The devices listed now, in order.
    std::vector<int> listed() const {
        // Positions here differ from device indices once something is unplugged: with devices 0,
        // 1, 2 and 1 away, the list is {0, 2}, and interface 1 is device 2.
        std::vector<int> out;
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].plugged) out.push_back(int(i));
        return out;
    }

    int count(const std::string& name) const {
        // Looked up with find because operator[] would insert a zero entry and cannot be used on a
        // const map.
        const auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }

    static const char* libraryName(UsbLibrary l) { return l == UsbLibrary::Hid ? "hid" : "setupapi"; }

    bool loadLibrary(UsbLibrary l) override {
        ++calls["loadLibrary"];
        // Logged before the result is known, so a load that fails leaves its line too.
        libraryLog.push_back(std::string("load ") + libraryName(l));
        return l == UsbLibrary::Hid ? hidPresent : setupApiPresent;
    }
    void freeLibrary(UsbLibrary l) override {
        ++calls["freeLibrary"];
        libraryLog.push_back(std::string("free ") + libraryName(l));
    }
    bool hasEntryPoint(UsbLibrary, const char* name) override {
        ++calls["hasEntryPoint"];
        return missingEntries.count(name) == 0;
    }
    bool getHidGuid(UsbGuid& guid) override {
        ++calls["getHidGuid"];
        // Only data1 is filled in, and getClassDevices compares only that field.
        guid.data1 = 0x4D1E55B2;
        return true;
    }
    bool getClassDevices(const UsbGuid& guid, UsbDeviceSet& set) override {
        ++calls["getClassDevices"];
        if (guid.data1 != 0x4D1E55B2) violations.push_back("class devices with another guid");
        if (!classDevicesOk) return false;
        set = TheSet;
        ++setsOpen;
        return true;
    }
    void destroyDeviceSet(UsbDeviceSet set) override {
        ++calls["destroyDeviceSet"];
        if (set != TheSet || setsOpen == 0) violations.push_back("destroy of an unknown set");
        --setsOpen;
    }
    bool enumInterface(UsbDeviceSet set, const UsbGuid&, std::uint32_t index) override {
        ++calls["enumInterface"];
        if (set != TheSet || setsOpen == 0) violations.push_back("enumeration on an unknown set");
        const std::vector<int> present = listed();
        // False past the end is what stops a caller counting the index up from 0.
        if (index >= present.size()) return false;
        lastInterface = present[index];
        return true;
    }
    std::uint32_t interfaceDetailSize(UsbDeviceSet) override {
        ++calls["interfaceDetailSize"];
        if (lastInterface < 0) return 0;
        // Four bytes of size field, the path and its terminating zero: the 14-character path of
        // device 0 gives 4 + 14 + 1 = 19.
        return std::uint32_t(4 + devices[std::size_t(lastInterface)].path.size() + 1);
    }
    bool interfaceDetail(UsbDeviceSet, std::uint8_t* buffer, std::uint32_t size) override {
        ++calls["interfaceDetail"];
        const std::string& path = devices[std::size_t(lastInterface)].path;
        // The size field is read as little-endian bytes: 08 00 00 00 is 8.
        const std::uint32_t sizeField = std::uint32_t(buffer[0]) | std::uint32_t(buffer[1]) << 8 |
                                        std::uint32_t(buffer[2]) << 16 | std::uint32_t(buffer[3]) << 24;
        if (sizeField != detailSize) {
            violations.push_back("detail size field " + std::to_string(sizeField));
            return false;
        }
        if (size < 4 + path.size() + 1) return false;
        lastDetailBuffer.assign(buffer, buffer + size + 1);  // the layer's spare byte included
        for (std::size_t i = 0; i < path.size(); ++i) buffer[4 + i] = std::uint8_t(path[i]);
        buffer[4 + path.size()] = 0;
        return true;
    }
    std::uint32_t detailRecordSize() const override { return detailSize; }

    // Device 2 gives 1002 at first and 101002 after one replug; deviceOfHandle takes off 1000 and
    // the generation's multiple of 100000 to get 2 from either.
    static UsbHandle handleOf(int device, int gen = 0) { return UsbHandle(1000 + device + 100000 * gen); }
    static int deviceOfHandle(UsbHandle h) { return int((h - 1000) % 100000); }
    // The device behind an open handle; -1 (a violation) for a closed or
    // unknown one, -2 (no violation: the platform fails it) for a stale one.
    int deviceOf(UsbHandle h, const char* what) {
        if (openHandles.count(h) == 0) {
            violations.push_back(std::string(what) + " on a closed or unknown handle");
            return -1;
        }
        if (staleHandles.count(h)) return -2;
        return deviceOfHandle(h);
    }

    bool openDevice(const std::string& path, UsbHandle& handle) override {
        ++calls["openDevice"];
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].path != path) continue;
            if (!devices[i].plugged) {
                // Opening a path that is no longer listed is a violation, while a listed device
                // that is not openable simply refuses.
                violations.push_back("open of an unlisted device '" + path + "'");
                return false;
            }
            if (!devices[i].openable) return false;
            handle = handleOf(int(i), generation[int(i)]);
            // A device has one handle value per generation, so a second open without a close would
            // return the same value.
            if (openHandles.count(handle)) violations.push_back("opened twice: " + path);
            openHandles.insert(handle);
            return true;
        }
        violations.push_back("open of an unknown path '" + path + "'");
        return false;
    }
    void closeDevice(UsbHandle h) override {
        ++calls["closeDevice"];
        // A stale handle gives -2 and is closed normally; only an unknown one is left alone.
        if (deviceOf(h, "close") != -1) {
            openHandles.erase(h);
            staleHandles.erase(h);
        }
    }
    bool getAttributes(UsbHandle h, std::uint16_t& vendorId, std::uint16_t& productId) override {
        ++calls["getAttributes"];
        const int d = deviceOf(h, "attributes");
        if (d < 0 || !devices[std::size_t(d)].attributesOk) return false;
        vendorId = devices[std::size_t(d)].vendorId;
        productId = devices[std::size_t(d)].productId;
        return true;
    }
    bool getCaps(UsbHandle h, std::uint16_t& in, std::uint16_t& out) override {
        ++calls["getCaps"];
        const int d = deviceOf(h, "caps");
        if (d < 0) return false;
        // Counted before capsOk is looked at, so failed queries show up as well; a stale handle is
        // not counted.
        ++capsQueries[d];
        if (!devices[std::size_t(d)].capsOk) return false;
        in = devices[std::size_t(d)].inputLength;
        out = devices[std::size_t(d)].outputLength;
        return true;
    }
    bool writeReport(UsbHandle h, const std::uint8_t* report, std::uint32_t length) override {
        ++calls["writeReport"];
        const int d = deviceOf(h, "write");
        if (d < 0) return false;
        const FakeUsbDevice& dev = devices[std::size_t(d)];
        if (length != dev.outputLength) violations.push_back("write of " + std::to_string(length) + " bytes");
        writes.push_back(Write{d, std::vector<std::uint8_t>(report, report + length)});
        // A 1 in byte 7 marks a request and restarts the read count, even if the write is then
        // reported as failed.
        if (length >= 8 && report[7] == 1) readsSinceRequest[d] = 0;
        return dev.writesOk;
    }
    UsbRead readReport(UsbHandle h, std::uint8_t* buffer, std::uint32_t length) override {
        ++calls["readReport"];
        const int d = deviceOf(h, "read");
        if (d < 0) return UsbRead::Failed;
        const FakeUsbDevice& dev = devices[std::size_t(d)];
        if (length != dev.inputLength) violations.push_back("read of " + std::to_string(length) + " bytes");
        // Refused and empty reads advance the count too. With answerAtRead 3, reads 1 and 2 carry
        // noiseValue with byte 7 at 0, read 3 carries value with byte 7 at 1, and read 4 is noise
        // again.
        const int n = ++readsSinceRequest[d];
        if (dev.readsRefused) return UsbRead::Failed;
        if (!dev.readsOk) return UsbRead::Nothing;
        for (std::uint32_t i = 0; i < length; ++i) buffer[i] = 0xEE;  // bytes the layer must not look at
        const bool answer = dev.answerAtRead != 0 && n == dev.answerAtRead;
        buffer[2] = answer ? dev.value : dev.noiseValue;
        buffer[7] = answer ? 1 : 0;
        return UsbRead::Done;
    }
    void sleepMs(std::uint32_t ms) override {
        ++calls["sleepMs"];
        // Records the wait without waiting, so tests can check the delays and still run at full
        // speed.
        sleeps.push_back(ms);
    }
};
