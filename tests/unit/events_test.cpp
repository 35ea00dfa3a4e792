// The event layer's queue: recording rules and the triggers a frame
// callback's pump takes out of it.
#include <gtest/gtest.h>

#include "app/events.h"

namespace {

Event command(std::uintptr_t window, int id) {
    Event e;
    e.kind = EventKind::ControlCommand;
    e.window = window;
    e.id = id;
    return e;
}

Event ofKind(std::uintptr_t window, EventKind kind, int id = 0) {
    Event e;
    e.kind = kind;
    e.window = window;
    e.id = id;
    return e;
}

const std::uintptr_t mainWin = 100, otherWin = 200;
const int startButton = 0, ioButton = 4;

}  // namespace

TEST(EventQueue, RepeatOfTheLastEventOfAWindowIsRecordedOnce) {
    EventQueue q;
    q.record(ofKind(mainWin, EventKind::Activation));
    q.record(ofKind(mainWin, EventKind::Activation));
    q.record(ofKind(otherWin, EventKind::Activation));
    q.record(ofKind(mainWin, EventKind::CloseRequest));
    q.record(ofKind(mainWin, EventKind::Activation));
    EXPECT_EQ(q.pending.size(), 4u);
    Event e;
    ASSERT_TRUE(q.take(e));
    EXPECT_EQ(e.kind, EventKind::Activation);
    EXPECT_EQ(e.window, mainWin);
}

TEST(EventQueue, TakesOnlyTheMainWindowsTriggersRecordedAfterTheMark) {
    EventQueue q;
    q.record(command(mainWin, startButton));  // before the pump: the main loop's
    const std::uint64_t mark = q.mark();
    q.record(command(mainWin, ioButton));
    q.record(ofKind(mainWin, EventKind::ShortcutCommand, ShortcutInspect));
    q.record(command(otherWin, startButton));  // same id, another window
    q.record(command(mainWin, startButton));
    q.record(ofKind(mainWin, EventKind::ShortcutCommand, 51));
    q.record(ofKind(mainWin, EventKind::CloseRequest));

    EXPECT_EQ(q.takeTriggersSince(mark, mainWin, startButton), 2);
    EXPECT_EQ(q.takeTriggersSince(mark, mainWin, startButton), 0) << "taken once";

    std::vector<std::pair<EventKind, int>> left;
    Event e;
    while (q.take(e)) left.push_back({e.kind, e.id});
    const std::vector<std::pair<EventKind, int>> want = {
        {EventKind::ControlCommand, startButton}, {EventKind::ControlCommand, ioButton},
        {EventKind::ControlCommand, startButton}, {EventKind::ShortcutCommand, 51},
        {EventKind::CloseRequest, 0}};
    EXPECT_EQ(left, want);
}

// The record's trigger column says キー whenever the operator pressed a key:
// the shortcut, or Space on the focused start button (a button click made by
// a key). Only a mouse click is the button.
TEST(EventQueue, TellsWhetherTheFirstTriggerTakenCameFromTheKeyboard) {
    Event spaceOnButton = command(mainWin, startButton);
    spaceOnButton.byKey = true;
    const struct {
        const char* name;
        std::vector<Event> recorded;
        bool byKey;
    } cases[] = {
        {"mouse click", {command(mainWin, startButton)}, false},
        {"shortcut", {ofKind(mainWin, EventKind::ShortcutCommand, ShortcutInspect)}, true},
        {"Space on the focused button", {spaceOnButton}, true},
        {"mouse click first, then a key", {command(mainWin, startButton), spaceOnButton}, false},
        {"another button by key first", {[] {
             Event e = command(mainWin, ioButton);
             e.byKey = true;
             return e;
         }(), command(mainWin, startButton)},
         false},
    };
    for (const auto& c : cases) {
        EventQueue q;
        const std::uint64_t mark = q.mark();
        for (const Event& e : c.recorded) q.record(e);
        bool byKey = !c.byKey;
        EXPECT_GE(q.takeTriggersSince(mark, mainWin, startButton, &byKey), 1) << c.name;
        EXPECT_EQ(byKey, c.byKey) << c.name;
    }
    // A key-made click right after a mouse click of the same button is a
    // second trigger, not a repeat of the first.
    EventQueue q;
    q.record(command(mainWin, startButton));
    q.record(spaceOnButton);
    EXPECT_EQ(q.takeTriggersSince(0, mainWin, startButton), 2);
}
