/*
 * Keeps a test host's settings, arrays, engines, initiators, devices, errors, logs and recorded
 * copies in one SQLite file. The constructor opens the file, creates what tables it lacks and sets
 * up a cache of prepared statements; the query and update methods then take the mutex, build a
 * Stmt on that cache, bind, step and copy the rows into plain records. The Stmt is declared after
 * the lock, so it goes back to the cache before the mutex is released, which the cache relies on
 * as it has no locking of its own. Database failures surface as std::runtime_error, while a
 * missing row is an empty optional or an empty list. save and restore copy the whole database to
 * and from memory.
 */
#include "host/catalogue/Catalogue.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kxhost {

namespace {

// Run in full at each open. IF NOT EXISTS leaves a table that is already there untouched, so a
// column added here does not reach catalogues created earlier. The INTEGER PRIMARY KEY columns are
// SQLite's rowid: an insert that omits them gets the largest number in the table plus one.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS initiators (pos INTEGER PRIMARY KEY, name TEXT NOT NULL, type INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS arrays (array_id TEXT PRIMARY KEY, engine_id INTEGER NOT NULL, "
    "provider_host TEXT NOT NULL, user TEXT NOT NULL, password_enc TEXT NOT NULL, port INTEGER NOT NULL, "
    "https INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS array_config (array_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY (array_id, key))",
    "CREATE TABLE IF NOT EXISTS engines (engine_id INTEGER PRIMARY KEY, vendor TEXT NOT NULL, "
    "capabilities INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS devices (id INTEGER PRIMARY KEY, job TEXT NOT NULL, pos INTEGER NOT NULL, "
    "device_path TEXT NOT NULL, array_id TEXT NOT NULL, snap_name TEXT NOT NULL, snap_flags INTEGER NOT NULL, "
    "status INTEGER NOT NULL DEFAULT 0, snap_device_path TEXT NOT NULL DEFAULT '', "
    "error_code INTEGER NOT NULL DEFAULT 0, error_text TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS metadata (device_id INTEGER NOT NULL, id INTEGER NOT NULL, text TEXT NOT NULL, "
    "PRIMARY KEY (device_id, id))",
    "CREATE TABLE IF NOT EXISTS host_errors (seq INTEGER PRIMARY KEY, device_id INTEGER NOT NULL, "
    "number INTEGER NOT NULL, text TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS log_lines (seq INTEGER PRIMARY KEY, device_id INTEGER NOT NULL, "
    "level INTEGER NOT NULL, tag TEXT NOT NULL, text TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS host_devices (path TEXT PRIMARY KEY, array_id TEXT NOT NULL, "
    "lun_uuid TEXT NOT NULL, lun TEXT NOT NULL, vendor TEXT NOT NULL, product TEXT NOT NULL, "
    "serial TEXT NOT NULL, present INTEGER NOT NULL, pending INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS recorded_copies (seq INTEGER PRIMARY KEY, engine_id INTEGER NOT NULL, "
    "control_host_id INTEGER NOT NULL, metadata_type INTEGER NOT NULL, ref_type INTEGER NOT NULL, "
    "text TEXT NOT NULL, device_id INTEGER NOT NULL)",
};

}  // namespace

// The catalogue's prepared statements by their SQL: the host objects ask the same few questions
// thousands of times in a test run, and preparing a statement costs more than running it.
class CatalogueStatements {
public:
    explicit CatalogueStatements(sqlite3* db) : db(db) {}
    // Has to run while the connection is still open; sqlite3_close refuses to close a connection
    // that has unfinalized statements.
    ~CatalogueStatements() {
        for (auto& [sql, e] : cache) sqlite3_finalize(e.st);
    }
    CatalogueStatements(const CatalogueStatements&) = delete;
    CatalogueStatements& operator=(const CatalogueStatements&) = delete;

