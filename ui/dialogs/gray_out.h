#pragma once
// The dimming overlay behind the message dialog. Over a composed desktop: one black,
// see-through window per screen that takes no input. Without a compositor such a window
// would come out solid black, so the main window dims its own contents instead. Only one
// overlay exists at a time.
#include <QList>

class QWidget;

namespace effects {

constexpr int kGrayOutAlpha = 64;  // of 255

// Dims every screen, or only the main window (if there is one) when the desktop has no
// compositor; does nothing while an overlay is shown.
void ShowGrayOut();
// Removes the overlay; harmless when none is shown.
void HideGrayOut();
// The overlay's widgets: the screens' windows, or the main window's dimming child.
QList<QWidget*> GrayOutWindows();

}  // namespace effects
