#pragma once
// What operators ask of a register file: is it sound (`verify`), and how does it stand
// (`status`). Both only read, also while a server serves the file.
#include <string>

namespace server {

// The `verify` command: the integrity check and the row count of every table; returns 0 when
// the file is sound, 1 otherwise.
int RunVerify(const std::string& path);

// The `status` command: schema version, row counts, last backup, size of the write-ahead log.
int RunStatus(const std::string& path);

}  // namespace server
