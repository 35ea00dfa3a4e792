// State of one simulated capture window and the pieces shared between the
// window procedure and the driver dialogs.
#pragma once

#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/avicap32/camsim_config.h"
#include "sim/avicap32/camsim_scene.h"

namespace camsim {

// A frame buffer whose last byte ends where an inaccessible page begins, so
// that a program reading past the delivered data faults as it may on a PC.
// Released buffers stay reserved and inaccessible: a stale pointer faults
// instead of reading a newer frame.
class GuardedBuffer {
public:
    GuardedBuffer() = default;
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { free(); }
    bool allocate(std::size_t size);
    void retire();  // decommit, keep the address range reserved
    void free();
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* base_ = nullptr;
    std::size_t committed_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

enum class DialogKind { Format, Source, Compression };
const char* dialogName(DialogKind k);

struct Capture {
    HWND hwnd = nullptr;
    std::wstring folder;
    ConfigSource source;
    CameraConfig cfg;

    bool connected = false;
    bool preview = false;
    bool scale = false;
    UINT previewRate = 33;
    CAPVIDEOCALLBACK frameCallback = nullptr;
    UINT timerPeriod = 0;

    // Frame buffers: one for the format, one smaller for ShortFrame.
    std::unique_ptr<GuardedBuffer> frame;
    std::unique_ptr<GuardedBuffer> shortFrame;
    std::vector<std::unique_ptr<GuardedBuffer>> retired;
    Format frameFormat;
    bool haveFrame = false;
    const std::uint8_t* lastData = nullptr;
    std::size_t lastBytes = 0;
    VIDEOHDR header{};
    std::uint64_t delivered = 0;
    DWORD startTick = 0;

    // Frames and dialogs may re-enter through message dispatch; the state
    // outlives a window destroyed meanwhile until the outermost call ends.
    int busy = 0;
    int callbackDepth = 0;
    std::uint64_t skipped = 0;  // ticks not delivered since the last frame
    bool destroyed = false;
    bool inDialog = false;
    bool pausedLogged = false;

    SceneRenderer scene;
    std::string sceneProblem;
    std::vector<std::uint8_t> bgr;
    std::vector<std::uint32_t> paint;
    Format paintFormat;
};

void log(Capture* c, const std::string& line);
// Re-reads camsim.ini when it changed; reports the change in the log.
void refreshConfig(Capture* c, bool force);

// Shows (or, scripted, replays) a driver dialog; TRUE for OK.
LRESULT runDriverDialog(Capture* c, DialogKind kind);

extern HINSTANCE g_module;

}  // namespace camsim
