#include "server/store/shm_pages.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace server {
namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

constexpr off_t kShmPage = 4096;  // the page SQLite extends the index by
Pwrite realPwrite = nullptr, realPwrite64 = nullptr;

ssize_t WholePage(Pwrite real, int fd, const void* bytes, size_t count, off_t offset) {
    // Only the index is extended by one byte at a page's end; database and log pages are
    // written whole.
    if (count == 1 && offset % kShmPage == kShmPage - 1) {
        const int rc = posix_fallocate(fd, offset - (kShmPage - 1), kShmPage);
        if (rc == ENOSPC || rc == EDQUOT) {
            errno = rc;
            return -1;
        }
    }
    return real(fd, bytes, count, offset);
}

ssize_t Pwrite32(int fd, const void* bytes, size_t count, off_t offset) {
    return WholePage(realPwrite, fd, bytes, count, offset);
}

ssize_t Pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
    return WholePage(realPwrite64, fd, bytes, count, offset);
}

// Puts `ours` in place of the call `name`, keeping the one it replaces in `real`.
void Replace(sqlite3_vfs* unix, const char* name, Pwrite& real, Pwrite ours) {
    const sqlite3_syscall_ptr current = unix->xGetSystemCall(unix, name);
    if (!current) return;
    real = reinterpret_cast<Pwrite>(current);
    unix->xSetSystemCall(unix, name, reinterpret_cast<sqlite3_syscall_ptr>(ours));
}

}  // namespace

void AllocateShmPagesWhole() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* unix = sqlite3_vfs_find("unix");
        if (!unix || unix->iVersion < 3) return;
        Replace(unix, "pwrite", realPwrite, Pwrite32);
        Replace(unix, "pwrite64", realPwrite64, Pwrite64);
    });
}

}  // namespace server
