/*
 * Runs the patient card: two designer pages plus a history tab inside the host's tab widget, for
 * adding, editing, saving and deleting patients through the session's background workers. Each
 * worker reply first checks counters (cardSerial_, lastOpen_, lastLookup_, lastDelete_), so a
 * reply for a card or request the clerk has left does nothing. A save goes in stages: field
 * checks, a fresh diagnosis lookup, duplicate checks, the write, and for a refused update a merge
 * or a save as new. saving_ allows one save at a time, and EndSave clears it. The card also
 * filters its fields' keys: Enter, Tab across pages, arrows on the sex buttons and per-field
 * character filters.
 */
#include "ui/main/patient_card.h"

#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>

#include "data/save_checks.h"
#include "platform/keyboard_layout.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/busy_cursor.h"
#include "ui/main/capitals_completion.h"
#include "ui/main/card_history_page.h"
#include "ui/main/card_merge_dialog.h"
#include "ui/main/card_read_only.h"
#include "ui/main/frame_colors.h"
#include "ui/main/nullable_date_edit.h"
#include "ui/main/page_fonts.h"
#include "ui/main/validators.h"
#include "ui_card_data_page.h"
#include "ui_card_diagnose_page.h"

namespace card {

void ClearControls(const QList<QWidget*>& controls) {
    for (QWidget* control : controls) {
        // Tested before QLineEdit because the date edit is one, and it must clear through setDate.
        if (auto* date = qobject_cast<NullableDateEdit*>(control)) {
            date->setDate(QDate());
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->clear();
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // Index -1 leaves no item chosen, but an editable box still shows its typed text, so
            // that text is cleared as well.
            combo->setCurrentIndex(-1);
            if (combo->isEditable()) combo->clearEditText();
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            // A button is checked, never unchecked.
            button->setChecked(true);
        }
    }
}

void SetEditDate(NullableDateEdit* edit, const QDate& date) { edit->setDate(date); }

}  // namespace card

namespace {

const QString kArchive = QStringLiteral("Архивный");
constexpr int kNameMaxLength = 28;

QFont VerdanaFont(int pixelSize) {
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(pixelSize);
    return font;
}

void InsertSorted(QComboBox* combo, const QString& text) {
    const QCollator collator = data::ValueListCollator();
    int position = 0;
    // Linear scan: the text goes after every item that sorts before it or equal to it under the
    // value-list collator. For example, "Козлов" among "Иванов" and "Петров" lands at position 1,
    // and the list stays in order.
    while (position < combo->count() && collator.compare(combo->itemText(position), text) <= 0) {
        ++position;
    }
    combo->insertItem(position, text);
}

void SetComboText(QComboBox* combo, const QString& text) {
    // A value not in the list gives index -1, so no item is selected, and setEditText then shows
    // it anyway; a stored value missing from the list still appears.
    combo->setCurrentIndex(combo->findText(text));
    combo->setEditText(text);
}

void PlaceOnPage(QWidget* page, QWidget* content) {
    content->setFont(TahomaFont(19));
    // A page that already has a layout keeps it; the content goes into it without margins.
    QLayout* layout = page->layout() ? page->layout() : new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

int ShowMessage(TMsgType type, const QString& title, const QString& text,
                const QString& confirm = QString()) {
    // Returns the dialog's answer; callers treat 1 as the confirming button.
    return frmMessage->ShowModalForm(type, title, text, confirm);
}

const QString kErrorTitle = QStringLiteral("Ошибка!");

// A list filled anew keeps what the field shows: a card may be open already.
void RefillCombo(QComboBox* combo, const QStringList& values) {
    const QString text = combo->currentText();
    const int index = combo->currentIndex();
    combo->clear();
    combo->addItems(values);
    // The old index is kept only if the new list still has it. For example, index 3 in a new list
    // of 2 items gives -1.
    combo->setCurrentIndex(index < combo->count() ? index : -1);
    // Only an editable box gets its text back, since a typed value may be missing from the list.
    if (combo->isEditable()) combo->setEditText(text);
}

}  // namespace

TPatientCard::TPatientCard(MainHost& host, data::RegisterSession& session, QTabWidget* pcMain,
                           QWidget* tsData, QWidget* tsDiagnose, QObject* parent)
    : QObject(parent),
      host_(host),
      session_(session),
      pcMain_(pcMain),
      tsData_(tsData),
      tsDiagnose_(tsDiagnose),
      uiData_(std::make_unique<Ui::CardDataPage>()),
      uiDiagnose_(std::make_unique<Ui::CardDiagnosePage>()),
      historyPage_(new CardHistoryPage(session)),
      header_(new QLabel(tsData)),
      now_(&QDateTime::currentDateTime) {
    auto* dataContent = new QWidget;
    uiData_->setupUi(dataContent);
    PlaceOnPage(tsData_, dataContent);
    auto* diagnoseContent = new QWidget;
    uiDiagnose_->setupUi(diagnoseContent);
    PlaceOnPage(tsDiagnose_, diagnoseContent);
    // The history tab goes right after the diagnosis tab. The header starts on the data page, but
    // PlaceHeader moves it to whichever card page is shown.
    pcMain_->insertTab(pcMain_->indexOf(tsDiagnose_) + 1, historyPage_, QStringLiteral("История"));
    header_->setObjectName(QStringLiteral("lblCardHeader"));
    header_->setFont(VerdanaFont(17));
    header_->setStyleSheet(QStringLiteral("color: rgb(75, 75, 75); padding: 2px 10px;"));
    header_->setTextFormat(Qt::PlainText);
    header_->hide();
    SetUpFields();
}

TPatientCard::~TPatientCard() = default;

void TPatientCard::SetClock(Clock now) { now_ = std::move(now); }

void TPatientCard::SetUpFields() {
    const QFont noteFont = VerdanaFont(17);
    uiData_->lblSSNote->setFont(noteFont);
    uiData_->lblCardInfo->setFont(noteFont);
    uiData_->gbSex->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(244, 244, 240); border: 1px solid silver;"
        " padding: 3px 14px; }\n"
        "QPushButton:hover { border-color: gray; }\n"
        "QPushButton:checked { background-color: rgb(210, 210, 205); }"));
    // Set on each field: a field with a style sheet of its own does not take the page's font.
    const QFont fieldFont = TahomaFont(19);
    for (QWidget* field : CardFields()) field->setFont(fieldFont);
    uiDiagnose_->lblDiagnose->setFont(fieldFont);
    uiDiagnose_->edtDS->setFont(TahomaFont(64));

    InstallKeyFilter(uiData_->edtSS, KeyFilter::Snils);
    for (QComboBox* combo : {uiData_->cbbFam, uiData_->cbbIm, uiData_->cbbOt, uiData_->cbbRegion,
                             uiData_->cbbLocality, uiData_->cbbStreet}) {
        // Enter never adds the typed text to the list by itself; CheckFilled adds new values in
        // sorted position on save.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // Lists of thousands of names and streets: the drop-down lays out one item's size,
        // not each item's, at every restyle of the field (a frame colour) and when it opens.
        if (auto* list = qobject_cast<QListView*>(combo->view())) list->setUniformItemSizes(true);
        combo->lineEdit()->setMaxLength(kNameMaxLength);
        CompleteInCapitals(combo);
        const bool isName =
            combo == uiData_->cbbFam || combo == uiData_->cbbIm || combo == uiData_->cbbOt;
        // The three name boxes get the name filter; region, locality and street get the address
        // filter.
        InstallKeyFilter(combo, isName ? KeyFilter::Name : KeyFilter::Address);
        enterMovesFocus_.append(combo);
        // In these boxes Enter moves on and never saves; in the birth date edit it only moves on.
        enterNeverSaves_.append(combo);
    }
    enterMovesFocus_.append(uiData_->dedtDr);
    InstallKeyFilter(uiDiagnose_->edtDS, KeyFilter::Diagnosis);
    // Every field of the card sees its Enter (and its focus) through the card.
    for (QWidget* page : {tsData_, tsDiagnose_}) {
        // Only widgets that exist at this point get the filter; fields added later would not see
        // the card's Enter or focus handling.
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            // Popups (the combo boxes' lists) keep their own Enter.
            if (widget->focusPolicy() != Qt::NoFocus && widget->window() == page->window()) {
                widget->installEventFilter(this);
            }
        }
    }

    // The tab bar is filtered so that Backtab from it returns to the last field of the shown page.
    pcMain_->tabBar()->installEventFilter(this);
    historyPage_->Table()->installEventFilter(this);
    // Only btnSexW's toggle is connected; UpdateSexFocus reads the state of both buttons.
    connect(uiData_->btnSexW, &QPushButton::toggled, this, &TPatientCard::UpdateSexFocus);
    // Sets the focus policies once for the initial state, before any toggle.
    UpdateSexFocus();
    connect(uiDiagnose_->cbbUchet, &QComboBox::activated, this, &TPatientCard::cbbUchetChange);
    connect(uiDiagnose_->edtDS, &QLineEdit::textChanged, this, &TPatientCard::edtDSChange);
    connect(pcMain_, &QTabWidget::currentChanged, this, &TPatientCard::CardPageShown);
    // The header follows what the clerk types.
    for (QComboBox* name : {uiData_->cbbFam, uiData_->cbbIm, uiData_->cbbOt})
        connect(name, &QComboBox::editTextChanged, this, &TPatientCard::UpdateHeader);
    connect(uiData_->dedtDr, &NullableDateEdit::dateChanged, this, &TPatientCard::UpdateHeader);
    connect(uiData_->btnSexW, &QPushButton::toggled, this, &TPatientCard::UpdateHeader);
}

