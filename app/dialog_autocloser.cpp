/*
 * Polls every 50 ms for the active modal widget. Once that widget is visible and no longer
 * animating, it prints the widget's visible, non-empty label texts and sends it an Esc key press.
 * The Esc goes to the focused widget if that widget lies in the dialog, and otherwise to the
 * dialog itself. closing_ keeps each dialog to a single Esc while it stays shown.
 */
#include "app/dialog_autocloser.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStringList>
#include <cstdio>

#include "ui/dialogs/animation_module.h"

std::unique_ptr<DialogAutoCloser> DialogAutoCloser::FromEnvironment() {
    if (qEnvironmentVariable("VELORUM_TEST_CLOSE_DIALOGS") != QLatin1String("1")) return nullptr;
    return std::make_unique<DialogAutoCloser>();
}

DialogAutoCloser::DialogAutoCloser() {
    connect(&timer_, &QTimer::timeout, this, &DialogAutoCloser::Poll);
    timer_.start(50);
}

void DialogAutoCloser::Report(QWidget* dialog) {
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
    std::printf("dialog: %s\n", qUtf8Printable(texts.join(QStringLiteral(" | "))));
    std::fflush(stdout);
}

void DialogAutoCloser::Poll() {
    // A dialog that has hidden is forgotten, so the same dialog object shown again is reported and
    // closed again.
    if (closing_ && !closing_->isVisible()) closing_ = nullptr;
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || dialog == closing_) return;
    if (effects::IsAnimating(dialog)) return;  // let it finish fading in
    closing_ = dialog;
    Report(dialog);
    QWidget* focus = QApplication::focusWidget();
    QWidget* receiver = focus && focus->window() == dialog ? focus : dialog;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &press);
}
