// setupapi.dll simulator: lists the I/O units of iosim.ini as HID device
// interfaces and serves each one as a named pipe from a thread inside the
// calling process, so that the program's own CreateFileA, WriteFile, ReadFile
// and CloseHandle reach it as they would reach a HID device: one write is one
// output report, one read takes one input report.
//
// Checks what Windows checks (record sizes for this build's bitness, buffer
// sizes, unknown sets) and logs every refusal to iosim.log.
#include <windows.h>
// The exports are defined here, not imported.
#define _SETUPAPI_
#include <setupapi.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/avicap32/camsim_barrier.h"
#include "sim/avicap32/camsim_parts.h"
#include "sim/setupapi/iosim_units.h"

using namespace iosim;

namespace {

// --- Unit servers --------------------------------------------------------------

// How often a waiting server looks whether its unit was unplugged.
constexpr DWORD UnplugPollMs = 10;

// Every listing of the units puts a new instance in place for each unit: a
// client that closed a handle and opens the unit again at once may find the
// instance it had still looking free (its thread, and the completion of its
// wait, can lag far behind on a busy machine), and a real unit opens every
// time. Instances left over are retired once several wait and they have
// waited a while, long after any client could be on its way to them.
constexpr std::size_t SpareInstances = 3;
constexpr std::int64_t RetireAfterMs = 5000;

struct Server {
    int unit = 0;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED connect{};  // the wait for a client, issued by the instance's own thread
    HANDLE waiting = nullptr;  // set once the wait is issued
    std::int64_t madeMs = 0;
    std::atomic<bool> retire{false};
};

std::mutex serversLock;
std::map<int, std::vector<Server*>> listeners;  // instances waiting for a client, by unit, oldest first
std::map<int, int> outputs;  // last value written to port 1, by unit

void writeState() {
    std::string text;
    for (const auto& o : outputs) text += "Unit" + std::to_string(o.first) + "=" + std::to_string(o.second) + "\r\n";
    writeFileAtomically(currentFolder() + L"\\iosim.state", text);
}

// A unit that is listed; one that waits for a client must also be openable.
bool stillPlugged(int n, bool waitingForClient = false) {
    UnitConfig u;
    return presentUnit(currentConfig(), n, u) && (u.openable || !waitingForClient);
}

// Waits for a client, giving up when the unit is unplugged or the instance
// retired; a client that came at that moment is served all the same.
bool waitForClient(Server& server, bool& unplugged) {
    DWORD done = 0;
    for (;;) {
        if (WaitForSingleObject(server.connect.hEvent, UnplugPollMs) == WAIT_OBJECT_0) break;
        const bool gone = !stillPlugged(server.unit, true);
        if (gone || server.retire) {
            CancelIo(server.pipe);
            const bool came = GetOverlappedResult(server.pipe, &server.connect, &done, TRUE) != FALSE;
            if (came && !gone) return true;
            unplugged = gone;
            return false;
        }
    }
    return GetOverlappedResult(server.pipe, &server.connect, &done, FALSE) != FALSE;
}

// Waits for an overlapped operation, giving up when the unit is unplugged.
bool waitOrUnplugged(int n, HANDLE pipe, OVERLAPPED& ov, DWORD& done, bool& unplugged, bool waitingForClient) {
    for (;;) {
        if (WaitForSingleObject(ov.hEvent, UnplugPollMs) == WAIT_OBJECT_0) break;
        if (!stillPlugged(n, waitingForClient)) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &ov, &done, TRUE);
            unplugged = true;
            return false;
        }
    }
    return GetOverlappedResult(pipe, &ov, &done, FALSE) != FALSE;
}

