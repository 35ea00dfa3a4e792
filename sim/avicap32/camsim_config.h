// Camera simulator settings: camsim.ini, section [Camera]. The file is the
// driver's memory: tests and the driver dialogs write it, every capture
// window re-reads it when it changes (replace it in one step, e.g. by rename).
//
//   Connect=1|0        a camera answers WM_CAP_DRIVER_CONNECT for driver 0
//   Width, Height      frame size (320 x 240)
//   BitCount=24|16|32  RGB24, RGB555, BGRX
//   RowPadding=1       rows filled up to 4 bytes, and biSizeImage says so
//   Scene=solid|parts|file, Color=R,G,B, Image=path.bmp
//   FrameMs            frame period; 0 or absent: the preview rate
//   Speed              parts scene: pixels the conveyor moves a frame (1..40;
//                      0 or absent: the frame width in 80 frames)
//   Batch              parts scene: two products (the orange part, then a
//                      blue one) in turns of this many parts (0: one product)
//   OffColour=0        parts scene: no off-colour parts (1: about one in seven)
//   DriftFrom          parts scene: the conveyor part number (as the light
//                      barrier names it) after which the line drifts (0);
//                      the parts up to it look as without drift. The drift
//                      counts parts, never time: every run shows the same.
//   HueDrift           the parts' colour turns around grey (in the R-Y, B-Y
//                      plane, at the same luma) by this many hue steps per
//                      100 parts after DriftFrom, the program's hue rising;
//                      negative: falling (-3600..3600; 0 none)
//   Fade               percent of the light (parts and belt) lost per 100
//                      parts after DriftFrom, down to none (0..1000; 0 none)
//   ShortFrame=1       frames smaller than the format, in a smaller buffer
//   Deliver=0          no frames
//   MaxNested          frames handed out inside a running callback (1)
//   Scripted=1         dialogs apply the Next* keys (NextWidth, NextHeight,
//                      NextBitCount, NextRowPadding, NextScene, NextColor,
//                      NextImage) and consume them, showing nothing
//   ScriptedCancel=1   dialogs return at once as cancelled
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

enum class Scene { Solid, Parts, File };

struct CameraConfig {
    bool connect = true;
    int width = 320;
    int height = 240;
    int bitCount = 24;
    bool rowPadding = false;
    Scene scene = Scene::Solid;
    std::uint8_t red = 128, green = 128, blue = 128;
    bool colorGiven = false;
    std::wstring image;
    int frameMs = 0;  // 0: the preview rate decides
    int speed = 0;    // 0: the parts scene's own pace
    int batch = 0;    // parts scene: two products in turns of this many parts; 0 one product
    bool offColour = true;  // parts scene: about one part in seven off-colour
    // The parts scene's drift, counted in parts after part driftFrom.
    int driftFrom = 0;
    int hueDrift = 0;  // hue steps per 100 parts
    int fade = 0;      // percent of the light per 100 parts
    bool shortFrame = false;
    bool deliver = true;
    // Frames handed out while the frame callback is still running (it pumps
    // messages); deeper timer ticks are skipped so the stack stays bounded.
    int maxNested = 1;
    bool scripted = false;
    bool scriptedCancel = false;
    std::vector<std::string> problems;  // ill-formed values, reported once per load
};

// Line-preserving editor of INI text (UTF-8 bytes); names are case-insensitive
// like the platform's profile functions, the first occurrence of a key wins.
class IniText {
public:
    explicit IniText(std::string text = {}) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    bool get(const std::string& section, const std::string& key, std::string& value) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    bool remove(const std::string& section, const std::string& key);

private:
    struct Line {
        std::size_t begin, end;  // without the line break
        std::size_t next;        // start of the following line
    };
    std::vector<Line> lines() const;
    // Index range [first, last) of the section's body lines; false when absent.
    bool sectionBody(const std::vector<Line>& ls, const std::string& section, std::size_t& first,
                     std::size_t& last) const;
    bool keyOf(const Line& l, std::string& key, std::string& value) const;
    std::string newline() const;

    std::string text_;
};

CameraConfig parseConfig(const IniText& ini);
std::string describe(const CameraConfig& c);
const char* sceneName(Scene s);

// Frame layout that follows from a configuration.
struct Format {
    int width = 0, height = 0, bitCount = 24;
    bool rowPadding = false;
    std::uint32_t bytesPerPixel() const { return std::uint32_t(bitCount) / 8; }
    std::uint32_t rowBytes() const { return std::uint32_t(width) * bytesPerPixel(); }
    std::uint32_t stride() const { return rowPadding ? (rowBytes() + 3) / 4 * 4 : rowBytes(); }
    std::uint32_t imageSize() const { return stride() * std::uint32_t(height); }
    bool operator==(const Format& o) const {
        return width == o.width && height == o.height && bitCount == o.bitCount &&
               rowPadding == o.rowPadding;
    }
    bool operator!=(const Format& o) const { return !(*this == o); }
};
Format formatOf(const CameraConfig& c);

// camsim.ini in one folder, re-read when its stamp (last-write time, size)
// changes. File times on Linux are coarse (a clock tick), so a file written
// in the last few seconds is also compared by content.
class ConfigSource {
public:
    void setPath(std::wstring path) { path_ = std::move(path); }
    const std::wstring& path() const { return path_; }
    // True when the content differs from the last load (first call: true).
    bool poll(bool force);
    const IniText& ini() const { return ini_; }
    const CameraConfig& config() const { return config_; }

private:
    std::wstring path_;
    bool loaded_ = false;
    bool exists_ = false;
    ULONGLONG stampTime_ = 0, stampSize_ = 0;
    IniText ini_;
    CameraConfig config_;
};

bool readWholeFile(const std::wstring& path, std::string& bytes);
// Replaces the file through a temporary so that readers never see half of it.
bool writeFileAtomically(const std::wstring& path, const std::string& bytes);

std::string toUtf8(const std::wstring& w);
std::wstring fromUtf8OrAnsi(const std::string& s);

}  // namespace camsim