    // A Stmt keeps a pointer to its Entry while others may be added. That works because an
    // unordered_map does not move its elements on a rehash; a container that moves them would
    // leave the pointer dangling.
    struct Entry {
        sqlite3_stmt* st = nullptr;
        bool busy = false;  // a Stmt holds it
    };
    // Borrowed from the Catalogue, which closes it.
    sqlite3* db;
    std::unordered_map<std::string, Entry> cache;
};

namespace {

// One prepared statement, the catalogue's kept one for its SQL (or one of its own while that is in
// use); values are bound by position (1-based), never written into the SQL.
class Stmt {
public:
    // Looks the SQL up by its text, so a string built afresh on each call still finds the kept
    // statement. If the same SQL is already running further up the stack, a private statement is
    // prepared instead, because resetting the shared one would lose the outer loop's place. The
    // SQL is needed only during this constructor: the cache key is a copy, and so is SQLite's own
    // text.
    Stmt(CatalogueStatements& statements, const char* sql) : m_Db(statements.db) {
        CatalogueStatements::Entry& e = statements.cache[sql];
        if (!e.busy) {
            if (e.st == nullptr &&
                sqlite3_prepare_v3(m_Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &e.st, nullptr) != SQLITE_OK) {
                // The entry stays in the cache without a statement, so the next use of this SQL
                // tries to prepare it again.
                e.st = nullptr;
                throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(m_Db));
            }
            // Set only once preparation has succeeded. A constructor that throws gets no
            // destructor call, so a flag set earlier would never be cleared and the entry would
            // stay out of use.
            e.busy = true;
            m_St = e.st;
            m_Kept = &e;
        } else if (sqlite3_prepare_v2(m_Db, sql, -1, &m_St, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(m_Db));
        }
    }
    ~Stmt() {
        if (m_Kept == nullptr) {
            sqlite3_finalize(m_St);
            return;
        }
        // The reset ends the statement's hold on the database; a half-read SELECT would otherwise
        // keep its read transaction open and make restore fail. Its result is ignored, as it only
        // repeats an error that step has already thrown.
        sqlite3_reset(m_St);
        // A reset keeps the bound values, so without this the next user of the statement would
        // inherit any parameter it did not bind, and the text copies would stay in memory.
        sqlite3_clear_bindings(m_St);
        m_Kept->busy = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a caller may bind a temporary
        // string.
        check(sqlite3_bind_text(m_St, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(m_St, i, v));
        return *this;
    }
    Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    // Widening to 64 bits keeps the top bit from becoming a sign: 0x80000000 is stored as
    // 2147483648, and deviceOf reads it back through i64.
    Stmt& bind(int i, unsigned int v) { return bind(i, static_cast<std::int64_t>(v)); }
    Stmt& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }

    // true with a row, false when done.
    bool step() {
        // Anything but a row or the end throws, including a broken constraint and a lock that is
        // still held when the busy timeout runs out.
        int rc = sqlite3_step(m_St);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(m_Db));
    }
    // For statements whose rows do not matter. An INSERT, UPDATE or DELETE does all its work in
    // the first step, which reports done.
    void run() {
        while (step()) {
        }
    }
    std::string text(int col) const {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then gives the size of the converted form. An SQL NULL comes back
        // as an empty string.
        const unsigned char* t = sqlite3_column_text(m_St, col);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(m_St, col)))
                 : std::string();
    }
    std::int64_t i64(int col) const { return sqlite3_column_int64(m_St, col); }
    int i32(int col) const { return sqlite3_column_int(m_St, col); }

private:
    // A bind fails when the position does not occur in the SQL, or when the statement has been
    // stepped and not reset; all values must therefore be bound before the first step.
    void check(int rc) {
        if (rc != SQLITE_OK) throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(m_Db));
    }
    sqlite3* m_Db;
    sqlite3_stmt* m_St = nullptr;
    // Null when the statement is private to this object. The destructor goes by this to choose
    // between finalizing it and handing it back.
    CatalogueStatements::Entry* m_Kept = nullptr;
};

// The order is fixed by the column numbers in deviceOf; change both together.
const char kDeviceColumns[] =
    "id, job, pos, device_path, array_id, snap_name, snap_flags, status, snap_device_path, error_code, error_text";

