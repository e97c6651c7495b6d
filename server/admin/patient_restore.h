#pragma once
// A deleted patient back in the register with its old record number, rebuilt from the values
// its deletion left in the audit trail, and recorded there as an add.
#include <sqlite3.h>

#include <cstdint>

#include "server/store/audit.h"

namespace server {

enum class RestoreOutcome {
    Restored,
    InUse,         // the register holds a patient of that number
    NeverExisted,  // the trail knows no change of a patient of that number
    NotDeleted,    // the trail's last change of the patient is no deletion
    Damaged,       // the deletion's event holds no usable values
    Refused,       // its values are not what the register accepts
};

// Restores patient `id` within the caller's write transaction; `actor` is who restores.
RestoreOutcome RestorePatient(sqlite3* db, int64_t id, const AuditActor& actor);

// The outcome as the operator reads it.
const char* RestoreOutcomeText(RestoreOutcome outcome);

}  // namespace server