void TPatientCard::InstallKeyFilter(QWidget* field, KeyFilter filter) {
    // The map decides which character filter FilterKey applies; a filtered field without an entry
    // only gets the Enter, Tab and arrow handling.
    keyFilters_.insert(field, filter);
    field->installEventFilter(this);
}

void TPatientCard::FormCreate() {
    // Russian is the default layout; only the diagnosis field switches to US English while it has
    // the focus.
    platform::SwitchKeyboardLayout(platform::kLanguageRussian);
    // ResetFrames frames these lists and the later default list, so FormCreate must run before any
    // card opens.
    a_RequiredComponents = {uiData_->cbbFam,
                            uiData_->cbbIm,
                            uiData_->cbbOt,
                            uiData_->dedtDr,
                            uiData_->cbbRegion,
                            uiData_->cbbLocality,
                            uiDiagnose_->dedtLast_visit,
                            uiDiagnose_->dedtUchet_vzat,
                            uiDiagnose_->cbbUchet,
                            uiDiagnose_->cbbReason,
                            uiDiagnose_->dedtUchet_snat,
                            uiDiagnose_->edtDS};
    a_DefaultComponents = {uiData_->edtSS, uiData_->cbbStreet, uiData_->edtHouse, uiData_->edtFlat,
                           uiDiagnose_->dedtLast_stac};
    card::SetControlsColor(a_RequiredComponents, card::clRequired);
    // The card pages stay hidden until an operation shows them, and StillOpen reads the data tab's
    // visibility.
    pcMain_->setTabVisible(pcMain_->indexOf(tsData_), false);
    pcMain_->setTabVisible(pcMain_->indexOf(tsDiagnose_), false);
    ShowHistoryTab(false);
}

void TPatientCard::FillListsOnce() {
    // The flag is set before the reply arrives, so cards opened during the request do not ask
    // again.
    if (listsRequested_) return;
    listsRequested_ = true;
    session_.ListWorker().Run(
        this, [](data::PatientStore& store) { return store.ReadValueLists(); },
        [this](data::Outcome<data::ValueLists>& lists) {
            if (!lists) {
                listsRequested_ = false;  // the next card asks again
                ShowMessage(msgtError, kErrorTitle,
                            data::FailureMessage(
                                lists.Error(), QStringLiteral("Не удалось получить с сервера "
                                                              "списки значений карты пациента.")));
                return;
            }
            ShowValueLists(lists.Value());
            ownOrganisation_ = lists.Value().organisation;
            // An add begun before the lists arrived still has an empty organisation, so it takes
            // the own one now.
            if (host_.ManType() == mantAdd) cardOrganisation_ = ownOrganisation_;
            UpdateHeader();
            emit valueListsFilled();
        });
}

void TPatientCard::ShowValueLists(const data::ValueLists& lists) {
    // The pairs hold references into `lists`, which outlive the loop.
    const std::pair<QComboBox*, const QStringList&> sortedLists[] = {
        {uiData_->cbbFam, lists.fam},
        {uiData_->cbbIm, lists.im},
        {uiData_->cbbOt, lists.ot},
        {uiData_->cbbRegion, lists.region},
        {uiData_->cbbLocality, lists.locality},
        {uiData_->cbbStreet, lists.street}};
    for (const auto& [combo, values] : sortedLists) RefillCombo(combo, values);
    // Server order: position p stands for the id p + 1. The two boxes widen to their longest
    // name, which would otherwise be cut ("Активное диспансерное наблюдени…").
    RefillCombo(uiDiagnose_->cbbReason, lists.reasons);
    RefillCombo(uiDiagnose_->cbbUchet, lists.categories);
    for (QComboBox* combo : {uiDiagnose_->cbbReason, uiDiagnose_->cbbUchet})
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

QList<QWidget*> TPatientCard::CardFields() const {
    return {uiData_->edtSS,
            uiData_->cbbFam,
            uiData_->cbbIm,
            uiData_->cbbOt,
            uiData_->dedtDr,
            uiData_->cbbRegion,
            uiData_->cbbLocality,
            uiData_->cbbStreet,
            uiData_->edtHouse,
            uiData_->edtFlat,
            uiDiagnose_->dedtLast_visit,
            uiDiagnose_->dedtLast_stac,
            uiDiagnose_->dedtUchet_vzat,
            uiDiagnose_->dedtUchet_snat,
            uiDiagnose_->cbbUchet,
            uiDiagnose_->cbbReason,
            uiDiagnose_->edtDS};
}

QList<QWidget*> TPatientCard::EditableFields() const {
    // The sex buttons are added only to switch the read-only state; they have no text to compare
    // or clear.
    return CardFields() << uiData_->btnSexW << uiData_->btnSexM;
}

// A snapshot of one text per card field plus the sex letter, compared position by position, so
// CardFields' order must stay fixed.
QStringList TPatientCard::FieldTexts() const {
    QStringList texts;
    for (QWidget* field : CardFields()) {
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            texts << edit->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
            texts << combo->currentText();
        }
    }
    texts << (uiData_->btnSexW->isChecked() ? QStringLiteral("Ж") : QStringLiteral("М"));
    return texts;
}

