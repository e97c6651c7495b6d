#pragma once
// The one borderless modal dialog: errors, confirmations and the login form.
#include <QDialog>
#include <QList>
#include <QString>
#include <memory>

namespace Ui {
class TfrmMessage;
}

enum TMsgType { msgtError = 0, msgtLogin = 1, msgtButton = 2 };

class TfrmMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* parent = nullptr);
    ~TfrmMessage() override;

    // 1 when confirmed (delete, successful login), 2 when closed.
    int ShowModalForm(TMsgType msgt, const QString& t, const QString& m);

    // Tests: while answers are queued, ShowModalForm records what it was asked to show and
    // returns the next answer without showing anything.
    struct Shown {
        TMsgType type;
        QString title;
        QString text;
    };
    static void PresetAnswers(const QList<int>& answers);
    static QList<Shown> ShownMessages();
    static void ClearShownMessages();

private:
    std::unique_ptr<Ui::TfrmMessage> ui;
    TMsgType fMsgType = msgtError;
};

extern TfrmMessage* frmMessage;

// The platform's plain message box (data-quality checks, exports), with the same test hook:
// while PresetAnswers has answers queued it records the text instead of showing a box.
void ShowPlainMessage(QWidget* parent, const QString& text);
