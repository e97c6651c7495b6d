/*
 * Keeps prepared statements in a list ordered by last use, with a map from SQL text to list
 * position: Get finds an entry, moves it to the front and resets it, or prepares and adds one.
 * Trim drops entries from the back while either limit is passed, and bytes_ is the sum of every
 * entry's bytes.
 */
#include "server/store/statement_cache.h"

namespace server {

Statement& StatementCache::Get(std::string_view sql) {
    if (const auto found = bySql_.find(sql); found != bySql_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        Statement& statement = found->second->statement;
        statement.Reset();
        return statement;
    }
    Statement statement(db_, sql);
    const size_t bytes =
        static_cast<size_t>(sqlite3_stmt_status(statement.get(), SQLITE_STMTSTATUS_MEMUSED, 0)) +
        sql.size();
    entries_.push_front({std::string(sql), std::move(statement), bytes});
    // The key views the string held inside the list node, which neither splice nor push_front
    // moves, so the view stays valid until Trim pops that entry.
    bySql_.emplace(entries_.front().sql, entries_.begin());
    bytes_ += bytes;
    return entries_.front().statement;
}

void StatementCache::Trim() {
    while (!entries_.empty() && (entries_.size() > limits_.statements || bytes_ > limits_.bytes)) {
        const Entry& oldest = entries_.back();
        bySql_.erase(oldest.sql);
        bytes_ -= oldest.bytes;
        entries_.pop_back();
    }
}

}  // namespace server
