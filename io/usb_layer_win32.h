// The device layer's Win32 platform and the program-wide layer on it.
#pragma once

#include "io/usb_layer.h"

// hid.dll and setupapi.dll from the system folder, overlapped device I/O with
// bounded waits. One per process; all calls from one thread.
UsbPlatform& win32UsbPlatform();

// The layer the program uses (usbOpen ... usbReadPort of io_win32.h).
UsbLayer& usbLayer();
