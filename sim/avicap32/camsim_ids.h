// Control identifiers of the simulator's driver dialogs, shared with the
// self-check so that it can operate the dialogs the way a person would.
#pragma once

#define CAMSIM_IDC_SIZE 1001   // combo box; item data MAKELONG(width, height)
#define CAMSIM_IDC_PIXEL 1002  // combo box; item data MAKELONG(bit count, row padding)
#define CAMSIM_IDC_SCENE 1011  // combo box; item data 0 solid, 1 parts, 2 file
#define CAMSIM_IDC_RED 1012
#define CAMSIM_IDC_GREEN 1013
#define CAMSIM_IDC_BLUE 1014
#define CAMSIM_IDC_IMAGE 1015
#define CAMSIM_IDC_CODEC 1021  // combo box with the single "no compression" entry

// The simulator's driver, as capGetDriverDescription reports it.
#define CAMSIM_DRIVER_NAME L"ソルベナ camera simulator"
#define CAMSIM_DRIVER_VERSION L"1.0"
