// The device layer's platform half: hid.dll and setupapi.dll loaded by name
// from the system folder, their entry points looked up by name at each use
// (SetupDiGetClassDevsA is a load-time import), and device file I/O.
#include "io/usb_layer_win32.h"

#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>

#include <cstddef>
#include <cstring>

#include "app/system_library_win32.h"

// The records the layer fills carry the platform's own sizes, which differ by
// bitness; the i686 build must match 32-bit Windows.
#if defined(__i386__)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "32-bit interface record");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5, "32-bit detail record");
// Four fields of 10 bytes, padded to 12: Size is documented as sizeof the record.
static_assert(sizeof(HIDD_ATTRIBUTES) == 12 && offsetof(HIDD_ATTRIBUTES, VersionNumber) == 8, "attributes");
#elif defined(__x86_64__)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32, "64-bit interface record");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8, "64-bit detail record");
static_assert(sizeof(HIDD_ATTRIBUTES) == 12, "attributes");
#endif
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4, "path after the size field");

namespace {

// A report queued by the unit is there at once; the 30 ms poll wait before
// each read gave the unit its time. A read that finds nothing is given this
// much longer, then cancelled, so a silent unit ends in the poll's failure
// result (101 polls, about 3.5 s) instead of blocking the GUI thread.
constexpr DWORD ReadWaitMs = 5;
// A unit that takes no report within a second is treated as gone.
constexpr DWORD WriteWaitMs = 1000;

using GetHidGuidFn = decltype(&HidD_GetHidGuid);
using GetAttributesFn = decltype(&HidD_GetAttributes);
using GetPreparsedDataFn = decltype(&HidD_GetPreparsedData);
using FreePreparsedDataFn = decltype(&HidD_FreePreparsedData);
using GetCapsFn = decltype(&HidP_GetCaps);
using EnumInterfacesFn = decltype(&SetupDiEnumDeviceInterfaces);
using InterfaceDetailFn = decltype(&SetupDiGetDeviceInterfaceDetailA);
using DestroyListFn = decltype(&SetupDiDestroyDeviceInfoList);

HANDLE handleOf(UsbHandle h) { return reinterpret_cast<HANDLE>(h); }

GUID platformGuid(const UsbGuid& g) {
    GUID out{g.data1, g.data2, g.data3, {}};
    std::memcpy(out.Data4, g.data4, sizeof out.Data4);
    return out;
}

UsbGuid layerGuid(const GUID& g) {
    UsbGuid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    std::memcpy(out.data4, g.Data4, sizeof out.data4);
    return out;
}
HDEVINFO setOf(UsbDeviceSet s) { return reinterpret_cast<HDEVINFO>(s); }

class Win32UsbPlatform final : public UsbPlatform {
public:
    bool loadLibrary(UsbLibrary library) override {
        HMODULE& module = moduleOf(library);
        module = loadPlatformLibrary(library == UsbLibrary::Hid ? "hid.dll" : "setupapi.dll");
        return module != nullptr;
    }

    void freeLibrary(UsbLibrary library) override {
        HMODULE& module = moduleOf(library);
        if (module != nullptr) FreeLibrary(module);
        module = nullptr;
        // The transfers' event goes with the HID session; a new one is made
        // should the units be opened again.
        if (library == UsbLibrary::Hid && event_ != nullptr) {
            CloseHandle(event_);
            event_ = nullptr;
        }
    }

    bool hasEntryPoint(UsbLibrary library, const char* name) override {
        return entry<FARPROC>(moduleOf(library), name) != nullptr;
    }

    bool getHidGuid(UsbGuid& guid) override {
        const auto getGuid = entry<GetHidGuidFn>(hid_, "HidD_GetHidGuid");
        if (getGuid == nullptr) return false;
        GUID g{};
        getGuid(&g);
        guid = layerGuid(g);
        return true;
    }

    bool getClassDevices(const UsbGuid& guid, UsbDeviceSet& set) override {
        GUID g = platformGuid(guid);
        const HDEVINFO info = SetupDiGetClassDevsA(&g, "", nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (info == INVALID_HANDLE_VALUE) return false;
        set = reinterpret_cast<UsbDeviceSet>(info);
        return true;
    }

    void destroyDeviceSet(UsbDeviceSet set) override {
        const auto destroy = entry<DestroyListFn>(setupApi_, "SetupDiDestroyDeviceInfoList");
        if (destroy != nullptr) destroy(setOf(set));
    }

    bool enumInterface(UsbDeviceSet set, const UsbGuid& guid, std::uint32_t index) override {
        const auto enumerate = entry<EnumInterfacesFn>(setupApi_, "SetupDiEnumDeviceInterfaces");
        if (enumerate == nullptr) return false;
        GUID g = platformGuid(guid);
        interface_ = SP_DEVICE_INTERFACE_DATA{};
        interface_.cbSize = sizeof interface_;
        return enumerate(setOf(set), nullptr, &g, index, &interface_) != FALSE;
    }

    std::uint32_t interfaceDetailSize(UsbDeviceSet set) override {
        const auto detail = entry<InterfaceDetailFn>(setupApi_, "SetupDiGetDeviceInterfaceDetailA");
        if (detail == nullptr) return 0;
        DWORD required = 0;
        // Fails with ERROR_INSUFFICIENT_BUFFER by design; only the size counts.
        detail(setOf(set), &interface_, nullptr, 0, &required, nullptr);
        return required;
    }

    bool interfaceDetail(UsbDeviceSet set, std::uint8_t* buffer, std::uint32_t size) override {
        const auto detail = entry<InterfaceDetailFn>(setupApi_, "SetupDiGetDeviceInterfaceDetailA");
        if (detail == nullptr) return false;
        auto* record = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
        return detail(setOf(set), &interface_, record, size, nullptr, nullptr) != FALSE;
    }

    std::uint32_t detailRecordSize() const override { return sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A); }

