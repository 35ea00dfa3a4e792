// Product types on Win32: the active type after the main window's title and
// the "品種" window opened from the system menu.
#pragma once

#include "capture/video_format.h"

struct MainWindowPort;

struct TypeSwitcher;

// Once at start-up, before any other call: the main window and the capture
// state whose model a switch replaces.
void attachTypesToMainWindow(MainWindowPort& port, CaptureState& capture);

// The frame callback's way to the types: the PLC's choice and the switch.
TypeSwitcher& typeSwitcher();

// Reads the library again and shows the active type (or none) after the
// title, against the model being inspected.
void refreshTypeTitle();

// The modal window. True when [VideoCap] was given another type's model,
// which the caller then loads with the start-up check.
bool runTypesWindow(const CaptureState& capture);
