#pragma once
// The program's own connection to the X server, for what Qt does not offer (keyboard groups,
// the compositing manager). Include only where libX11 is linked (VELORUM_HAVE_X11), and
// <X11/Xlib.h> only after every Qt header: its macros clash with Qt's names.
typedef struct _XDisplay Display;

namespace platform {

// Opened on first use and kept for the whole run; nullptr when the program does not run on
// X11 or the server cannot be reached.
Display* X11Display();

}  // namespace platform
