#pragma once
// The register's upkeep when a server starts on it: checks before anything is served, and the
// work after an upgrade that makes it fit to serve (record numbers repaired, planner statistics
// gathered, default passwords warned of).
#include <cstdint>
#include <ostream>
#include <string>

namespace server {

// Gives up the disk's reserve when the disk is full, and refuses a register whose audit trail
// has used up its record numbers (throws).
void CheckBeforeServing(const std::string& path, int64_t reserveBytes, std::ostream& log);

// The work after an upgrade. What a full disk or a damaged register prevents is left for a
// later start, with a warning: the register is served for reading meanwhile.
void PrepareToServe(const std::string& path, std::ostream& out, std::ostream& log);

}  // namespace server