void TPatientCard::RememberShownCard() { shownTexts_ = FieldTexts(); }

// Texts are compared, not parsed values, so a date written in another form counts as a change.
bool TPatientCard::HasChanges() const { return FieldTexts() != shownTexts_; }

bool TPatientCard::EnterGoesOn(const QWidget* focus) const {
    for (const QWidget* field : enterNeverSaves_) {
        // A widget inside one of these fields, such as a combo box's line edit, counts as that
        // field.
        if (focus && (focus == field || field->isAncestorOf(focus))) return true;
    }
    return false;
}

QWidget* TPatientCard::FindField(const QString& name) const {
    for (QWidget* field : CardFields()) {
        // Finds only card fields, by object name; an unknown or empty name gives nullptr.
        if (field->objectName() == name) return field;
    }
    return nullptr;
}

void TPatientCard::ResetFrames() {
    card::MarkControls(a_DefaultComponents, card::clNeutral);
    card::MarkControls(a_RequiredComponents, card::clNeutral);
}

bool TPatientCard::StillOpen(uint64_t serial) const {
    // cardSerial_ grows on every open, so a reply for an earlier card fails the first test;
    // closing the card hides the data tab and fails the second.
    return serial == cardSerial_ && pcMain_->isTabVisible(pcMain_->indexOf(tsData_));
}

// --- Opening the card -------------------------------------------------------------------

void TPatientCard::btnAddClick() {
    FillListsOnce();
    ++lastOpen_;  // an edit still on its way opens nothing
    ++cardSerial_;
    host_.SetManType(mantAdd);
    host_.ShowOperationTabs();
    ResetFrames();
    host_.BeginOperation(QStringLiteral("Добавление данных"), true);
    ShowHistoryTab(false);  // a new card has none
    cardOrganisation_ = ownOrganisation_;
    // Set before the clear, which leaves the sex buttons alone because CardFields does not contain
    // them.
    uiData_->btnSexW->setChecked(true);
    card::SetFieldsReadOnly(EditableFields(), false);
    card::ClearControls(CardFields());
    // The cleared category box is not the archive one, so the removal date and the reason are
    // disabled.
    UpdateArchiveFields();
    // The baseline is taken after every field is set; HasChanges compares against it for edits
    // only.
    RememberShownCard();
    UpdateHeader();
    PlaceHeader();
    uiData_->edtSS->setFocus();
}

// The card opens when the patient has been read, unless the clerk has moved on meanwhile (to
// another card or operation). An empty list has no patient to edit: nothing opens.
void TPatientCard::btnEditClick() {
    FillListsOnce();
    const std::optional<int64_t> id = host_.CurrentPatientId();
    if (!id) return;
    // Three guards are captured: this request, the open card and the operation. If any of them
    // changes before the reply, the reply is dropped.
    const uint64_t request = ++lastOpen_;
    const uint64_t serial = cardSerial_;
    const TManipulateType before = host_.ManType();
    session_.Worker().Run(
        this, [id = *id](data::PatientStore& store) { return store.OpenCard(id); },
        [this, request, serial, before,
         wait = busy::Hold()](data::Outcome<data::OpenedCard>& card) {
            if (request != lastOpen_ || serial != cardSerial_ || host_.ManType() != before) return;
            if (!card) return ReportUnreadCard(card.Error());
            // ID 0 means the patient was deleted after the list was read; the list is reloaded so
            // the row disappears.
            if (card.Value().stored.patient->ID == 0) {
                ReportDeletedMeanwhile();
                host_.LoadPatientList();
                return;
            }
            OpenStoredCard(card.Value());
        });
}

// Another organisation's patient (a regional account's list) opens read-only, without Save.
void TPatientCard::OpenStoredCard(const data::OpenedCard& card) {
    ++cardSerial_;
    host_.SetManType(mantEdit);
    host_.ShowOperationTabs();
    ResetFrames();
    // Own means the record's MO equals the session's organisation; only then does the operation
    // offer Save and the fields stay editable.
    const bool own = card.stored.patient->MO == session_.Organisation();
    host_.BeginOperation(own ? QStringLiteral("Изменение данных")
                             : QStringLiteral("Просмотр данных пациента другой организации"),
                         own);
    card::SetFieldsReadOnly(EditableFields(), !own);
    ShowPatient(card);
    ShowHistoryTab(true);
    PlaceHeader();
    uiData_->edtSS->setFocus();
    emit cardShown();
}

void TPatientCard::ReportUnreadCard(const orm::Failure& failure) {
    ShowMessage(msgtError, kErrorTitle,
                data::FailureMessage(
                    failure, QStringLiteral("Не удалось прочитать карту пациента с сервера.")));
}

void TPatientCard::ShowPatient(const data::OpenedCard& card) {
    const orm::TSQLPatients& patient = *card.stored.patient;
    openedId_ = patient.ID;
    openedIdentity_ = data::IdentityOf(patient);
    // The tag is sent with an update, so the server refuses it if the record changed meanwhile;
    // openedValues_ is the base for a later merge.
    openedTag_ = card.stored.tag;
    openedValues_ =
        card::ReadCard(patient, uiDiagnose_->cbbUchet->count(), uiDiagnose_->cbbReason->count());
    cardOrganisation_ = card.organisation;
    ShowFields(openedValues_);
    UpdateArchiveFields();
    ShowDiagnosis(card.byId, card.byCode);
    // The baseline comes after the diagnosis is shown, so the code text is part of it.
    RememberShownCard();
    UpdateHeader();
    // The history page gets the category and reason names to show stored ids as text.
    historyPage_->SetPatient(patient.ID, Names());
}

