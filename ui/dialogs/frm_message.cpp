#include "ui/dialogs/frm_message.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QValidator>
#include <algorithm>
#include <utility>

#include "platform/keyboard_layout.h"
#include "ui/dialogs/animation_module.h"
#include "ui/dialogs/gray_out.h"
#include "ui/dialogs/key_preview.h"
#include "ui_frm_message.h"

TfrmMessage* frmMessage = nullptr;

namespace {

QList<int> gPresetAnswers;
QList<TfrmMessage::Shown> gShownMessages;

// Every letter typed into the login fields becomes a capital in the field itself.
class CapitalsValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

const QSize kErrorSize(550, 190);
const QSize kLoginSize(500, 360);
const QSize kButtonSize(500, 280);
constexpr int kWideMessageWidth = 900;  // the main window's width

// The dialog took the focus away; the next key must go where it went before the dialog.
void RestoreFocus(QWidget* widget) {
    if (!widget || !widget->isVisible() || !widget->isEnabled()) return;
    widget->activateWindow();
    widget->setFocus(Qt::ActiveWindowFocusReason);
}

// The second answer's key: the first letter of "Не сохранять", on either keyboard layout
// (Н and Y share a key; N is the Latin one).
bool AnswersOther(const QKeyEvent* event) {
    const QString typed = event->text().toUpper();
    return typed == QStringLiteral("Н") || typed == QStringLiteral("N");
}

}  // namespace

TfrmMessage::TfrmMessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui_(new Ui::TfrmMessage) {
    ui_->setupUi(this);
    setObjectName("frmMessage");
    setWindowOpacity(0);
    effects::SetPanelColor(ui_->pnlToC, QColor(0xF0, 0xF0, 0xF0));
    effects::SetPanelColor(ui_->pnlCloseHolder, QColor(0xFF, 0x15, 0x15));
    effects::SetPanelColor(ui_->pnlEnter, QColor(0x80, 0xFF, 0x00));
    effects::SetPanelColor(ui_->pnlSaveHolder, QColor(0x80, 0xFF, 0x00));
    effects::SetPanelColor(ui_->pnlOtherHolder, QColor(0xFF, 0x80, 0x00));
    for (QLineEdit* edit : {ui_->edtLogin, ui_->edtPassword}) {
        edit->setValidator(new CapitalsValidator(edit));
        edit->installEventFilter(this);
    }
    ui_->lblInfo->installEventFilter(this);
    connect(ui_->btnClose, &QPushButton::clicked, this, &TfrmMessage::btnCloseClick);
    connect(ui_->btnDelete, &QPushButton::clicked, this, &TfrmMessage::btnOKClick);
    connect(ui_->btnOther, &QPushButton::clicked, this, &TfrmMessage::btnOtherClick);
    connect(ui_->btnLogin, &QPushButton::clicked, this, &TfrmMessage::btnLoginClick);
    new KeyPreview(this, [this](QKeyEvent* event) { FormKeyDown(event); });
    defaultConfirm_ = ui_->btnDelete->text();
}

TfrmMessage::~TfrmMessage() = default;

void TfrmMessage::PresetAnswers(const QList<int>& answers) { gPresetAnswers = answers; }

QList<TfrmMessage::Shown> TfrmMessage::ShownMessages() { return gShownMessages; }

void TfrmMessage::ClearShownMessages() { gShownMessages.clear(); }

bool TfrmMessage::AnswersPreset() { return !gPresetAnswers.isEmpty(); }

void TfrmMessage::RecordShown(const Shown& shown) { gShownMessages.append(shown); }

int TfrmMessage::ShowModalForm(TMsgType msgt, const QString& t, const QString& m,
                               const QString& confirm, const QString& other) {
    placedClearOf_ = std::exchange(clearOf_, QRect());
    if (AnswersPreset()) {
        RecordShown({msgt, t, m});
        return gPresetAnswers.takeFirst();
    }
    if (isVisible()) return ShowAfterTheOpenOne(msgt, t, m);
    const QPointer<QWidget> focus = QApplication::focusWidget();
    msgType_ = msgt;
    ui_->pcMessage->setCurrentIndex(msgt);
    ui_->lblInfo->setText(t);
    if (msgt == msgtError) ui_->lblError->setText(m);
    if (msgt == msgtButton) ui_->lblMessage->setText(m);
    ui_->btnDelete->setText(confirm.isEmpty() ? defaultConfirm_ : confirm);
    ui_->btnOther->setText(other);
    ui_->pnlOtherHolder->setVisible(!other.isEmpty());
    // The overlay goes first: it lets pending window events run, and a late geometry event
    // of the hidden dialog must not undo the size and place set below.
    effects::ShowGrayOut();
    PrepareMode(msgt);
    Place();
    closing_ = false;
    effects::AnimateAlpha(this, 255);
    const int result = exec();
    RestoreFocus(focus);
    return result;
}

