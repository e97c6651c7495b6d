#include "ui/dialogs/text_fit.h"

#include <QFontInfo>
#include <QFontMetrics>

namespace {

// Measured as the widgets measure their texts: the advance with the last glyph's overhang.
bool Fits(const QFont& font, const QString& text, int width) {
    return QFontMetrics(font).size(0, text).width() <= width;
}

}  // namespace

QFont FitTextFont(const QFont& font, const QString& text, int width, int minPixelSize) {
    if (Fits(font, text, width)) return font;
    QFont fitted = font;
    int size = QFontInfo(font).pixelSize();
    while (size > minPixelSize) {
        fitted.setPixelSize(--size);
        if (Fits(fitted, text, width)) break;
    }
    return fitted;
}
