/*
 * Keeps a count of held tokens on the interface thread. The first Hold starts a single-shot 300 ms
 * timer, and the busy cursor is set only if a token is still held when the timer fires. Each
 * token's deleter gives back one count, and the last one stops the timer and restores the cursor
 * only if it was set.
 */
#include "ui/main/busy_cursor.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

namespace busy {
namespace {

constexpr int kDelayMs = 300;

int holders = 0;
bool shown = false;

QTimer& Delay() {
    static QTimer* timer = [] {
        auto* delay = new QTimer(qApp);
        delay->setSingleShot(true);
        delay->setInterval(kDelayMs);
        QObject::connect(delay, &QTimer::timeout, [] {
            // The last token may have been released before the timeout, or the cursor may already
            // be set.
            if (holders == 0 || shown) return;
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
            shown = true;
        });
        return delay;
    }();
    return *timer;
}

void ReleaseHere() {
    if (--holders > 0) return;
    Delay().stop();
    if (!shown) return;
    QGuiApplication::restoreOverrideCursor();
    shown = false;
}

// A token may end on another thread (a job dropped at shutdown); the count is the
// interface thread's.
void Release(void*) {
    if (QThread::currentThread() == qApp->thread())
        ReleaseHere();
    else
        QMetaObject::invokeMethod(qApp, &ReleaseHere, Qt::QueuedConnection);
}

}  // namespace

Token Hold() {
    if (holders++ == 0) Delay().start();
    // The shared_ptr holds no object, only a deleter. All copies of one token share it, so the
    // deleter runs once, when the last copy goes.
    return Token(nullptr, &Release);
}

}  // namespace busy