DeviceRow deviceOf(const Stmt& s) {
    DeviceRow d;
    d.id = s.i64(0);
    d.job = s.text(1);
    d.pos = s.i32(2);
    d.devicePath = s.text(3);
    d.arrayId = s.text(4);
    d.snapName = s.text(5);
    d.snapFlags = static_cast<unsigned int>(s.i64(6));
    d.status = s.i32(7);
    d.snapDevicePath = s.text(8);
    d.errorCode = s.i32(9);
    d.errorText = s.text(10);
    return d;
}

}  // namespace

// If anything here throws, the destructor does not run, so each failure path closes the connection
// itself.
Catalogue::Catalogue(const std::string& path) : m_Path(path) {
    // The catalogue holds encrypted passwords and the plug-in's logs: only its owner reads it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The open served only to create the file with mode 0600 before SQLite would create it with
    // its own default; if it failed, sqlite3_open_v2 reports the problem. It is closed before
    // SQLite opens the file because closing any descriptor of a file drops the process's POSIX
    // locks on it.
    if (fd >= 0) ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &m_Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and must be
        // closed. The message is copied first, as it belongs to the handle; there is no handle
        // only when memory ran out.
        std::string why = m_Db ? sqlite3_errmsg(m_Db) : "out of memory";
        sqlite3_close(m_Db);
        m_Db = nullptr;
        throw std::runtime_error("cannot open catalogue " + path + ": " + why);
    }
    try {
        // Set first so that it is in force for the statements below: they wait up to five seconds
        // for another connection's lock instead of failing at once.
        sqlite3_busy_timeout(m_Db, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA foreign_keys=ON");
        // In WAL mode NORMAL keeps the database consistent after a crash; only the last commits
        // may be lost on a power failure, which a test host can afford.
        exec("PRAGMA synchronous=NORMAL");
        for (const char* sql : kSchema) exec(sql);
        // Created last, so the close in the handler below never meets a cached statement. Until
        // this line only exec can be used, since Stmt needs the cache.
        m_Statements = std::make_unique<CatalogueStatements>(m_Db);
    } catch (...) {
        sqlite3_close(m_Db);
        m_Db = nullptr;
        throw;
    }
}

// An in-memory database holding a copy of the catalogue.
class Catalogue::Image {
public:
    // sqlite3_open may set this even when it fails, and the destructor then closes it, so save can
    // simply throw.
    sqlite3* db = nullptr;
    ~Image() {
        if (db) sqlite3_close(db);
    }
};

namespace {

// Copies every page of one database's main schema over another's.
void copyDatabase(sqlite3* from, sqlite3* to, const std::string& what) {
    // The destination comes first in this call, and it is also the connection that holds the error
    // message when the result is null. Starting fails if the destination has a read still in
    // progress.
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (b == nullptr) throw std::runtime_error(what + ": " + sqlite3_errmsg(to));
    // -1 copies all pages in a single step, so anything but SQLITE_DONE is a failure, a busy or
    // locked database included; there is no retry.
    const int rc = sqlite3_backup_step(b, -1);
    // Needed after a failed step too: it frees the backup object and rolls back a partly written
    // destination. That is why the result is checked only afterwards.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw std::runtime_error(what + ": " + sqlite3_errstr(rc));
}

}  // namespace

// Each call makes an independent snapshot, which lives as long as someone holds the pointer. The
// mutex keeps this object's other callers from writing during the copy.
std::shared_ptr<const Catalogue::Image> Catalogue::save() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto image = std::make_shared<Image>();
    if (sqlite3_open(":memory:", &image->db) != SQLITE_OK) throw std::runtime_error("catalogue: cannot save");
    copyDatabase(m_Db, image->db, "catalogue " + m_Path + ": save");
    return image;
}

// Replaces all tables, so everything written since the save is gone, and numbers given out since
// then can come again: with devices 1 and 2 saved and 3 added later, the next addDevice after a
// restore returns 3 once more. The cached statements remain usable, because SQLite prepares them
// again when it finds the schema changed. No row loop may be in progress on this catalogue.
void Catalogue::restore(const Image& image) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    copyDatabase(image.db, m_Db, "catalogue " + m_Path + ": restore");
}

