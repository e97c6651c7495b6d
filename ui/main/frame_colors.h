#pragma once
// The frame controller shared by the window's edits, date edits and combo boxes: each field
// carries a frame colour (normal and under the pointer) and a background colour (normal and
// while focused), applied together as the field's own style sheet.
#include <QColor>
#include <QList>
#include <QWidget>

namespace card {

inline const QColor clPassed{128, 255, 0};      // field passed its check
inline const QColor clFailed{255, 21, 21};      // field failed its check
inline const QColor clNeutral{192, 192, 192};   // not checked (yet)
inline const QColor clRequired{160, 210, 255};  // background of required fields

// Sets the frame colour of an edit, a date edit or a combo box; other controls are left alone.
void MarkControl(QWidget* control, const QColor& color);
void MarkControls(const QList<QWidget*>& controls, const QColor& color);
// Sets the background colour (normal and focused) of each edit, date edit or combo box.
void SetControlsColor(const QList<QWidget*>& controls, const QColor& color);

// The colours last set on a control (invalid when never set or not a framed control).
QColor FrameColor(const QWidget* control);
QColor FillColor(const QWidget* control);

}  // namespace card
