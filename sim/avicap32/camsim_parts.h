// The conveyor of the parts scene: where each workpiece is on a given frame
// and whether it is a good one. The camera draws from it and the light
// barrier of the I/O unit simulator looks at it, so both see the same parts.
#pragma once

#include <algorithm>
#include <cstdint>

namespace camsim {

inline std::uint64_t mixBits(std::uint64_t x) {  // splitmix64 finaliser: a fixed hash
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Square parts of `side` pixels, `pitch` apart, moving right by `speed`
// pixels a frame. Part k's left edge is at frame * speed - k * pitch, so
// parts with a higher number come later.
struct Conveyor {
    std::int64_t speed, side, pitch, top;

    // speed 0: the default, a frame width in 80 frames.
    Conveyor(int width, int height, int speedGiven = 0)
        : speed(speedGiven > 0 ? speedGiven : std::max(1, width / 80)),
          side(std::max(4, height * 5 / 12)),
          pitch(side * 2 + side / 2),
          top((height - side) / 2) {}

    std::int64_t offset(std::uint64_t frame) const { return std::int64_t(frame) * speed; }
    std::int64_t left(std::int64_t part, std::uint64_t frame) const { return offset(frame) - part * pitch; }
    // The part-to-part variation of colour and the off-colour choice.
    static std::uint64_t hash(std::int64_t part) { return mixBits(std::uint64_t(part) * 2654435761ULL); }
    // About one part in seven has the wrong colour.
    static bool offColour(std::int64_t part) { return hash(part) % 7 == 3; }
    // Two products in turns of `batch` parts (0: one product): 0 for the
    // parts scene's own colour, 1 for the second product's.
    static int product(std::int64_t part, int batch) {
        if (batch <= 0) return 0;
        return int(((floorDiv(part, batch) % 2) + 2) % 2);
    }

    // The last part whose leading (right) edge reached column x on a frame
    // after `after`, up to and including `frame`; `skipped` counts the parts
    // that reached it before that one in the same span.
    bool reaches(std::uint64_t after, std::uint64_t frame, std::int64_t x, std::int64_t& part,
                 std::int64_t& skipped) const {
        if (after >= frame) return false;
        // Part k's edge is at or past x from the frame where k * pitch <= offset + side - 1 - x.
        const std::int64_t lo = offset(after) + side - 1 - x, hi = offset(frame) + side - 1 - x;
        const std::int64_t k = floorDiv(hi, pitch);
        if (k * pitch <= lo) return false;
        part = k;
        skipped = k - floorDiv(lo, pitch) - 1;
        return true;
    }
};

}  // namespace camsim
