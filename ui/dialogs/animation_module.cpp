#include "ui/dialogs/animation_module.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHash>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>
#include <QtMath>

namespace effects {

quint16 AnimationDuration = 300;

namespace {

// The animation in flight per target. An animation is a child of its target, so it dies with
// it; the guarded pointer then reads null.
QHash<const QObject*, QPointer<QAbstractAnimation>>& Running() {
    static QHash<const QObject*, QPointer<QAbstractAnimation>> running;
    return running;
}

QPointer<QWidget>& MainFormRef() {
    static QPointer<QWidget> form;
    return form;
}

// Registers the animation for its target and starts it; on its natural end the registry
// forgets it and the completion callback runs.
void Start(QObject* target, QAbstractAnimation* animation, AnimationDone done) {
    Running().insert(target, animation);
    QObject::connect(animation, &QAbstractAnimation::finished, animation,
                     [target, animation, done = std::move(done)] {
                         if (Running().value(target) == animation) Running().remove(target);
                         animation->deleteLater();
                         if (done) done();
                     });
    animation->start();
}

QVariantAnimation* Eased(QVariantAnimation* animation, const QVariant& from, const QVariant& to) {
    animation->setDuration(AnimationDuration);
    animation->setEasingCurve(QEasingCurve::InQuad);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

void AnimateGeometry(QWidget* control, const QRect& target, AnimationDone done) {
    CancelAnimations(control);
    auto* animation = new QPropertyAnimation(control, "geometry", control);
    Start(control, Eased(animation, control->geometry(), target), std::move(done));
}

}  // namespace

QColor PanelColor(const QWidget* panel) { return panel->palette().color(QPalette::Window); }

void SetPanelColor(QWidget* panel, const QColor& color) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, color);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
}

void CancelAnimations(QObject* target) {
    const QPointer<QAbstractAnimation> running = Running().take(target);
    if (!running) return;
    running->stop();
    running->deleteLater();
}

bool IsAnimating(const QObject* target) { return !Running().value(target).isNull(); }

void AnimateColor(QWidget* panel, const QColor& target, AnimationDone done) {
    CancelAnimations(panel);
    auto* animation = new QVariantAnimation(panel);
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, panel,
        [panel](const QVariant& value) { SetPanelColor(panel, value.value<QColor>()); });
    Start(panel, Eased(animation, PanelColor(panel), target), std::move(done));
}

void AnimateTop(QWidget* control, int top, AnimationDone done) {
    AnimateGeometry(control, QRect(QPoint(control->x(), top), control->size()), std::move(done));
}

void AnimateSlide(QWidget* control, int position, int direction, AnimationDone done) {
    const QPoint to =
        direction == 1 ? QPoint(control->x(), position) : QPoint(position, control->y());
    AnimateGeometry(control, QRect(to, control->size()), std::move(done));
}

void AnimateShake(QWidget* form) {
    constexpr int kTimes = 2;
    constexpr int kDiff = 5;
    CancelAnimations(form);
    const QPoint origin = form->pos();
    auto* animation = new QVariantAnimation(form);
    animation->setDuration(AnimationDuration);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, form,
                     [form, origin](const QVariant& value) {
                         const double swing = qSin(2 * M_PI * kTimes * value.toDouble());
                         const int offset = qRound(kDiff * swing);
                         form->move(origin + QPoint(offset, offset));
                     });
    Start(form, animation, {});
}

void AnimateAlpha(QWidget* form, int alpha, AnimationDone done) {
    CancelAnimations(form);
    auto* animation = new QPropertyAnimation(form, "windowOpacity", form);
    Start(form, Eased(animation, form->windowOpacity(), qBound(0, alpha, 255) / 255.0),
          std::move(done));
}

void SetMainForm(QWidget* form) { MainFormRef() = form; }

QWidget* MainForm() { return MainFormRef(); }

void LockRedraw(QWidget* window) {
    if (QWidget* target = window ? window : MainForm()) target->setUpdatesEnabled(false);
}

void UnlockRedraw(QWidget* window, bool repaintAll) {
    QWidget* target = window ? window : MainForm();
    if (!target) return;
    target->setUpdatesEnabled(true);
    target->update();
    if (repaintAll) target->repaint();
}

bool CanDragForm(const QWidget* form) { return form && form->windowState() == Qt::WindowNoState; }

void DragForm(QWidget* form) {
    if (QWindow* handle = form->windowHandle()) handle->startSystemMove();
}

void DragActiveForm() {
    QWidget* form = QApplication::activeWindow();
    if (CanDragForm(form)) DragForm(form);
}

}  // namespace effects
