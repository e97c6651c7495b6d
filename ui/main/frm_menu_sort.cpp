#include "ui/main/frm_menu_sort.h"

#include <QBitmap>
#include <QButtonGroup>
#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include "platform/desktop_services.h"
#include "ui/main/page_fonts.h"
#include "ui_frm_menu_sort.h"

const QColor TfrmMenuSort::kKeyColor(200, 0, 200);

namespace {

// A colour key knows no partial transparency: a pixel at least half covered becomes solid,
// the rest clear, so that no edge is blended with the key colour.
QImage HardEdged(const QImage& picture) {
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            line[x] = qAlpha(pixel) >= 128 ? qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), 255)
                                           : qRgba(0, 0, 0, 0);
        }
    }
    return image;
}

}  // namespace

void SetButtonDown(QAbstractButton* button, bool down) {
    button->setCheckable(true);
    button->setChecked(down);
}

TfrmMenuSort::TfrmMenuSort(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      ui_(std::make_unique<Ui::TfrmMenuSort>()) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(241, 90);
    setWindowOpacity(0);

    ui_->imgBG->setPixmap(QPixmap::fromImage(HardEdged(platform::LoadPngResource("menu_tr"))));
    auto* items = new QButtonGroup(this);
    for (QAbstractButton* item : {btnOrderByNumber(), btnOrderByFIO()}) {
        item->setFont(TahomaFont(17));
        item->setIconSize(QSize(16, 16));
        items->addButton(item);
    }
    SetPicture(btnOrderByNumber(), QStringLiteral("sort_up"));
    SetPicture(btnOrderByFIO(), QStringLiteral("sort_none"));
    ui_->pnlHolder->installEventFilter(this);
}

TfrmMenuSort::~TfrmMenuSort() = default;

QAbstractButton* TfrmMenuSort::btnOrderByNumber() const { return ui_->btnOrderByNumber; }

QAbstractButton* TfrmMenuSort::btnOrderByFIO() const { return ui_->btnOrderByFIO; }

int TfrmMenuSort::Alpha() const { return qRound(windowOpacity() * 255); }

void TfrmMenuSort::SetPicture(QAbstractButton* item, const QString& name) {
    item->setIcon(QIcon(QPixmap::fromImage(platform::LoadPngResource(name))));
    item->repaint();
}

// Everything the panel and the pointer picture do not cover is painted in the key colour.
// Painted, not set as the palette's: the children would inherit it, and the disabled pointer
// picture is drawn in shades of its palette.
void TfrmMenuSort::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kKeyColor); }

void TfrmMenuSort::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    CutOutKeyColor();  // before the window is mapped, so it never shows uncut
}

void TfrmMenuSort::CutOutKeyColor() {
    clearMask();  // the face in full, not only what the last mask let through
    const QPixmap face = grab();
    setMask(QRegion(face.createMaskFromColor(kKeyColor, Qt::MaskInColor)));
}

bool TfrmMenuSort::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->pnlHolder && event->type() == QEvent::Leave) {
        // Leaving the panel onto the pointer picture above it keeps the popup open.
        const QRect client(mapToGlobal(QPoint(0, 0)), size());
        if (!client.contains(QCursor::pos())) emit pnlHolderMouseLeave();
    }
    return QWidget::eventFilter(watched, event);
}
