#pragma once
// Room on the register's disk. A full disk must not stop the register: writes are refused
// until there is room again, reads go on, and a start on a full disk still opens the
// register. For that last one a reserve file beside the register (`register.db-reserve`)
// keeps the room the log's shared-memory index needs; a start that finds the disk full gives
// it up, and it is taken again once there is room. While free space is below a margin, the
// log says so.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace server {

// Below this much free space the server warns, unless told otherwise.
inline constexpr int64_t kDefaultFreeSpaceWarningBytes = int64_t{1024} << 20;

// Bytes an unprivileged user may still write on the file system holding `path` (a file or a
// folder); -1 when it cannot be told.
int64_t FreeBytes(const std::string& path);

// The reserve file of a register, and the room it keeps: the index of a log at its bound
// (32 KiB for each 4096 pages of the log) with ample margin.
std::string ReservePath(const std::string& dbPath);
int64_t ReserveBytes(int64_t maxLogBytes);

// At start, before the register is opened: when the disk has less room than the reserve
// keeps, removes the reserve so that the register can open, and says so on `log`.
void GiveUpReserveIfFull(const std::string& dbPath, int64_t reserveBytes, std::ostream& log);

class DiskRoom {
public:
    struct Settings {
        int64_t reserveBytes = 0;
        int64_t warningBytes = kDefaultFreeSpaceWarningBytes;  // warn while less is free
        std::chrono::milliseconds every{10000};                // how often it looks
    };

    // Looks at once, then every `every` on a thread of its own.
    DiskRoom(std::string dbPath, Settings settings);
    ~DiskRoom();
    DiskRoom(const DiskRoom&) = delete;
    DiskRoom& operator=(const DiskRoom&) = delete;

    // Free bytes at the last look (-1 when unknown).
    int64_t Free();

private:
    void Run();
    void Look();
    // Takes the reserve again when the disk has room for it twice over.
    void KeepReserve(int64_t free);

    const std::string dbPath_;
    const Settings settings_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    bool warned_ = false;
    int64_t free_ = -1;
    std::thread thread_;
};

}  // namespace server
