/*
 * Builds the statistics report as lines of text with an optional colour; ReportBuilder runs one
 * query per line, in the order the lines appear. Every per-organisation query filters on the
 * quoted organisation id. The totals sections cover all organisations and are added only for ids
 * in kTotalsOrganisations. A failed query is never shown as 0: its line carries the NotComputed
 * text in red. Padded brings labels to fixed widths so the tab-separated counts line up.
 */
#include "reports/statistics_report.h"

#include <algorithm>
#include <string>

#include "orm/rest_client.h"
#include "reports/not_computed.h"

namespace reports {
namespace {

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
// Labels are padded to this many characters before the tab that precedes the count.
constexpr int kLabelWidth = 35;
constexpr int kDiagnosisWidth = 25;

struct Condition {
    const char* label;
    // Appended verbatim to a query. Date checks start with " and" to extend CountQuery's where
    // clause; totals start with " where" because TotalQuery has none.
    const char* cond;
    // Empty by default, so the totals tables give only a label and a condition.
    const char* rule = "";  // what counts as wrong, said beside the count
};

// The card accepts dates from 1901 on (the data-quality checks count from 1921): each count
// says which rule it applies.
const Condition kDateChecks[] = {
    {"рождения:", " and (Date(Dr) < Date(\"1901-01-01\") or Date(Dr) > Date() or Date(Dr) is null)",
     " (раньше 1901 г., позже сегодня или не указана)"},
    {"взятия на учет:",
     " and (Date(Uchet_vzat) < Date(\"1901-01-01\") or Date(Uchet_vzat) > Date() or "
     "Date(Uchet_vzat) is null)",
     " (раньше 1901 г., позже сегодня или не указана)"},
    {"снятия учета:", " and (Date(Uchet_snat) < Date(\"1901-01-01\") or Date(Uchet_snat) > Date())",
     " (раньше 1901 г. или позже сегодня)"},
    {"посещения:",
     " and (Date(Last_visit) < Date(\"1901-01-01\") or Date(Last_visit) > Date() or "
     "Date(Last_visit) is null)",
     " (раньше 1901 г., позже сегодня или не указана)"},
    {"стацлечения:", " and (Date(Last_stac) < Date(\"1901-01-01\") or Date(Last_stac) > Date())",
     " (раньше 1901 г. или позже сегодня)"},
};

const Condition kTotals[] = {
    {"введено:", ""},
    {"на учете:", " where Date(Uchet_snat) is null"},
    {"снято с учета:", " where Date(Uchet_snat) is not null"},
};

const Condition kTotalsToday[] = {
    {"введено:", " where Date(Input) = Date(\"now\")"},
    {"на учете:", " where Date(Input) = Date(\"now\") and Date(Uchet_snat) is null"},
    {"снято с учета:", " where Date(Input) = Date(\"now\") and Date(Uchet_snat) is not null"},
};

// Count returns this for an empty reply, and AddCheckLine compares against it to decide whether a
// date check found anything.
const QString kZero = QStringLiteral("0");

// The organisation id as the queries carry it: its decimal digits between single quotes.
std::string Quoted(int id) {
    // Id 42 gives '42', which the queries compare with mo.id.
    std::string text(1, '\'');
    text += std::to_string(id);
    text += '\'';
    return text;
}
const QChar kTab = u'\t';

// Builds the report; each query runs when its line is reached, in the order of the lines.
class ReportBuilder {
public:
    ReportBuilder(orm::RestClient& client, int mo) : client_(client), quotedMo_(Quoted(mo)) {}

    // BuildStatisticsReport passes the same id here as to the constructor; here it only decides
    // whether the totals sections follow.
    QList<ReportLine> Build(int mo) {
        AddHeading(QStringLiteral("Неверно введенные даты"));
        for (const Condition& check : kDateChecks) AddCheckLine(check);

        AddBlank();
        AddHeading(QStringLiteral("Пациентов"));
        AddCountLine("введено:", CountQuery(""));
        AddCountLine("сегодня:", CountQuery(" and Date(Input) = Date(\"now\")"));
        AddUniqueLine();
        AddCountLine("на учете:", CountQuery(" and Date(Uchet_snat) is null"));
        AddCountLine("снято с учета:", CountQuery(" and Date(Uchet_snat) is not null"));

        AddBlank();
        AddHeading(QStringLiteral("Поставлены диагнозы"));
        AddDiagnosisLines();

        // The totals queries have no organisation filter, so they appear only for the ids listed
        // in kTotalsOrganisations.
        if (std::ranges::find(kTotalsOrganisations, mo) != std::end(kTotalsOrganisations)) {
            AddBlank();
            AddHeading(QStringLiteral("Итого:"));
            for (const Condition& total : kTotals) AddCountLine(total.label, TotalQuery(total));
            AddHeading(QStringLiteral("Итого за сегодня:"));
            for (const Condition& total : kTotalsToday)
                AddCountLine(total.label, TotalQuery(total));
        }
        // lines_ is moved out and left empty; BuildStatisticsReport makes a fresh builder for each
        // report.
        return std::move(lines_);
    }

private:
    std::string CountQuery(const char* cond) const {
        return "select mo.name, count(*) as cnt from patients p inner join mo on p.mo = mo.id "
               "where mo.id = " +
               quotedMo_ + cond;
    }
    std::string IdListQuery(const char* cond) const {
        return "select mo.name, p.id as id from patients p inner join mo on p.mo = mo.id "
               "where mo.id = " +
               quotedMo_ + cond;
    }
    // Distinct on organisation, surname, first name, patronymic and birth date, so a person
    // entered twice counts once; removed patients are included.
    std::string UniqueQuery() const {
        return "select count(*) as cnt from (select distinct mo, fam, im, ot, dr from patients) "
               "p inner join mo on p.mo = mo.id where mo.id = " +
               quotedMo_;
    }
    // One row per diagnosis id; patients whose ds matches no diagnose row drop out of the inner
    // join.
    std::string DiagnosisQuery() const {
        return "select mo.name, diagnose.code, count(*) as cnt from patients inner join mo on "
               "patients.mo = mo.id inner join diagnose on patients.ds = diagnose.id where mo.id "
               "= " +
               quotedMo_ + " group by patients.ds";
    }
    static std::string TotalQuery(const Condition& total) {
        return std::string("select count(*) as cnt from patients p inner join mo on p.mo = mo.id") +
               total.cond;
    }

