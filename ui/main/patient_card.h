#pragma once
// The patient card: the pages "Данные", "Диагноз" and, for a stored patient, "История" of the
// main window's page control, under a header that says who the patient is, with adding,
// editing, validating, saving and deleting a patient of the register. Every call
// to the register goes through the session's worker: the card opens, looks a diagnosis up,
// saves and deletes when the answers come, and drops an answer the clerk has moved on from.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "data/duplicates.h"
#include "data/patient_store.h"
#include "data/register_session.h"
#include "ui/main/card_columns.h"
#include "ui/main/card_logic.h"
#include "ui/main/card_merge.h"
#include "ui/main/main_host.h"

class QAbstractButton;
class QComboBox;
class CardHistoryPage;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTabWidget;
class QWidget;
class NullableDateEdit;

namespace Ui {
class CardDataPage;
class CardDiagnosePage;
}  // namespace Ui

namespace card {

// Empties edits and date edits, deselects and empties combo boxes, presses toggle buttons.
void ClearControls(const QList<QWidget*>& controls);
// An invalid date (the register's 0) empties the date edit.
void SetEditDate(NullableDateEdit* edit, const QDate& date);

}  // namespace card

class TPatientCard : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // Builds the card's fields into the pages `tsData` and `tsDiagnose` of `pcMain`.
    TPatientCard(MainHost& host, data::RegisterSession& session, QTabWidget* pcMain,
                 QWidget* tsData, QWidget* tsDiagnose, QObject* parent = nullptr);
    ~TPatientCard() override;

    // The card's part of the window's creation: Russian layout, the field arrays, the
    // light-blue required fields, and the card tabs hidden.
    void FormCreate();
    // Fills the eight drop-down lists from the register, the first time only (again after a
    // failure). The window calls it once the patient list has been painted; opening a card
    // calls it too, in case the card comes first.
    void FillListsOnce();
    // The moment taken as "now" for the date limits and the save time (tests fix it).
    void SetClock(Clock now);
    // Frames of all seventeen card fields back to silver (a card page being opened).
    void ResetFrames();

    const QList<QWidget*>& RequiredComponents() const { return a_RequiredComponents; }
    const QList<QWidget*>& DefaultComponents() const { return a_DefaultComponents; }
    // The name of the first field that failed the last validation; empty when none did.
    const QString& FocusComponentName() const { return focusComponentName; }
    // Id of the diagnosis found by the last successful lookup.
    int DiagnoseTag() const { return diagnoseTag_; }
    // A lookup of the typed diagnosis code is under way.
    bool DiagnosisLookupPending() const { return lookupPending_ > 0; }
    // The clerk has changed a field since the card was shown.
    bool HasChanges() const;
    // Enter in `focus` goes on to the next field and never saves the card: the name and
    // address fields, where a half-typed card is the rule.
    bool EnterGoesOn(const QWidget* focus) const;
    CardHistoryPage* HistoryPage() const { return historyPage_; }
    // Record number, name, age, sex and organisation of the card on screen.
    QLabel* Header() const { return header_; }

public slots:
    void btnAddClick();
    void btnEditClick();
    // Validates and saves the open card; does nothing outside adding and editing.
    void btnSaveClick();
    void btnDelClick();

signals:
    // A card opened for editing (or read again) shows the stored patient.
    void cardShown();
    // A save has ended: stored, or not (the card invalid, the clerk declining, the server
    // refusing).
    void saveFinished(bool stored);
    // A patient has been stored (added or changed); the list shows it next.
    void patientStored(int64_t id);
    // A deletion has ended, whatever became of it.
    void deleteFinished();
    void valueListsFilled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void cbbUchetChange();
    void edtDSChange();
    // A card page just shown gets the focus in its first field, never in one that an
    // earlier card left focused there; the header goes with it, and the history is read the
    // first time its page is shown.
    void CardPageShown();
    void UpdateHeader();