Catalogue::~Catalogue() {
    // Left to the member's own destructor, the statements would be finalized only after this body,
    // and sqlite3_close would fail with the connection still open.
    m_Statements.reset();
    if (m_Db) sqlite3_close(m_Db);
}

// For fixed SQL without parameters. It takes no lock itself, so a caller other than the
// constructor must hold the mutex.
void Catalogue::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : "error";
        // SQLite allocates the message, so it goes back through sqlite3_free, after the copy; a
        // null pointer is allowed.
        sqlite3_free(err);
        throw std::runtime_error("catalogue " + m_Path + ": " + why);
    }
}

// A setting stored as empty text gives an empty string, an absent one gives nullopt.
std::optional<std::string> Catalogue::setting(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT value FROM settings WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

// Falls back on a missing, empty, malformed or out-of-range value, but a database error still
// throws, as the lookup is outside the try block.
int Catalogue::settingInt(const std::string& key, int fallback) {
    auto v = setting(key);
    if (!v || v->empty()) return fallback;
    try {
        std::size_t used = 0;
        // Base 0 takes the base from the prefix: "0x10" gives 16 and "010" gives 8. For "12a" only
        // two of three characters are used, so the fallback is returned; 3000000000 parses but
        // fails the range check.
        long long n = std::stoll(*v, &used, 0);
        if (used != v->size() || n < INT32_MIN || n > INT32_MAX) return fallback;
        return static_cast<int>(n);
    } catch (...) {
        return fallback;
    }
}

void Catalogue::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2")
        .bind(1, key)
        .bind(2, value)
        .run();
}

void Catalogue::eraseSetting(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "DELETE FROM settings WHERE key = ?1").bind(1, key).run();
}

std::vector<std::pair<std::string, std::string>> Catalogue::settingsWithPrefix(const std::string& prefix) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Compares the leading characters instead of using LIKE, so % and _ in the prefix are ordinary
    // characters and case counts: "net." finds "net.port" but not "Net.port". An empty prefix
    // returns all settings.
    Stmt s(*m_Statements, "SELECT key, value FROM settings WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    s.bind(1, prefix);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.step()) out.emplace_back(s.text(0), s.text(1));
    return out;
}

// An existing array is updated in place and so keeps its rowid, and with it its place in the list
// from arrays(). INSERT OR REPLACE would delete the row and add it again at the end.
void Catalogue::putArray(const ArrayRecord& a) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements,
         "INSERT INTO arrays (array_id, engine_id, provider_host, user, password_enc, port, https) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(array_id) DO UPDATE SET engine_id = ?2, "
         "provider_host = ?3, user = ?4, password_enc = ?5, port = ?6, https = ?7")
        .bind(1, a.arrayId)
        .bind(2, a.engineId)
        .bind(3, a.providerHost)
        .bind(4, a.user)
        .bind(5, a.passwordEnc)
        .bind(6, a.port)
        .bind(7, a.https)
        .run();
}

namespace {
ArrayRecord arrayOf(const Stmt& s) {
    ArrayRecord a;
    a.arrayId = s.text(0);
    a.engineId = s.i32(1);
    a.providerHost = s.text(2);
    a.user = s.text(3);
    a.passwordEnc = s.text(4);
    a.port = s.i32(5);
    a.https = s.i32(6) != 0;
    return a;
}
// The order must match the column numbers in arrayOf.
const char kArrayColumns[] = "array_id, engine_id, provider_host, user, password_enc, port, https";
}  // namespace

std::optional<ArrayRecord> Catalogue::array(const std::string& arrayId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, (std::string("SELECT ") + kArrayColumns + " FROM arrays WHERE array_id = ?1").c_str());
    s.bind(1, arrayId);
    if (!s.step()) return std::nullopt;
    return arrayOf(s);
}

