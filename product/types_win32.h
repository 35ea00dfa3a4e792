// Product types on Win32: the active type after the main window's title and
// the "品種" window opened from the system menu.
#pragma once

#include "capture/video_format.h"

struct MainWindowPort;

// Once at start-up, before any other call.
void attachTypesToMainWindow(MainWindowPort& port);

// Shows the active type (or none) after the title, against the model that
// is being inspected.
void refreshTypeTitle(const ModelRecord& inspected);

// The modal window. True when [VideoCap] was given another type's model,
// which the caller then loads with the start-up check.
bool runTypesWindow(const CaptureState& capture);
