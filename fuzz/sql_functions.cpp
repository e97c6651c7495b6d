// The server's bounded instr, replace, trim, ltrim, rtrim, LIKE and GLOB of client statements
// against SQLite's own: for any arguments, the same answer or the same error. The first byte
// picks the function and which arguments go as BLOBs; the next two give the lengths of the
// first two arguments; the rest is the last.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/api/client_functions.h"
#include "server/store/database.h"

namespace {

constexpr const char* kCalls[] = {
    "like(?1,?2)",       "like(?1,?2,?3)", "glob(?1,?2)",  "instr(?1,?2)",
    "replace(?1,?2,?3)", "trim(?1,?2)",    "ltrim(?1,?2)", "rtrim(?1,?2)",
};

// The answer of `call` on `db`, quoted, or its error.
std::string Answer(sqlite3* db, const char* call, const std::string_view (&arguments)[3],
                   unsigned blobs) {
    try {
        server::Statement select(db, std::string("SELECT quote(") + call + ")");
        for (int i = 0; i < 3; ++i) {
            const std::string_view value = arguments[i];
            if (blobs & (1u << i))
                sqlite3_bind_blob(select.get(), i + 1, value.data(), static_cast<int>(value.size()),
                                  SQLITE_STATIC);
            else
                select.BindUncopied(i + 1, value);
        }
        return select.Step() ? select.Text(0) : "no row";
    } catch (const server::SqlError& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::atomic<bool> stopping{false};
    static server::StatementDeadline deadline(stopping);
    static const server::DbHandle builtin = [] {
        server::DbHandle db = server::OpenDatabase(":memory:", true);
        sqlite3_limit(db.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, server::kMaxPatternBytes);
        return db;
    }();
    static const server::DbHandle bounded = [] {
        server::DbHandle db = server::OpenDatabase(":memory:", true);
        server::InstallClientFunctions(db.get(), deadline);
        return db;
    }();
    if (size < 3) return 0;
    const char* call = kCalls[data[0] % std::size(kCalls)];
    const unsigned blobs = data[0] >> 3;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    std::string_view arguments[3];
    for (int i = 0; i < 2; ++i) {
        arguments[i] = rest.substr(0, std::min<size_t>(data[1 + i], rest.size()));
        rest.remove_prefix(arguments[i].size());
    }
    arguments[2] = rest;
    if (Answer(builtin.get(), call, arguments, blobs) !=
        Answer(bounded.get(), call, arguments, blobs))
        __builtin_trap();
    return 0;
}
