#pragma once
// Lets a window see every key press once, before the focused control does; the key is not
// consumed, so the control still gets it.
#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

class KeyPreview : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(QKeyEvent*)>;
    KeyPreview(QWidget* window, Handler handler);
    ~KeyPreview() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A key travels from its first receiver up through the parents that ignore it; only the
    // first delivery counts.
    bool IsFirstDelivery(const QWidget* receiver) const;

    QWidget* window_;
    Handler handler_;
};