void TPatientCard::ShowFields(const card::CardValues& values) {
    uiData_->edtSS->setText(values.ss);
    SetComboText(uiData_->cbbFam, values.fam);
    SetComboText(uiData_->cbbIm, values.im);
    SetComboText(uiData_->cbbOt, values.ot);
    card::SetEditDate(uiData_->dedtDr, values.dr);
    (values.female ? uiData_->btnSexW : uiData_->btnSexM)->setChecked(true);
    SetComboText(uiData_->cbbRegion, values.region);
    SetComboText(uiData_->cbbLocality, values.locality);
    SetComboText(uiData_->cbbStreet, values.street);
    uiData_->edtHouse->setText(values.house);
    uiData_->edtFlat->setText(values.flat);
    card::SetEditDate(uiDiagnose_->dedtLast_visit, values.lastVisit);
    card::SetEditDate(uiDiagnose_->dedtLast_stac, values.lastStac);
    card::SetEditDate(uiDiagnose_->dedtUchet_vzat, values.uchetVzat);
    card::SetEditDate(uiDiagnose_->dedtUchet_snat, values.uchetSnat);
    uiDiagnose_->cbbUchet->setCurrentIndex(values.uchetIndex);
    uiDiagnose_->cbbReason->setCurrentIndex(values.reasonIndex);
}

// The stored diagnosis: its code has been looked up as a typed one is (`byCode`).
void TPatientCard::ShowDiagnosis(const data::Diagnosis& stored,
                                 const data::Outcome<data::Diagnosis>& byCode) {
    diagnoseTag_ = static_cast<int>(stored.id);
    {
        // Without the blocker, textChanged would start a second lookup; the one made while opening
        // (byCode) is shown instead.
        const QSignalBlocker quiet(uiDiagnose_->edtDS);
        uiDiagnose_->edtDS->setText(stored.code);
    }
    // Any lookup still pending for the text the field held before now fails the request ==
    // lastLookup_ test.
    ++lastLookup_;  // a lookup of what the field held before shows nothing
    ShowLookedUpDiagnosis(byCode);
    uiDiagnose_->lblDiagnose->setText(stored.description);
}

void TPatientCard::CardPageShown() {
    FocusFirstField();
    PlaceHeader();
    // The history is loaded the first time its tab is shown, not when the card opens.
    if (pcMain_->currentWidget() == historyPage_) historyPage_->LoadOnce();
}

void TPatientCard::FocusFirstField() {
    QWidget* page = pcMain_->currentWidget();
    if (page == tsData_) {
        uiData_->edtSS->setFocus();
    } else if (page == tsDiagnose_) {
        uiDiagnose_->dedtUchet_vzat->setFocus();
    } else if (page == historyPage_) {
        historyPage_->Table()->setFocus();
    }
}

// One header, over whichever card page is shown.
void TPatientCard::PlaceHeader() {
    QWidget* page = pcMain_->currentWidget();
    const bool cardPage = page == tsData_ || page == tsDiagnose_ || page == historyPage_;
    auto* layout = cardPage ? qobject_cast<QBoxLayout*>(page->layout()) : nullptr;
    // insertWidget reparents the one header label into the shown page's layout, at the top, only
    // when it is not there already.
    if (layout && layout->indexOf(header_) < 0) layout->insertWidget(0, header_);
    header_->setVisible(cardPage);
}

void TPatientCard::UpdateHeader() {
    QStringList parts;
    // An add shows «Новая карта» even though openedId_ still holds the last edited card's id.
    parts << (host_.ManType() == mantEdit && openedId_ != 0
                  ? QStringLiteral("№ ") + QString::number(openedId_)
                  : QStringLiteral("Новая карта"));
    const QString name = QStringList{uiData_->cbbFam->currentText(), uiData_->cbbIm->currentText(),
                                     uiData_->cbbOt->currentText()}
                             .join(QLatin1Char(' '))
                             .simplified();
    if (!name.isEmpty()) parts << name;
    const QString age = card::AgeText(uiData_->dedtDr->date(), now_().date());
    if (!age.isEmpty()) parts << age;
    parts << (uiData_->btnSexW->isChecked() ? QStringLiteral("Женский")
                                            : QStringLiteral("Мужской"));
    if (!cardOrganisation_.isEmpty()) parts << cardOrganisation_;
    // For example: "№ 42 · Иванов Иван · Мужской".
    const QString text = parts.join(QStringLiteral(" · "));
    header_->setToolTip(text);
    header_->setText(
        header_->fontMetrics().elidedText(text, Qt::ElideRight, qMax(100, pcMain_->width() - 40)));
}

void TPatientCard::ShowHistoryTab(bool visible) {
    pcMain_->setTabVisible(pcMain_->indexOf(historyPage_), visible);
}

card::ValueNames TPatientCard::Names() const {
    card::ValueNames names;
    // Item texts in server order, so a position p stands for the id p + 1, as ShowValueLists
    // notes.
    for (int i = 0; i < uiDiagnose_->cbbUchet->count(); ++i)
        names.categories << uiDiagnose_->cbbUchet->itemText(i);
    for (int i = 0; i < uiDiagnose_->cbbReason->count(); ++i)
        names.reasons << uiDiagnose_->cbbReason->itemText(i);
    return names;
}

// --- Register category and diagnosis ----------------------------------------------------

bool TPatientCard::UpdateArchiveFields() {
    // Only the archive category allows a removal date and a reason.
    const bool archive = uiDiagnose_->cbbUchet->currentText() == kArchive;
    uiDiagnose_->dedtUchet_snat->setEnabled(archive);
    uiDiagnose_->cbbReason->setEnabled(archive);
    return archive;
}

void TPatientCard::cbbUchetChange() {
    if (UpdateArchiveFields()) return;
    // Leaving the archive category clears both fields, so a card outside the archive stores
    // neither.
    uiDiagnose_->dedtUchet_snat->clear();
    uiDiagnose_->cbbReason->setCurrentIndex(-1);
}

void TPatientCard::edtDSChange() { LookupDiagnosis(); }

// Each change of the code looks it up; only the newest lookup frames the field.
void TPatientCard::LookupDiagnosis() {
    const uint64_t request = ++lastLookup_;
    ++lookupPending_;
    session_.Worker().Run(
        this,
        [code = uiDiagnose_->edtDS->text()](data::PatientStore& store) {
            return store.DiagnosisByCode(code);
        },
        [this, request](data::Outcome<data::Diagnosis>& found) {
            --lookupPending_;
            // Older replies only lower the pending count; they do not frame the field.
            if (request == lastLookup_) ShowLookedUpDiagnosis(found);
        });
}

bool TPatientCard::ShowLookedUpDiagnosis(const data::Outcome<data::Diagnosis>& found) {
    // A failed lookup and id 0 both count as an unknown code.
    if (!found || found.Value().id == 0) {
        card::MarkControl(uiDiagnose_->edtDS, card::clFailed);
        uiDiagnose_->lblDiagnose->setText(QStringLiteral("Данного диагноза не существует"));
        return false;
    }
    // ReadFields writes this id, not the field's text, as the diagnosis.
    diagnoseTag_ = static_cast<int>(found.Value().id);
    card::MarkControl(uiDiagnose_->edtDS, card::clPassed);
    uiDiagnose_->lblDiagnose->setText(found.Value().description);
    return true;
}