std::vector<ArrayRecord> Catalogue::arrays() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // In effect the order in which the arrays were first stored.
    Stmt s(*m_Statements, (std::string("SELECT ") + kArrayColumns + " FROM arrays ORDER BY rowid").c_str());
    std::vector<ArrayRecord> out;
    while (s.step()) out.push_back(arrayOf(s));
    return out;
}

// The array id is not checked against the arrays table, so a value can be stored before its array
// is.
void Catalogue::putArrayConfig(const std::string& arrayId, const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements,
         "INSERT INTO array_config (array_id, key, value) VALUES (?1, ?2, ?3) "
         "ON CONFLICT(array_id, key) DO UPDATE SET value = ?3")
        .bind(1, arrayId)
        .bind(2, key)
        .bind(3, value)
        .run();
}

std::optional<std::string> Catalogue::arrayConfig(const std::string& arrayId, const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT value FROM array_config WHERE array_id = ?1 AND key = ?2");
    s.bind(1, arrayId).bind(2, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

std::vector<std::pair<std::string, std::string>> Catalogue::arrayConfigs(const std::string& arrayId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT key, value FROM array_config WHERE array_id = ?1 ORDER BY key");
    s.bind(1, arrayId);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.step()) out.emplace_back(s.text(0), s.text(1));
    return out;
}

void Catalogue::putEngine(const EngineRecord& e) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements,
         "INSERT INTO engines (engine_id, vendor, capabilities) VALUES (?1, ?2, ?3) "
         "ON CONFLICT(engine_id) DO UPDATE SET vendor = ?2, capabilities = ?3")
        .bind(1, e.engineId)
        .bind(2, e.vendor)
        .bind(3, e.capabilities)
        .run();
}

std::vector<EngineRecord> Catalogue::engines() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT engine_id, vendor, capabilities FROM engines ORDER BY engine_id");
    std::vector<EngineRecord> out;
    while (s.step()) out.push_back(EngineRecord{s.i32(0), s.text(1), s.i32(2)});
    return out;
}

// Replaces the whole list in one transaction, so another connection sees either the old list or
// the new one. It must not be called inside another transaction, as SQLite does not nest BEGIN.
void Catalogue::setInitiators(const std::vector<Initiator>& initiators) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // IMMEDIATE takes the write lock here, so any wait for another writer happens before the first
    // change. It stands outside the try block because there is nothing to roll back if it fails.
    exec("BEGIN IMMEDIATE");
    try {
        exec("DELETE FROM initiators");
        // Positions run from 1 in the order of the argument, and initiators() sorts by them.
        int pos = 0;
        for (const Initiator& i : initiators)
            Stmt(*m_Statements, "INSERT INTO initiators (pos, name, type) VALUES (?1, ?2, ?3)")
                .bind(1, ++pos)
                .bind(2, i.name)
                .bind(3, i.type)
                .run();
        exec("COMMIT");
    } catch (...) {
        // Called directly rather than through exec, which could throw and replace the exception
        // being passed on.
        sqlite3_exec(m_Db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<Initiator> Catalogue::initiators() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT name, type FROM initiators ORDER BY pos");
    std::vector<Initiator> out;
    while (s.step()) out.push_back(Initiator{s.text(0), s.i32(1)});
    return out;
}

std::int64_t Catalogue::addDevice(const std::string& job, const std::string& devicePath, const std::string& arrayId,
                                  const std::string& snapName, unsigned int snapFlags) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // The position is worked out inside the INSERT: a job's first device has no maximum, which
    // COALESCE turns into 0, giving 1; a job with positions 1 and 2 gives 3. Status, snapshot path
    // and error columns start from the schema's defaults.
    Stmt(*m_Statements,
         "INSERT INTO devices (job, pos, device_path, array_id, snap_name, snap_flags) VALUES "
         "(?1, (SELECT COALESCE(MAX(pos), 0) + 1 FROM devices WHERE job = ?1), ?2, ?3, ?4, ?5)")
        .bind(1, job)
        .bind(2, devicePath)
        .bind(3, arrayId)
        .bind(4, snapName)
        .bind(5, snapFlags)
        .run();
    // This is the new row's id, since id is the rowid. The value belongs to the connection, so it
    // must be read before the mutex is released; another thread's insert would change it.
    return sqlite3_last_insert_rowid(m_Db);
}

