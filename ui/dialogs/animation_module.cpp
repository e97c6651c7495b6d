/*
 * Runs every window effect through Qt animations kept in one registry keyed by target object and
 * channel, so starting an effect first cancels whatever still drives the same channel of that
 * target. The colour, geometry and opacity wrappers build an eased animation from the current
 * value and hand it to Start, which registers it, hooks its natural end to drop the entry and run
 * the callback, then starts it. The shake shares the geometry channel but moves the window itself.
 * A remembered main window is the default for the redraw lock, and dragging hands the move to the
 * window system.
 */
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

namespace {

// What an animation drives on its target. A new animation replaces the one driving the same
// thing; a window can still slide and fade at once, as the sort popup does.
enum Channel : int { Geometry, Opacity, Colour };
using RunningKey = QPair<const QObject*, int>;

// The animation in flight per target and channel. An animation is a child of its target, so it
// dies with it; the guarded pointer then reads null.
QHash<RunningKey, QPointer<QAbstractAnimation>>& Running() {
    // Made on first use. Keys hold the raw target pointer, so an entry can outlive its target
    // until it is taken or overwritten; its guarded pointer then reads null.
    static QHash<RunningKey, QPointer<QAbstractAnimation>> running;
    return running;
}

void Cancel(const RunningKey& key) {
    // The entry goes even when its animation is already dead. stop() does not emit finished, so
    // the completion callback of a cancelled animation never runs.
    const QPointer<QAbstractAnimation> running = Running().take(key);
    if (!running) return;
    running->stop();
    running->deleteLater();
}

QPointer<QWidget>& MainFormRef() {
    static QPointer<QWidget> form;
    return form;
}

// Registers the animation for its target and starts it; on its natural end the registry
// forgets it and the completion callback runs.
void Start(QObject* target, Channel channel, QAbstractAnimation* animation, AnimationDone done) {
    // Cancelling first frees the key, so a repeated request restarts from the current value
    // instead of running two animations on one property.
    const RunningKey key(target, channel);
    Cancel(key);
    Running().insert(key, animation);
    // The animation is the connection's context, so the connection ends with it.
    QObject::connect(animation, &QAbstractAnimation::finished, animation,
                     [key, animation, done = std::move(done)] {
                         // Remove only if the key still maps to this animation; if it was
                         // cancelled and replaced, the entry now belongs to the newer one and must
                         // stay.
                         if (Running().value(key) == animation) Running().remove(key);
                         animation->deleteLater();
                         if (done) done();
                     });
    animation->start();
}

QVariantAnimation* Eased(QVariantAnimation* animation, const QVariant& from, const QVariant& to) {
    animation->setDuration(AnimationDuration);
    // InQuad starts slowly and speeds up towards the end.
    animation->setEasingCurve(QEasingCurve::InQuad);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

void AnimateGeometry(QWidget* control, const QRect& target, AnimationDone done) {
    // Parented to the control, so it is destroyed with it.
    auto* animation = new QPropertyAnimation(control, "geometry", control);
    Start(control, Channel::Geometry, Eased(animation, control->geometry(), target),
          std::move(done));
}

}  // namespace

QColor PanelColor(const QWidget* panel) { return panel->palette().color(QPalette::Window); }

void SetPanelColor(QWidget* panel, const QColor& color) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, color);
    panel->setPalette(palette);
    // Without auto-fill the palette's window colour would not be painted behind the panel.
    panel->setAutoFillBackground(true);
}

void CancelAnimations(QObject* target) {
    // Each channel's animation is stopped where it stands; none of their callbacks run.
    for (Channel channel : {Channel::Geometry, Channel::Opacity, Channel::Colour}) {
        Cancel({target, channel});
    }
}

bool IsAnimating(const QObject* target) {
    for (Channel channel : {Channel::Geometry, Channel::Opacity, Channel::Colour}) {
        // A destroyed animation reads null here, so a target whose animations all died counts as
        // idle.
        if (!Running().value({target, channel}).isNull()) return true;
    }
    return false;
}

void AnimateColor(QWidget* panel, const QColor& target, AnimationDone done) {
    auto* animation = new QVariantAnimation(panel);
    // With the panel as context, the colour updates stop if the panel is destroyed first.
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, panel,
        [panel](const QVariant& value) { SetPanelColor(panel, value.value<QColor>()); });
    Start(panel, Channel::Colour, Eased(animation, PanelColor(panel), target), std::move(done));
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
    Cancel({form, Channel::Geometry});  // the shake starts from where the window stands
    const QPoint origin = form->pos();
    auto* animation = new QVariantAnimation(form);
    animation->setDuration(AnimationDuration);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, form,
                     [form, origin](const QVariant& value) {
                         // sin(2π·2·t) makes two full swings over the duration and returns to 0 at
                         // t = 1; at t = 0.125 it is sin(π/2) = 1, so the window moves by (5, 5).
                         const double swing = qSin(2 * M_PI * kTimes * value.toDouble());
                         const int offset = qRound(kDiff * swing);
                         form->move(origin + QPoint(offset, offset));
                     });
    // On the geometry channel, so a later slide or move cancels the shake where it stands rather
    // than at the origin.
    Start(form, Channel::Geometry, animation, {});
}

void AnimateAlpha(QWidget* form, int alpha, AnimationDone done) {
    auto* animation = new QPropertyAnimation(form, "windowOpacity", form);
    Start(form, Channel::Opacity,
          Eased(animation, form->windowOpacity(), qBound(0, alpha, 255) / 255.0), std::move(done));
}

// A guarded pointer, so once the window is destroyed MainForm returns null and the redraw
// functions do nothing.
void SetMainForm(QWidget* form) { MainFormRef() = form; }

QWidget* MainForm() { return MainFormRef(); }

void LockRedraw(QWidget* window) {
    // With neither a window nor a main window, nothing is locked.
    if (QWidget* target = window ? window : MainForm()) target->setUpdatesEnabled(false);
}

void UnlockRedraw(QWidget* window, bool repaintAll) {
    QWidget* target = window ? window : MainForm();
    if (!target) return;
    target->setUpdatesEnabled(true);
    target->update();
    // update() only schedules a paint for the next turn of the event loop; repaint() paints at
    // once.
    if (repaintAll) target->repaint();
}

// A null form counts as not draggable, as does a minimised, maximised or full-screen one.
bool CanDragForm(const QWidget* form) { return form && form->windowState() == Qt::WindowNoState; }

void DragForm(QWidget* form) {
    // A widget without a native window handle is not moved.
    if (QWindow* handle = form->windowHandle()) handle->startSystemMove();
}

void DragActiveForm() {
    // activeWindow() may be null when the application has no active window; CanDragForm rejects
    // that.
    QWidget* form = QApplication::activeWindow();
    if (CanDragForm(form)) DragForm(form);
}

}  // namespace effects
