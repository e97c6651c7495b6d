/*
 * A line edit that holds an optional date. Its text under an input mask is the only state: date()
 * parses that text afresh on every call, and setDate writes it through card::DateText or clears
 * it. A calendar popup is built on first use, and every pick from it goes through PickDate, which
 * sets the text, hides the popup and gives the focus back to the edit. That covers a click, an
 * activation, «Сегодня» and «Очистить». Leaving the edit normalizes its text, unless the focus
 * went to the open popup. While the edit is empty, the caret is held at the day.
 */
#include "ui/main/nullable_date_edit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/main/card_logic.h"
#include "ui/main/frame_colors.h"

NullableDateEdit::NullableDateEdit(QWidget* parent) : QLineEdit(parent) {
    // Day and month always two digits, the year two or four.
    setInputMask(QStringLiteral("99.99.9900;_"));
    QAction* drop = addAction(style()->standardIcon(QStyle::SP_ArrowDown), TrailingPosition);
    drop->setObjectName(QStringLiteral("actCalendar"));
    drop->setToolTip(QStringLiteral("Календарь"));
    connect(drop, &QAction::triggered, this, &NullableDateEdit::showCalendar);
    // Every text change emits, each typed digit included, so listeners also see the invalid date
    // of a half-typed text.
    connect(this, &QLineEdit::textChanged, this, [this] { emit dateChanged(date()); });
}

QDate NullableDateEdit::date() const {
    // The current year is passed so that a two-digit year can be placed; the result is recomputed
    // on each call and never cached.
    return card::ParseDateText(text(), QDate::currentDate().year());
}

void NullableDateEdit::setDate(const QDate& date) {
    if (date.isValid()) {
        setText(card::DateText(date));
    } else {
        // clear() brings back the mask's blank template, not an empty string.
        clear();
    }
}

bool NullableDateEdit::isEmpty() const {
    // The mask keeps its separators in the text, so only the digits left after the dots are
    // removed and the blanks trimmed decide emptiness.
    QString digits = text();
    digits.remove(QLatin1Char('.'));
    return digits.trimmed().isEmpty();
}

QFrame* NullableDateEdit::calendarPopup() {
    // Every caller of calendar_ or popup_ goes through here, so the popup exists before it is
    // used.
    if (!popup_) BuildPopup();
    return popup_;
}

void NullableDateEdit::showCalendar() {
    calendarPopup();
    const QDate shown = date();
    // An empty or unreadable text opens the calendar on today instead.
    calendar_->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
    popup_->adjustSize();
    // The popup is a top-level window, so it is placed in global coordinates, just under the
    // edit's lower edge.
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
    calendar_->setFocus();
}

void NullableDateEdit::BuildPopup() {
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("calendarPopup"));
    popup_->setFrameShape(QFrame::Box);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setObjectName(QStringLiteral("calendar"));
    calendar_->setGridVisible(true);
    auto* today = new QPushButton(QStringLiteral("Сегодня"), popup_);
    today->setObjectName(QStringLiteral("btnToday"));
    auto* clearButton = new QPushButton(QStringLiteral("Очистить"), popup_);
    clearButton->setObjectName(QStringLiteral("btnClear"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(today);
    buttons->addWidget(clearButton);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(calendar_);
    layout->addLayout(buttons);

    connect(calendar_, &QCalendarWidget::activated, this, &NullableDateEdit::PickDate);
    // A single click picks a date, not only activation by Enter or a double click.
    connect(calendar_, &QCalendarWidget::clicked, this, &NullableDateEdit::PickDate);
    connect(today, &QPushButton::clicked, this, [this] { PickDate(QDate::currentDate()); });
    // An invalid date empties the edit through setDate.
    connect(clearButton, &QPushButton::clicked, this, [this] { PickDate(QDate()); });
}

void NullableDateEdit::PickDate(const QDate& date) {
    setDate(date);
    // The popup is hidden before the focus comes back, so focusOutEvent and Normalize see a closed
    // popup and the already written text.
    popup_->hide();
    setFocus();
}

// Leaving the edit writes a readable date in full; an emptied edit stays empty. A text that
// is not a date stays for the clerk to mend, framed red: no other date may take its place
// unseen.
void NullableDateEdit::Normalize() {
    if (isEmpty()) {
        setDate(QDate());
    } else if (date().isValid()) {
        // Rewrites a readable date in the full form that DateText gives, for example a two-digit
        // year written out with four digits.
        setDate(date());
    } else {
        card::MarkControl(this, card::clFailed);
    }
}

// Typing into an empty edit starts with the day, wherever the click or a drag of the
// pointer put the caret.
void NullableDateEdit::CaretToTheDayWhenEmpty() {
    // Position 0 is the first digit of the day in the mask.
    if (isEmpty()) setCursorPosition(0);
}

void NullableDateEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Queued to run after the focus handling has finished, so the caret it sets is the one that
    // stays.
    if (isEmpty()) QTimer::singleShot(0, this, [this] { CaretToTheDayWhenEmpty(); });
}

void NullableDateEdit::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    CaretToTheDayWhenEmpty();
}

void NullableDateEdit::mouseMoveEvent(QMouseEvent* event) {
    QLineEdit::mouseMoveEvent(event);
    CaretToTheDayWhenEmpty();
}

void NullableDateEdit::focusOutEvent(QFocusEvent* event) {
    // While the popup is open the focus has moved to it, and a half-typed date must not be framed
    // red before a pick replaces it.
    if (!popup_ || !popup_->isVisible()) Normalize();
    QLineEdit::focusOutEvent(event);
}

void NullableDateEdit::keyPressEvent(QKeyEvent* event) {
    // Alt+Down opens the calendar like the drop arrow does, and the key goes no further.
    if (event->key() == Qt::Key_Down && event->modifiers() & Qt::AltModifier) {
        showCalendar();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
