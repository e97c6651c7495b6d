#pragma once
// The statistics report of the logged-in organisation: implausible dates with the offending
// record numbers, patient counts, diagnoses, and register-wide totals for the two
// organisations that oversee the region. Built line by line from fresh queries; the
// statistics page only paints the lines.
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace orm {
class RestClient;
}

namespace reports {

struct ReportLine {
    QString text;
    // The line's own colour; without one the line is in the page's ordinary colour.
    std::optional<QColor> colour;

    bool operator==(const ReportLine&) const = default;
};

// The organisations that see the register-wide totals.
inline constexpr int kTotalsOrganisations[] = {37, 81};

// Runs the report's queries through `client`, one after another. A failed query shows its
// line in red as "не вычислено" with the reason, and the report goes on.
QList<ReportLine> BuildStatisticsReport(orm::RestClient& client, int mo);

// `text` with spaces appended up to `width` characters; longer texts stay as they are.
QString Padded(const QString& text, int width);

}  // namespace reports