// --- Validation -------------------------------------------------------------------------

void TPatientCard::FailField(QWidget* field) {
    card::MarkControl(field, card::clFailed);
    // Only the first failure, in check order, is kept as the focus target.
    if (focusComponentName.isEmpty()) focusComponentName = field->objectName();
}

bool TPatientCard::CheckSnilsField() {
    QLineEdit* edtSS = uiData_->edtSS;
    switch (card::CheckSnilsText(edtSS->text())) {
        case card::SnilsCheck::Empty:
            card::MarkControl(edtSS, card::clNeutral);
            return true;
        case card::SnilsCheck::Valid:
            card::MarkControl(edtSS, card::clPassed);
            return true;
        case card::SnilsCheck::Invalid:
            break;
    }
    FailField(edtSS);
    return false;
}

// A text of spaces only passes and is kept as the empty text, which the list does not offer.
bool TPatientCard::CheckFilled(const QList<QComboBox*>& combos) {
    bool result = true;
    for (QComboBox* combo : combos) {
        // The untrimmed text is tested, so a text of spaces only passes here and is emptied below.
        if (combo->currentText().isEmpty()) {
            FailField(combo);
            result = false;
            continue;
        }
        card::MarkControl(combo, card::clPassed);
        // Non-editable boxes, the category and the reason, need no spelling fix.
        if (!combo->isEditable()) continue;
        const QString trimmed = combo->currentText().trimmed();
        combo->setEditText(trimmed);
        if (trimmed.isEmpty()) continue;
        // The register's own spelling of a value it holds in other letters: one value, never
        // a second spelling of it.
        const int known = combo->findText(trimmed, Qt::MatchFixedString);
        if (known >= 0) {
            // MatchFixedString ignores letter case: "иванов" typed against the item "Иванов"
            // becomes "Иванов".
            combo->setEditText(combo->itemText(known));
        } else {
            InsertSorted(combo, trimmed);
            // Inserting an item may move the current index, so the typed text is set back.
            combo->setEditText(trimmed);
        }
    }
    return result;
}

// Once one date of the group fails, the later ones are framed red too.
bool TPatientCard::CheckDates(const QList<NullableDateEdit*>& edits) {
    bool result = true;
    const QDateTime now = now_();
    for (NullableDateEdit* edit : edits) {
        // result stays false after the first failure. For {last visit, registration date}, a bad
        // last visit also frames the registration date red.
        if (!card::DateAcceptable(edit->date(), now)) result = false;
        if (result) {
            card::MarkControl(edit, card::clPassed);
        } else {
            FailField(edit);
        }
    }
    return result;
}

// Every check runs, so that every checked field shows its frame; the first failure decides
// the page shown and where the focus goes.
bool TPatientCard::CheckFields(bool& pageChosen) {
    focusComponentName.clear();
    bool r = CheckSnilsField();
    // Each check runs before `&& r`, so short-circuiting never skips one.
    r = CheckFilled({uiData_->cbbFam, uiData_->cbbIm, uiData_->cbbOt}) && r;
    r = CheckDates({uiData_->dedtDr}) && r;
    r = CheckFilled({uiData_->cbbRegion, uiData_->cbbLocality}) && r;
    // Only failures on the data page choose the page here. Failures on the diagnosis page switch
    // to it later, and only when this flag is false.
    pageChosen = !r;
    if (pageChosen) pcMain_->setCurrentWidget(tsData_);
    r = CheckDates({uiDiagnose_->dedtLast_visit, uiDiagnose_->dedtUchet_vzat}) && r;
    r = CheckFilled({uiDiagnose_->cbbUchet}) && r;
    // The removal date and the reason are checked only for the archive category.
    if (uiDiagnose_->cbbUchet->currentText() == kArchive) {
        r = CheckDates({uiDiagnose_->dedtUchet_snat}) && r;
        r = CheckFilled({uiDiagnose_->cbbReason}) && r;
    }
    return r;
}

// The diagnosis is checked last, with the code looked up once more.
void TPatientCard::FinishValidation(uint64_t serial, bool fieldsValid, bool pageChosen,
                                    const data::Outcome<data::Diagnosis>& diagnosis) {
    // Another card opened or the card closed while the lookup ran: the save ends unstored.
    if (!StillOpen(serial)) return EndSave(false);  // the card was closed meanwhile
    bool r = fieldsValid;
    if (!ShowLookedUpDiagnosis(diagnosis)) {
        if (focusComponentName.isEmpty()) focusComponentName = uiDiagnose_->edtDS->objectName();
        r = false;
    }
    // A failure on the data page keeps that page in front.
    if (!r && !pageChosen) pcMain_->setCurrentWidget(tsDiagnose_);
    if (!r) {
        if (ShowMessage(msgtError, QStringLiteral("Внимание"),
                        QStringLiteral("Все поля должны быть верно заполнены")) == 2) {
            // Answer 2 moves the focus to the first failed field found by name; for a failure only
            // in the diagnosis, that is the diagnosis field.
            if (QWidget* field = FindField(focusComponentName)) field->setFocus();
        }
        return EndSave(false);
    }
    // The operation decides between an add and an update.
    SavePatient(serial, host_.ManType() == mantAdd);
}

// --- Saving and deleting ----------------------------------------------------------------

// One save at a time: a second Enter while the first is on its way does nothing. A card
// opened and left as it was writes nothing: its time of change would count as today's work.
void TPatientCard::btnSaveClick() {
    const TManipulateType type = host_.ManType();
    if ((type != mantAdd && type != mantEdit) || saving_) return;
    if (type == mantEdit && !HasChanges()) {
        // An unchanged edit closes like Cancel and still reports success.
        host_.CancelClick();
        emit saveFinished(true);
        return;
    }
    saving_ = true;
    // Counts saves begun; MoveFocusOnEnter compares it to tell whether an Enter started a save.
    ++validationCount_;
    bool pageChosen = false;
    const bool fieldsValid = CheckFields(pageChosen);
    ++lastLookup_;  // the save's own lookup decides
    // The serial is captured so a reply for a card closed meanwhile ends the save unstored.
    const uint64_t serial = cardSerial_;
    session_.Worker().Run(
        this,
        [code = uiDiagnose_->edtDS->text()](data::PatientStore& store) {
            return store.DiagnosisByCode(code);
        },
        [this, serial, fieldsValid, pageChosen,
         wait = busy::Hold()](data::Outcome<data::Diagnosis>& diagnosis) {
            FinishValidation(serial, fieldsValid, pageChosen, diagnosis);
        });
}

void TPatientCard::EndSave(bool stored) {
    // Clears the one-save-at-a-time guard, so the next Save can start, and reports the outcome.
    saving_ = false;
    emit saveFinished(stored);
}

