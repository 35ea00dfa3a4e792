#include "app/events.h"

#include <gtest/gtest.h>

namespace {

// Virtual-key codes as the platform numbers them.
constexpr unsigned kSpace = 0x20, kReturn = 0x0D, kTab = 0x09, kA = 0x41;

const KeyShortcut kKeys[] = {{kSpace, ShortcutInspect}, {kReturn, ShortcutInspect}};

struct KeyCase {
    const char* what;
    bool keyDown;
    unsigned key;
    bool shift, control, alt;
    int id;
};

// What an accelerator entry without modifier flags answers: the key going
// down with no modifier held; anything else goes on to the window.
const KeyCase kKeyCases[] = {
    {"Space down", true, kSpace, false, false, false, ShortcutInspect},
    {"Enter down", true, kReturn, false, false, false, ShortcutInspect},
    {"Space up", false, kSpace, false, false, false, 0},
    {"Enter up", false, kReturn, false, false, false, 0},
    {"Shift+Space", true, kSpace, true, false, false, 0},
    {"Ctrl+Enter", true, kReturn, false, true, false, 0},
    {"Alt+Space (the system menu)", true, kSpace, false, false, true, 0},
    {"Tab", true, kTab, false, false, false, 0},
    {"A", true, kA, false, false, false, 0},
};

TEST(KeyShortcut, PlainKeyDownOnly) {
    for (const KeyCase& c : kKeyCases)
        EXPECT_EQ(shortcutForKey(kKeys, 2, c.keyDown, c.key, c.shift, c.control, c.alt), c.id) << c.what;
}

TEST(KeyShortcut, NoKeysNoShortcut) {
    EXPECT_EQ(shortcutForKey(nullptr, 0, true, kSpace, false, false, false), 0);
}

}  // namespace
