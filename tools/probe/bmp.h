// 24-bit uncompressed BMP files, read into the frame layout the program
// measures: bottom-up rows of exactly width * 3 bytes (blue, green, red).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FrameImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // bottom-up, width * 3 bytes a row, no padding
};

// Decodes BMP file bytes. On failure returns false and a one-line reason.
bool decodeBmp24(const std::string& fileBytes, FrameImage& image, std::string& error);

// Encodes an image as a bottom-up 24-bit BMP with rows padded to 4 bytes.
std::string encodeBmp24(const FrameImage& image);