card::CardValues TPatientCard::ReadFields() const {
    card::CardValues values;
    values.ss = uiData_->edtSS->text();
    values.fam = uiData_->cbbFam->currentText();
    values.im = uiData_->cbbIm->currentText();
    values.ot = uiData_->cbbOt->currentText();
    values.dr = uiData_->dedtDr->date();
    values.female = uiData_->btnSexW->isChecked();
    values.region = uiData_->cbbRegion->currentText();
    values.locality = uiData_->cbbLocality->currentText();
    values.street = uiData_->cbbStreet->currentText();
    values.house = uiData_->edtHouse->text();
    values.flat = uiData_->edtFlat->text();
    values.lastVisit = uiDiagnose_->dedtLast_visit->date();
    values.lastStac = uiDiagnose_->dedtLast_stac->date();
    values.uchetVzat = uiDiagnose_->dedtUchet_vzat->date();
    values.uchetSnat = uiDiagnose_->dedtUchet_snat->date();
    values.uchetIndex = uiDiagnose_->cbbUchet->currentIndex();
    values.reasonIndex = uiDiagnose_->cbbReason->currentIndex();
    // The id of the last code found, not the text now in the field.
    values.ds = diagnoseTag_;
    return values;
}

// A refused add or update leaves the card open with everything typed, so that nothing is
// lost; only a stored card closes and reloads the list. Every column comes from the card, so
// an edit writes over the record it opened, and only while that is still the stored version.
// Other patients who may be this person, and other organisations that keep this SNILS on
// their register, are shown first; closing that dialog keeps the card open with everything
// typed. A duplicate lookup that fails warns of nobody: it only advises; a check of other
// organisations that fails says so, and the clerk decides.
void TPatientCard::SavePatient(uint64_t serial, bool isNew) {
    auto patient = std::make_shared<orm::TSQLPatients>();
    // ID 0 for an add; an update writes over the opened record.
    patient->ID = isNew ? 0 : openedId_;
    // WriteCard fills the columns from the fields, with the session's organisation and the clock's
    // time.
    card::WriteCard(ReadFields(), session_.Organisation(), now_(), *patient);
    const data::PersonIdentity identity = data::IdentityOf(*patient);
    // An edit that keeps the person's identity skips the duplicate checks and writes at once.
    if (!isNew && identity == openedIdentity_) return WritePatient(serial, isNew, patient);
    // Other organisations are checked only for a new card or a changed SNILS.
    const bool checkElsewhere = isNew || identity.snilsDigits != openedIdentity_.snilsDigits;
    session_.Worker().Run(
        this,
        [identity, ownId = patient->ID, checkElsewhere](data::PatientStore& store) {
            return data::CheckBeforeSave(store.Client(), identity, ownId, checkElsewhere);
        },
        [this, serial, isNew, patient, wait = busy::Hold()](data::SaveChecks& checks) {
            if (!StillOpen(serial)) return EndSave(false);
            const QString question = data::SaveQuestion(checks);
            // An empty question writes at once; otherwise only the confirming answer 1 writes.
            if (!question.isEmpty() && ShowMessage(msgtButton, data::SaveQuestionTitle(checks),
                                                   question, QStringLiteral("Сохранить")) != 1) {
                return EndSave(false);
            }
            WritePatient(serial, isNew, patient);
        });
}

// A failed write is reported even when the clerk has left the card meanwhile: nothing typed
// may be lost without a word.
void TPatientCard::WritePatient(uint64_t serial, bool isNew, const Patient& patient) {
    session_.Worker().Run(
        this,
        [isNew, patient, tag = openedTag_](data::PatientStore& store) -> data::Outcome<int64_t> {
            if (isNew) return store.Add(*patient);
            if (auto stored = store.Update(*patient, tag); !stored) return stored.Error();
            // Add answers with the new id, and an update with the card's own id.
            return patient->ID;
        },
        [this, serial, isNew, wait = busy::Hold()](data::Outcome<int64_t>& written) {
            if (!written) {
                // The save ends before the report: a merge or a save as new started from the
                // report calls btnSaveClick, which does nothing while saving_ is set.
                EndSave(false);
                if (isNew) return ReportFailedAdd(written.Error());
                return ReportRefusedUpdate(written.Error());
            }
            emit patientStored(written.Value());
            host_.LoadPatientList();
            // The card closes only if it is still the one saved; the list is reloaded either way.
            if (StillOpen(serial)) host_.CancelClick();
            EndSave(true);
        });
}

void TPatientCard::ReportFailedAdd(const orm::Failure& failure) {
    ShowMessage(msgtError, kErrorTitle,
                data::FailureMessage(failure, QStringLiteral("Ошибка при добавления записи")));
}

void TPatientCard::ReportRefusedUpdate(const orm::Failure& failure) {
    switch (failure.status) {
        // Changed by another user: offered field by field for a merge.
        case data::kChangedMeanwhile:
            ResolveChangedMeanwhile();
            return;
        // Deleted by another user: offered to be saved as a new card.
        case data::kGoneMeanwhile:
            OfferToSaveAsNew();
            return;
        default:
            ShowMessage(
                msgtError, kErrorTitle,
                data::FailureMessage(failure, QStringLiteral("Ошибка при изменении записи")));
    }
}

void TPatientCard::ReportDeletedMeanwhile() {
    ShowMessage(msgtError, QStringLiteral("Запись удалена"),
                QStringLiteral("Карту пациента удалил другой пользователь, пока она была открыта "
                               "у вас. Ваши изменения не сохранены."));
}

// The card was deleted while the clerk edited it: her entries can become a new card; closing
// the question keeps them on screen.
void TPatientCard::OfferToSaveAsNew() {
    if (ShowMessage(msgtButton, QStringLiteral("Запись удалена"),
                    QStringLiteral("Карту пациента удалил другой пользователь, пока она была "
                                   "открыта у вас. Ваши изменения не сохранены.\n\nСохранить "
                                   "введённое вами как новую карту?"),
                    QStringLiteral("Сохранить как новую")) != 1) {
        return;
    }
    // The opened id and tag are forgotten and the operation becomes an add, so the full save,
    // validation included, runs again; cardSerial_ is unchanged, so its replies still count.
    openedId_ = 0;
    openedTag_.clear();
    host_.SetManType(mantAdd);
    btnSaveClick();
}

