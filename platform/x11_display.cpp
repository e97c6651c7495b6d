#include "platform/x11_display.h"

#include <QGuiApplication>

// Xlib's macros clash with Qt's names: it comes after every Qt header.
#include <X11/Xlib.h>

namespace platform {

Display* X11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

}  // namespace platform