bool sendReport(HANDLE pipe, HANDLE event, const std::vector<std::uint8_t>& report) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    DWORD done = 0;
    if (!WriteFile(pipe, report.data(), DWORD(report.size()), nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
        return false;
    if (WaitForSingleObject(event, 1000) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &done, FALSE) != FALSE;
}

// Port 0 of a unit wired to the light barrier, a one-shot sensor into a
// latching input: a part's leading edge reaching the barrier holds bit 0 low
// (254) until the next read of the port, which clears it; otherwise 255.
// The program reads the port at most once a frame but skips frames delivered
// inside its own callback, so a pulse one frame long could fall between two
// reads; the latch makes each part exactly one low read. With the barrier a
// little downstream of the inspection region, the part read low is still
// whole in the region a frame or two later. The latch starts empty at the
// first read, and again when the unit is plugged back (an unplugged unit
// loses its power and with it the latch). note: the log line, written once
// the answer is out.
std::mutex lastReadLock;
std::map<int, unsigned long long> lastRead;  // frame of each unit's last barrier read
std::map<int, long long> lastPart;           // the last part each unit's barrier reported

void forgetBarrierReads(int n) {
    std::lock_guard<std::mutex> guard(lastReadLock);
    lastRead.erase(n);
    lastPart.erase(n);
}

// TypeBatch: the PLC's product type number for a part, on bits 1-7, active-low.
std::uint8_t withTypeNumber(std::uint8_t input, const UnitConfig& u, long long part) {
    if (u.typeBatch <= 0) return input;
    const int number = camsim::Conveyor::product(part, u.typeBatch) + 1;
    return std::uint8_t(input & ~(number << 1));
}

std::uint8_t barrierInput(int n, const UnitConfig& u, std::string& note) {
    static std::atomic<CamsimPartAtBarrier> look{nullptr};
    static std::atomic<bool> missingLogged{false};
    if (look.load() == nullptr) {
        if (HMODULE camera = GetModuleHandleW(L"avicap32.dll"))
            look = reinterpret_cast<CamsimPartAtBarrier>(
                reinterpret_cast<void*>(GetProcAddress(camera, CAMSIM_PART_AT_BARRIER)));
    }
    const CamsimPartAtBarrier f = look.load();
    std::lock_guard<std::mutex> guard(lastReadLock);
    unsigned long long frame = 0;
    long long part = 0, skipped = 0;
    int off = 0;
    const int seen = f ? f(u.barrierX, lastRead[n], &frame, &part, &off, &skipped) : -1;
    if (seen < 0) {
        if (!missingLogged.exchange(true)) note = "problem Input=barrier: no simulated conveyor in this process, input high";
        return 255;
    }
    lastRead[n] = frame;
    // The PLC gives the next part's type once the last one was read: the
    // station switches between the two parts, never under one.
    const auto last = lastPart.find(n);
    if (seen == 0) return withTypeNumber(255, u, last == lastPart.end() ? 0 : last->second + 1);
    lastPart[n] = part;
    note = "barrier unit=" + std::to_string(n) + " frame=" + std::to_string(frame) + " part=" + std::to_string(part) +
           (off ? " bad" : " good");
    if (u.typeBatch > 0) note += " type=" + std::to_string(camsim::Conveyor::product(part, u.typeBatch) + 1);
    if (skipped > 0) note += " unread=" + std::to_string(skipped);
    return withTypeNumber(254, u, part);
}

// The reports that answer a read request for port (command - 3).
void answerRequest(int n, const UnitConfig& u, HANDLE pipe, HANDLE event, std::uint8_t command) {
    std::uint8_t value = 0;
    std::string note;
    if (command == 3) value = u.barrier ? barrierInput(n, u, note) : u.input;
    if (command == 4) {
        std::lock_guard<std::mutex> guard(serversLock);
        value = std::uint8_t(outputs[n]);
    }
    // A failing unit's reports are one byte too long: the program's read of
    // one input report fails (ERROR_MORE_DATA) as a HID read of a bad report would.
    const std::size_t size = std::size_t(u.inputLength) + (u.answer == Answer::Fail ? 1 : 0);
    auto report = [&](std::uint8_t byte2, bool marker) {
        std::vector<std::uint8_t> r(size, 0);
        if (size > 1) r[1] = command;
        if (size > 2) r[2] = byte2;
        if (size > 7) r[7] = marker ? 1 : 0;
        return r;
    };
    // Reports without the marker carry the complement, so a reader that
    // ignores the marker gets a wrong value.
    for (int i = 0; i < u.noiseReports; ++i) {
        if (!sendReport(pipe, event, report(std::uint8_t(~value), false))) return;
    }
    if (u.answer != Answer::Never) sendReport(pipe, event, report(value, true));
    if (!note.empty()) logLine(note);
}

// One output report from the program. A request is answered before anything
// is logged, so that logging never delays the answer.
void takeReport(int n, HANDLE pipe, HANDLE event, const std::uint8_t* bytes, DWORD length) {
    const std::int64_t received = nowMs();
    UnitConfig u;
    // The file as it is now: a test may have changed the input just before.
    if (!presentUnit(currentConfig(true), n, u)) return;
    const bool fits = length == u.outputLength;
    const std::uint8_t command = length > 1 ? bytes[1] : 0;
    const bool request = length > 7 && bytes[7] == 1;
    if (fits && request) answerRequest(n, u, pipe, event, command);
    logLineAt(received, "write unit=" + std::to_string(n) + " bytes=" + hexBytes(bytes, length));
    if (!fits) {
        logLineAt(received, "refused write unit=" + std::to_string(n) + ": " + std::to_string(length) +
                                " bytes, the output report is " + std::to_string(u.outputLength));
        return;
    }
    if (!request && command == 2 && length > 2) {  // port 1, the output port
        std::lock_guard<std::mutex> guard(serversLock);
        outputs[n] = bytes[2];
        writeState();
    }
}

void ensureListener(int n, bool fresh);

// One pipe instance: waits for a client, then serves it until the client
// closes its handle or the unit is unplugged. A connected instance at once
// puts a new one in its place, so the unit can always be opened again.
DWORD WINAPI serveInstance(void* param) {
    Server* server = static_cast<Server*>(param);
    const int n = server->unit;
    const HANDLE pipe = server->pipe;
    HANDLE event = server->connect.hEvent;
    HANDLE sendEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool unplugged = false;
    OVERLAPPED ov{};
    DWORD done = 0;
    bool connected = ConnectNamedPipe(pipe, &server->connect) != FALSE;
    bool pending = false;
    if (!connected) {
        const DWORD e = GetLastError();
        // ERROR_NO_DATA: a client came and closed its handle before we looked.
        if (e == ERROR_PIPE_CONNECTED || e == ERROR_NO_DATA) connected = true;
        else pending = e == ERROR_IO_PENDING;
    }
    SetEvent(server->waiting);
    if (pending) connected = waitForClient(*server, unplugged);
    {
        std::lock_guard<std::mutex> guard(serversLock);
        std::vector<Server*>& waiting = listeners[n];
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if (*it == server) {
                waiting.erase(it);
                break;
            }
    }
    if (connected) {
        if (stillPlugged(n, true)) ensureListener(n, false);
        logLine("open unit=" + std::to_string(n));
        std::vector<std::uint8_t> buffer(4096);
        for (;;) {
            ov = OVERLAPPED{};
            ov.hEvent = event;
            ResetEvent(event);
            done = 0;
            bool got = ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &ov) != FALSE;
            if (!got && GetLastError() == ERROR_IO_PENDING) got = waitOrUnplugged(n, pipe, ov, done, unplugged, false);
            else if (got) GetOverlappedResult(pipe, &ov, &done, FALSE);
            if (!got) break;
            takeReport(n, pipe, sendEvent, buffer.data(), done);
        }
        // A handle the program still holds fails from now on; the log says
        // so only once it is true.
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        if (unplugged) forgetBarrierReads(n);
        logLine((unplugged ? "unplugged unit=" : "closed unit=") + std::to_string(n));
    } else {
        CloseHandle(pipe);
    }
    CloseHandle(event);
    CloseHandle(sendEvent);
    CloseHandle(server->waiting);
    delete server;
    return 0;
}

