#pragma once
// The sort popup: a small borderless window shaped like a speech bubble under the list's
// sort button, with the two sort orders as a radio pair. It counts as hidden exactly while
// it is fully transparent; the list page slides and fades it between its two rest positions.
// Its shape is cut out by its key colour: whatever it paints in that colour is not part of
// the window, with or without a compositing desktop.
#include <QColor>
#include <QToolButton>
#include <QWidget>
#include <memory>

namespace Ui {
class TfrmMenuSort;
}

// Shows an image button latched down or released (the sort and the menu buttons).
void SetButtonDown(QAbstractButton* button, bool down);

// A flat button whose latch only SetButtonDown moves: a click runs its handler, which decides
// (a click on the menu button during the menu's slide changes nothing, not even the latch).
class LatchButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

protected:
    void nextCheckState() override {}
};

class TfrmMenuSort : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMenuSort(QWidget* parent = nullptr);
    ~TfrmMenuSort() override;

    QAbstractButton* btnOrderByNumber() const;
    QAbstractButton* btnOrderByFIO() const;

    // The window's alpha, 0 … 255; 0 counts as hidden.
    int Alpha() const;
    bool IsHidden() const { return Alpha() == 0; }

    // Gives an item the embedded picture of that name ("sort_up", "sort_down", "sort_none").
    static void SetPicture(QAbstractButton* item, const QString& name);

    static const QColor kKeyColor;

signals:
    // The pointer has left the button panel to somewhere outside the popup.
    void pnlHolderMouseLeave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The window's mask: every pixel it paints in another colour than the key colour.
    void CutOutKeyColor();

    std::unique_ptr<Ui::TfrmMenuSort> ui_;
};
