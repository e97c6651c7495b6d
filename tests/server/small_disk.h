#pragma once
// A small file system of its own for a test (tmpfs, mounted by root only), to fill up; the
// test is skipped where the machine cannot mount one.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace servertest {

class SmallDisk {
public:
    explicit SmallDisk(const char* size) {
        char pattern[] = "/tmp/velorum-small-disk-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = std::strerror(errno);
            return;
        }
        path_ = pattern;
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (mount("tmpfs", pattern, "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) rmdir(path_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& Why() const { return why_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_, why_;
    bool mounted_ = false;
};

// Skips the test when `disk` could not be mounted.
#define VELORUM_NEED_SMALL_DISK(disk)                                         \
    if (!(disk).Mounted())                                                    \
    GTEST_SKIP() << "cannot mount a small file system here (" << (disk).Why() \
                 << "); this behaviour on a full disk is not tested"

}  // namespace servertest
