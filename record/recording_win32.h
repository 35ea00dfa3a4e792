// Inspection records on Win32: the recorder's life in the program, each
// verdict handed to it, the fault mark on the main window's title and the
// "検査記録" window opened from the system menu.
#pragma once

#include "inspect/inspection_win32.h"

struct MainWindowPort;

// Once at start-up, before any other call.
void attachRecordingToMainWindow(MainWindowPort& port);
VerdictSink& recordingVerdictSink();

// After the settings file is known: starts recording when it is on.
void startRecording();
// At exit: what is queued gets up to a second to reach the disk.
void stopRecording();

// The modal recording settings window.
void runRecordDialog();