// Another user stored the card while it was open here: what they changed is offered field by
// field beside what the clerk typed. When the stored card cannot be read, her entries stay on
// screen and she is told why.
void TPatientCard::ResolveChangedMeanwhile() {
    const uint64_t serial = cardSerial_;
    session_.Worker().Run(
        this,
        [id = openedId_](data::PatientStore& store) {
            // Who and when come from the history; the choice works without them.
            auto stored = store.OpenCard(id);
            // Both reads run in one worker job; a history that cannot be read becomes an empty one
            // below.
            auto history = store.History(id);
            return std::make_pair(std::move(stored), std::move(history));
        },
        [this, serial, wait = busy::Hold()](
            std::pair<data::Outcome<data::OpenedCard>, data::Outcome<data::RecordHistory>>& read) {
            if (!StillOpen(serial)) return;
            auto& [stored, history] = read;
            // ID 0 means the record was deleted after the change was reported.
            if (stored && stored.Value().stored.patient->ID == 0) return OfferToSaveAsNew();
            if (!stored) {
                ShowMessage(msgtError, QStringLiteral("Запись изменена"),
                            data::FailureMessage(
                                stored.Error(),
                                QStringLiteral("Карту пациента изменил другой пользователь, пока "
                                               "она была открыта у вас, а сохранённую карту не "
                                               "удалось прочитать. Введённое вами осталось на "
                                               "экране: сохраните его ещё раз.")));
                return;
            }
            OfferMerge(stored.Value(), history ? history.Value() : data::RecordHistory{});
        });
}

void TPatientCard::OfferMerge(const data::OpenedCard& stored, const data::RecordHistory& history) {
    const card::CardValues theirs = card::ReadCard(
        *stored.stored.patient, uiDiagnose_->cbbUchet->count(), uiDiagnose_->cbbReason->count());
    // A three-way merge: openedValues_ (the card as opened), theirs (as stored now) and the
    // clerk's current fields.
    merge_ = std::make_unique<card::CardMerge>(openedValues_, theirs, ReadFields(), history);
    // Only columns the card does not show changed: her card goes on the new version.
    if (merge_->Fields().isEmpty()) return SaveMerged(stored);
    auto* dialog = new CardMergeDialog(*merge_, Names(), stored.byId.code,
                                       uiDiagnose_->edtDS->text(), pcMain_->window());
    // The dialog deletes itself on close. Answers other than Save and Reload leave the card as
    // typed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const uint64_t serial = cardSerial_;
    connect(dialog, &QDialog::finished, this, [this, serial, stored](int answer) {
        if (!StillOpen(serial)) return;
        if (answer == CardMergeDialog::Save) SaveMerged(stored);
        if (answer == CardMergeDialog::Reload) ShowReloaded(stored);
    });
    dialog->open();
}

void TPatientCard::SaveMerged(const data::OpenedCard& stored) {
    const card::CardValues merged = merge_->Merged();
    // Taken before ShowPatient writes the stored code into the field.
    const QString yourDiagnosis = uiDiagnose_->edtDS->text();
    // Adopting the stored version gives the new tag, the new base and the new baseline, so the
    // next save is checked against that version.
    ShowPatient(stored);
    // The merged values then overlay the fields shown from the stored card.
    ShowFields(merged);
    UpdateArchiveFields();
    // Her diagnosis code, looked up again as if typed.
    if (merged.ds != merge_->Theirs().ds) uiDiagnose_->edtDS->setText(yourDiagnosis);
    // A full save of the merged card, with validation and a new diagnosis lookup.
    btnSaveClick();
}

void TPatientCard::ShowReloaded(const data::OpenedCard& card) {
    // A new serial drops replies still pending for the card as it was typed, whose entries are
    // discarded.
    ++cardSerial_;
    ResetFrames();
    ShowPatient(card);
    uiData_->edtSS->setFocus();
    emit cardShown();
}

// The patient is read first, so that it is deleted only as it was when the clerk chose it.
void TPatientCard::btnDelClick() {
    // The deletion starts from the menu, which is hidden first.
    host_.HideMenu();
    // An empty list has nothing to delete: nothing is asked.
    const std::optional<int64_t> id = host_.CurrentPatientId();
    if (!id) return;
    // A newer deletion request supersedes a pending read, whose reply is then dropped.
    const uint64_t request = ++lastDelete_;
    session_.Worker().Run(
        this, [id = *id](data::PatientStore& store) { return store.Retrieve(id); },
        [this, request, wait = busy::Hold()](data::Outcome<data::TaggedPatient>& chosen) {
            if (request != lastDelete_) return;
            if (!chosen) {
                ReportUnreadCard(chosen.Error());
                emit deleteFinished();
                return;
            }
            AskAndDelete(chosen.Value());
        });
}

void TPatientCard::AskAndDelete(const data::TaggedPatient& chosen) {
    const orm::TSQLPatients& patient = *chosen.patient;
    const QString name = QStringList{card::FromUtf8(patient.Fam), card::FromUtf8(patient.Im),
                                     card::FromUtf8(patient.Ot)}
                             .join(QLatin1Char(' '))
                             .simplified();
    // The patient is named, so that the clerk sees whom she deletes, whatever the dialog hides.
    const QString question =
        patient.ID == 0 ? QStringLiteral("Вы действительно хотите удалить выбранную запись?")
                        : QStringLiteral("Вы действительно хотите удалить запись № %1: %2?")
                              .arg(patient.ID)
                              .arg(name);
    // The question is placed clear of the selected row, so the clerk can still see it.
    if (const std::optional<QRect> row = host_.CurrentPatientRowArea())
        frmMessage->KeepClearOfNext(*row);
    if (ShowMessage(msgtButton, QStringLiteral("Удаление записи"), question) != 1) {
        emit deleteFinished();
        return;
    }
    if (chosen.patient->ID == 0) {  // the register has no such patient: nothing to delete
        host_.FocusPatientGrid();
        emit deleteFinished();
        return;
    }
    session_.Worker().Run(
        this,
        [id = chosen.patient->ID, tag = chosen.tag](data::PatientStore& store) {
            // The tag of the version read goes with the delete, so a record changed since then is
            // not deleted.
            return store.Delete(id, tag);
        },
        [this, wait = busy::Hold()](data::Outcome<orm::Done>& deleted) {
            if (!deleted) ReportFailedDelete(deleted.Error());
            // The list is reloaded after a success and after a failure alike, as
            // ReportFailedDelete's text tells the clerk.
            host_.LoadPatientList();
            host_.FocusPatientGrid();
            emit deleteFinished();
        });
}

void TPatientCard::ReportFailedDelete(const orm::Failure& failure) {
    switch (failure.status) {
        case data::kChangedMeanwhile:
            ShowMessage(msgtError, QStringLiteral("Запись изменена"),
                        QStringLiteral("Карту пациента изменил другой пользователь, пока вы "
                                       "подтверждали удаление. Запись не удалена: список "
                                       "перечитан, проверьте её и удалите снова, если нужно."));
            return;
        case data::kGoneMeanwhile:
            ShowMessage(msgtError, QStringLiteral("Запись удалена"),
                        QStringLiteral("Карту пациента уже удалил другой пользователь."));
            return;
        default:
            ShowMessage(
                msgtError, kErrorTitle,
                data::FailureMessage(failure, QStringLiteral("Ошибка при удалении записи")));
    }
}

// --- Keys -------------------------------------------------------------------------------

