// What the simulated camera sees, and how a picture is laid out in a frame.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/avicap32/camsim_config.h"
#include "tools/probe/bmp.h"

namespace camsim {

// The workpieces' "good" colour of the parts scene when Color is not given.
const std::uint8_t kPartsRed = 220, kPartsGreen = 120, kPartsBlue = 30;
// The second product of Batch=N: a blue part.
const std::uint8_t kParts2Red = 40, kParts2Green = 110, kParts2Blue = 210;

// The colour a scene shows as its main colour (the parts' good colour).
void mainColour(const CameraConfig& c, int rgb[3]);

// Renders scenes as bottom-up, unpadded BGR rows of width * 3 bytes.
class SceneRenderer {
public:
    // frameIndex makes moving scenes and noise deterministic. problem is set
    // (and the picture is magenta) when the scene cannot be shown.
    void render(const CameraConfig& c, std::uint64_t frameIndex, std::vector<std::uint8_t>& bgr,
                std::string& problem);

private:
    bool loadImage(const std::wstring& path, std::string& problem);

    std::wstring imagePath_;
    ULONGLONG imageTime_ = 0, imageSize_ = 0;
    bool imageOk_ = false;
    std::string imageError_;
    FrameImage image_;
};

// Packs BGR rows into the frame layout of f (16-bit: RGB555; 32-bit: BGRX).
void packFrame(const std::vector<std::uint8_t>& bgr, const Format& f, std::uint8_t* out);

// Converts the first `bytes` of a frame of layout f to 32-bit BGRX pixels for
// painting; rows that the data does not fully hold are black.
void unpackForPaint(const std::uint8_t* data, std::size_t bytes, const Format& f,
                    std::vector<std::uint32_t>& out);

}  // namespace camsim
