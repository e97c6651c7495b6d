#pragma once
// The animation wrappers every window uses, so all effects share one duration and easing
// (quadratic ease-in), plus the redraw lock and dragging of the borderless windows.
//
// Each wrapper first stops what still drives the same thing on its target (place and size,
// opacity, or colour), where it stands and without finishing it (its completion callback is
// not called), then starts the new animation from the current value. So a rapid sequence of
// requests ends at the last requested value, while a window can slide and fade at once.
#include <QColor>
#include <QtGlobal>
#include <functional>

class QObject;
class QWidget;

namespace effects {

inline constexpr quint16 AnimationDuration = 300;  // milliseconds, of every animation

// Called once when an animation has run to its end; never for a cancelled one.
using AnimationDone = std::function<void()>;

// The background colour of a panel: its palette's window colour, painted by the panel itself.
QColor PanelColor(const QWidget* panel);
void SetPanelColor(QWidget* panel, const QColor& color);

void AnimateColor(QWidget* panel, const QColor& target, AnimationDone done = {});
void AnimateTop(QWidget* control, int top, AnimationDone done = {});
// direction 1 moves the top edge to `position`; any other value moves the left edge.
void AnimateSlide(QWidget* control, int position, int direction, AnimationDone done = {});
// Shakes a window twice by 5 pixels along each axis.
void AnimateShake(QWidget* form);
// Fades a window's opacity to alpha (0 … 255).
void AnimateAlpha(QWidget* form, int alpha, AnimationDone done = {});

// Stops the animation running on the target, if any, where it stands.
void CancelAnimations(QObject* target);
bool IsAnimating(const QObject* target);

// The window LockRedraw/UnlockRedraw act on when given none.
void SetMainForm(QWidget* form);
QWidget* MainForm();

// Suspends painting of a window (null: the main window) while it is rebuilt in bulk.
void LockRedraw(QWidget* window);
// Resumes painting and redraws the window with all its children; repaintAll also repaints at
// once instead of at the next turn of the event loop.
void UnlockRedraw(QWidget* window, bool repaintAll);

// A borderless window follows the mouse as if dragged by its caption, but only in its normal
// state (neither minimised nor maximised).
bool CanDragForm(const QWidget* form);
void DragForm(QWidget* form);
void DragActiveForm();

}  // namespace effects