bool TPatientCard::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QWidget*>(watched);
    if (field == uiDiagnose_->edtDS && event->type() == QEvent::FocusIn) {
        // Diagnosis codes are typed in the US English layout; leaving the field switches back to
        // Russian.
        platform::SwitchKeyboardLayout(platform::kLanguageEnglishUS);
    } else if (field == uiDiagnose_->edtDS && event->type() == QEvent::FocusOut) {
        platform::SwitchKeyboardLayout(platform::kLanguageRussian);
    }
    const bool keyEvent =
        event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (keyEvent && IsEnter(static_cast<QKeyEvent*>(event))) {
        const bool movesFocus = enterMovesFocus_.contains(watched);
        if (event->type() == QEvent::ShortcutOverride) {
            // The validation count is recorded when the key is announced, before any window-wide
            // handler can start a save.
            if (movesFocus) validationsBeforeEnter_ = validationCount_;
            // Returning false lets shortcut handling go on, so the window still sees its Enter.
            return false;
        }
        if (movesFocus) MoveFocusOnEnter(field);
        // The window has had its Enter (the save). The field's own Enter must not follow:
        // a combo box would swap the typed text for the list item that matches it in
        // another letter case.
        return true;
    }
    // A key this filter re-sends itself must not be filtered a second time.
    if (event->type() != QEvent::KeyPress || resending_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (MoveFocusAcrossPages(watched, key) || ChooseSexByArrow(watched, key)) return true;
    const auto filter = keyFilters_.constFind(watched);
    return filter != keyFilters_.constEnd() &&
           FilterKey(field, *filter, static_cast<QKeyEvent*>(event));
}

// Enter in a name, address or birth date field goes on to the next field, unless the same
// Enter saved the card (the window sees Enter first on a card page), whose outcome places
// the focus. The count is taken when the key is announced (its shortcut check), before any
// window-wide handler has seen the key.
void TPatientCard::MoveFocusOnEnter(QWidget* field) {
    // -1 means no announcement was recorded for this Enter, so the current count is used.
    const int before = validationsBeforeEnter_ >= 0 ? validationsBeforeEnter_ : validationCount_;
    validationsBeforeEnter_ = -1;
    // The zero timer runs after the key's handling. If a save started, or the focus moved, nothing
    // happens; otherwise a Tab moves on. The field is the timer's context, so a destroyed field
    // cancels it.
    QTimer::singleShot(0, field, [this, field, before] {
        if (validationCount_ != before || !field->hasFocus()) return;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &tab);
    });
}

bool TPatientCard::MoveFocusAcrossPages(QObject* watched, const QKeyEvent* event) {
    // Shift+Tab arrives as Key_Backtab, so only an unmodified Tab counts as forward.
    const bool forward = event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier;
    const bool back = event->key() == Qt::Key_Backtab;
    if (!forward && !back) return false;
    // The chain runs: last data field, diagnosis page, history table (when its tab is shown), tab
    // bar; Backtab walks it in reverse.
    QTabBar* tabs = pcMain_->tabBar();
    if (forward && watched == uiData_->edtFlat) {
        pcMain_->setCurrentWidget(tsDiagnose_);  // its first field takes the focus
    } else if (back && watched == uiDiagnose_->dedtUchet_vzat) {
        pcMain_->setCurrentWidget(tsData_);
        uiData_->edtFlat->setFocus(Qt::BacktabFocusReason);
    } else if (forward && watched == uiDiagnose_->edtDS &&
               pcMain_->isTabVisible(pcMain_->indexOf(historyPage_))) {
        pcMain_->setCurrentWidget(historyPage_);  // its table takes the focus
    } else if ((forward && watched == uiDiagnose_->edtDS) ||
               (forward && watched == historyPage_->Table())) {
        // Forward from the last field of the last page goes to the tab bar, not around to the
        // first page.
        tabs->setFocus(Qt::TabFocusReason);
    } else if (back && watched == historyPage_->Table()) {
        pcMain_->setCurrentWidget(tsDiagnose_);
        uiDiagnose_->edtDS->setFocus(Qt::BacktabFocusReason);
    } else if (back && watched == tabs && pcMain_->currentWidget() == historyPage_) {
        historyPage_->Table()->setFocus(Qt::BacktabFocusReason);
    } else if (back && watched == tabs && pcMain_->currentWidget() == tsDiagnose_) {
        uiDiagnose_->edtDS->setFocus(Qt::BacktabFocusReason);
    } else if (back && watched == tabs && pcMain_->currentWidget() == tsData_) {
        uiData_->edtFlat->setFocus(Qt::BacktabFocusReason);
    } else {
        return false;
    }
    return true;
}

void TPatientCard::UpdateSexFocus() {
    for (QPushButton* button : {uiData_->btnSexW, uiData_->btnSexM})
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TPatientCard::ChooseSexByArrow(QObject* watched, const QKeyEvent* event) {
    QPushButton* other = watched == uiData_->btnSexW   ? uiData_->btnSexM
                         : watched == uiData_->btnSexM ? uiData_->btnSexW
                                                       : nullptr;
    const int key = event->key();
    // Any of the four arrows switches to the other button, because there are only two.
    if (!other ||
        (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down)) {
        return false;
    }
    other->setChecked(true);
    other->setFocus(Qt::TabFocusReason);
    return true;
}

// Typed characters pass through the field's filter: discarded (true), let through
// unchanged (false), or replaced and sent on in place of the original (true).
bool TPatientCard::FilterKey(QWidget* field, KeyFilter filter, QKeyEvent* event) {
    const QString text = event->text();
    // Only a key with exactly one character is filtered; a key with no text, or with several
    // characters, passes unchanged.
    if (text.size() != 1) return false;
    const QChar typed = text.front();
    const bool backspace = typed == QChar(8);
    // Backspace (8) goes to the filters; every other control character and DEL (127) passes
    // unchanged.
    if (!backspace && (typed.unicode() < 32 || typed.unicode() == 127)) return false;
    QChar key = typed;
    switch (filter) {
        case KeyFilter::Name:
            FilterNameKey(key);
            break;
        case KeyFilter::Address:
            FilterAddressKey(key);
            break;
        case KeyFilter::Snils:
            FilterSnilsKey(key, *uiData_->edtSS);
            break;
        case KeyFilter::Diagnosis: {
            QLineEdit* edit = uiDiagnose_->edtDS;
            const int selStart =
                edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            // The diagnosis filter also gets the text and the selection, or the caret when nothing
            // is selected, to judge where the character lands.
            FilterDiagnosisKey(key, edit->text(), selStart, edit->selectedText().size());
            // Diagnosis codes are always upper case.
            key = key.toUpper();
            break;
        }
    }
    // A filter empties the key, giving QChar(0), to discard it.
    if (key == QChar(0)) return true;
    if (key == typed) return false;
    // Only the text is replaced; the key code and the modifiers stay the original's.
    QKeyEvent replaced(QEvent::KeyPress, event->key(), event->modifiers(), QString(key));
    resending_ = true;
    // resending_ keeps this event from passing through the filter again.
    QCoreApplication::sendEvent(field, &replaced);
    resending_ = false;
    return true;
}
