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
    // A lost unit has no handle to ask; its lengths are read once it is back.
    if (!units_[0].lost) readCaps(0);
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

template <class Visit>
void UsbLayer::forEachInterface(Visit visit) {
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
        if (visit(devicePathFromDetail(detail.data(), required))) break;
    }
    // The set is only needed while enumerating.
    platform_.destroyDeviceSet(set);
}

void UsbLayer::enumerate() {
    forEachInterface([this](const std::string& path) {
        UsbHandle handle = 0;
        if (!platform_.openDevice(path, handle)) return false;
        std::uint16_t vendorId = 0, productId = 0;
        if (!acceptUnit(handle, vendorId, productId)) {
            platform_.closeDevice(handle);
            return false;
        }
        Unit& unit = units_[count_];
        unit = Unit{};
        unit.handle = handle;
        unit.vendorId = vendorId;
        unit.productId = productId;
        unit.path = path;
        ++count_;
        return count_ >= UsbMaxUnits;
    });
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
    for (std::int32_t i = 0; i < count_; ++i) {
        if (!units_[i].lost) platform_.closeDevice(units_[i].handle);
    }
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

void UsbLayer::markLost(std::int32_t index) {
    Unit& unit = units_[index];
    if (unit.lost) return;
    // A handle whose device went away never works again, even once the
    // device is back; a new one is opened then.
    platform_.closeDevice(unit.handle);
    unit.handle = 0;
    unit.lost = true;
    unit.failures = 0;
}

void UsbLayer::noteTransfer(std::int32_t index, bool ok) {
    Unit& unit = units_[index];
    unit.failures = ok ? 0 : unit.failures + 1;
    if (unit.failures >= UsbLostAfterFailures) markLost(index);
}

bool UsbLayer::checkUnit(std::int32_t index) {
    if (!validIndex(index) || units_[index].lost) return false;
    std::uint16_t vendorId = 0, productId = 0;
    if (platform_.getAttributes(units_[index].handle, vendorId, productId)) return true;
    markLost(index);
    return false;
}

bool UsbLayer::findLostUnit(std::int32_t index) {
    if (!validIndex(index)) return false;
    Unit& unit = units_[index];
    if (!unit.lost) return true;
    forEachInterface([&](const std::string& path) {
        if (path != unit.path) return false;
        UsbHandle handle = 0;
        if (!platform_.openDevice(path, handle)) return true;
        std::uint16_t vendorId = 0, productId = 0;
        if (acceptUnit(handle, vendorId, productId) && vendorId == unit.vendorId && productId == unit.productId) {
            unit.handle = handle;
            unit.lost = false;
            unit.failures = 0;
        } else {
            platform_.closeDevice(handle);
        }
        return true;
    });
    if (unit.lost) return false;
    // The unit may report other lengths than before.
    if (cachedIndex_ == index) readCaps(index);
    return true;
}

bool UsbLayer::writePort(std::int32_t index, std::int32_t port, std::int32_t value) {
    if (!validIndex(index) || units_[index].lost) return false;
    switchUnit(index);
    if (!reportsUsable()) return false;
    std::uint8_t report[UsbReportBufferSize] = {};
    report[1] = std::uint8_t(port + 1);
    report[2] = std::uint8_t(value);
    const bool ok = platform_.writeReport(units_[index].handle, report, outputLength_);
    noteTransfer(index, ok);
    return ok;
}

int UsbLayer::readPort(std::int32_t index, std::int32_t port, std::uint8_t& value) {
    std::uint8_t request[UsbReportBufferSize] = {};
    std::uint8_t answer[UsbReportBufferSize] = {};
    value = 0;
    if (!validIndex(index) || units_[index].lost) return 1;
    switchUnit(index);
    if (!reportsUsable()) return 1;
    const UsbHandle handle = units_[index].handle;
    request[1] = std::uint8_t(port + 3);
    request[7] = 1;
    noteTransfer(index, platform_.writeReport(handle, request, outputLength_));
    if (units_[index].lost) return 1;
    for (int tries = 1;; ++tries) {
        platform_.sleepMs(UsbPollWaitMs);
        const UsbRead read = platform_.readReport(handle, answer, inputLength_);
        // A read that found nothing yet is a slow unit, not a failure.
        if (read != UsbRead::Nothing) noteTransfer(index, read == UsbRead::Done);
        if (units_[index].lost) return 1;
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
