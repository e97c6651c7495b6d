#pragma once
// What the per-thread workers of one API share. The API owns all of it and outlives its
// workers; a worker reaches nothing else of the API.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "orm/model.h"
#include "server/api/answer_memory.h"
#include "server/api/sessions.h"
#include "server/store/checkpointer.h"
#include "server/store/integrity_watch.h"

namespace server {

struct ApiConfig;

// The connections running a client statement now, for a stop to interrupt.
class RunningStatements {
public:
    void Add(sqlite3* db);
    void Remove(sqlite3* db);
    // Ends the statement each of them runs at its next step.
    void InterruptAll();

private:
    std::mutex mutex_;
    std::unordered_set<sqlite3*> running_;
};

// The numbers of the tables the API's rules name, as the model numbers them.
struct RuleTables {
    explicit RuleTables(const orm::TSQLModel& model);
    int authUser, authGroup, patients;
};

// A client's SELECT as routed, before it runs.
struct DeferredSelect {
    SessionInfo session;
    std::string sql;
};

struct WorkerContext {
    const ApiConfig& config;
    const orm::TSQLModel& model;
    const RuleTables tables;
    Checkpointer& checkpointer;  // opens the workers' connections
    const IntegrityWatch& integrity;
    AnswerMemory& answerMemory;
    const std::atomic<bool>& stopping;     // the server is stopping: no client statement runs
    std::atomic<uint64_t>& internalState;  // bumped on each write
    RunningStatements& running;
};

}  // namespace server
