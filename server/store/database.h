#pragma once
// SQLite access of the register server: opening a connection the way every part of the
// server needs it, and RAII statements.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace server {

// A failed SQLite call; what() carries SQLite's own message.
class SqlError : public std::runtime_error {
public:
    SqlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

// How a commit reaches the disk. Full: each commit is synced before it is acknowledged, so a
// power cut loses nothing answered. Normal: only checkpoints sync; a power cut may lose the
// last commits (never the file's consistency).
enum class Durability { Full, Normal };

// Opens (or creates) the database: WAL journal, busy timeout, the collations of register
// databases, double-quoted text literals allowed. Throws SqlError.
DbHandle OpenDatabase(const std::string& path, bool create,
                      Durability durability = Durability::Full);

// Opens an existing database for reading only, with the collations: it writes nothing to the
// file, even while a server writes it. Throws SqlError.
DbHandle OpenReadOnly(const std::string& path);

// Registers SYSTEMNOCASE, ISO8601, WIN32CASE and WIN32NOCASE on a connection.
void RegisterCollations(sqlite3* db);

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);  // throws SqlError
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

    Statement& Bind(int index, std::string_view text);
    // Binds text without a copy: it must stay as it is until the next Reset.
    Statement& BindUncopied(int index, std::string_view text);
    Statement& Bind(int index, int64_t value);
    Statement& BindNull(int index);
    // True for a row, false when done; throws SqlError on failure.
    bool Step();
    void Reset();
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql);  // throws SqlError

// `name` as an SQL identifier in double quotes, whatever it holds.
std::string QuotedName(std::string_view name);

// Text case-folding used by SYSTEMNOCASE: ASCII and Latin-1 letters only.
int CompareSystemNoCase(std::string_view a, std::string_view b);

}  // namespace server
