#include "ui/main/frame_colors.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

namespace card {
namespace {

constexpr char kFrameProperty[] = "velorumFrameColor";
constexpr char kFillProperty[] = "velorumFillColor";

// The style sheet type selector of a framed control; empty for other controls.
QString FramedType(const QWidget* control) {
    if (qobject_cast<const QComboBox*>(control)) return QStringLiteral("QComboBox");
    if (qobject_cast<const QLineEdit*>(control)) return QStringLiteral("QLineEdit");
    return {};
}

QString Rgb(const QColor& color) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

// A new style sheet puts a styled widget's font back to the one it had when it was first
// styled, and an editable combo box's edit and list keep that older font even when the box
// gets a new one: the control, its edit and its list keep the control's present font.
void KeepFont(QWidget* control, const QFont& font) {
    control->setFont(font);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->lineEdit()) combo->lineEdit()->setFont(font);
        combo->view()->setFont(font);
    }
}

// Rebuilds the control's style sheet from both colours. The object-name selector keeps the
// rules off the control's children (popup lists, calendars).
void ApplyStyle(QWidget* control, const QString& type) {
    const QString selector = type + QLatin1Char('#') + control->objectName();
    const QColor frame = FrameColor(control).isValid() ? FrameColor(control) : clNeutral;
    QString style =
        QStringLiteral("%1 { border: 1px solid %2; }\n%1:hover { border: 1px solid %2; }\n")
            .arg(selector, Rgb(frame));
    const QColor fill = FillColor(control);
    if (fill.isValid()) {
        style +=
            QStringLiteral("%1 { background-color: %2; }\n%1:focus { background-color: %2; }\n")
                .arg(selector, Rgb(fill));
    }
    style += QStringLiteral("%1:disabled { color: rgb(128, 128, 128); }\n").arg(selector);
    const QFont font = control->font();
    control->setStyleSheet(style);
    KeepFont(control, font);
}

void SetColor(QWidget* control, const char* property, const QColor& color) {
    const QString type = FramedType(control);
    if (type.isEmpty()) return;
    control->setProperty(property, color);
    ApplyStyle(control, type);
}

QColor ColorProperty(const QWidget* control, const char* property) {
    if (!control) return {};
    return control->property(property).value<QColor>();
}

}  // namespace

void MarkControl(QWidget* control, const QColor& color) {
    if (control) SetColor(control, kFrameProperty, color);
}

void MarkControls(const QList<QWidget*>& controls, const QColor& color) {
    for (QWidget* control : controls) MarkControl(control, color);
}

void SetControlsColor(const QList<QWidget*>& controls, const QColor& color) {
    for (QWidget* control : controls) {
        if (control) SetColor(control, kFillProperty, color);
    }
}

QColor FrameColor(const QWidget* control) { return ColorProperty(control, kFrameProperty); }

QColor FillColor(const QWidget* control) { return ColorProperty(control, kFillProperty); }

}  // namespace card
