#pragma once
// The main window's pages size their fonts in pixels, as they were designed.
#include <QFont>

inline QFont TahomaFont(int pixelSize) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    return font;
}
