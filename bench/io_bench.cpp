// The device layer's own cost for one port write and one answered port read,
// over a platform that does nothing: report building, the unit switch and the
// poll loop without the 30 ms wait. What the platform adds under Wine is
// measured by `run-iosim-check.sh BUILD --bench` against the simulators.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "io/usb_layer.h"

namespace {

// One supported unit with 9-byte reports that answers every request at once.
class InstantUnit : public UsbPlatform {
public:
    bool loadLibrary(UsbLibrary) override { return true; }
    void freeLibrary(UsbLibrary) override {}
    bool hasEntryPoint(UsbLibrary, const char*) override { return true; }
    bool getHidGuid(UsbGuid&) override { return true; }
    bool getClassDevices(const UsbGuid&, UsbDeviceSet& set) override {
        set = 1;
        return true;
    }
    void destroyDeviceSet(UsbDeviceSet) override {}
    bool enumInterface(UsbDeviceSet, const UsbGuid&, std::uint32_t index) override { return index == 0; }
    std::uint32_t interfaceDetailSize(UsbDeviceSet) override { return 4 + 6; }
    bool interfaceDetail(UsbDeviceSet, std::uint8_t* buffer, std::uint32_t) override {
        std::memcpy(buffer + 4, "unit0", 6);
        return true;
    }
    std::uint32_t detailRecordSize() const override { return 8; }
    bool openDevice(const std::string&, UsbHandle& handle) override {
        handle = 1;
        return true;
    }
    void closeDevice(UsbHandle) override {}
    bool getAttributes(UsbHandle, std::uint16_t& vendorId, std::uint16_t& productId) override {
        vendorId = 0x0BFE;
        productId = 0x1002;
        return true;
    }
    bool getCaps(UsbHandle, std::uint16_t& in, std::uint16_t& out) override {
        in = 9;
        out = 9;
        return true;
    }
    bool writeReport(UsbHandle, const std::uint8_t* report, std::uint32_t length) override {
        benchmark::DoNotOptimize(report);
        benchmark::DoNotOptimize(length);
        return true;
    }
    UsbRead readReport(UsbHandle, std::uint8_t* buffer, std::uint32_t) override {
        buffer[2] = 0xFE;
        buffer[7] = 1;
        return UsbRead::Done;
    }
    void sleepMs(std::uint32_t) override {}
};

void ioPortWrite(benchmark::State& state) {
    InstantUnit unit;
    UsbLayer layer(unit);
    layer.open();
    std::int32_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer.writePort(0, 1, value));
        value = (value + 1) & 7;
    }
}

void ioAnsweredPortRead(benchmark::State& state) {
    InstantUnit unit;
    UsbLayer layer(unit);
    layer.open();
    std::uint8_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer.readPort(0, 0, value));
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

BENCHMARK(ioPortWrite);
BENCHMARK(ioAnsweredPortRead);
