#include "ui/main/patient_card.h"

#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "data/connection.h"
#include "data/lookups.h"
#include "platform/keyboard_layout.h"
#include "ui/dialogs/frm_message.h"
#include "ui/main/capitals_completion.h"
#include "ui/main/frame_colors.h"
#include "ui/main/nullable_date_edit.h"
#include "ui/main/page_fonts.h"
#include "ui/main/validators.h"
#include "ui_card_data_page.h"
#include "ui_card_diagnose_page.h"

namespace card {

void ClearControls(const QList<QWidget*>& controls) {
    for (QWidget* control : controls) {
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->clear();
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            combo->setCurrentIndex(-1);
            if (combo->isEditable()) combo->clearEditText();
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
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

// The order of the name and address lists: Russian alphabetical, letter case ignored.
QCollator ListCollator() {
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void InsertSorted(QComboBox* combo, const QString& text) {
    const QCollator collator = ListCollator();
    int position = 0;
    while (position < combo->count() && collator.compare(combo->itemText(position), text) <= 0) {
        ++position;
    }
    combo->insertItem(position, text);
}

void SetComboText(QComboBox* combo, const QString& text) {
    combo->setCurrentIndex(combo->findText(text));
    combo->setEditText(text);
}

void PlaceOnPage(QWidget* page, QWidget* content) {
    content->setFont(TahomaFont(19));
    QLayout* layout = page->layout() ? page->layout() : new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

int ShowMessage(TMsgType type, const QString& title, const QString& text,
                const QString& confirm = QString()) {
    return frmMessage->ShowModalForm(type, title, text, confirm);
}

// The tag of the record the client retrieved last; empty without a client.
std::string LastTag() { return data::Client ? data::Client->LastETag() : std::string(); }

// The statuses of a conditional write that another user's work caused.
constexpr int kChangedMeanwhile = 412, kGoneMeanwhile = 404;

}  // namespace

TPatientCard::TPatientCard(MainHost& host, QTabWidget* pcMain, QWidget* tsData, QWidget* tsDiagnose,
                           QObject* parent)
    : QObject(parent),
      host_(host),
      pcMain_(pcMain),
      tsData_(tsData),
      tsDiagnose_(tsDiagnose),
      uiData_(std::make_unique<Ui::CardDataPage>()),
      uiDiagnose_(std::make_unique<Ui::CardDiagnosePage>()),
      now_(&QDateTime::currentDateTime) {
    auto* dataContent = new QWidget;
    uiData_->setupUi(dataContent);
    PlaceOnPage(tsData_, dataContent);
    auto* diagnoseContent = new QWidget;
    uiDiagnose_->setupUi(diagnoseContent);
    PlaceOnPage(tsDiagnose_, diagnoseContent);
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
        combo->setInsertPolicy(QComboBox::NoInsert);
        // Lists of thousands of names and streets: the drop-down lays out one item's size,
        // not each item's, at every restyle of the field (a frame colour) and when it opens.
        if (auto* list = qobject_cast<QListView*>(combo->view())) list->setUniformItemSizes(true);
        combo->lineEdit()->setMaxLength(kNameMaxLength);
        CompleteInCapitals(combo);
        const bool isName =
            combo == uiData_->cbbFam || combo == uiData_->cbbIm || combo == uiData_->cbbOt;
        InstallKeyFilter(combo, isName ? KeyFilter::Name : KeyFilter::Address);
        enterMovesFocus_.append(combo);
    }
    enterMovesFocus_.append(uiData_->dedtDr);
    InstallKeyFilter(uiDiagnose_->edtDS, KeyFilter::Diagnosis);
    // Every field of the card sees its Enter (and its focus) through the card.
    for (QWidget* page : {tsData_, tsDiagnose_}) {
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            // Popups (the combo boxes' lists) keep their own Enter.
            if (widget->focusPolicy() != Qt::NoFocus && widget->window() == page->window()) {
                widget->installEventFilter(this);
            }
        }
    }

    connect(uiDiagnose_->cbbUchet, &QComboBox::activated, this, &TPatientCard::cbbUchetChange);
    connect(uiDiagnose_->edtDS, &QLineEdit::textChanged, this, &TPatientCard::edtDSChange);
    connect(pcMain_, &QTabWidget::currentChanged, this, &TPatientCard::FocusFirstField);
}

void TPatientCard::InstallKeyFilter(QWidget* field, KeyFilter filter) {
    keyFilters_.insert(field, filter);
    field->installEventFilter(this);
}

void TPatientCard::FormCreate() {
    platform::SwitchKeyboardLayout(platform::kLanguageRussian);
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
    pcMain_->setTabVisible(pcMain_->indexOf(tsData_), false);
    pcMain_->setTabVisible(pcMain_->indexOf(tsDiagnose_), false);
}

void TPatientCard::FillListsOnce() {
    if (listsFilled_) return;
    listsFilled_ = true;
    FillLists();
}

void TPatientCard::FillLists() {
    const QCollator collator = ListCollator();
    const std::pair<QComboBox*, const char*> sortedLists[] = {{uiData_->cbbFam, "Fam"},
                                                              {uiData_->cbbIm, "Im"},
                                                              {uiData_->cbbOt, "Ot"},
                                                              {uiData_->cbbRegion, "Region"},
                                                              {uiData_->cbbLocality, "Locality"},
                                                              {uiData_->cbbStreet, "Street"}};
    for (const auto& [combo, column] : sortedLists) {
        QStringList values;
        data::FillDistinctList(std::make_unique<orm::TSQLPatients>(), values,
                               QString::fromLatin1(column), true);
        std::sort(values.begin(), values.end(), collator);
        combo->clear();
        combo->addItems(values);
        combo->setCurrentIndex(-1);
    }
    // Server order: position p stands for the id p + 1.
    QStringList reasons, categories;
    data::FillDistinctList(std::make_unique<orm::TSQLReason>(), reasons, QStringLiteral("Name"),
                           false);
    data::FillDistinctList(std::make_unique<orm::TSQLUchet>(), categories, QStringLiteral("Name"),
                           false);
    for (const auto& [combo, values] :
         {std::pair{uiDiagnose_->cbbReason, reasons}, {uiDiagnose_->cbbUchet, categories}}) {
        combo->clear();
        combo->addItems(values);
        combo->setCurrentIndex(-1);
    }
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

QWidget* TPatientCard::FindField(const QString& name) const {
    for (QWidget* field : CardFields()) {
        if (field->objectName() == name) return field;
    }
    return nullptr;
}

void TPatientCard::ResetFrames() {
    card::MarkControls(a_DefaultComponents, card::clNeutral);
    card::MarkControls(a_RequiredComponents, card::clNeutral);
}

// --- Opening the card -------------------------------------------------------------------

void TPatientCard::btnAddClick() {
    FillListsOnce();
    host_.SetManType(mantAdd);
    host_.ShowOperationTabs();
    ResetFrames();
    host_.BeginOperation(QStringLiteral("Добавление данных"), true);
    uiData_->btnSexW->setChecked(true);
    card::ClearControls(CardFields());
    UpdateArchiveFields();
    uiData_->edtSS->setFocus();
}

void TPatientCard::btnEditClick() {
    FillListsOnce();
    // An empty list has no patient to edit: nothing opens.
    std::unique_ptr<orm::TSQLPatients> patient = data::GetCurrentPatient(host_.CurrentPatientRow());
    if (!patient) return;
    const std::string tag = LastTag();
    host_.SetManType(mantEdit);
    host_.ShowOperationTabs();
    ResetFrames();
    host_.BeginOperation(QStringLiteral("Изменение данных"), true);
    ShowPatient(*patient, tag);
    uiData_->edtSS->setFocus();
}

void TPatientCard::ShowPatient(const orm::TSQLPatients& patient, std::string tag) {
    openedId_ = patient.ID;
    openedIdentity_ = data::IdentityOf(patient);
    openedTag_ = std::move(tag);
    ShowFields(
        card::ReadCard(patient, uiDiagnose_->cbbUchet->count(), uiDiagnose_->cbbReason->count()));
    UpdateArchiveFields();
    ShowDiagnosis(patient.DS);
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

// The stored diagnosis: its code goes through the lookup like a typed one.
void TPatientCard::ShowDiagnosis(int ds) {
    orm::TSQLDiagnose diagnose;
    if (data::Client) data::Client->Retrieve(ds, diagnose);
    edtDSTag = ds;
    const QString code = card::FromUtf8(diagnose.Code);
    if (uiDiagnose_->edtDS->text() == code) {
        edtDSChange();
    } else {
        uiDiagnose_->edtDS->setText(code);
    }
    uiDiagnose_->lblDiagnose->setText(card::FromUtf8(diagnose.Desc));
}

void TPatientCard::FocusFirstField() {
    QWidget* page = pcMain_->currentWidget();
    if (page == tsData_) {
        uiData_->edtSS->setFocus();
    } else if (page == tsDiagnose_) {
        uiDiagnose_->dedtUchet_vzat->setFocus();
    }
}

// --- Register category and diagnosis ----------------------------------------------------

bool TPatientCard::UpdateArchiveFields() {
    const bool archive = uiDiagnose_->cbbUchet->currentText() == kArchive;
    uiDiagnose_->dedtUchet_snat->setEnabled(archive);
    uiDiagnose_->cbbReason->setEnabled(archive);
    return archive;
}

void TPatientCard::cbbUchetChange() {
    if (UpdateArchiveFields()) return;
    uiDiagnose_->dedtUchet_snat->clear();
    uiDiagnose_->cbbReason->setCurrentIndex(-1);
}

void TPatientCard::edtDSChange() { LookupDiagnosis(); }

// No answer from the server counts as a code that matches no diagnosis.
bool TPatientCard::LookupDiagnosis() {
    orm::TSQLDiagnose diagnose;
    const std::string code = card::ToUtf8(uiDiagnose_->edtDS->text());
    const bool found =
        data::Client && data::Client->Retrieve("Code = ?", code, diagnose) && diagnose.ID != 0;
    if (!found) {
        card::MarkControl(uiDiagnose_->edtDS, card::clFailed);
        uiDiagnose_->lblDiagnose->setText(QStringLiteral("Данного диагноза не существует"));
        return false;
    }
    edtDSTag = static_cast<int>(diagnose.ID);
    card::MarkControl(uiDiagnose_->edtDS, card::clPassed);
    uiDiagnose_->lblDiagnose->setText(card::FromUtf8(diagnose.Desc));
    return true;
}

// --- Validation -------------------------------------------------------------------------

void TPatientCard::FailField(QWidget* field) {
    card::MarkControl(field, card::clFailed);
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
        if (combo->currentText().isEmpty()) {
            FailField(combo);
            result = false;
            continue;
        }
        card::MarkControl(combo, card::clPassed);
        if (!combo->isEditable()) continue;
        const QString trimmed = combo->currentText().trimmed();
        combo->setEditText(trimmed);
        if (!trimmed.isEmpty() && combo->findText(trimmed, Qt::MatchExactly) < 0) {
            InsertSorted(combo, trimmed);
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
        if (!card::DateAcceptable(edit->date(), now)) result = false;
        if (result) {
            card::MarkControl(edit, card::clPassed);
        } else {
            FailField(edit);
        }
    }
    return result;
}

bool TPatientCard::CheckDiagnosis() {
    if (LookupDiagnosis()) return true;
    if (focusComponentName.isEmpty()) focusComponentName = uiDiagnose_->edtDS->objectName();
    return false;
}

// Every check runs, so that every checked field shows its frame; the first failure decides
// the page shown and where the focus goes.
bool TPatientCard::ValidateCard() {
    ++validationCount_;
    focusComponentName.clear();
    bool r = CheckSnilsField();
    r = CheckFilled({uiData_->cbbFam, uiData_->cbbIm, uiData_->cbbOt}) && r;
    r = CheckDates({uiData_->dedtDr}) && r;
    r = CheckFilled({uiData_->cbbRegion, uiData_->cbbLocality}) && r;
    const bool pageChosen = !r;
    if (pageChosen) pcMain_->setCurrentWidget(tsData_);
    r = CheckDates({uiDiagnose_->dedtLast_visit, uiDiagnose_->dedtUchet_vzat}) && r;
    r = CheckFilled({uiDiagnose_->cbbUchet}) && r;
    if (uiDiagnose_->cbbUchet->currentText() == kArchive) {
        r = CheckDates({uiDiagnose_->dedtUchet_snat}) && r;
        r = CheckFilled({uiDiagnose_->cbbReason}) && r;
    }
    r = CheckDiagnosis() && r;
    if (!r && !pageChosen) pcMain_->setCurrentWidget(tsDiagnose_);
    if (!r && ShowMessage(msgtError, QStringLiteral("Внимание"),
                          QStringLiteral("Все поля должны быть верно заполнены")) == 2) {
        if (QWidget* field = FindField(focusComponentName)) field->setFocus();
    }
    return r;
}

// --- Saving and deleting ----------------------------------------------------------------

void TPatientCard::btnSaveClick() {
    const TManipulateType type = host_.ManType();
    if (type != mantAdd && type != mantEdit) return;
    if (ValidateCard()) SavePatient(type == mantAdd);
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
    values.ds = edtDSTag;
    return values;
}

// A refused add or update leaves the card open with everything typed, so that nothing is
// lost; only a stored card closes and reloads the list. Every column comes from the card, so
// an edit writes over the record it opened, and only while that is still the stored version.
void TPatientCard::SavePatient(bool isNew) {
    orm::TSQLPatients patient;
    patient.ID = isNew ? 0 : openedId_;
    card::WriteCard(ReadFields(), data::CurrentMO, now_(), patient);
    const bool identityChanged = isNew || data::IdentityOf(patient) != openedIdentity_;
    if (data::Client && identityChanged && !ConfirmDespiteDuplicates(patient)) return;
    if (isNew && (!data::Client || data::Client->Add(patient) == 0)) {
        ShowMessage(msgtError, QStringLiteral("Ошибка!"),
                    QStringLiteral("Ошибка при добавления записи"));
        return;
    }
    if (!isNew && (!data::Client || !data::Client->Update(patient, openedTag_))) {
        ReportRefusedUpdate();
        return;
    }
    host_.LoadPatientList();
    host_.CancelClick();
}

void TPatientCard::ReportRefusedUpdate() {
    switch (data::Client ? data::Client->LastStatus() : 0) {
        case kChangedMeanwhile:
            if (ShowMessage(msgtButton, QStringLiteral("Запись изменена"),
                            QStringLiteral("Карту пациента изменил другой пользователь, пока она "
                                           "была открыта у вас. Ваши изменения не сохранены.\n\n"
                                           "Перечитать карту? Введённое вами будет заменено "
                                           "сохранённым."),
                            QStringLiteral("Перечитать")) == 1) {
                ReloadCard();
            }
            return;
        case kGoneMeanwhile:
            ReportDeletedMeanwhile();
            return;
        default:
            ShowMessage(msgtError, QStringLiteral("Ошибка!"),
                        QStringLiteral("Ошибка при изменении записи"));
    }
}

void TPatientCard::ReportDeletedMeanwhile() {
    ShowMessage(msgtError, QStringLiteral("Запись удалена"),
                QStringLiteral("Карту пациента удалил другой пользователь, пока она была открыта "
                               "у вас. Ваши изменения не сохранены."));
}

// The entries stay on screen when the stored card cannot be read.
void TPatientCard::ReloadCard() {
    orm::TSQLPatients patient;
    if (!data::Client->Retrieve(openedId_, patient)) {
        if (data::Client->LastStatus() == kGoneMeanwhile) {
            ReportDeletedMeanwhile();
        } else {
            ShowMessage(msgtError, QStringLiteral("Ошибка!"),
                        QStringLiteral("Не удалось перечитать карту пациента. Введённое "
                                       "вами осталось на экране."));
        }
        return;
    }
    ResetFrames();
    ShowPatient(patient, data::Client->LastETag());
    uiData_->edtSS->setFocus();
}

// Other patients who may be this person are shown; closing the dialog keeps the card open
// with everything typed.
bool TPatientCard::ConfirmDespiteDuplicates(const orm::TSQLPatients& patient) {
    const data::Duplicates found =
        data::FindDuplicates(*data::Client, data::IdentityOf(patient), patient.ID);
    if (found.listed.isEmpty()) return true;
    return ShowMessage(msgtButton, QStringLiteral("Дубликат?"), data::DuplicateWarning(found),
                       QStringLiteral("Сохранить")) == 1;
}

void TPatientCard::btnDelClick() {
    host_.HideMenu();
    // An empty list has nothing to delete: nothing is asked.
    std::unique_ptr<orm::TSQLPatients> patient = data::GetCurrentPatient(host_.CurrentPatientRow());
    if (!patient) return;
    const std::string tag = LastTag();
    if (ShowMessage(msgtButton, QStringLiteral("Удаление записи"),
                    QStringLiteral("Вы действительно хотите удалить выбранную запись?")) != 1) {
        return;
    }
    if (patient->ID != 0 && data::Client) {
        // Deleted only as it was when the clerk chose it; any other failure goes unreported.
        if (!data::Client->Delete("Patients", patient->ID, tag) &&
            data::Client->LastStatus() == kChangedMeanwhile) {
            ShowMessage(msgtError, QStringLiteral("Запись изменена"),
                        QStringLiteral("Карту пациента изменил другой пользователь, пока вы "
                                       "подтверждали удаление. Запись не удалена: список "
                                       "перечитан, проверьте её и удалите снова, если нужно."));
        }
        host_.LoadPatientList();
    }
    host_.FocusPatientGrid();
}

// --- Keys -------------------------------------------------------------------------------

bool TPatientCard::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QWidget*>(watched);
    if (field == uiDiagnose_->edtDS && event->type() == QEvent::FocusIn) {
        platform::SwitchKeyboardLayout(platform::kLanguageEnglishUS);
    } else if (field == uiDiagnose_->edtDS && event->type() == QEvent::FocusOut) {
        platform::SwitchKeyboardLayout(platform::kLanguageRussian);
    }
    const bool keyEvent =
        event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (keyEvent && IsEnter(static_cast<QKeyEvent*>(event))) {
        const bool movesFocus = enterMovesFocus_.contains(watched);
        if (event->type() == QEvent::ShortcutOverride) {
            if (movesFocus) validationsBeforeEnter_ = validationCount_;
            return false;
        }
        if (movesFocus) MoveFocusOnEnter(field);
        // The window has had its Enter (the save). The field's own Enter must not follow:
        // a combo box would swap the typed text for the list item that matches it in
        // another letter case.
        return true;
    }
    if (event->type() != QEvent::KeyPress || resending_) return false;
    const auto filter = keyFilters_.constFind(watched);
    return filter != keyFilters_.constEnd() &&
           FilterKey(field, *filter, static_cast<QKeyEvent*>(event));
}

// Enter in a name, address or birth date field goes on to the next field, unless the same
// Enter saved the card (the window sees Enter first on a card page), whose outcome places
// the focus. The count is taken when the key is announced (its shortcut check), before any
// window-wide handler has seen the key.
void TPatientCard::MoveFocusOnEnter(QWidget* field) {
    const int before = validationsBeforeEnter_ >= 0 ? validationsBeforeEnter_ : validationCount_;
    validationsBeforeEnter_ = -1;
    QTimer::singleShot(0, field, [this, field, before] {
        if (validationCount_ != before || !field->hasFocus()) return;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &tab);
    });
}

// Typed characters pass through the field's filter: discarded (true), let through
// unchanged (false), or replaced and sent on in place of the original (true).
bool TPatientCard::FilterKey(QWidget* field, KeyFilter filter, QKeyEvent* event) {
    const QString text = event->text();
    if (text.size() != 1) return false;
    const QChar typed = text.front();
    const bool backspace = typed == QChar(8);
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
            FilterDiagnosisKey(key, edit->text(), selStart, edit->selectedText().size());
            key = key.toUpper();
            break;
        }
    }
    if (key == QChar(0)) return true;
    if (key == typed) return false;
    QKeyEvent replaced(QEvent::KeyPress, event->key(), event->modifiers(), QString(key));
    resending_ = true;
    QCoreApplication::sendEvent(field, &replaced);
    resending_ = false;
    return true;
}
