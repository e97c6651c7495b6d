#pragma once
// A title that stays within its room: it takes the width its layout gives it instead of
// pushing its neighbours aside, and is drawn smaller, down to two thirds of its size, when
// it would not fit; a title too long even then ends in an ellipsis.
#include <QLabel>

class TitleLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // The font the title is drawn in, fitted to the label's present width.
    QFont ShownFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextRoom() const;
};
