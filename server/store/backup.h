#pragma once
// Online backups of the register: a consistent copy written while the server serves and
// clients write, published under its name only once it is complete and on disk.
#include <chrono>
#include <functional>
#include <string>

namespace server {

// Told the pages copied so far and the pages of the copy; returns false to stop the backup.
using BackupProgress = std::function<bool(int done, int total)>;

// Copies the register at `source` to `target` as it stood when the backup began: through a
// temporary file beside `target`, synced and then renamed over it. The copy is a single file
// in rollback-journal mode. On failure the temporary file is removed, `target` and the
// register are left as they were, and the runtime_error names the path and SQLite's reason.
void BackupRegister(const std::string& source, const std::string& target,
                    const BackupProgress& progress = {});

// A time in UTC as strftime writes it with `format`.
std::string UtcText(std::chrono::system_clock::time_point time, const char* format);

// Keeps in the register's Options row "LastBackup" when and where the last backup was written
// ("2024-05-06T07:08:09Z /path/to/backup.db"), for `status`.
void RecordLastBackup(const std::string& registerPath, const std::string& backupPath);
// Keeps in the row "LastBackupFailure" when the last backup failed and why
// ("2024-05-06T07:08:09Z /path/to/backup.db: no space left on device").
void RecordBackupFailure(const std::string& registerPath, const std::string& why);

// The `backup` command: a copy with progress on standard error; returns the exit status.
int RunBackup(const std::string& registerPath, const std::string& target);

}  // namespace server
