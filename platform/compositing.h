#pragma once
// Whether the desktop composes its windows, so that a see-through window shows what lies
// behind it. Without a compositing manager (plain X11 sessions, many thin clients and remote
// desktops) the X server draws a translucent window opaque, black where it should be clear.
#include <optional>

namespace platform {

// On X11: whether the compositing manager selection (_NET_WM_CM_S<n>) of the program's X
// screen has an owner; all monitors of one X screen share it. Other platforms compose windows
// themselves. Asked anew each time, since a compositor may start or stop during a session.
bool HasCompositor();

// Fixes the answer (std::nullopt asks the desktop again), for desktops that
// answer wrongly and for tests of both ways of drawing.
void ForceCompositor(std::optional<bool> composited);

}  // namespace platform
