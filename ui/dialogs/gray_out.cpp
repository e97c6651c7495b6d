#include "ui/dialogs/gray_out.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/compositing.h"
#include "ui/dialogs/animation_module.h"

namespace effects {

namespace {

// The list owns its overlays; the main window's dimming child may also go with its window.
using Overlays = std::vector<QPointer<QWidget>>;

std::unique_ptr<Overlays>& CurrentOverlays() {
    static std::unique_ptr<Overlays> overlays;
    return overlays;
}

void PaintBlack(QWidget* overlay, int alpha) {
    overlay->setObjectName("grayOut");
    overlay->setEnabled(false);
    QPalette palette = overlay->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, alpha));
    overlay->setPalette(palette);
    overlay->setAutoFillBackground(true);
}

QWidget* CreateScreenOverlay(QScreen* screen) {
    auto* overlay =
        new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                 Qt::WindowDoesNotAcceptFocus);
    PaintBlack(overlay, 255);
    overlay->setAttribute(Qt::WA_ShowWithoutActivating);
    overlay->setWindowOpacity(kGrayOutAlpha / 255.0);
    overlay->setScreen(screen);
    overlay->setGeometry(screen->geometry());
    return overlay;
}

// A child over all of the window's contents, painting black at the overlay's strength.
QWidget* CreateWindowOverlay(QWidget* window) {
    auto* overlay = new QWidget(window);
    PaintBlack(overlay, kGrayOutAlpha);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setGeometry(window->rect());
    return overlay;
}

void Show(QWidget* overlay) {
    overlay->show();
    overlay->raise();
    CurrentOverlays()->push_back(overlay);
}

}  // namespace

void ShowGrayOut() {
    if (CurrentOverlays()) return;
    CurrentOverlays() = std::make_unique<Overlays>();
    if (!platform::HasCompositor()) {
        if (QWidget* window = MainForm()) Show(CreateWindowOverlay(window));
        return;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        Show(CreateScreenOverlay(screen));
        // Paint this overlay before the next screen's is made. What runs meanwhile may
        // already have hidden the overlay again.
        QCoreApplication::processEvents();
        if (!CurrentOverlays()) return;
    }
}

void HideGrayOut() {
    const std::unique_ptr<Overlays> overlays = std::move(CurrentOverlays());
    if (!overlays) return;
    for (const QPointer<QWidget>& overlay : *overlays) delete overlay.data();
}

QList<QWidget*> GrayOutWindows() {
    QList<QWidget*> windows;
    if (CurrentOverlays())
        for (const QPointer<QWidget>& overlay : *CurrentOverlays())
            if (overlay) windows.append(overlay);
    return windows;
}

}  // namespace effects
