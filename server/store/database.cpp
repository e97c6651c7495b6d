#include "server/store/database.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "server/store/shm_pages.h"

namespace server {
namespace {

// Next code point of UTF-8 text; a byte that starts no valid sequence counts as itself.
uint32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(pos);
    size_t length = first < 0x80         ? 1
                    : (first >> 5) == 6  ? 2
                    : (first >> 4) == 14 ? 3
                    : (first >> 3) == 30 ? 4
                                         : 0;
    if (length <= 1 || pos + length > text.size()) {
        ++pos;
        return first;
    }
    uint32_t cp = first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return first;
        }
        cp = cp << 6 | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return cp;
}

uint32_t FoldLatin(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
    return cp;
}

uint32_t FoldWide(uint32_t cp) {
    if (cp >= 0x430 && cp <= 0x44F) return cp - 32;  // Cyrillic а..я
    if (cp >= 0x450 && cp <= 0x45F) return cp - 80;  // ё and the other Cyrillic letters
    return FoldLatin(cp);
}

template <uint32_t (*Fold)(uint32_t)>
int CompareFolded(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const uint32_t x = Fold(NextCodePoint(a, i)), y = Fold(NextCodePoint(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    return (i < a.size()) - (j < b.size());
}

int CompareBinary(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return (a.size() > b.size()) - (a.size() < b.size());
}

template <int (*Compare)(std::string_view, std::string_view)>
int CollationCallback(void*, int la, const void* a, int lb, const void* b) {
    return Compare({static_cast<const char*>(a), static_cast<size_t>(la)},
                   {static_cast<const char*>(b), static_cast<size_t>(lb)});
}

}  // namespace

int CompareSystemNoCase(std::string_view a, std::string_view b) {
    return CompareFolded<FoldLatin>(a, b);
}

void RegisterCollations(sqlite3* db) {
    sqlite3_create_collation(db, "SYSTEMNOCASE", SQLITE_UTF8, nullptr,
                             CollationCallback<CompareSystemNoCase>);
    // Register dates are ISO 8601 text of one shape, so text order is date order.
    sqlite3_create_collation(db, "ISO8601", SQLITE_UTF8, nullptr, CollationCallback<CompareBinary>);
    sqlite3_create_collation(db, "WIN32CASE", SQLITE_UTF8, nullptr,
                             CollationCallback<CompareBinary>);
    sqlite3_create_collation(db, "WIN32NOCASE", SQLITE_UTF8, nullptr,
                             CollationCallback<CompareFolded<FoldWide>>);
}

namespace {

DbHandle Open(const std::string& path, int flags) {
    AllocateShmPagesWhole();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) throw SqlError(rc, raw ? sqlite3_errmsg(raw) : "cannot open the database");
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    RegisterCollations(raw);
    return db;
}

}  // namespace

DbHandle OpenDatabase(const std::string& path, bool create, Durability durability) {
    DbHandle db = Open(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
    sqlite3* raw = db.get();
    // The client's statements write text literals in double quotes.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
    Exec(raw, "PRAGMA journal_mode=WAL");
    // The log and its shared-memory index stay beside the register when the last connection
    // closes, so that a start on a full disk finds the index's room already taken.
    int persist = 1;
    sqlite3_file_control(raw, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    Exec(raw,
         durability == Durability::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    // A log that grew large once is cut back to this when it starts again from its beginning.
    Exec(raw, "PRAGMA journal_size_limit=67108864");
    Exec(raw, "PRAGMA foreign_keys=OFF");
    // No memory map: whenever another connection has committed, SQLite unmaps the whole file
    // before the next read, and with the audit trail's access events written each second or
    // sooner the pages would be faulted in again and again, at a higher price than read().
    Exec(raw, "PRAGMA mmap_size=0");
    return db;
}

DbHandle OpenReadOnly(const std::string& path) {
    if (!std::filesystem::is_regular_file(path))
        throw SqlError(SQLITE_CANTOPEN, "no database file " + path);
    return Open(path, SQLITE_OPEN_READONLY);
}

Statement::Statement(sqlite3* db, std::string_view sql) {
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
    if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(db));
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::BindUncopied(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
}

Statement& Statement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::BindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
}

std::string QuotedName(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqlError(rc, message);
    }
}

}  // namespace server