std::vector<DeviceRow> Catalogue::devices(const std::string& job) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE job = ?1 ORDER BY pos").c_str());
    s.bind(1, job);
    std::vector<DeviceRow> out;
    while (s.step()) out.push_back(deviceOf(s));
    return out;
}

// Jobs have no table of their own; one exists as long as a device row names it.
std::vector<std::string> Catalogue::jobs() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT DISTINCT job FROM devices ORDER BY job");
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
}

std::optional<DeviceRow> Catalogue::device(std::int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE id = ?1").c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return deviceOf(s);
}

// An id that does not exist matches no row and is not reported. The same holds for the other
// updates by device id below.
void Catalogue::setArrayOfDevice(std::int64_t id, const std::string& arrayId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "UPDATE devices SET array_id = ?2 WHERE id = ?1").bind(1, id).bind(2, arrayId).run();
}

void Catalogue::setStatus(std::int64_t id, int status) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "UPDATE devices SET status = ?2 WHERE id = ?1").bind(1, id).bind(2, status).run();
}

void Catalogue::setSnapDevicePath(std::int64_t id, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "UPDATE devices SET snap_device_path = ?2 WHERE id = ?1").bind(1, id).bind(2, path).run();
}

void Catalogue::setSnapFlags(std::int64_t id, unsigned int flags) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "UPDATE devices SET snap_flags = ?2 WHERE id = ?1").bind(1, id).bind(2, flags).run();
}

// Resets only the device's current error, so that the next nonzero report can be recorded there.
// The history in host_errors stays.
void Catalogue::clearError(std::int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "UPDATE devices SET error_code = 0, error_text = '' WHERE id = ?1").bind(1, id).run();
}

// Each report goes into the history, but only the first nonzero one since clearError reaches the
// device row. Reports of 0, 5 and 7 leave three history rows and an error code of 5.
void Catalogue::reportError(std::int64_t id, int number, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "INSERT INTO host_errors (device_id, number, text) VALUES (?1, ?2, ?3)")
        .bind(1, id)
        .bind(2, number)
        .bind(3, text)
        .run();
    // The first error of a call stands; a report of 0 is not an error.
    if (number != 0)
        Stmt(*m_Statements, "UPDATE devices SET error_code = ?2, error_text = ?3 WHERE id = ?1 AND error_code = 0")
            .bind(1, id)
            .bind(2, number)
            .bind(3, text)
            .run();
}

std::vector<HostError> Catalogue::errors(std::int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT device_id, number, text FROM host_errors WHERE device_id = ?1 ORDER BY seq");
    s.bind(1, id);
    std::vector<HostError> out;
    while (s.step()) out.push_back(HostError{s.i64(0), s.i32(1), s.text(2)});
    return out;
}

std::optional<std::string> Catalogue::metadata(std::int64_t id, int metadataId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT text FROM metadata WHERE device_id = ?1 AND id = ?2");
    s.bind(1, id).bind(2, metadataId);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

// No text deletes the entry, while empty text is stored, so metadata() can tell the two apart:
// nullopt for the first, an empty string for the second. Deleting an absent entry does nothing.
void Catalogue::setMetadata(std::int64_t id, int metadataId, const std::optional<std::string>& text) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!text) {
        Stmt(*m_Statements, "DELETE FROM metadata WHERE device_id = ?1 AND id = ?2").bind(1, id).bind(2, metadataId).run();
        return;
    }
    Stmt(*m_Statements,
         "INSERT INTO metadata (device_id, id, text) VALUES (?1, ?2, ?3) "
         "ON CONFLICT(device_id, id) DO UPDATE SET text = ?3")
        .bind(1, id)
        .bind(2, metadataId)
        .bind(3, *text)
        .run();
}

