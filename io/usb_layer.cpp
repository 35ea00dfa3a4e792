#include "io/usb_layer.h"

#include <vector>

namespace {

// No device path comes near this; a larger reported size is a broken record.
constexpr std::uint32_t MaxDetailSize = 65536;

}  // namespace

bool isSupportedUnit(std::uint16_t vendorId, std::uint16_t productId) {
    for (const UsbUnitIds& row : SupportedUnits) {
        if (row.vendorId == vendorId && row.productId == productId) return true;
    }
    return false;
}

std::string devicePathFromDetail(const std::uint8_t* buffer, std::uint32_t required) {
    std::string text;
    for (std::uint32_t i = 4; i < required; ++i) text.push_back(buffer[i] == 0 ? ' ' : char(buffer[i]));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

int UsbLayer::open() {
    if (!available_) {
        count_ = 0;
        cachedIndex_ = -1;
        loadLibraries();
        if (available_) enumerate();
    }
    if (!available_) return 1;
    if (count_ == 0) return 2;
    cachedIndex_ = 0;
    readCaps(0);
    return 0;
}

void UsbLayer::loadLibraries() {
    available_ = false;
    // A library still loaded from an earlier failed attempt is not loaded twice.
    if (!hidLoaded_) hidLoaded_ = platform_.loadLibrary(UsbLibrary::Hid);
    if (!hidLoaded_) return;
    if (!setupApiLoaded_) setupApiLoaded_ = platform_.loadLibrary(UsbLibrary::SetupApi);
    if (!setupApiLoaded_) return;
    available_ = platform_.hasEntryPoint(UsbLibrary::Hid, "HidD_GetAttributes") &&
                 platform_.hasEntryPoint(UsbLibrary::Hid, "HidD_GetHidGuid");
}

void UsbLayer::enumerate() {
    UsbGuid guid;
    if (!platform_.getHidGuid(guid)) return;
    UsbDeviceSet set = 0;
    if (!platform_.getClassDevices(guid, set)) return;
    for (std::uint32_t i = 0;; ++i) {
        if (!platform_.enumInterface(set, guid, i)) break;
        const std::uint32_t required = platform_.interfaceDetailSize(set);
        if (required <= 4 || required > MaxDetailSize) continue;
        // One spare zero byte after the required size ends the text.
        std::vector<std::uint8_t> detail(required + 1, 0);
        const std::uint32_t sizeField = platform_.detailRecordSize();
        for (int b = 0; b < 4; ++b) detail[std::size_t(b)] = std::uint8_t(sizeField >> (8 * b));
        if (!platform_.interfaceDetail(set, detail.data(), required)) continue;
        UsbHandle handle = 0;
        if (!platform_.openDevice(devicePathFromDetail(detail.data(), required), handle)) continue;
        std::uint16_t vendorId = 0, productId = 0;
        if (!acceptUnit(handle, vendorId, productId)) {
            platform_.closeDevice(handle);
            continue;
        }
        units_[count_] = Unit{handle, vendorId, productId};
        ++count_;
        if (count_ >= UsbMaxUnits) break;
    }
    // The set is only needed while enumerating.
    platform_.destroyDeviceSet(set);
}

// A supported pair of IDs, and reports long enough for the request's marker
// and short enough for the 130-byte buffers; any other unit is not held.
bool UsbLayer::acceptUnit(UsbHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) {
    if (!platform_.getAttributes(handle, vendorId, productId)) return false;
    if (!isSupportedUnit(vendorId, productId)) return false;
    std::uint16_t in = 0, out = 0;
    if (!platform_.getCaps(handle, in, out)) return false;
    return in >= UsbMinReportLength && in <= UsbReportBufferSize && out >= UsbMinReportLength &&
           out <= UsbReportBufferSize;
}

void UsbLayer::readCaps(std::int32_t index) {
    platform_.getCaps(units_[index].handle, inputLength_, outputLength_);
}

void UsbLayer::switchUnit(std::int32_t index) {
    if (index == cachedIndex_) return;
    cachedIndex_ = index;
    readCaps(index);
}

void UsbLayer::closeUnits() {
    for (std::int32_t i = 0; i < count_; ++i) platform_.closeDevice(units_[i].handle);
    count_ = 0;
    cachedIndex_ = -1;
}

void UsbLayer::close() {
    if (count_ > 0) closeUnits();
    if (setupApiLoaded_) platform_.freeLibrary(UsbLibrary::SetupApi);
    if (hidLoaded_) platform_.freeLibrary(UsbLibrary::Hid);
    setupApiLoaded_ = false;
    hidLoaded_ = false;
    available_ = false;
}

int UsbLayer::getIds(std::int32_t index, std::uint32_t& vendorId, std::uint32_t& productId) const {
    if (!validIndex(index)) {
        vendorId = 0;
        productId = 0;
        return 1;
    }
    vendorId = units_[index].vendorId;
    productId = units_[index].productId;
    return 0;
}

// Lengths come from a held unit's capabilities, so they fit the buffers; they
// are 0 only when no capabilities could ever be read.
bool UsbLayer::reportsUsable() const {
    return inputLength_ >= UsbMinReportLength && inputLength_ <= UsbReportBufferSize &&
           outputLength_ >= UsbMinReportLength && outputLength_ <= UsbReportBufferSize;
}

bool UsbLayer::writePort(std::int32_t index, std::int32_t port, std::int32_t value) {
    if (!validIndex(index)) return false;
    switchUnit(index);
    if (!reportsUsable()) return false;
    std::uint8_t report[UsbReportBufferSize] = {};
    report[1] = std::uint8_t(port + 1);
    report[2] = std::uint8_t(value);
    return platform_.writeReport(units_[index].handle, report, outputLength_);
}

int UsbLayer::readPort(std::int32_t index, std::int32_t port, std::uint8_t& value) {
    std::uint8_t request[UsbReportBufferSize] = {};
    std::uint8_t answer[UsbReportBufferSize] = {};
    value = 0;
    if (!validIndex(index)) return 1;
    switchUnit(index);
    if (!reportsUsable()) return 1;
    const UsbHandle handle = units_[index].handle;
    request[1] = std::uint8_t(port + 3);
    request[7] = 1;
    platform_.writeReport(handle, request, outputLength_);
    for (int tries = 1;; ++tries) {
        platform_.sleepMs(UsbPollWaitMs);
        platform_.readReport(handle, answer, inputLength_);
        // The read after the last allowed one is made but not looked at.
        if (tries > UsbPollReads) {
            value = answer[2];
            return 1;
        }
        if (answer[7] == request[7]) {
            value = answer[2];
            return 0;
        }
    }
}
