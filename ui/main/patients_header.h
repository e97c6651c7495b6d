#pragma once
// The patient grid's column header. The triangle of the client-side sort sits small in the
// top right corner of its section, in a row of its own above the caption, instead of beside
// the caption: a caption keeps the whole width of a narrow column ("Пол" has 25 pixels)
// whether or not its column is sorted.
#include <QHeaderView>

class PatientsHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit PatientsHeader(QWidget* parent = nullptr);

    // Where the sort triangle of a section at `section` is drawn.
    static QRect SortMarkRect(const QRect& section);

    QSize sizeHint() const override;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};
