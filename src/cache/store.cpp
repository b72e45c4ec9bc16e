// The store: its schema, the lookups before a file is optimised and the record after it.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cache/cache.h"
#include "statement.h"

namespace minkpix::cache {
namespace {

// Long enough for another process's short transaction to end, short enough that a stuck one
// costs a batch no more than a moment before the lookup counts as a miss.
constexpr int kBusyTimeoutMs = 2000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS optimised("
    "  hash BLOB NOT NULL, options TEXT NOT NULL, PRIMARY KEY (hash, options)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS outputs("
    "  hash BLOB NOT NULL, options TEXT NOT NULL, size INTEGER NOT NULL, used INTEGER NOT NULL,"
    "  note TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY (hash, options));"
    "CREATE INDEX IF NOT EXISTS outputs_by_use ON outputs(used);";

// Every column the store reads: a database file of another shape fails here, at opening, rather
// than file by file.
constexpr const char* kShapeCheck[] = {
    "SELECT hash, options FROM optimised LIMIT 0",
    "SELECT hash, options, size, used, note, bytes FROM outputs LIMIT 0",
};

// The time of a use, for the eviction order: microseconds of the wall clock, which every process
// sharing the store reads alike.
std::int64_t now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// BEGIN IMMEDIATE takes the write lock at once, so a transaction never has to upgrade half way;
// rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) {
        began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction() {
        if (began_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool began() const { return began_; }
    bool commit() {
        if (!began_) return false;
        began_ = false;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* db_;
    bool began_ = false;
};

Error unavailable(const std::string& folder, const std::string& reason) {
    return Error(ErrorKind::CacheUnavailable, {folder, reason});
}

}  // namespace

void Store::CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Store::Store(Connection db, std::string folder, std::uint64_t max_output_bytes)
    : db_(std::move(db)), folder_(std::move(folder)), max_output_bytes_(max_output_bytes) {}

Store::~Store() = default;

Error Store::failure() const { return unavailable(folder_, sqlite3_errmsg(db_.get())); }

Result<std::unique_ptr<Store>> Store::open(const std::string& folder, std::uint64_t max_output_bytes) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) return unavailable(folder, code.message());

    const std::string path = (std::filesystem::path(folder) / kDatabaseName).string();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Connection db(raw);
    if (opened != SQLITE_OK) {
        return unavailable(folder, db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened));
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    auto fail = [&] { return unavailable(folder, sqlite3_errmsg(db.get())); };
    // A write-protected file opens read-only without complaint.
    if (sqlite3_db_readonly(db.get(), "main") == 1) return unavailable(folder, "the database is read-only");
    // WAL: readers never wait for a writer, and a writer holds its lock only for its own commit.
    if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return fail();
    if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    for (const char* sql : kShapeCheck) {
        Statement check(db.get(), sql);
        check.step();
        if (!check.ok()) return fail();
    }
    return std::unique_ptr<Store>(new Store(std::move(db), folder, max_output_bytes));
}

Result<bool> Store::is_optimised(const Digest& content, const std::string& options) {
    std::lock_guard lock(mutex_);
    Statement find(db_.get(), "SELECT 1 FROM optimised WHERE hash = ?1 AND options = ?2");
    const bool found = find.bind(1, content).bind(2, options).step();
    if (!find.ok()) return failure();
    return found;
}

Result<std::optional<StoredOutput>> Store::output_of(const Digest& content, const std::string& options) {
    std::lock_guard lock(mutex_);
    std::optional<StoredOutput> stored;
    {
        Statement find(db_.get(), "SELECT note, bytes FROM outputs WHERE hash = ?1 AND options = ?2");
        if (find.bind(1, content).bind(2, options).step()) {
            const auto bytes = find.blob(1);
            stored = StoredOutput{{bytes.begin(), bytes.end()}, find.text(0)};
        }
        if (!find.ok()) return failure();
    }
    if (stored) {
        Statement touch(db_.get(), "UPDATE outputs SET used = ?3 WHERE hash = ?1 AND options = ?2");
        touch.bind(1, content).bind(2, options).bind(3, now()).step();
        // A use that could not be noted only makes the entry older than it is.
    }
    return stored;
}

Status Store::record(const Digest& original, std::span<const std::uint8_t> output, const std::string& note,
                     const std::string& options) {
    const Digest produced = hash_bytes(output);
    std::lock_guard lock(mutex_);
    WriteTransaction transaction(db_.get());
    if (!transaction.began()) return failure();

    Statement mark(db_.get(), "INSERT OR IGNORE INTO optimised(hash, options) VALUES (?1, ?2)");
    mark.bind(1, produced).bind(2, options).step();
    if (!mark.ok()) return failure();

    if (produced != original && output.size() <= max_output_bytes_) {
        Statement keep(db_.get(),
                       "INSERT OR REPLACE INTO outputs(hash, options, size, used, note, bytes)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        keep.bind(1, original)
            .bind(2, options)
            .bind(3, static_cast<std::int64_t>(output.size()))
            .bind(4, now())
            .bind(5, note)
            .bind(6, output)
            .step();
        if (!keep.ok()) return failure();

        Statement total(db_.get(), "SELECT COALESCE(SUM(size), 0) FROM outputs");
        total.step();
        if (!total.ok()) return failure();
        auto stored = static_cast<std::uint64_t>(total.integer(0));
        if (stored > max_output_bytes_) {
            Statement oldest(db_.get(), "SELECT rowid, size FROM outputs ORDER BY used");
            std::vector<std::int64_t> evicted;
            while (stored > max_output_bytes_ && oldest.step()) {
                evicted.push_back(oldest.integer(0));
                stored -= static_cast<std::uint64_t>(oldest.integer(1));
            }
            if (!oldest.ok()) return failure();
            for (std::int64_t row : evicted) {
                Statement one(db_.get(), "DELETE FROM outputs WHERE rowid = ?1");
                one.bind(1, row).step();
                if (!one.ok()) return failure();
            }
        }
    }
    if (!transaction.commit()) return failure();
    return ok_status();
}

Result<std::uint64_t> Store::stored_bytes() {
    std::lock_guard lock(mutex_);
    Statement total(db_.get(), "SELECT COALESCE(SUM(size), 0) FROM outputs");
    total.step();
    if (!total.ok()) return failure();
    return static_cast<std::uint64_t>(total.integer(0));
}

}  // namespace minkpix::cache