// fresh: a new instance even if others wait (a listing); otherwise only when none does.
void ensureListener(int n, bool fresh) {
    std::lock_guard<std::mutex> guard(serversLock);
    std::vector<Server*>& waiting = listeners[n];
    if (!fresh && !waiting.empty()) return;
    const std::int64_t now = nowMs();
    std::size_t left = waiting.size();
    for (Server* old : waiting) {
        if (left < SpareInstances) break;
        if (!old->retire && now - old->madeMs > RetireAfterMs) {
            old->retire = true;
            --left;
        }
    }
    const std::string path = devicePath(n);
    HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                   65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        logLine("problem cannot create " + path + " error " + std::to_string(GetLastError()));
        return;
    }
    Server* server = new Server;
    server->unit = n;
    server->pipe = pipe;
    server->connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    server->waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    server->madeMs = now;
    HANDLE thread = CreateThread(nullptr, 0, serveInstance, server, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(server->connect.hEvent);
        CloseHandle(server->waiting);
        CloseHandle(pipe);
        delete server;
        return;
    }
    CloseHandle(thread);
    // The thread takes no lock before this, so holding ours here is safe.
    WaitForSingleObject(server->waiting, INFINITE);
    waiting.push_back(server);
}

// --- Device information sets ---------------------------------------------------

struct DeviceSet {
    std::vector<int> units;  // unit numbers, in the order listed
};

