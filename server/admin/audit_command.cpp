/*
 * Prints the register's audit trail to standard output as tab-separated lines, newest first,
 * filtered by patient record, logon name and start time. RunAudit checks the filter, opens the
 * register read-only and refuses one without an Audit table. It then builds the query from fixed
 * pieces and binds the operator's values, and every text column passes through Printable before it
 * reaches the terminal.
 */
#include "server/admin/audit_command.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "server/api/write_values.h"
#include "server/store/audit.h"
#include "server/store/database.h"

namespace server {
namespace {

// The text with every control character (C0, DEL and C1) written as \u00XX, so that nothing
// stored, a patient's name included, can steer the operator's terminal.
std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned code) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", code);
        out += hex;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // At the last byte `next` is 0, so a trailing lone 0xC2 is copied unchanged.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int64_t PatientOption(const std::string& text) {
    int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Rejects overflow, trailing characters ("42a"), a leading '+' or space, zero and negatives.
    if (error != std::errc() || end != text.data() + text.size() || id <= 0)
        throw std::runtime_error("--patient needs a record number, such as 42");
    return id;
}

int RunAudit(const std::string& path, const AuditFilter& filter) {
    if (!filter.since.empty() && !IsRegisterDateTime(filter.since))
        throw std::runtime_error(
            "--since needs a date YYYY-MM-DD or a UTC time "
            "YYYY-MM-DDThh:mm:ss");
    DbHandle db = OpenReadOnly(path);
    if (!Statement(db.get(), "SELECT 1 FROM sqlite_master WHERE name = 'Audit'").Step())
        throw std::runtime_error("the register " + path +
                                 " has no audit trail yet: velorum-server upgrade adds it");
    // Only fixed conditions join the statement; what the operator typed is bound.
    const std::string columns =
        "SELECT Time, LogonName, MO, Address, Action, TableName, RowID, Changes ";
    // "WHERE 1" lets each optional condition below start with AND.
    std::string sql = filter.patient.empty()
                          ? columns + "FROM Audit WHERE 1"
                          : std::string(kEachAuditBlock) + columns +
                                "FROM block CROSS JOIN Audit ON ID >> 12 = n "
                                "AND RowID = :patient WHERE TableName = 'Patients'";
    if (!filter.user.empty()) sql += " AND LogonName = :user";
    if (!filter.since.empty()) sql += " AND Time >= :since";
    Statement events(db.get(), sql + " ORDER BY Time DESC, ID DESC");
    // The parameter index is 0 when the name does not occur in the statement, so filters left
    // empty bind nothing.
    const auto bind = [&](const char* name, auto value) {
        if (const int index = sqlite3_bind_parameter_index(events.get(), name))
            events.Bind(index, value);
    };
    if (!filter.patient.empty()) bind(":patient", PatientOption(filter.patient));
    bind(":user", std::string_view(filter.user));
    bind(":since", std::string_view(filter.since));
    std::cout << "Time\tLogonName\tMO\tAddress\tAction\tTable\tID\tChanges\n";
    while (events.Step()) {
        // MO may be NULL and is then printed as "-".
        const bool hasMo = sqlite3_column_type(events.get(), 2) != SQLITE_NULL;
        std::cout << Printable(events.Text(0)) << "\t" << Printable(events.Text(1)) << "\t"
                  << (hasMo ? std::to_string(events.Int(2)) : "-") << "\t"
                  << Printable(events.Text(3)) << "\t" << Printable(events.Text(4)) << "\t"
                  << Printable(events.Text(5)) << "\t" << events.Int(6) << "\t"
                  << Printable(events.Text(7)) << "\n";
    }
    return 0;
}

}  // namespace server
