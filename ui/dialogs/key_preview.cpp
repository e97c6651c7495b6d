#include "ui/dialogs/key_preview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

KeyPreview::KeyPreview(QWidget* window, Handler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
    qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview() { qApp->removeEventFilter(this); }

bool KeyPreview::IsFirstDelivery(const QWidget* receiver) const {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window_) return receiver == window_;
    return receiver == focus || !receiver->isAncestorOf(focus);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* receiver = static_cast<QWidget*>(watched);
        if (receiver->window() == window_ && IsFirstDelivery(receiver))
            handler_(static_cast<QKeyEvent*>(event));
    }
    return false;
}