    // The text of column cnt of the first row, as the server sends it ("0" for no rows); for
    // a failed query "не вычислено" and why, with `failed` set.
    QString Count(const std::string& sql, bool& failed) {
        failed = false;
        auto table = client_.ExecuteList(sql);
        if (!table) {
            failed = true;
            return NotComputed(client_);
        }
        // An empty reply reads as zero, and so does a reply without a cnt column.
        if (table->RowCount() < 1) return kZero;
        int column = table->FieldIndex("cnt");
        if (column < 0) return kZero;
        return QString::fromStdString(table->Get(1, column));
    }

    QStringList Ids(const std::string& sql) {
        QStringList ids;
        auto table = client_.ExecuteList(sql);
        // A failed id query yields one entry holding the not-computed text, which then follows
        // "номера: ".
        if (!table) return {NotComputed(client_)};
        int column = table->FieldIndex("id");
        if (column < 0) return ids;
        for (int row = 1; row <= table->RowCount(); ++row)
            ids << QString::fromStdString(table->Get(row, column));
        return ids;
    }

    void Add(QString text, std::optional<QColor> colour = std::nullopt) {
        lines_.append({std::move(text), colour});
    }
    void AddHeading(const QString& text) { Add(text); }
    void AddBlank() { Add(QString()); }

    void AddCheckLine(const Condition& check) {
        QString label = QString::fromUtf8(check.label);
        bool failed = false;
        QString count = Count(CountQuery(check.cond), failed);
        if (failed) {
            // A failed count goes red with neither the rule nor the id list.
            Add(kTab + Padded(label, kLabelWidth) + kTab + count, kRed);
            return;
        }
        const QString rule = QString::fromUtf8(check.rule);
        // The comparison is on text: only "0" counts as no finding; any other text, such as "3",
        // runs a second query for the patient ids.
        if (count == kZero) {
            Add(kTab + Padded(label, kLabelWidth) + kTab + count + rule, kBlack);
            return;
        }
        QString ids = Ids(IdListQuery(check.cond)).join(QStringLiteral(", "));
        // The label is left unpadded here, giving for example "\tрождения:\t2 (…), номера: 17, 40"
        // in red.
        Add(kTab + label + kTab + count + rule + QStringLiteral(", номера: ") + ids, kRed);
    }

    // A successful unique count is set to black, while the other count lines stay without a
    // colour.
    void AddUniqueLine() { AddCount("уникальных:", UniqueQuery(), kBlack); }

    void AddCountLine(const char* label, const std::string& sql) { AddCount(label, sql, {}); }

    // A count the server would not compute is shown so, in red, never as 0.
    void AddCount(const char* label, const std::string& sql, std::optional<QColor> colour) {
        bool failed = false;
        const QString count = Count(sql, failed);
        Add(kTab + Padded(QString::fromUtf8(label), kLabelWidth) + kTab + count,
            failed ? std::optional<QColor>(kRed) : colour);
    }

    void AddDiagnosisLines() {
        auto table = client_.ExecuteList(DiagnosisQuery());
        if (!table) {
            // A failed query gives one red line in place of the whole section; missing columns
            // give no lines at all.
            Add(kTab + NotComputed(client_), kRed);
            return;
        }
        int code = table->FieldIndex("code");
        int count = table->FieldIndex("cnt");
        if (code < 0 || count < 0) return;
        for (int row = 1; row <= table->RowCount(); ++row) {
            // The leading tab counts toward the width of 25: "\tF20:" is 5 characters and gets 20
            // spaces before the tab and the count.
            QString head = kTab + QString::fromStdString(table->Get(row, code)) + u':';
            Add(Padded(head, kDiagnosisWidth) + kTab +
                QString::fromStdString(table->Get(row, count)));
        }
    }

    orm::RestClient& client_;
    std::string quotedMo_;
    QList<ReportLine> lines_;
};

}  // namespace

QString Padded(const QString& text, int width) {
    // Text at or past the width comes back uncut. "введено:" (8 characters) gets 27 spaces to
    // reach 35, while a 40-character label stays 40 and pushes its count right.
    return text.size() >= width ? text : text + QString(width - text.size(), u' ');
}

QList<ReportLine> BuildStatisticsReport(orm::RestClient& client, int mo) {
    return ReportBuilder(client, mo).Build(mo);
}

}  // namespace reports
