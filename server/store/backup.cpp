/*
 * Writes a consistent copy of the register while it stays in use, and records in its Options table
 * when a backup was made or why it failed. BackupRegister creates a hidden temporary file beside
 * the target. WriteCopy fills it page by page from one read snapshot of the register and takes it
 * out of write-ahead-log mode. The file is then synced, renamed over the target, and its directory
 * synced. Any failure removes the temporary file. RunBackup drives this for the command line,
 * printing progress and recording the success.
 */
#include "server/store/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "server/store/database.h"
#include "server/store/transaction.h"

namespace server {
namespace fs = std::filesystem;
namespace {

// Progress is reported after each step that is not the last. A copy of 10000 pages reports 4096
// and 8192, and the third step returns SQLITE_DONE.
constexpr int kPagesPerStep = 4096;

std::runtime_error BackupError(const std::string& target, const std::string& reason) {
    return std::runtime_error("cannot write the backup " + target + ": " + reason);
}

// SQLite's message, with the system's when a system call failed (e.g. "File too large").
std::string Reason(sqlite3* db) {
    std::string reason = sqlite3_errmsg(db);
    if (const int error = sqlite3_system_errno(db); error != 0)
        reason += std::string(" (") + std::strerror(error) + ")";
    return reason;
}

// The same call syncs a file or, with O_DIRECTORY, a directory. errno is saved before close can
// change it.
void SyncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot sync " + path + ": " + std::strerror(error));
    }
    close(fd);
}

// A new empty file beside `target`, readable by its owner only, for the copy to grow in.
std::string CreateTemporaryFile(const std::string& target) {
    // In the target's directory, so the later rename stays on one filesystem: "/b/reg.db" gets
    // "/b/.reg.db.tmp-" plus six characters that mkstemp writes into `name` in place.
    const fs::path path(target);
    std::string hidden(".");
    hidden.append(path.filename().string()).append(".tmp-XXXXXX");
    std::string name = (path.parent_path() / hidden).string();
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw BackupError(target, "cannot create a file in " +
                                      fs::absolute(path).parent_path().string() + ": " +
                                      std::strerror(errno));
    // Only the name is kept; SQLite reopens the empty file and takes it as a new database.
    close(fd);
    return name;
}

