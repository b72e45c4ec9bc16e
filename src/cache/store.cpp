// The store: its schema, the lookups before a file is optimised, the record after it, and the
// eviction that keeps its files within their bound.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "cache/cache.h"
#include "common/files.h"
#include "statement.h"

namespace minkpix::cache {
namespace {

// How long a write waits for another process's short transaction to end. A write that still finds
// the database busy is skipped (the file is only not remembered); the cache stays on.
constexpr int kBusyTimeoutMs = 5000;

// The schema's version, in SQLite's user_version. A database of an older version is emptied and
// built again; one of a newer version is left alone and the cache stays off.
constexpr int kSchemaVersion = 2;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS optimised("
    "  hash BLOB NOT NULL, options TEXT NOT NULL, build TEXT NOT NULL, PRIMARY KEY (hash, options, build));"
    "CREATE TABLE IF NOT EXISTS outputs("
    "  hash BLOB NOT NULL, options TEXT NOT NULL, build TEXT NOT NULL, size INTEGER NOT NULL,"
    "  used INTEGER NOT NULL, digest BLOB NOT NULL, note TEXT NOT NULL, bytes BLOB NOT NULL,"
    "  PRIMARY KEY (hash, options, build));"
    "CREATE INDEX IF NOT EXISTS outputs_by_use ON outputs(used);";

// Every column the store reads: a database file of another shape fails here, at opening, rather
// than file by file.
constexpr const char* kShapeCheck[] = {
    "SELECT hash, options, build FROM optimised LIMIT 0",
    "SELECT hash, options, build, size, used, digest, note, bytes FROM outputs LIMIT 0",
};

// The marks of contents already at their best are small (about a hundred bytes each) but many; they
// are bounded by count, so that with the outputs the files stay within twice the bound plus 1 MB.
std::int64_t max_marks(std::uint64_t max_output_bytes) {
    return static_cast<std::int64_t>(std::max<std::uint64_t>(4096, max_output_bytes / 256));
}

// The time of a use, for the eviction order: microseconds of the wall clock, which every process
// sharing the store reads alike.
std::int64_t now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool is_busy(int code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

// Runs statements that SQLite may refuse as busy without consulting the busy handler: switching a
// database that other connections are opening into WAL mode is one (seen on Windows when several
// processes open a new cache at once). Retried for as long as the busy handler would wait.
int exec_retrying_while_busy(sqlite3* db, const char* sql) {
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (!is_busy(code) || steady_clock::now() >= give_up) return code;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// BEGIN IMMEDIATE takes the write lock at once, so a transaction never has to upgrade half way;
// rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) {
        code_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        began_ = code_ == SQLITE_OK;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction() {
        if (began_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool began() const { return began_; }
    bool busy() const { return is_busy(code_); }
    bool commit() {
        if (!began_) return false;
        began_ = false;
        code_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (code_ == SQLITE_OK) return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* db_;
    bool began_ = false;
    int code_ = SQLITE_OK;
};

Error unavailable(const std::string& folder, const std::string& reason) {
    return Error(ErrorKind::CacheUnavailable, {folder, reason});
}

std::int64_t user_version(sqlite3* db) {
    Statement version(db, "PRAGMA user_version");
    return version.step() ? version.integer(0) : -1;
}

// Builds the schema in a database that has none of this version, dropping an older one's tables.
// Another process may be doing the same: the version is read again under the write lock.
bool build_schema(sqlite3* db) {
    WriteTransaction transaction(db);
    if (!transaction.began()) return false;
    if (user_version(db) != kSchemaVersion) {
        if (sqlite3_exec(db, "DROP TABLE IF EXISTS optimised; DROP TABLE IF EXISTS outputs;", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            return false;
        if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        const std::string set_version = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
        if (sqlite3_exec(db, set_version.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return transaction.commit();
}

// Whether the database gives its free pages back incrementally; none when it cannot be read. Asked
// before the mode is set, as setting it writes the first page again even when nothing changes: a
// transaction, with its syncs, at every opening.
std::optional<bool> incremental_vacuum(sqlite3* db) {
    Statement mode(db, "PRAGMA auto_vacuum");
    const bool read = mode.step();
    if (!mode.ok()) return std::nullopt;
    return read && mode.integer(0) == 2;
}

// Incremental vacuum can only be chosen before the first table exists, or through a full VACUUM;
// a database made by an older version gets that VACUUM once (it is empty by then). Best effort: a
// database some other process is using keeps its mode until a later opening.
void choose_incremental_vacuum(sqlite3* db) {
    if (incremental_vacuum(db).value_or(true)) return;
    sqlite3_exec(db, "PRAGMA auto_vacuum = INCREMENTAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
}

}  // namespace

void Store::CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Store::Store(Connection db, std::string folder, std::uint64_t max_output_bytes, std::string build)
    : db_(std::move(db)), folder_(std::move(folder)), max_output_bytes_(max_output_bytes), build_(std::move(build)) {}

Store::~Store() {
    if (pending_uses_.empty()) return;
    // Closing must not wait on another process: one try.
    sqlite3_busy_timeout(db_.get(), 0);
    WriteTransaction transaction(db_.get());
    if (transaction.began() && note_uses()) transaction.commit();
}

Error Store::failure() const { return unavailable(folder_, sqlite3_errmsg(db_.get())); }

Result<std::unique_ptr<Store>> Store::open(const std::string& folder, std::uint64_t max_output_bytes,
                                           std::string build) {
    // The folder is UTF-8, which only the platform layer turns into a name every system takes.
    if (const int error = create_directories(folder)) return unavailable(folder, system_error_text(error));
    if (on_network_file_system(folder))
        return unavailable(folder, "it lies on a network file system, where the cache cannot be shared safely");

    const std::string path = folder + "/" + kDatabaseName;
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
    // Chosen before WAL mode writes the file's first page; only a new database takes it here.
    const std::optional<bool> incremental = incremental_vacuum(db.get());
    if (!incremental) return fail();
    if (!*incremental && sqlite3_exec(db.get(), "PRAGMA auto_vacuum = INCREMENTAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    // WAL: readers never wait for a writer, and a writer holds its lock only for its own commit. The
    // log is cut back to 1 MB after each checkpoint, so it never keeps the size of a large output.
    if (exec_retrying_while_busy(db.get(),
                                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=1048576;") !=
        SQLITE_OK)
        return fail();
    const std::int64_t version = user_version(db.get());
    if (version < 0) return fail();
    if (version > kSchemaVersion) return unavailable(folder, "the database was made by a newer version of minkpix");
    if (version < kSchemaVersion) {
        if (!build_schema(db.get())) return fail();
        choose_incremental_vacuum(db.get());
    }
    for (const char* sql : kShapeCheck) {
        Statement check(db.get(), sql);
        check.step();
        if (!check.ok()) return fail();
    }
    return std::unique_ptr<Store>(new Store(std::move(db), folder, max_output_bytes, std::move(build)));
}

Result<bool> Store::clear(const std::string& folder) {
    const std::string path = folder + "/" + kDatabaseName;
    if (!path_exists(path)) return true;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Connection db(raw);
    if (opened != SQLITE_OK) return false;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // Another version's database, or no database at all, is not emptied here.
    if (user_version(db.get()) != kSchemaVersion) return false;
    for (const char* sql : kShapeCheck) {
        Statement check(db.get(), sql);
        check.step();
        if (!check.ok()) return false;
    }
    {
        WriteTransaction transaction(db.get());
        if (!transaction.began() ||
            sqlite3_exec(db.get(), "DELETE FROM outputs; DELETE FROM optimised;", nullptr, nullptr, nullptr) !=
                SQLITE_OK ||
            !transaction.commit())
            return unavailable(folder, sqlite3_errmsg(db.get()));
    }
    // Giving the space back is best effort: a reader in another process may hold the log a while.
    sqlite3_exec(db.get(), "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    sqlite3_exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    return true;
}

Result<bool> Store::is_optimized(const Digest& content, const std::string& options) {
    std::lock_guard lock(mutex_);
    Statement find(db_.get(), "SELECT 1 FROM optimised WHERE hash = ?1 AND options = ?2 AND build = ?3");
    const bool found = find.bind(1, content).bind(2, options).bind(3, build_).step();
    if (find.busy()) return false;
    if (!find.ok()) return failure();
    return found;
}

Result<Lookup> Store::output_of(const Digest& content, const std::string& options) {
    std::lock_guard lock(mutex_);
    Lookup lookup;
    {
        Statement find(db_.get(),
                       "SELECT note, bytes, digest FROM outputs WHERE hash = ?1 AND options = ?2 AND build = ?3");
        if (find.bind(1, content).bind(2, options).bind(3, build_).step()) {
            const auto bytes = find.blob(1);
            const auto digest = find.blob(2);
            const Digest actual = hash_bytes(bytes);
            if (digest.size() == actual.size() && std::equal(actual.begin(), actual.end(), digest.begin())) {
                lookup.output = StoredOutput{{bytes.begin(), bytes.end()}, find.text(0)};
            } else {
                lookup.damaged = true;
            }
        }
        if (find.busy()) return Lookup{};
        if (!find.ok()) return failure();
    }
    if (lookup.damaged) {
        // Dropped at once, so that no other process is handed it; if the database is busy, the next
        // lookup finds it damaged again.
        Statement drop(db_.get(), "DELETE FROM outputs WHERE hash = ?1 AND options = ?2 AND build = ?3");
        drop.bind(1, content).bind(2, options).bind(3, build_).step();
    } else if (lookup.output) {
        pending_uses_.emplace_back(content, options);
    }
    return lookup;
}

bool Store::note_uses() {
    const std::int64_t when = now();
    for (const auto& [content, options] : pending_uses_) {
        Statement touch(db_.get(), "UPDATE outputs SET used = ?4 WHERE hash = ?1 AND options = ?2 AND build = ?3");
        touch.bind(1, content).bind(2, options).bind(3, build_).bind(4, when).step();
        if (!touch.ok()) return false;
    }
    pending_uses_.clear();
    return true;
}

bool Store::evict() {
    Statement total(db_.get(), "SELECT COALESCE(SUM(size), 0) FROM outputs");
    total.step();
    if (!total.ok()) return false;
    auto stored = static_cast<std::uint64_t>(total.integer(0));
    if (stored > max_output_bytes_) {
        // Rows of other builds can never be found again by this one: they go first, then the least
        // recently used.
        Statement oldest(db_.get(), "SELECT rowid, size FROM outputs ORDER BY build = ?1, used");
        oldest.bind(1, build_);
        std::vector<std::int64_t> evicted;
        while (stored > max_output_bytes_ && oldest.step()) {
            evicted.push_back(oldest.integer(0));
            stored -= static_cast<std::uint64_t>(oldest.integer(1));
        }
        if (!oldest.ok()) return false;
        for (std::int64_t row : evicted) {
            Statement one(db_.get(), "DELETE FROM outputs WHERE rowid = ?1");
            one.bind(1, row).step();
            if (!one.ok()) return false;
        }
    }
    Statement marks(db_.get(), "SELECT COUNT(*) FROM optimised");
    marks.step();
    if (!marks.ok()) return false;
    const std::int64_t excess = marks.integer(0) - max_marks(max_output_bytes_);
    if (excess > 0) {
        Statement drop(db_.get(),
                       "DELETE FROM optimised WHERE rowid IN"
                       " (SELECT rowid FROM optimised ORDER BY build = ?1, rowid LIMIT ?2)");
        drop.bind(1, build_).bind(2, excess).step();
        if (!drop.ok()) return false;
    }
    return true;
}

Status Store::record(const Digest& original, std::span<const std::uint8_t> output, const std::string& note,
                     const std::string& options) {
    const Digest produced = hash_bytes(output);
    std::lock_guard lock(mutex_);
    {
        WriteTransaction transaction(db_.get());
        if (transaction.busy()) return ok_status();
        if (!transaction.began()) return failure();
        if (!note_uses()) return failure();

        Statement mark(db_.get(), "INSERT OR IGNORE INTO optimised(hash, options, build) VALUES (?1, ?2, ?3)");
        mark.bind(1, produced).bind(2, options).bind(3, build_).step();
        if (!mark.ok()) return failure();

        if (produced != original && output.size() <= max_output_bytes_) {
            Statement keep(db_.get(),
                           "INSERT OR REPLACE INTO outputs(hash, options, build, size, used, digest, note, bytes)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            keep.bind(1, original)
                .bind(2, options)
                .bind(3, build_)
                .bind(4, static_cast<std::int64_t>(output.size()))
                .bind(5, now())
                .bind(6, produced)
                .bind(7, note)
                .bind(8, output)
                .step();
            if (!keep.ok()) return failure();
        }
        if (!evict()) return failure();
        if (!transaction.commit()) return transaction.busy() ? ok_status() : failure();
    }
    // Gives the pages the eviction (or a replaced row) freed back to the file system; a database busy
    // with another process's write keeps them until a later record.
    // The file itself shrinks only when the log is copied back into it, which is done at once, and
    // the log is emptied with it, rather than left for the next automatic checkpoint.
    std::int64_t free_pages = 0;
    {
        Statement count(db_.get(), "PRAGMA freelist_count");
        if (count.step()) free_pages = count.integer(0);
    }
    if (free_pages > 0) {
        sqlite3_exec(db_.get(), "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
        sqlite3_exec(db_.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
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
