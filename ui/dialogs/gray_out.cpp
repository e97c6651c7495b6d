#include "ui/dialogs/gray_out.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <vector>

namespace effects {

namespace {

using Overlay = std::unique_ptr<QWidget>;

std::unique_ptr<std::vector<Overlay>>& Overlays() {
    static std::unique_ptr<std::vector<Overlay>> overlays;
    return overlays;
}

Overlay CreateOverlay(QScreen* screen) {
    auto overlay = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                          Qt::WindowTransparentForInput |
                                                          Qt::WindowDoesNotAcceptFocus);
    overlay->setObjectName("grayOut");
    overlay->setAttribute(Qt::WA_ShowWithoutActivating);
    overlay->setEnabled(false);
    QPalette palette = overlay->palette();
    palette.setColor(QPalette::Window, Qt::black);
    overlay->setPalette(palette);
    overlay->setAutoFillBackground(true);
    overlay->setWindowOpacity(kGrayOutAlpha / 255.0);
    overlay->setScreen(screen);
    overlay->setGeometry(screen->geometry());
    return overlay;
}

}  // namespace

void ShowGrayOut() {
    if (Overlays()) return;
    Overlays() = std::make_unique<std::vector<Overlay>>();
    for (QScreen* screen : QGuiApplication::screens()) {
        Overlay overlay = CreateOverlay(screen);
        overlay->show();
        overlay->raise();
        Overlays()->push_back(std::move(overlay));
        // Paint this overlay before the next screen's is made. What runs meanwhile may
        // already have hidden the overlay again.
        QCoreApplication::processEvents();
        if (!Overlays()) return;
    }
}

void HideGrayOut() { Overlays().reset(); }

QList<QWidget*> GrayOutWindows() {
    QList<QWidget*> windows;
    if (Overlays())
        for (const Overlay& overlay : *Overlays()) windows.append(overlay.get());
    return windows;
}

}  // namespace effects
