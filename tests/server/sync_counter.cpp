// Preloaded into a velorum-server under test (LD_PRELOAD): counts the calls of fsync and
// fdatasync and keeps the count, as decimal text, in the file VELORUM_SYNC_COUNT_FILE names,
// so that a test sees how many syncs the requests it sent cost.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex mutex;
long count = 0;
int countFile = -1;

void Counted() {
    std::lock_guard lock(mutex);
    ++count;
    if (countFile < 0) {
        const char* path = std::getenv("VELORUM_SYNC_COUNT_FILE");
        if (!path) return;
        countFile = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    }
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%20ld\n", count);
    if (countFile >= 0 && pwrite(countFile, text, static_cast<size_t>(length), 0) < 0) return;
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    Counted();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    Counted();
    return real(fd);
}
