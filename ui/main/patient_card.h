#pragma once
// The patient card: the two pages "Данные" and "Диагноз" of the main window's page control,
// with adding, editing, validating, saving and deleting a patient of the register.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "data/duplicates.h"
#include "ui/main/card_logic.h"
#include "ui/main/main_host.h"

class QAbstractButton;
class QComboBox;
class QKeyEvent;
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
    TPatientCard(MainHost& host, QTabWidget* pcMain, QWidget* tsData, QWidget* tsDiagnose,
                 QObject* parent = nullptr);
    ~TPatientCard() override;

    // The card's part of the window's creation: Russian layout, the field arrays, the
    // light-blue required fields, and the card tabs hidden.
    void FormCreate();
    // Fills the eight drop-down lists from the register, the first time only. The window
    // calls it once the patient list has been painted; opening a card calls it too, in case
    // the card comes first.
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
    int DiagnoseTag() const { return edtDSTag; }

public slots:
    void btnAddClick();
    void btnEditClick();
    // Validates and saves the open card; does nothing outside adding and editing.
    void btnSaveClick();
    void btnDelClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void cbbUchetChange();
    void edtDSChange();
    // A card page just shown gets the focus in its first field, never in one that an
    // earlier card left focused there.
    void FocusFirstField();

private:
    enum class KeyFilter { Name, Address, Diagnosis, Snils };

    void SetUpFields();
    void InstallKeyFilter(QWidget* field, KeyFilter filter);
    bool FilterKey(QWidget* field, KeyFilter filter, QKeyEvent* event);
    void MoveFocusOnEnter(QWidget* field);
    void FillLists();
    QList<QWidget*> CardFields() const;
    QWidget* FindField(const QString& name) const;

    bool ValidateCard();
    bool CheckSnilsField();
    bool CheckFilled(const QList<QComboBox*>& combos);
    bool CheckDates(const QList<NullableDateEdit*>& edits);
    bool CheckDiagnosis();
    bool LookupDiagnosis();
    bool UpdateArchiveFields();
    void FailField(QWidget* field);
    void SavePatient(bool isNew);
    bool ConfirmDespiteDuplicates(const orm::TSQLPatients& patient);
    // After a refused update: why, and on the clerk's word the card as it is stored now.
    void ReportRefusedUpdate();
    void ReportDeletedMeanwhile();
    void ReloadCard();

    card::CardValues ReadFields() const;
    // Fills the card with a stored patient and remembers which version it shows.
    void ShowPatient(const orm::TSQLPatients& patient, std::string tag);
    void ShowFields(const card::CardValues& values);
    void ShowDiagnosis(int ds);

    MainHost& host_;
    QTabWidget* pcMain_;
    QWidget* tsData_;
    QWidget* tsDiagnose_;
    std::unique_ptr<Ui::CardDataPage> uiData_;
    std::unique_ptr<Ui::CardDiagnosePage> uiDiagnose_;
    Clock now_;

    QList<QWidget*> a_RequiredComponents;
    QList<QWidget*> a_DefaultComponents;
    QString focusComponentName;
    int edtDSTag = 0;
    // The patient being edited as the card was filled: which one, who it was (to tell a
    // changed identity), and the tag of that version, which a save and a delete send so that
    // they never overwrite what another user stored meanwhile.
    int64_t openedId_ = 0;
    data::PersonIdentity openedIdentity_;
    std::string openedTag_;
    QHash<QObject*, KeyFilter> keyFilters_;
    QList<QObject*> enterMovesFocus_;
    bool listsFilled_ = false;
    bool resending_ = false;  // a replaced key on its way to the field
    int validationCount_ = 0;
    int validationsBeforeEnter_ = -1;  // validations counted when Enter was announced
};
