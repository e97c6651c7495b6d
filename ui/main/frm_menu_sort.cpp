#include "ui/main/frm_menu_sort.h"

#include <QButtonGroup>
#include <QCursor>
#include <QEvent>
#include <QPixmap>

#include "platform/desktop_services.h"
#include "ui/main/page_fonts.h"
#include "ui_frm_menu_sort.h"

void SetButtonDown(QAbstractButton* button, bool down) {
    button->setCheckable(true);
    button->setChecked(down);
}

TfrmMenuSort::TfrmMenuSort(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      ui(std::make_unique<Ui::TfrmMenuSort>()) {
    ui->setupUi(this);
    // Everything the panel and the pointer picture do not cover is see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(241, 90);
    setWindowOpacity(0);

    ui->imgBG->setPixmap(QPixmap::fromImage(platform::LoadPngResource("menu_tr")));
    auto* items = new QButtonGroup(this);
    for (QAbstractButton* item : {btnOrderByNumber(), btnOrderByFIO()}) {
        item->setFont(TahomaFont(17));
        item->setIconSize(QSize(16, 16));
        items->addButton(item);
    }
    SetPicture(btnOrderByNumber(), QStringLiteral("sort_up"));
    SetPicture(btnOrderByFIO(), QStringLiteral("sort_none"));
    ui->pnlHolder->installEventFilter(this);
}

TfrmMenuSort::~TfrmMenuSort() = default;

QAbstractButton* TfrmMenuSort::btnOrderByNumber() const { return ui->btnOrderByNumber; }

QAbstractButton* TfrmMenuSort::btnOrderByFIO() const { return ui->btnOrderByFIO; }

int TfrmMenuSort::Alpha() const { return qRound(windowOpacity() * 255); }

void TfrmMenuSort::SetPicture(QAbstractButton* item, const QString& name) {
    item->setIcon(QIcon(QPixmap::fromImage(platform::LoadPngResource(name))));
    item->repaint();
}

bool TfrmMenuSort::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->pnlHolder && event->type() == QEvent::Leave) {
        // Leaving the panel onto the pointer picture above it keeps the popup open.
        const QRect client(mapToGlobal(QPoint(0, 0)), size());
        if (!client.contains(QCursor::pos())) emit pnlHolderMouseLeave();
    }
    return QWidget::eventFilter(watched, event);
}
