// The USB HID device layer: finds the supported I/O units, holds a handle to
// each, and exchanges the fixed-layout port reports with one unit at a time.
// Portable: every platform call goes through UsbPlatform, so the logic runs
// natively against a fake in the unit tests. The Win32 half
// (usb_layer_win32.cpp) supplies the real platform and the program-wide layer.
// All calls come from the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct UsbGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0, data3 = 0;
    std::uint8_t data4[8] = {};
};

// Opaque platform values: a device information set and an open device handle.
using UsbDeviceSet = std::uintptr_t;
using UsbHandle = std::uintptr_t;

enum class UsbLibrary { Hid, SetupApi };

enum class UsbRead { Done, Nothing, Failed };

// The platform services the layer needs, one per platform call it makes.
class UsbPlatform {
public:
    virtual ~UsbPlatform() = default;

    // LoadLibrary by name from the system folder; FreeLibrary.
    virtual bool loadLibrary(UsbLibrary library) = 0;
    virtual void freeLibrary(UsbLibrary library) = 0;
    // Whether the loaded library exports the entry point (GetProcAddress).
    virtual bool hasEntryPoint(UsbLibrary library, const char* name) = 0;

    // Each of the following looks its entry point up by name when called and
    // fails, calling nothing, when the lookup finds nothing.
    virtual bool getHidGuid(UsbGuid& guid) = 0;
    // The present devices of the interface class; false when the call failed.
    virtual bool getClassDevices(const UsbGuid& guid, UsbDeviceSet& set) = 0;
    virtual void destroyDeviceSet(UsbDeviceSet set) = 0;
    // Member `index` into the platform's interface record (its size field set
    // before every call); false ends the enumeration.
    virtual bool enumInterface(UsbDeviceSet set, const UsbGuid& guid, std::uint32_t index) = 0;
    // The detail query without a buffer, for the required size of the last
    // enumerated interface; 0 when nothing was reported.
    virtual std::uint32_t interfaceDetailSize(UsbDeviceSet set) = 0;
    // The detail query into `buffer` (size bytes, size field already set).
    virtual bool interfaceDetail(UsbDeviceSet set, std::uint8_t* buffer, std::uint32_t size) = 0;
    // The detail record's size field value for this build.
    virtual std::uint32_t detailRecordSize() const = 0;

    virtual bool openDevice(const std::string& path, UsbHandle& handle) = 0;
    virtual void closeDevice(UsbHandle handle) = 0;
    virtual bool getAttributes(UsbHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) = 0;
    // Preparsed data, capabilities, free. False leaves both lengths untouched.
    virtual bool getCaps(UsbHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) = 0;

    // One output report of exactly `length` bytes; completes or fails.
    virtual bool writeReport(UsbHandle handle, const std::uint8_t* report, std::uint32_t length) = 0;
    // One input report into `buffer`, waiting only a bounded time. Nothing
    // within the wait is no fault (a slow unit); Failed means the handle
    // refused the read. Anything but Done leaves the buffer untouched.
    virtual UsbRead readReport(UsbHandle handle, std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
};

struct UsbUnitIds {
    std::uint16_t vendorId;
    std::uint16_t productId;
};

// Accepted units, compared in this order; both IDs must match one row.
constexpr UsbUnitIds SupportedUnits[] = {
    {0x0BFE, 0x1002},
    {0x0BFE, 0x1003},
    {0x12ED, 0x1003},
    {0x1352, 0x0100},
};

bool isSupportedUnit(std::uint16_t vendorId, std::uint16_t productId);

// The device path in a filled detail buffer: the text after the 4-byte size
// field up to `required` bytes, zero bytes read as spaces, spaces trimmed.
std::string devicePathFromDetail(const std::uint8_t* buffer, std::uint32_t required);

constexpr int UsbMaxUnits = 65;
constexpr std::uint32_t UsbReportBufferSize = 130;
// The request's marker is byte 7, so shorter reports cannot carry a read.
constexpr std::uint16_t UsbMinReportLength = 8;
constexpr std::uint32_t UsbPollWaitMs = 30;
constexpr int UsbPollReads = 100;  // an answer must come within this many reads
// Failed transfers in a row (writes, and reads the handle refused) after
// which a unit counts as gone; one bad transfer is not reported.
constexpr int UsbLostAfterFailures = 3;

class UsbLayer {
public:
    explicit UsbLayer(UsbPlatform& platform) : platform_(platform) {}
    UsbLayer(const UsbLayer&) = delete;
    UsbLayer& operator=(const UsbLayer&) = delete;

    // 0: units found, capabilities of unit 0 cached; 1: a library or one of
    // the two required entry points missing; 2: no supported unit. The first
    // enumeration is reused until close().
    int open();
    void close();
    std::int32_t count() const { return count_; }
    // 0 and the IDs for a valid index; otherwise 1 and both IDs 0.
    int getIds(std::int32_t index, std::uint32_t& vendorId, std::uint32_t& productId) const;
    // Low 8 bits of port and value are sent.
    bool writePort(std::int32_t index, std::int32_t port, std::int32_t value);
    // 0: answered; 1: no answer within the poll. value: byte 2 of the last answer.
    int readPort(std::int32_t index, std::int32_t port, std::uint8_t& value);

    // A unit that went away: its handle failed or refused UsbLostAfterFailures
    // transfers in a row. Its handle is closed; writes and reads of it return
    // failure at once, without touching the platform, until it is found again.
    bool unitLost(std::int32_t index) const { return validIndex(index) && units_[index].lost; }
    // Asks the platform whether the handle of a unit still believed present
    // still reaches its device (attributes query, no report sent); marks the
    // unit lost when not. True while the unit is held.
    bool checkUnit(std::int32_t index);
    // Looks for a lost unit again: the present HID interfaces are listed and
    // only the one with the unit's own device path is opened; it takes the
    // unit's place only with the same vendor and product IDs and usable
    // reports. Nothing else is opened. True when the unit is held again.
    bool findLostUnit(std::int32_t index);

    bool available() const { return available_; }
    std::int32_t cachedIndex() const { return cachedIndex_; }
    std::uint16_t inputLength() const { return inputLength_; }
    std::uint16_t outputLength() const { return outputLength_; }

private:
    struct Unit {
        UsbHandle handle = 0;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::string path;
        bool lost = false;
        int failures = 0;  // failed transfers in a row
    };

    void loadLibraries();
    void enumerate();
    // Calls visit(path) for each present HID interface until it returns true.
    template <class Visit>
    void forEachInterface(Visit visit);
    void noteTransfer(std::int32_t index, bool ok);
    void markLost(std::int32_t index);
    bool acceptUnit(UsbHandle handle, std::uint16_t& vendorId, std::uint16_t& productId);
    void readCaps(std::int32_t index);
    void switchUnit(std::int32_t index);
    void closeUnits();
    bool validIndex(std::int32_t index) const { return index >= 0 && index < count_; }
    bool reportsUsable() const;

    UsbPlatform& platform_;
    bool available_ = false;
    bool hidLoaded_ = false;
    bool setupApiLoaded_ = false;
    Unit units_[UsbMaxUnits] = {};
    std::int32_t count_ = 0;
    std::int32_t cachedIndex_ = -1;
    std::uint16_t inputLength_ = 0;
    std::uint16_t outputLength_ = 0;
};
