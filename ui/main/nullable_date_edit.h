#pragma once
// A date edit that may be empty ("not set"). The date is typed as dd.mm.yyyy (or with a
// two-digit year, which falls in the hundred years ending with the current year) or picked
// from a drop-down calendar that also offers "Сегодня" and "Очистить". A text that is not a
// date stays as typed, framed red.
#include <QDate>
#include <QLineEdit>

class QCalendarWidget;
class QFrame;

class NullableDateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);

    // The date shown; invalid when the edit is empty or its text is not a date.
    QDate date() const;
    // An invalid date empties the edit.
    void setDate(const QDate& date);
    bool isEmpty() const;

    // The drop-down calendar (created on first use) and its two buttons.
    void showCalendar();
    QFrame* calendarPopup();

signals:
    void dateChanged(const QDate& date);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void BuildPopup();
    void PickDate(const QDate& date);
    void Normalize();
    void CaretToTheDayWhenEmpty();

    QFrame* popup_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
};
