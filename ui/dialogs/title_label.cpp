/*
 * Paints the label's text itself: in a font shrunk to fit the room between the indents, and elided
 * if it still overflows. The label reports a minimum width of zero, so layouts may squeeze it.
 */
#include "ui/dialogs/title_label.h"

#include <QFontInfo>
#include <QPainter>
#include <QStyle>

#include "ui/dialogs/text_fit.h"

QSize TitleLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QRect TitleLabel::TextRoom() const {
    return contentsRect().adjusted(qMax(indent(), 0), 0, -qMax(indent(), 0), 0);
}

QFont TitleLabel::ShownFont() const {
    const int designed = QFontInfo(font()).pixelSize();
    // Never below two thirds of the designed size; for example, an 18 px title shrinks no further
    // than 12 px.
    return FitTextFont(font(), text(), TextRoom().width(), designed * 2 / 3);
}

void TitleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont shown = ShownFont();
    painter.setFont(shown);
    const QRect room = TextRoom();
    const QString fitted = QFontMetrics(shown).elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                          fitted, foregroundRole());
}
