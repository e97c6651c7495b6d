#pragma once
// The main window's pages were designed in Tahoma with font sizes in pixels.
#include <QFont>

// Tahoma at that pixel size. Where the desktop lacks Tahoma, the metric-compatible one that
// Debian ships with fonts-wine is loaded once, so captions and cells fit their designed widths.
QFont TahomaFont(int pixelSize);
