#include "ui/main/patients_header.h"

#include <QPainter>
#include <QStyleOptionHeader>

namespace {

constexpr int kMarkWidth = 8;
constexpr int kMarkHeight = 6;
constexpr int kMarkRightInset = 2;  // clear of the line between sections
constexpr int kMarkTopInset = 1;

}  // namespace

PatientsHeader::PatientsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

QRect PatientsHeader::SortMarkRect(const QRect& section) {
    return {section.right() - kMarkRightInset - kMarkWidth + 1, section.top() + kMarkTopInset,
            kMarkWidth, kMarkHeight};
}

// A row for the triangle above the captions, which stay centred below it.
QSize PatientsHeader::sizeHint() const {
    return QHeaderView::sizeHint() + QSize(0, kMarkTopInset + kMarkHeight);
}

// The style would take the triangle's room from the caption.
void PatientsHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    option->sortIndicator = QStyleOptionHeader::None;
}

void PatientsHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The style may leave its clipping behind (all clipped away, when it had none to restore).
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (!isSortIndicatorShown() || logicalIndex != sortIndicatorSection()) return;
    QStyleOptionHeader mark;
    mark.initFrom(this);
    mark.rect = SortMarkRect(rect);
    mark.state |= QStyle::State_Horizontal;
    // As the header draws it: ascending points down.
    mark.sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                    : QStyleOptionHeader::SortUp;
    style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &mark, painter, this);
}