std::mutex setsLock;
std::set<DeviceSet*> sets;

DeviceSet* findSet(HDEVINFO h) {
    std::lock_guard<std::mutex> guard(setsLock);
    auto* set = reinterpret_cast<DeviceSet*>(h);
    return sets.count(set) ? set : nullptr;
}

BOOL fail(DWORD error, const std::string& refusal) {
    if (!refusal.empty()) logLine("refused " + refusal);
    SetLastError(error);
    return FALSE;
}

// The interface a record stands for: Reserved holds its position plus one.
bool unitOfInterface(const DeviceSet* set, const SP_DEVICE_INTERFACE_DATA* data, int& n) {
    const ULONG_PTR position = data->Reserved;
    if (position < 1 || position > set->units.size()) return false;
    n = set->units[position - 1];
    return true;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
    auto* set = new DeviceSet;
    const bool hid = classGuid != nullptr && *classGuid == HidClassGuid && (flags & DIGCF_DEVICEINTERFACE) != 0;
    if (enumerator != nullptr && enumerator[0] != '\0') {
        logLine(std::string("note SetupDiGetClassDevsA with enumerator '") + enumerator + "': no devices");
    } else if (hid) {
        const Config c = currentConfig(true);
        for (int n = 1; n <= int(c.units.size()); ++n) {
            const UnitConfig& u = c.units[std::size_t(n) - 1];
            if (!u.present) continue;
            set->units.push_back(n);
            if (u.openable) ensureListener(n, true);
        }
    }
    std::lock_guard<std::mutex> guard(setsLock);
    sets.insert(set);
    return reinterpret_cast<HDEVINFO>(set);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO info, PSP_DEVINFO_DATA device, const GUID* classGuid, DWORD index,
                                        PSP_DEVICE_INTERFACE_DATA data) {
    const DeviceSet* set = findSet(info);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE, "SetupDiEnumDeviceInterfaces on an unknown set");
    if (data == nullptr || classGuid == nullptr)
        return fail(ERROR_INVALID_PARAMETER, "SetupDiEnumDeviceInterfaces without a record or class");
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER, "SetupDiEnumDeviceInterfaces cbSize " + std::to_string(data->cbSize) +
                                                   ", expected " + std::to_string(sizeof(SP_DEVICE_INTERFACE_DATA)));
    if (device != nullptr)
        return fail(ERROR_INVALID_PARAMETER, "SetupDiEnumDeviceInterfaces for one device (not simulated)");
    if (*classGuid != HidClassGuid || index >= set->units.size()) return fail(ERROR_NO_MORE_ITEMS, "");
    data->InterfaceClassGuid = HidClassGuid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = ULONG_PTR(index) + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO info, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA device) {
    const DeviceSet* set = findSet(info);
    if (set == nullptr) return fail(ERROR_INVALID_HANDLE, "SetupDiGetDeviceInterfaceDetailA on an unknown set");
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER, "SetupDiGetDeviceInterfaceDetailA without a record");
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailA interface cbSize " +
                                                   std::to_string(data->cbSize));
    int n = 0;
    if (!unitOfInterface(set, data, n))
        return fail(ERROR_INVALID_PARAMETER, "SetupDiGetDeviceInterfaceDetailA on an interface not of this set");
    const std::string path = devicePath(n);
    const DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const DWORD needed = DWORD(pathOffset + path.size() + 1);
    if (detail == nullptr && detailSize != 0)
        return fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailA size without a buffer");
    if (detail != nullptr) {
        if (detailSize < pathOffset + sizeof(CHAR))
            return fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailA buffer of " +
                                                       std::to_string(detailSize) + " bytes");
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            return fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailA detail cbSize " +
                                                       std::to_string(detail->cbSize) + ", expected " +
                                                       std::to_string(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
    }
    if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA))
        return fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailA device record cbSize");
    if (requiredSize != nullptr) *requiredSize = needed;
    if (detail == nullptr || detailSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER, "");
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    if (device != nullptr) {
        device->ClassGuid = HidClassGuid;
        device->DevInst = DWORD(n);
        device->Reserved = 0;
    }
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO info) {
    auto* set = reinterpret_cast<DeviceSet*>(info);
    {
        std::lock_guard<std::mutex> guard(setsLock);
        if (!sets.erase(set)) return fail(ERROR_INVALID_HANDLE, "SetupDiDestroyDeviceInfoList on an unknown set");
    }
    delete set;
    return TRUE;
}

}  // extern "C"
