/*
 * Makes Tahoma available on first use, taking it from the system if the family is known or else
 * from two packaged font files, and hands out Tahoma fonts by pixel size.
 */
#include "ui/main/page_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

const QString kTahoma = QStringLiteral("Tahoma");
constexpr const char* kPackagedTahoma[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                           "/usr/share/wine/fonts/tahomabd.ttf"};

bool LoadTahoma() {
    if (QFontDatabase::families().contains(kTahoma)) return true;
    bool loaded = false;
    for (const char* file : kPackagedTahoma) {
        // One file that loads, regular or bold, is enough to count as loaded.
        loaded |= QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0;
    }
    return loaded;
}

}  // namespace

QFont TahomaFont(int pixelSize) {
    // The static runs the load once, on the first call. Its result is not used: a font that failed
    // to load still asks for the Tahoma family and leaves the replacement to Qt's font matching.
    [[maybe_unused]] static const bool available = LoadTahoma();
    QFont font(kTahoma);
    font.setPixelSize(pixelSize);
    return font;
}
