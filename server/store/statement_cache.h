#pragma once
// The prepared statements of one connection, kept by their SQL text so that a repeated request
// need not prepare its statements again. The texts of writes vary with the columns a request
// names, so the cache is bounded in statements and in the memory SQLite holds for them: past
// either bound the least recently used statements are finalized. That happens only in Trim,
// called between requests: a statement handed out by Get stays valid until the next Trim.
#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/store/database.h"

namespace server {

class StatementCache {
public:
    struct Limits {
        size_t statements = 64;
        size_t bytes = size_t{2} << 20;
    };

    StatementCache(sqlite3* db, Limits limits) : db_(db), limits_(limits) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement of `sql`, reset and without bindings; prepared on first use. Throws
    // SqlError when SQLite refuses the text.
    Statement& Get(std::string_view sql);
    // Finalizes the least recently used statements beyond the limits. Call it only while no
    // statement of the cache is in use.
    void Trim();

    size_t Statements() const { return entries_.size(); }
    size_t Bytes() const { return bytes_; }

private:
    struct Entry {
        std::string sql;
        Statement statement;
        size_t bytes = 0;  // what SQLite holds for it, and its text
    };

    sqlite3* db_;
    const Limits limits_;
    std::list<Entry> entries_;  // the most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> bySql_;  // views of Entry::sql
    size_t bytes_ = 0;
};

}  // namespace server
