#pragma once
// The dimming overlay behind the message dialog: one black, see-through window per screen
// that takes no input. Only one set exists at a time.
#include <QList>

class QWidget;

namespace effects {

constexpr int kGrayOutAlpha = 64;  // of 255

// Covers every screen with its overlay; does nothing while an overlay is shown.
void ShowGrayOut();
// Removes the overlay windows; harmless when none is shown.
void HideGrayOut();
QList<QWidget*> GrayOutWindows();

}  // namespace effects
