// Where the main window opens for the position stored in the settings file.
#pragma once

#include <cstdint>

// Farthest outer top-left coordinate, either way, that the main window takes.
constexpr std::int32_t FarthestWindowPosition = std::int32_t{1} << 30;

// The stored coordinate as it is, off the screen too, but held within
// ±FarthestWindowPosition: beyond that the window's rectangle (position plus
// size) leaves the 32-bit range and the window loses its size for good, and
// -2147483648 would ask the platform for its default position instead.
std::int32_t windowPositionFor(std::int32_t stored);
