/*
 * Answers whether windows can be drawn translucent. A process-wide override set by ForceCompositor
 * wins; otherwise, on X11, the answer is whether the screen's compositing manager selection has an
 * owner, and a build without X11 support answers yes.
 */
#include "platform/compositing.h"

#include <QByteArray>

#ifdef VELORUM_HAVE_X11
#include <X11/Xlib.h>

#include "platform/x11_display.h"
#endif

namespace platform {
namespace {

std::optional<bool>& Forced() {
    static std::optional<bool> forced;
    return forced;
}

#ifdef VELORUM_HAVE_X11
bool X11HasCompositor() {
    Display* display = X11Display();
    if (!display) return true;  // nothing to ask: the translucent windows as before
    // The selection name carries the default screen number, for example _NET_WM_CM_S0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}
#else
bool X11HasCompositor() { return true; }
#endif

}  // namespace

bool HasCompositor() {
    if (Forced()) return *Forced();
    return X11HasCompositor();
}

void ForceCompositor(std::optional<bool> composited) { Forced() = composited; }

}  // namespace platform
