#pragma once
// The `audit` command: the audit trail of a register, newest first, as readable text.
#include <cstdint>
#include <string>

namespace server {

struct AuditFilter {
    std::string patient;  // a patient's ID; empty for all
    std::string user;     // a log-on name, as stored; empty for all
    std::string since;    // YYYY-MM-DD or YYYY-MM-DDThh:mm:ss, UTC; empty for all
};

// The record number given with --patient; throws a runtime_error that says what it needs.
int64_t PatientOption(const std::string& text);

// Prints the events of the register at `path` that pass the filter; opens the file
// read-only, so it also works while a server serves it. Returns the exit status.
int RunAudit(const std::string& path, const AuditFilter& filter);

}  // namespace server
