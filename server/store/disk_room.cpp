/*
 * Watches the free space of the disk that holds the register and keeps a preallocated reserve file
 * beside it. The constructor looks once on the calling thread, then Run looks again every `every`
 * on its own thread until the destructor sets stopping_ and joins it. free_ is the value shared
 * with other threads and is read under the mutex. warned_ is touched only by Look, which runs
 * first in the constructor before the thread exists and afterwards only on that thread. A warning
 * is written to stderr only when free space crosses the margin.
 */
#include "server/store/disk_room.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

namespace server {
namespace fs = std::filesystem;

int64_t FreeBytes(const std::string& path) {
    std::error_code none;
    // A path that is not a folder, such as a database file that may not exist yet, is measured
    // through its parent folder; filesystem errors are ignored here and surface as a statvfs
    // failure, hence -1.
    const fs::path folder =
        fs::is_directory(path, none) ? fs::path(path) : fs::absolute(path, none).parent_path();
    struct statvfs status {};
    if (statvfs(folder.c_str(), &status) != 0) return -1;
    // f_bavail counts the blocks left to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

std::string ReservePath(const std::string& dbPath) { return dbPath + "-reserve"; }

// One MiB plus a 256th of the log's bound: a 64 MiB bound gives 1048576 + 262144 = 1310720 bytes.
int64_t ReserveBytes(int64_t maxLogBytes) { return (int64_t{1} << 20) + maxLogBytes / 256; }

void GiveUpReserveIfFull(const std::string& dbPath, int64_t reserveBytes, std::ostream& log) {
    const int64_t free = FreeBytes(dbPath);
    std::error_code none;
    // Nothing is removed when free space is unknown, when it still covers the reserve, or when
    // there is no reserve to give up.
    if (free < 0 || free >= reserveBytes || !fs::exists(ReservePath(dbPath), none)) return;
    fs::remove(ReservePath(dbPath), none);
    log << "velorum-server: the disk of the register is full (" << free
        << " bytes free): its reserve " << ReservePath(dbPath)
        << " is given up so that the register opens; writes are refused until there is room"
        << std::endl;
}

DiskRoom::DiskRoom(std::string dbPath, Settings settings)
    : dbPath_(std::move(dbPath)), settings_(settings) {
    Look();
    thread_ = std::thread([this] { Run(); });
}

DiskRoom::~DiskRoom() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the mutex so that the predicate in Run cannot miss it between its
        // test and its sleep.
        stopping_ = true;
    }
    stop_.notify_one();
    thread_.join();
}

int64_t DiskRoom::Free() {
    std::lock_guard lock(mutex_);
    return free_;
}

void DiskRoom::Run() {
    std::unique_lock lock(mutex_);
    // wait_for returns true only once stopping_ is set, which ends the loop; a timeout returns
    // false and leads to a look, taken without the lock so that Free() and the destructor are not
    // held up by statvfs or fallocate.
    while (!stop_.wait_for(lock, settings_.every, [&] { return stopping_; })) {
        lock.unlock();
        Look();
        lock.lock();
    }
}

void DiskRoom::Look() {
    const int64_t free = FreeBytes(dbPath_);
    {
        std::lock_guard lock(mutex_);
        free_ = free;
    }
    // With free space unknown, warned_ keeps its value and the reserve is left as it is.
    if (free < 0) return;
    const bool low = free < settings_.warningBytes;
    if (low && !warned_)
        std::cerr << "velorum-server: warning: " << (free >> 20)
                  << " MB free on the register's disk (warned below "
                  << (settings_.warningBytes >> 20) << " MB); on a full disk writes are refused"
                  << std::endl;
    else if (!low && warned_)
        std::cerr << "velorum-server: " << (free >> 20) << " MB free on the register's disk again"
                  << std::endl;
    warned_ = low;
    KeepReserve(free);
}

void DiskRoom::KeepReserve(int64_t free) {
    const std::string path = ReservePath(dbPath_);
    std::error_code none;
    // The reserve is taken only while twice its size is free, so taking it cannot by itself bring
    // the disk near full; a reserveBytes of 0 or less turns it off.
    if (settings_.reserveBytes <= 0 || fs::exists(path, none) || free < 2 * settings_.reserveBytes)
        return;
    // O_EXCL makes this fail, and the look give up, when a file appeared after the exists check.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool kept = posix_fallocate(fd, 0, settings_.reserveBytes) == 0;
    close(fd);
    // A reserve that could not be fully allocated is removed, so the next look starts afresh.
    if (!kept) fs::remove(path, none);
}

}  // namespace server
