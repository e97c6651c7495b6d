#pragma once
// Scheduled backups while the server serves: on a thread of their own, into one folder,
// named by the time they were taken, the oldest removed once more than `keep` exist.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace server {

struct BackupScheduleOptions {
    std::string folder;
    std::chrono::seconds every{std::chrono::hours(24)};
    int keep = 7;
};

class BackupSchedule {
public:
    // Creates the folder when it is missing (throws when it cannot) and starts the thread.
    // The first backup is due one interval after the newest one in the folder, at once
    // when there is none.
    BackupSchedule(std::string registerPath, BackupScheduleOptions options);
    // Stops the thread; a backup under way is abandoned and leaves nothing behind.
    ~BackupSchedule();
    BackupSchedule(const BackupSchedule&) = delete;
    BackupSchedule& operator=(const BackupSchedule&) = delete;

    // "register-YYYYMMDD-HHMMSS.db" for a time (UTC): file names sort by time.
    static std::string FileName(std::chrono::system_clock::time_point time);

private:
    void Run();
    void BackupNow();
    // Removes the oldest copies, never the newest, while the folder lacks room for another.
    void MakeRoom() const;
    void RemoveOldest() const;
    bool Stopping();

    std::string registerPath_;
    BackupScheduleOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace server
