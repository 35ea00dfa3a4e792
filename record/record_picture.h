// Saved pictures of inspected frames: 24-bit BMP files that hold exactly the
// frame's pixels, so the measuring tools read back the very bytes judged.
#pragma once

#include <string>

#include "inspect/hue.h"

// BITMAPFILEHEADER, BITMAPINFOHEADER and the frame's rows bottom-up, each
// padded to 4 bytes. Empty for a frame without pixels.
std::string encodeFrameBmp(const FrameBuffer& frame);