// The dialog is shown by one caller at a time. A report that arrives meanwhile (the result of
// some work done in the background) follows once the open one has closed; a question cannot
// wait for its answer so, and counts as not confirmed.
int TfrmMessage::ShowAfterTheOpenOne(TMsgType msgt, const QString& t, const QString& m) {
    if (msgt == msgtError) {
        connect(
            this, &QDialog::finished, this, [this, t, m] { ShowModalForm(msgtError, t, m); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    return 2;
}

void TfrmMessage::PrepareMode(TMsgType msgt) {
    static const QSize sizes[] = {kErrorSize, kLoginSize, kButtonSize};
    ui_->lblLocale->setVisible(msgt == msgtLogin);
    setFixedSize(sizes[msgt]);
    if (msgt == msgtLogin) {
        ui_->lblLoginRefusal->clear();
        ui_->edtLogin->clear();
        ui_->edtPassword->clear();
        ui_->edtLogin->setFocus();
    } else {
        setFocus();
    }
}

// A message longer than its place widens the dialog, and then lengthens it, within the
// screen. Only a shown dialog has laid out its label.
void TfrmMessage::FitMessage() {
    if (msgType_ == msgtLogin) return;
    QLabel* label = msgType_ == msgtError ? ui_->lblError : ui_->lblMessage;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto missingHeight = [label] {
        return label->heightForWidth(label->width()) - label->height();
    };
    if (missingHeight() <= 0) return;
    setFixedWidth(std::min(kWideMessageWidth, screen.width()));
    if (const int missing = missingHeight(); missing > 0)
        setFixedHeight(std::min(height() + missing, screen.height()));
    Place();
}

void TfrmMessage::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitMessage();
}

void TfrmMessage::Place() {
    CentreOnPrimaryScreen();
    if (placedClearOf_.isValid()) MoveClearOf(placedClearOf_);
}

void TfrmMessage::MoveClearOf(const QRect& area) {
    if (!frameGeometry().intersects(area)) return;
    constexpr int kGap = 8;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int above = area.top() - kGap - height(), below = area.bottom() + 1 + kGap;
    if (above >= screen.top())
        move(x(), above);
    else if (below + height() <= screen.bottom() + 1)
        move(x(), below);
}

void TfrmMessage::CentreOnPrimaryScreen() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.left() + (screen.width() - width()) / 2,
         screen.top() + (screen.height() - height()) / 2);
}

void TfrmMessage::FadeOutWith(int result) {
    if (loginPending_) {  // the answer of an attempt left behind is dropped
        ++loginAttempt_;
        SetLoginPending(false);
    }
    closing_ = true;
    effects::AnimateAlpha(this, 0, [this, result] {
        effects::HideGrayOut();
        done(result);
    });
}

void TfrmMessage::btnCloseClick() { FadeOutWith(2); }

void TfrmMessage::btnOKClick() { FadeOutWith(1); }

void TfrmMessage::btnOtherClick() { FadeOutWith(3); }

void TfrmMessage::btnLoginClick() {
    if (loginPending_) return;
    if (!loginCheck_) return LoginAnswered(QStringLiteral("Вход невозможен."));
    SetLoginPending(true);
    const uint64_t attempt = ++loginAttempt_;
    loginCheck_(ui_->edtLogin->text(), ui_->edtPassword->text(),
                [dialog = QPointer<TfrmMessage>(this), attempt](const QString& refusal) {
                    if (!dialog || attempt != dialog->loginAttempt_) return;
                    dialog->SetLoginPending(false);
                    dialog->LoginAnswered(refusal);
                });
}

// While the server is asked the fields keep what was typed and the clerk sees that the
// login is under way; Escape still closes the form.
void TfrmMessage::SetLoginPending(bool pending) {
    loginPending_ = pending;
    ui_->edtLogin->setReadOnly(pending);
    ui_->edtPassword->setReadOnly(pending);
    ui_->btnLogin->setEnabled(!pending);
    ui_->lblLoginRefusal->setText(pending ? QStringLiteral("Вход в систему…") : QString());
    if (pending)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TfrmMessage::LoginAnswered(const QString& refusal) {
    ui_->lblLoginRefusal->setText(refusal);
    if (refusal.isEmpty())
        btnOKClick();
    else
        effects::AnimateShake(this);
}

void TfrmMessage::FormKeyDown(QKeyEvent* event) {
    if (!isVisible() || closing_) return;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (event->key() == Qt::Key_Escape || (enter && msgType_ == msgtError))
        btnCloseClick();
    else if (enter && msgType_ == msgtButton)
        btnOKClick();
    else if (msgType_ == msgtButton && ui_->pnlOtherHolder->isVisible() && AnswersOther(event))
        btnOtherClick();
    else if (enter && msgType_ == msgtLogin)
        btnLoginClick();
}

void TfrmMessage::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter were handled by FormKeyDown already; the dialog's own handling would
    // close it at once, without the fade and with a result of its own.
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
        event->accept();
    else
        QDialog::keyPressEvent(event);
}

void TfrmMessage::closeEvent(QCloseEvent* event) {
    // A close from the window system counts as the close button.
    event->ignore();
    if (!closing_) btnCloseClick();
}

bool TfrmMessage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == ui_->edtLogin)
        ui_->lblLocale->setText(platform::SwitchKeyboardLayout(platform::kLanguageRussian));
    else if (event->type() == QEvent::FocusIn && watched == ui_->edtPassword)
        ui_->lblLocale->setText(platform::SwitchKeyboardLayout(platform::kLanguageEnglishUS));
    else if (event->type() == QEvent::MouseButtonPress && watched == ui_->lblInfo)
        effects::DragActiveForm();
    return QDialog::eventFilter(watched, event);
}

void ShowPlainMessage(QWidget* parent, const QString& text) {
    if (TfrmMessage::AnswersPreset()) {
        TfrmMessage::RecordShown({msgtError, QString(), text});
        return;
    }
    const QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
    RestoreFocus(focus);
}
