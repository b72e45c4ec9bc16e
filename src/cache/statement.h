// One prepared SQLite statement, finalised when its owner goes away, with the few bindings and
// column reads the store needs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

namespace minkpix::cache {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { status_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // False once anything failed: preparing, binding or stepping.
    bool ok() const { return status_ == SQLITE_OK || status_ == SQLITE_ROW || status_ == SQLITE_DONE; }
    // True when it failed because another connection held a lock past the busy timeout.
    bool busy() const { return status_ == SQLITE_BUSY || status_ == SQLITE_LOCKED; }

    // Bindings count from 1, as in SQLite. SQLITE_STATIC: the caller keeps the data alive until the
    // statement has run.
    Statement& bind(int index, std::span<const std::uint8_t> blob) {
        if (ok()) status_ = sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_STATIC);
        return *this;
    }
    Statement& bind(int index, const std::string& text) {
        if (ok()) status_ = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (ok()) status_ = sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }

    // True while a row is there to read; false at the end and on failure (see ok()).
    bool step() {
        if (!ok()) return false;
        status_ = sqlite3_step(stmt_);
        return status_ == SQLITE_ROW;
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return data == nullptr ? std::string() : std::string(data, sqlite3_column_bytes(stmt_, column));
    }
    std::span<const std::uint8_t> blob(int column) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        return {data, data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int status_ = SQLITE_OK;
};

}  // namespace minkpix::cache
