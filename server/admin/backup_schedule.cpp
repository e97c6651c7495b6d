/*
 * Runs periodic backups of a register on a thread of its own. The constructor prepares the folder
 * and clears leftover temporary copies, then starts Run, which sleeps on the condition variable
 * until the next due time or until the destructor sets stopping_ under the mutex. Each round,
 * BackupNow first deletes older copies while the folder lacks room, writes the copy with a
 * progress callback that gives up once stopping is requested, records the result in the register,
 * then trims the folder to `keep` copies. Copies are recognised by their file name alone, and the
 * time stamp in that name both orders them and sets the first due time.
 */
#include "server/admin/backup_schedule.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <vector>

#include "server/store/backup.h"
#include "server/store/disk_room.h"

namespace server {
namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;
namespace {

// regex_match must match the whole name, so temporary names such as ".register-….db.tmp-…" never
// count as backups; group 1 captures the stamp that TimeOfName parses.
const std::regex kBackupName(R"(register-(\d{8}-\d{6})\.db)");

// One line to the log (standard output or error, read by the journal), written at once so
// that the lines of other threads do not cut into it.
void Log(std::ostream& stream, const std::string& line) {
    stream << ("velorum-server: " + line + "\n") << std::flush;
}

// Returns nullopt for any name that is not a scheduled backup, so it also serves as the filter in
// Backups; timegm reads the stamp as UTC, so the local time zone does not shift it.
std::optional<SystemClock::time_point> TimeOfName(const std::string& name) {
    std::smatch match;
    if (!std::regex_match(name, match, kBackupName)) return std::nullopt;
    std::tm utc{};
    const std::string stamp = match[1];
    if (!strptime(stamp.c_str(), "%Y%m%d-%H%M%S", &utc)) return std::nullopt;
    return SystemClock::from_time_t(timegm(&utc));
}

// The folder's scheduled backups, oldest first.
std::vector<fs::path> Backups(const std::string& folder) {
    std::vector<fs::path> backups;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && TimeOfName(entry.path().filename().string()))
            backups.push_back(entry.path());
    // The stamp has a fixed width and puts the year first, and all paths share the folder prefix,
    // so plain path order is time order and back() is the newest.
    std::sort(backups.begin(), backups.end());
    return backups;
}

// Temporary copies of backups that a stopped process never finished.
void RemoveUnfinished(const std::string& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Runs only from the constructor, before the thread starts, so no backup of this schedule
        // can be writing such a file at that moment.
        if (name.starts_with(".register-") && name.find(".db.tmp-") != std::string::npos) {
            Log(std::cout, "removing the unfinished backup " + entry.path().string());
            fs::remove(entry.path());
        }
    }
}

}  // namespace

std::string BackupSchedule::FileName(SystemClock::time_point time) {
    return UtcText(time, "register-%Y%m%d-%H%M%S.db");
}

BackupSchedule::BackupSchedule(std::string registerPath, BackupScheduleOptions options)
    : registerPath_(std::move(registerPath)), options_(std::move(options)) {
    if (!fs::exists(options_.folder)) {
        fs::create_directories(options_.folder);
        // The mode is set only on a folder created here; a folder that already exists keeps its
        // own permissions.
        fs::permissions(options_.folder, fs::perms::owner_all);  // copies of medical records
    }
    RemoveUnfinished(options_.folder);
    // The thread starts last, once registerPath_ and options_ are set, because Run reads both at
    // once.
    thread_ = std::thread(&BackupSchedule::Run, this);
}

BackupSchedule::~BackupSchedule() {
    {
        // Setting the flag under the mutex means the wait_until predicate in Run cannot check it,
        // miss the change and then sleep through the notify.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // join waits for a backup under way to end; its progress callback sees Stopping() and gives
    // the copy up.
    thread_.join();
}

bool BackupSchedule::Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void BackupSchedule::Run() {
    const std::vector<fs::path> existing = Backups(options_.folder);
    SystemClock::time_point due = SystemClock::now();
    // The dereference always has a value, because Backups only keeps names that TimeOfName parsed;
    // a due time already in the past makes wait_until return at once.
    if (!existing.empty()) due = *TimeOfName(existing.back().filename().string()) + options_.every;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // wait_until returns the predicate's value: true means a stop was requested, false
            // means the due time came. The lock is dropped before BackupNow, so the destructor can
            // set stopping_ during a backup.
            if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
        }
        BackupNow();
        // The next interval counts from the end of this round, so a long backup does not shorten
        // the gap, and a failed one is retried only after a full interval.
        due = SystemClock::now() + options_.every;
    }
}

void BackupSchedule::BackupNow() {
    const auto start = SystemClock::now();
    const std::string target = (fs::path(options_.folder) / FileName(start)).string();
    try {
        MakeRoom();
        // The callback's two arguments are ignored; returning false once stopping is requested
        // abandons the copy.
        BackupRegister(registerPath_, target, [this](int, int) { return !Stopping(); });
    } catch (const std::exception& error) {
        // While stopping, the exception is the abandonment itself, so nothing is logged or
        // recorded in the register.
        if (Stopping()) return;  // abandoned, not failed
        Log(std::cerr, std::string("scheduled backup failed: ") + error.what());
        // Recording writes into the register and can fail in its turn; the inner catch keeps that
        // failure from leaving BackupNow and ending the thread.
        try {
            RecordBackupFailure(registerPath_, error.what());
        } catch (const std::exception& unrecorded) {
            Log(std::cerr, std::string("the failure could not be recorded: ") + unrecorded.what());
        }
        return;
    }
    const std::chrono::duration<double> seconds = SystemClock::now() - start;
    // With the error_code overload, a size that cannot be read is logged as uintmax_t(-1) instead
    // of throwing.
    std::error_code sizeUnknown;
    Log(std::cout, "backup written to " + target + " (" +
                       std::to_string(fs::file_size(target, sizeUnknown)) + " bytes, " +
                       std::to_string(seconds.count()) + " s)");
    // A failure here leaves the finished copy in place and is only logged.
    try {
        RecordLastBackup(registerPath_, target);
        RemoveOldest();
    } catch (const std::exception& error) {
        Log(std::cerr, std::string("after the backup: ") + error.what());
    }
}

void BackupSchedule::MakeRoom() const {
    std::error_code none;
    // A copy takes about the register with its log, and a margin for the pages written meanwhile.
    const int64_t needed = static_cast<int64_t>(fs::file_size(registerPath_, none)) / 10 * 11 +
                           static_cast<int64_t>(fs::file_size(registerPath_ + "-wal", none));
    std::vector<fs::path> backups = Backups(options_.folder);
    // The newest copy is kept whatever the room: it may be the only good one.
    for (size_t i = 0; i + 1 < backups.size(); ++i) {
        // Free space is read again after each removal; a negative result, like enough room, ends
        // the removals.
        const int64_t free = FreeBytes(options_.folder);
        if (free < 0 || free >= needed) return;
        Log(std::cout, "removing the old backup " + backups[i].string() +
                           " first: the backup folder lacks room for the next one");
        fs::remove(backups[i], none);
    }
}

void BackupSchedule::RemoveOldest() const {
    const std::vector<fs::path> backups = Backups(options_.folder);
    // Even a keep of 0 or less keeps one copy. With keep 7 and 9 copies, the loop removes indexes
    // 0 and 1, the two oldest.
    const size_t keep = static_cast<size_t>(std::max(options_.keep, 1));
    for (size_t i = 0; i + keep < backups.size(); ++i) {
        Log(std::cout, "removing the old backup " + backups[i].string());
        fs::remove(backups[i]);
    }
}

}  // namespace server
