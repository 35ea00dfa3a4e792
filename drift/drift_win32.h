// The drift watch on Win32: its settings and kept states in [DriftWatch] of
// the settings file, the watch of the active model after every verdict, its
// title mark, bit 3 of the I/O codes, the check at "登録" and the 診断 window
// from the system menu. Only warns: verdicts, codes and timings stay as they
// are, and with the watch off nothing of it shows or is written.
#pragma once

#include <windows.h>

#include "drift/drift_watch.h"
#include "inspect/inspection_win32.h"

struct MainWindowPort;
struct CaptureState;

// Once at start-up, before any other call: the main window, the capture
// state whose model is inspected, the product types (for the active one)
// and the keeper of the verdicts after the watch (the records).
void attachDriftToMainWindow(MainWindowPort& port, const CaptureState& capture, TypeSwitcher& types,
                             VerdictSink& next);
// Watches each verdict, then hands it on with the watch's record text.
VerdictSink& driftVerdictSink();

// After the first video-format check: reads [DriftWatch] and, with the
// watch on, shows the active model's warning.
void startDriftWatch();
// The model in use or the active type may have changed (the model window,
// the 品種 window): the watch of the model now in use.
void refreshDriftWatch();

// "登録" in the model window, before the store.
struct TeachCheck {
    bool measured = false;  // only with the watch on and a region inside the frame
    RegionFigures figures;
    TeachAdvice advice;
};
// False when the operator chose not to store: with the watch on, the
// region of the still is measured, and a concern asks "このまま登録しますか？".
bool driftTeachMayStore(HWND owner, const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                        TeachCheck& check);
// After a store the settings file took: the stored model's watch learns
// anew, from the light it was taught under.
void driftModelStored(const TeachCheck& check);

// The modal 診断 window. Inspections go on while it is open.
void runDriftWindow();