// A connection to the copy: no journal (a failed copy is thrown away whole) and no syncs
// of its own (the finished file is synced once).
DbHandle OpenCopy(const std::string& path, const std::string& target) {
    sqlite3* raw = nullptr;
    // No SQLITE_OPEN_CREATE: mkstemp has already made the file.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    DbHandle db(raw);
    // `raw` is null only when SQLite could not allocate a connection; its message then comes from
    // the result code alone.
    if (rc != SQLITE_OK) throw BackupError(target, raw ? Reason(raw) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(raw, 1);
    RegisterCollations(raw);
    Exec(raw, "PRAGMA journal_mode=OFF");
    Exec(raw, "PRAGMA synchronous=OFF");
    return db;
}

// Lets every throw inside the loop, including a stop from `progress`, still finish the backup.
struct BackupCloser {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// Copies every page of the source's snapshot into the copy, a step at a time.
void CopyPages(sqlite3* source, sqlite3* copy, const std::string& target,
               const BackupProgress& progress) {
    std::unique_ptr<sqlite3_backup, BackupCloser> backup(
        sqlite3_backup_init(copy, "main", source, "main"));
    if (!backup) throw BackupError(target, Reason(copy));
    for (;;) {
        const int rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
        if (rc == SQLITE_DONE) break;
        // A busy or locked database retries the same step after 50 ms, with no limit on tries.
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (rc != SQLITE_OK) {
            // The copy's connection learns the error only when the backup is finished.
            sqlite3_backup_finish(backup.release());
            throw BackupError(target, Reason(copy));
        }
        // Done is total less remaining, read after the step, so it includes the pages just copied.
        const int total = sqlite3_backup_pagecount(backup.get());
        if (progress && !progress(total - sqlite3_backup_remaining(backup.get()), total))
            throw BackupError(target, "the backup was stopped");
    }
    // Released first so the deleter does not finish the backup twice; the finish's result carries
    // any error of the last step.
    if (sqlite3_backup_finish(backup.release()) != SQLITE_OK)
        throw BackupError(target, Reason(copy));
}

void WriteCopy(const std::string& source, const std::string& temporary, const std::string& target,
               const BackupProgress& progress) {
    DbHandle from = OpenReadOnly(source);
    // One read transaction for the whole copy: every step sees the same snapshot, whatever
    // the server's connections commit meanwhile (WAL lets them go on).
    Transaction snapshot(from.get(), Transaction::Kind::Read);
    // The first read of the transaction fixes its snapshot, here before the copy is even opened.
    Exec(from.get(), "SELECT count(*) FROM sqlite_master");
    DbHandle copy = OpenCopy(temporary, target);
    CopyPages(from.get(), copy.get(), target, progress);
    // Ends the read only after the last page, so the register's log can start again only once the
    // copy is done.
    snapshot.Commit();
    // A single self-contained file, which also opens read-only without a shared-memory file.
    Statement mode(copy.get(), "PRAGMA journal_mode=DELETE");
    if (!mode.Step() || mode.Text(0) != "delete")
        throw BackupError(target, "cannot leave write-ahead-log mode: " + Reason(copy.get()));
}

}  // namespace

// gmtime_r writes into a local tm, so concurrent calls share no buffer.
std::string UtcText(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    // strftime returns 0 when the text would not fit 64 bytes, which gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

void BackupRegister(const std::string& source, const std::string& target,
                    const BackupProgress& progress) {
    std::error_code ignored;
    // With an error code, a target that does not exist yet compares unequal instead of throwing.
    if (fs::equivalent(source, target, ignored))
        throw BackupError(target, "it is the register itself");
    const std::string temporary = CreateTemporaryFile(target);
    try {
        WriteCopy(source, temporary, target, progress);
        SyncPath(temporary, O_RDONLY);
        // On one filesystem the rename replaces the target in one step: readers see the old file
        // or the whole new one.
        if (std::rename(temporary.c_str(), target.c_str()) != 0)
            throw BackupError(target, std::strerror(errno));
        // Syncing the directory keeps the rename itself across a crash.
        SyncPath(fs::absolute(target).parent_path().string(), O_RDONLY | O_DIRECTORY);
    } catch (const SqlError& error) {
        fs::remove(temporary, ignored);
        throw BackupError(target, error.what());
    } catch (...) {
        fs::remove(temporary, ignored);
        throw;
    }
}

namespace {

// The Options row `name` holds the time now and `what`.
void RecordNow(const std::string& registerPath, const char* name, const std::string& what) {
    // Opened without create: a missing register fails here instead of being made empty.
    DbHandle db = OpenDatabase(registerPath, false);
    const std::string value =
        UtcText(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%SZ ") + what;
    Statement update(db.get(), "UPDATE Options SET Value=? WHERE Name=?");
    update.Bind(1, value).Bind(2, name).Step();
    // No row changed means no row of that name yet, so one is inserted.
    if (sqlite3_changes(db.get()) > 0) return;
    Statement insert(db.get(), "INSERT INTO Options (Name, Value) VALUES (?, ?)");
    insert.Bind(1, name).Bind(2, value).Step();
}

}  // namespace

void RecordLastBackup(const std::string& registerPath, const std::string& backupPath) {
    // An absolute path stays meaningful whatever directory `status` later runs in.
    RecordNow(registerPath, "LastBackup", fs::absolute(backupPath).string());
}

void RecordBackupFailure(const std::string& registerPath, const std::string& why) {
    RecordNow(registerPath, "LastBackupFailure", why);
}

int RunBackup(const std::string& registerPath, const std::string& target) {
    if (!fs::is_regular_file(registerPath))
        throw std::runtime_error("no database file " + registerPath);
    const auto start = std::chrono::steady_clock::now();
    // A line is printed whenever the tens digit changes. Reports of 40% and 81% print both; 40%
    // then 45% prints only the first.
    int shown = -1;
    BackupRegister(registerPath, target, [&shown](int done, int total) {
        // 100LL keeps done times 100 from overflowing int. A total of 0 counts as complete: 4096
        // of 10000 gives 40.
        const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 100;
        if (percent / 10 != shown / 10) std::cerr << "  " << percent << "%\n";
        shown = percent;
        return true;
    });
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    // The copy is already in place, so failing to record it only warns and still returns 0.
    try {
        RecordLastBackup(registerPath, target);
    } catch (const std::exception& error) {
        std::cerr << "velorum-server: warning: the backup is written, but the register could not "
                     "record it: "
                  << error.what() << "\n";
    }
    std::cout << "backup of " << registerPath << " written to " << target << " ("
              << fs::file_size(target) << " bytes, " << std::fixed << std::setprecision(1)
              << seconds.count() << " s)\n";
    return 0;
}

}  // namespace server
