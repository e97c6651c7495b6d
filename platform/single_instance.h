#pragma once
// One running copy per user session: an exclusive lock on a file in the user's runtime
// folder. The system drops the lock when the process ends, however it ends.
#include <QString>

namespace platform {

// The lock file for a name: $XDG_RUNTIME_DIR/<name>.lock, or a private per-user folder under
// the temporary folder when the session has no runtime folder.
QString SingleInstanceLockPath(const QString& name);

// False when another process holds the lock of this name. Otherwise holds it for the rest of
// the process and returns true; when the lock file cannot be opened at all the program runs
// without the guard, which also yields true.
bool HoldSingleInstanceLock(const QString& name);

}  // namespace platform
