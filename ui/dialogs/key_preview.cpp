/*
 * Installs an application-wide event filter that runs the window's handler once for each key press
 * meant for that window, before the focused control handles it. The filter never consumes events.
 * A press is recorded together with its first receiver, so that later deliveries to that
 * receiver's parents are skipped.
 */
#include "ui/dialogs/key_preview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QWidget>

KeyPreview::KeyPreview(QWidget* window, Handler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
    qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview() { qApp->removeEventFilter(this); }

bool KeyPreview::IsFirstDelivery(const QEvent* event, const QWidget* receiver) const {
    // The same press now reaching a parent of its first receiver is only travelling upward, even
    // if the handler has moved the focus since.
    if (event == previewed_ && previewedAt_ && receiver->isAncestorOf(previewedAt_)) return false;
    const QWidget* focus = QApplication::focusWidget();
    // When the focus is outside this window, only the delivery to the window itself counts.
    if (!focus || focus->window() != window_) return receiver == window_;
    return receiver == focus || !receiver->isAncestorOf(focus);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyRelease:
            // Outside a handler, the next announced or released key ends the record, because a new
            // press may reuse the old address.
            if (handling_ == 0) previewed_ = nullptr;
            break;
        case QEvent::KeyPress: {
            if (!watched->isWidgetType()) break;
            auto* receiver = static_cast<QWidget*>(watched);
            if (receiver->window() != window_ || !IsFirstDelivery(event, receiver)) break;
            previewed_ = event;
            previewedAt_ = receiver;
            const QScopedValueRollback<int> nested(handling_, handling_ + 1);
            handler_(static_cast<QKeyEvent*>(event));
            break;
        }
        default:
            break;
    }
    return false;
}