// Outside a transaction each line is committed by itself. The assigned seq, not a time, is what
// logLines() sorts by.
void Catalogue::log(std::int64_t deviceId, int level, const std::string& tag, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "INSERT INTO log_lines (device_id, level, tag, text) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, deviceId)
        .bind(2, level)
        .bind(3, tag)
        .bind(4, text)
        .run();
}

std::vector<LogLine> Catalogue::logLines(std::int64_t deviceId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements, "SELECT device_id, level, tag, text FROM log_lines WHERE device_id = ?1 ORDER BY seq");
    s.bind(1, deviceId);
    std::vector<LogLine> out;
    while (s.step()) out.push_back(LogLine{s.i64(0), s.i32(1), s.text(2), s.text(3)});
    return out;
}

// Rows come in the order the paths were first stored; storing a known path again does not move it.
std::vector<HostDevice> Catalogue::hostDevices() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements,
           "SELECT path, array_id, lun_uuid, lun, vendor, product, serial, present, pending FROM host_devices "
           "ORDER BY rowid");
    std::vector<HostDevice> out;
    while (s.step()) {
        HostDevice d;
        d.path = s.text(0);
        d.arrayId = s.text(1);
        d.lunUuid = s.text(2);
        d.lun = s.text(3);
        d.vendor = s.text(4);
        d.product = s.text(5);
        d.serial = s.text(6);
        d.present = s.i32(7) != 0;
        d.pendingRescans = s.i32(8);
        out.push_back(std::move(d));
    }
    return out;
}

// The path identifies the device. All other columns are overwritten, so the caller must pass a
// complete record, not just the changed fields.
void Catalogue::putHostDevice(const HostDevice& d) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements,
         "INSERT INTO host_devices (path, array_id, lun_uuid, lun, vendor, product, serial, present, pending) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(path) DO UPDATE SET array_id = ?2, "
         "lun_uuid = ?3, lun = ?4, vendor = ?5, product = ?6, serial = ?7, present = ?8, pending = ?9")
        .bind(1, d.path)
        .bind(2, d.arrayId)
        .bind(3, d.lunUuid)
        .bind(4, d.lun)
        .bind(5, d.vendor)
        .bind(6, d.product)
        .bind(7, d.serial)
        .bind(8, d.present)
        .bind(9, d.pendingRescans)
        .run();
}

// The seq in the argument is ignored; the database assigns one. Nothing but seq is unique, so
// recording the same copy twice gives two rows.
void Catalogue::recordCopy(const RecordedCopy& c) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements,
         "INSERT INTO recorded_copies (engine_id, control_host_id, metadata_type, ref_type, text, device_id) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, c.engineId)
        .bind(2, c.controlHostId)
        .bind(3, c.metadataType)
        .bind(4, c.refType)
        .bind(5, c.text)
        .bind(6, c.deviceId)
        .run();
}

void Catalogue::removeCopiesOfDevice(std::int64_t deviceId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "DELETE FROM recorded_copies WHERE device_id = ?1").bind(1, deviceId).run();
}

// Takes a seq read from recordedCopies(). A seq should not be kept after its row is gone, because
// the highest number can be given out again: with rows 1, 2 and 3, removing 3 makes the next
// recorded copy 3.
void Catalogue::removeCopy(std::int64_t seq) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt(*m_Statements, "DELETE FROM recorded_copies WHERE seq = ?1").bind(1, seq).run();
}

// The rows are copied out before returning, so the caller can remove copies while walking the
// list.
std::vector<RecordedCopy> Catalogue::recordedCopies() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    Stmt s(*m_Statements,
           "SELECT seq, engine_id, control_host_id, metadata_type, ref_type, text, device_id FROM recorded_copies "
           "ORDER BY seq");
    std::vector<RecordedCopy> out;
    while (s.step()) {
        RecordedCopy c;
        c.seq = s.i64(0);
        c.engineId = s.i32(1);
        c.controlHostId = s.i32(2);
        c.metadataType = s.i32(3);
        c.refType = s.i32(4);
        c.text = s.text(5);
        c.deviceId = s.i64(6);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace kxhost
