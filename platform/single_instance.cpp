/*
 * Allows one copy per name by taking a non-blocking exclusive flock on a file in the user's
 * runtime folder, or in a per-user folder under the temporary folder.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace platform {

namespace {

QString RuntimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime;
    const QString folder = QDir::tempPath() + "/velorum-" + QString::number(getuid());
    // Mode 0700 keeps the folder to its owner; when it already exists, mkdir fails and the folder
    // is used as it is.
    mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

}  // namespace

QString SingleInstanceLockPath(const QString& name) {
    return RuntimeFolder() + '/' + name + ".lock";
}

bool HoldSingleInstanceLock(const QString& name) {
    const QByteArray path = QFile::encodeName(SingleInstanceLockPath(name));
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // The descriptor stays open on purpose: the lock lives exactly as long as the process.
    return true;
}

}  // namespace platform
