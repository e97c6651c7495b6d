#pragma once
// Fitting a text into a width by its font size, for captions and titles drawn in narrow
// places that must still be read in full.
#include <QFont>
#include <QString>

// `font` when `text` fits into `width` pixels; otherwise the same font at the largest pixel
// size, not below `minPixelSize`, at which it fits (at `minPixelSize` when none does).
QFont FitTextFont(const QFont& font, const QString& text, int width, int minPixelSize);
