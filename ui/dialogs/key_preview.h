#pragma once
// Lets a window see every key press once, before the focused control does; the key is not
// consumed, so the control still gets it.
#include <QObject>
#include <QPointer>
#include <functional>

class QEvent;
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
    // first delivery counts, even when the window's handler has moved the focus meanwhile.
    bool IsFirstDelivery(const QEvent* event, const QWidget* receiver) const;

    QWidget* window_;
    Handler handler_;
    // The key press the window has seen and the widget it was first delivered to. Key
    // events are often made at the same address one after the other, so the record ends
    // when the next key is announced or released, unless that happens inside the handler
    // (a modal dialog it opened) while the recorded press is still on its way.
    const QEvent* previewed_ = nullptr;
    QPointer<QWidget> previewedAt_;
    int handling_ = 0;
};