private:
    enum class KeyFilter { Name, Address, Diagnosis, Snils };

    using Patient = std::shared_ptr<orm::TSQLPatients>;

    void SetUpFields();
    void InstallKeyFilter(QWidget* field, KeyFilter filter);
    bool FilterKey(QWidget* field, KeyFilter filter, QKeyEvent* event);
    void MoveFocusOnEnter(QWidget* field);
    // Tab runs over both pages and the tab bar: from the last field of "Данные" on to
    // "Диагноз", from its last field to the tab bar, and back with Shift+Tab.
    bool MoveFocusAcrossPages(QObject* watched, const QKeyEvent* event);
    // Only the checked sex button takes the focus by Tab, so that Space never changes the
    // sex; the arrow keys choose the other one.
    void UpdateSexFocus();
    bool ChooseSexByArrow(QObject* watched, const QKeyEvent* event);
    void ShowValueLists(const data::ValueLists& lists);
    void FocusFirstField();
    void PlaceHeader();
    void ShowHistoryTab(bool visible);
    card::ValueNames Names() const;
    QList<QWidget*> CardFields() const;
    // The fields and the sex buttons: what a read-only card switches off.
    QList<QWidget*> EditableFields() const;
    // What every field shows, the sex included: the card as the clerk sees it.
    QStringList FieldTexts() const;
    void RememberShownCard();
    QWidget* FindField(const QString& name) const;
    // The card pages are shown, and the opening `serial` is still the one on them.
    bool StillOpen(uint64_t serial) const;

    // The checks that need no server; the diagnosis is looked up after them.
    bool CheckFields(bool& pageChosen);
    void FinishValidation(uint64_t serial, bool fieldsValid, bool pageChosen,
                          const data::Outcome<data::Diagnosis>& diagnosis);
    bool CheckSnilsField();
    bool CheckFilled(const QList<QComboBox*>& combos);
    bool CheckDates(const QList<NullableDateEdit*>& edits);
    void LookupDiagnosis();
    // Frames the diagnosis field by a lookup's outcome; true when the code was found. No
    // answer from the server counts as a code that matches no diagnosis.
    bool ShowLookedUpDiagnosis(const data::Outcome<data::Diagnosis>& found);
    bool UpdateArchiveFields();
    void FailField(QWidget* field);
    void SavePatient(uint64_t serial, bool isNew);
    void WritePatient(uint64_t serial, bool isNew, const Patient& patient);
    void EndSave(bool stored);
    void ReportFailedAdd(const orm::Failure& failure);
    // After a refused update: why, and on the clerk's word the card as it is stored now.
    void ReportRefusedUpdate(const orm::Failure& failure);
    void ReportDeletedMeanwhile();
    void OfferToSaveAsNew();
    void ReportUnreadCard(const orm::Failure& failure);
    // After 412: the stored card and its history, to offer the other user's changes.
    void ResolveChangedMeanwhile();
    void OfferMerge(const data::OpenedCard& stored, const data::RecordHistory& history);
    // The stored version becomes the one edited, with the merged values on screen; then saved.
    void SaveMerged(const data::OpenedCard& stored);
    void ShowReloaded(const data::OpenedCard& card);
    void OpenStoredCard(const data::OpenedCard& card);
    void AskAndDelete(const data::TaggedPatient& chosen);
    void ReportFailedDelete(const orm::Failure& failure);

    card::CardValues ReadFields() const;
    // Fills the card with a stored patient and remembers which version it shows.
    void ShowPatient(const data::OpenedCard& card);
    void ShowFields(const card::CardValues& values);
    void ShowDiagnosis(const data::Diagnosis& stored, const data::Outcome<data::Diagnosis>& byCode);

    MainHost& host_;
    data::RegisterSession& session_;
    QTabWidget* pcMain_;
    QWidget* tsData_;
    QWidget* tsDiagnose_;
    std::unique_ptr<Ui::CardDataPage> uiData_;
    std::unique_ptr<Ui::CardDiagnosePage> uiDiagnose_;
    CardHistoryPage* historyPage_;  // a page of pcMain_
    QLabel* header_;                // on top of the card page shown
    Clock now_;

    QList<QWidget*> a_RequiredComponents;
    QList<QWidget*> a_DefaultComponents;
    QString focusComponentName;
    int diagnoseTag_ = 0;  // the Tag of edtDS
    // The patient being edited as the card was filled: which one, who it was (to tell a
    // changed identity), and the tag of that version, which a save and a delete send so that
    // they never overwrite what another user stored meanwhile.
    int64_t openedId_ = 0;
    data::PersonIdentity openedIdentity_;
    std::string openedTag_;
    card::CardValues openedValues_;  // the fields as the stored version filled them
    QString ownOrganisation_, cardOrganisation_;
    std::unique_ptr<card::CardMerge> merge_;  // while the clerk chooses
    QHash<QObject*, KeyFilter> keyFilters_;
    QList<QObject*> enterMovesFocus_;
    QList<const QWidget*> enterNeverSaves_;
    QStringList shownTexts_;  // the fields as the card was shown
    bool listsRequested_ = false;
    bool resending_ = false;  // a replaced key on its way to the field
    // Requests whose answers only the newest of their kind may show.
    uint64_t lastOpen_ = 0, lastLookup_ = 0, lastDelete_ = 0;
    int lookupPending_ = 0;
    uint64_t cardSerial_ = 0;  // counts the openings of the card
    bool saving_ = false;
    int validationCount_ = 0;
    int validationsBeforeEnter_ = -1;  // validations counted when Enter was announced
};
