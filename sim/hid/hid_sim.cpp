// hid.dll simulator: the HID class GUID, and the attributes and capabilities
// of the I/O units of iosim.ini, reached through the handle the program
// opened on a unit's device path (see setupapi_sim.cpp). Refuses, and logs to
// iosim.log, what Windows would refuse: a closed or unknown handle, a wrong
// attributes Size, preparsed data that is unknown or already freed.
#include <windows.h>
// The toolchain's header declares these without C linkage; ours have it.
extern "C" {
#include <hidsdi.h>
}

#include <mutex>
#include <set>
#include <string>

#include "sim/setupapi/iosim_units.h"

using namespace iosim;

namespace {

// The capabilities the program asked for; HidP_GetCaps reads them back.
struct Preparsed {
    int unit;
    std::uint16_t inputLength;
    std::uint16_t outputLength;
};

std::mutex preparsedLock;
std::set<Preparsed*> preparsed;

BOOLEAN refuse(DWORD error, const std::string& what) {
    logLine("refused " + what);
    SetLastError(error);
    return FALSE;
}

// The unit behind a handle, when it is one of ours and still plugged in. Our
// handles read one whole report per read, as HID handles do.
bool unitFor(HANDLE h, const char* call, int& n, UnitConfig& unit) {
    n = unitOfHandle(h);
    // A pipe the unit's server let go of no longer tells its name: the
    // handle of an unplugged unit, which fails as a dead device's does.
    if (n == 0 && GetFileType(h) == FILE_TYPE_PIPE && !PeekNamedPipe(h, nullptr, 0, nullptr, nullptr, nullptr)) {
        logLine(std::string("note ") + call + " on a handle from before an unplug");
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    if (n == 0) {
        refuse(ERROR_INVALID_HANDLE, std::string(call) + " on a closed or unknown handle");
        return false;
    }
    if (!presentUnit(currentConfig(true), n, unit)) {
        logLine(std::string("note ") + call + " on unplugged unit=" + std::to_string(n));
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    // A handle from before an unplug stays dead even once the unit is back,
    // as a HID handle does: only a new handle reaches the unit.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, nullptr, nullptr)) {
        logLine(std::string("note ") + call + " on a handle from before an unplug, unit=" + std::to_string(n));
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    return true;
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID guid) {
    if (guid == nullptr) {
        logLine("refused HidD_GetHidGuid without a GUID");
        return;
    }
    *guid = HidClassGuid;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE h, PHIDD_ATTRIBUTES attributes) {
    if (attributes == nullptr) return refuse(ERROR_INVALID_PARAMETER, "HidD_GetAttributes without a record");
    if (attributes->Size != sizeof(HIDD_ATTRIBUTES))
        return refuse(ERROR_INVALID_PARAMETER, "HidD_GetAttributes Size " + std::to_string(attributes->Size) +
                                                   ", expected " + std::to_string(sizeof(HIDD_ATTRIBUTES)));
    int n = 0;
    UnitConfig u;
    if (!unitFor(h, "HidD_GetAttributes", n, u)) return FALSE;
    attributes->VendorID = u.vendorId;
    attributes->ProductID = u.productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* data) {
    if (data == nullptr) return refuse(ERROR_INVALID_PARAMETER, "HidD_GetPreparsedData without a pointer");
    int n = 0;
    UnitConfig u;
    if (!unitFor(h, "HidD_GetPreparsedData", n, u)) return FALSE;
    auto* p = new Preparsed{n, u.inputLength, u.outputLength};
    {
        std::lock_guard<std::mutex> guard(preparsedLock);
        preparsed.insert(p);
    }
    *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(p);
    return TRUE;
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    auto* p = reinterpret_cast<Preparsed*>(data);
    {
        std::lock_guard<std::mutex> guard(preparsedLock);
        if (!preparsed.erase(p))
            return refuse(ERROR_INVALID_PARAMETER, "HidD_FreePreparsedData on unknown or freed data");
    }
    delete p;
    return TRUE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    auto* p = reinterpret_cast<Preparsed*>(data);
    {
        std::lock_guard<std::mutex> guard(preparsedLock);
        if (!preparsed.count(p)) {
            logLine("refused HidP_GetCaps on unknown or freed data");
            return HIDP_STATUS_INVALID_PREPARSED_DATA;
        }
    }
    if (caps == nullptr) {
        logLine("refused HidP_GetCaps without a record");
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    *caps = HIDP_CAPS{};
    caps->UsagePage = 0xFF00;  // vendor-defined
    caps->Usage = 1;
    caps->InputReportByteLength = p->inputLength;
    caps->OutputReportByteLength = p->outputLength;
    return HIDP_STATUS_SUCCESS;
}

}  // extern "C"