    bool openDevice(const std::string& path, UsbHandle& handle) override {
        SECURITY_ATTRIBUTES security{};
        security.nLength = sizeof security;
        security.bInheritHandle = FALSE;
        // Overlapped, so that every read and write can be bounded in time.
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &security, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        handle = reinterpret_cast<UsbHandle>(h);
        return true;
    }

    void closeDevice(UsbHandle handle) override { CloseHandle(handleOf(handle)); }

    bool getAttributes(UsbHandle handle, std::uint16_t& vendorId, std::uint16_t& productId) override {
        const auto get = entry<GetAttributesFn>(hid_, "HidD_GetAttributes");
        if (get == nullptr) return false;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!get(handleOf(handle), &attributes)) return false;
        vendorId = attributes.VendorID;
        productId = attributes.ProductID;
        return true;
    }

    bool getCaps(UsbHandle handle, std::uint16_t& inputLength, std::uint16_t& outputLength) override {
        const auto getData = entry<GetPreparsedDataFn>(hid_, "HidD_GetPreparsedData");
        const auto getCaps = entry<GetCapsFn>(hid_, "HidP_GetCaps");
        const auto freeData = entry<FreePreparsedDataFn>(hid_, "HidD_FreePreparsedData");
        if (getData == nullptr) return false;
        PHIDP_PREPARSED_DATA data = nullptr;
        if (!getData(handleOf(handle), &data)) return false;
        HIDP_CAPS caps{};
        const bool ok = getCaps != nullptr && getCaps(data, &caps) == HIDP_STATUS_SUCCESS;
        if (freeData != nullptr) freeData(data);
        if (!ok) return false;
        inputLength = caps.InputReportByteLength;
        outputLength = caps.OutputReportByteLength;
        return true;
    }

    bool writeReport(UsbHandle handle, const std::uint8_t* report, std::uint32_t length) override {
        DWORD done = 0;
        return transfer(handleOf(handle), const_cast<std::uint8_t*>(report), length, true, WriteWaitMs, done) ==
                   UsbRead::Done &&
               done == length;
    }

    UsbRead readReport(UsbHandle handle, std::uint8_t* buffer, std::uint32_t length) override {
        // Read into our own buffer so a failed or partial read changes nothing.
        std::uint8_t report[UsbReportBufferSize];
        if (length > sizeof report) return UsbRead::Failed;
        DWORD done = 0;
        const UsbRead read = transfer(handleOf(handle), report, length, false, ReadWaitMs, done);
        if (read != UsbRead::Done) return read;
        if (done == 0) return UsbRead::Nothing;
        std::memcpy(buffer, report, done);
        return UsbRead::Done;
    }

    void sleepMs(std::uint32_t ms) override { Sleep(ms); }

private:
    template <class F>
    static F entry(HMODULE module, const char* name) {
        if (module == nullptr) return nullptr;
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }

    HMODULE& moduleOf(UsbLibrary library) { return library == UsbLibrary::Hid ? hid_ : setupApi_; }

    // One overlapped transfer that completes, fails or is cancelled within
    // waitMs; after a cancel it waits until the system has let go of the
    // buffer. A handle whose device is gone fails at once (typically
    // ERROR_DEVICE_NOT_CONNECTED or ERROR_GEN_FAILURE): Failed. Our own cancel
    // after the wait, and a report that does not fit, leave the device in
    // place: Nothing.
    UsbRead transfer(HANDLE h, std::uint8_t* bytes, std::uint32_t length, bool write, DWORD waitMs, DWORD& done) {
        if (event_ == nullptr) event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event_ == nullptr) return UsbRead::Nothing;
        ResetEvent(event_);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        const BOOL started = write ? WriteFile(h, bytes, length, nullptr, &overlapped)
                                   : ReadFile(h, bytes, length, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) return outcomeOf(GetLastError());
        bool cancelled = false;
        if (!started && WaitForSingleObject(event_, waitMs) != WAIT_OBJECT_0) {
            CancelIo(h);
            cancelled = true;
        }
        done = 0;
        if (GetOverlappedResult(h, &overlapped, &done, TRUE) != FALSE) return UsbRead::Done;
        const DWORD error = GetLastError();
        // A write that waited its full second is a unit that takes nothing.
        if (cancelled && error == ERROR_OPERATION_ABORTED) return write ? UsbRead::Failed : UsbRead::Nothing;
        return outcomeOf(error);
    }

    static UsbRead outcomeOf(DWORD error) { return error == ERROR_MORE_DATA ? UsbRead::Nothing : UsbRead::Failed; }

    HMODULE hid_ = nullptr;
    HMODULE setupApi_ = nullptr;
    SP_DEVICE_INTERFACE_DATA interface_{};
    HANDLE event_ = nullptr;
};

}  // namespace

UsbPlatform& win32UsbPlatform() {
    static Win32UsbPlatform platform;
    return platform;
}

UsbLayer& usbLayer() {
    static UsbLayer layer(win32UsbPlatform());
    return layer;
}
