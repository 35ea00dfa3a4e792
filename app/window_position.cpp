/*
 * Clamps to a symmetric range: -2147483648 becomes -1073741824, while -50 stays -50.
 */
#include "app/window_position.h"

std::int32_t windowPositionFor(std::int32_t stored) {
    if (stored > FarthestWindowPosition) return FarthestWindowPosition;
    if (stored < -FarthestWindowPosition) return -FarthestWindowPosition;
    return stored;
}
