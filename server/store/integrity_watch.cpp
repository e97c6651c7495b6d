/*
 * Runs SQLite's quick check of the register once, on a thread of its own with its own read-only
 * connection, and publishes the result in the atomic state_, which other threads read without
 * locking. The mutex guards only running_ and stopping_, so the destructor can interrupt a check
 * under way and then join. Damage is written to stderr with at most kProblemsLogged problem lines;
 * a check that fails for another reason leaves the state Unknown.
 */
#include "server/store/integrity_watch.h"

#include <iostream>
#include <vector>

namespace server {
namespace {

constexpr int kProblemsLogged = 10;

}  // namespace

IntegrityWatch::IntegrityWatch(const std::string& dbPath)
    : thread_([this, dbPath] { Run(dbPath); }) {}

IntegrityWatch::~IntegrityWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Interrupting makes the running step fail; the resulting SqlError is caught in Run, which
        // sees stopping_ and returns quietly.
        if (running_) sqlite3_interrupt(running_);
    }
    thread_.join();
}

const char* IntegrityWatch::Name() const {
    switch (Current()) {
        case State::Checking:
            return "checking";
        case State::Sound:
            return "ok";
        case State::Damaged:
            return "damaged";
        case State::Unknown:
            break;
    }
    return "unknown";
}

void IntegrityWatch::Run(const std::string& dbPath) {
    std::vector<std::string> problems;
    try {
        DbHandle db = OpenReadOnly(dbPath);
        {
            std::lock_guard lock(mutex_);
            // If the destructor got here first, no check starts; otherwise the connection is
            // registered before the check, so the destructor can interrupt it.
            if (stopping_) return;
            running_ = db.get();
        }
        Statement check(db.get(), "PRAGMA quick_check(" + std::to_string(kProblemsLogged) + ")");
        while (check.Step())
            if (check.Text(0) != "ok") problems.push_back(check.Text(0));
    } catch (const SqlError& error) {
        std::lock_guard lock(mutex_);
        running_ = nullptr;
        if (stopping_) return;
        // A file SQLite cannot even read through is as damaged as one whose pages disagree.
        if ((error.Code() & 0xFF) == SQLITE_CORRUPT || (error.Code() & 0xFF) == SQLITE_NOTADB)
            problems.push_back(error.what());
        else {
            state_ = State::Unknown;
            std::cerr << "velorum-server: warning: the integrity check of the register could "
                         "not run: "
                      << error.what() << std::endl;
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        running_ = nullptr;
    }
    // No rows other than "ok" means the file is sound.
    if (problems.empty()) {
        state_ = State::Sound;
        return;
    }
    state_ = State::Damaged;
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    std::cerr << "velorum-server: the register is DAMAGED; it is read, but writes are refused "
                 "until a backup is restored (see velorum-server verify):"
              << lines << std::endl;
}

}  // namespace server
